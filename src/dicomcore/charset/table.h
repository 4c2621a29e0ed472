// Table character-set conversion behind the display texts. Internal to the
// charset unit; the only file that touches ICU is charset_icu.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::detail {

enum class TableCharset { Latin1, GB18030, GBK };

// Decodes bytes of the character set into UTF-8. Nothing is replaced or
// skipped: an undecodable byte sequence gives nullopt.
std::optional<std::string> decodeCharset(TableCharset charset, std::string_view bytes);

// Encodes UTF-8 text into the character set. A character the set cannot
// hold, or text that is not valid UTF-8, gives nullopt.
std::optional<std::string> encodeCharset(TableCharset charset, std::string_view utf8);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isValidUtf8(std::string_view text) noexcept;

}  // namespace tw::detail
