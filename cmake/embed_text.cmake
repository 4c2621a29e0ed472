# Writes the text of IN as one C++ raw string literal into OUT, so a data
# file kept in the source tree is compiled into the program that reads it:
#   constexpr std::string_view kText =
#   #include "embedded/NAME.inc"
#   ;
# Run as: cmake -DIN=<file> -DOUT=<file> -P embed_text.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")tw_embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the literal's closing delimiter")
endif()
file(WRITE "${OUT}" "R\"tw_embedded(${text})tw_embedded\"\n")
