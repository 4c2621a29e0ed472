/*
 * Converts tags to and from text and trims padding off text values. tagText writes the strict form
 * that isTagText accepts, while parseTag also takes lower case and punctuation; the trimming
 * functions return views into the caller's text.
 */
#include <charconv>

#include "dicomcore/document/document.h"

namespace tw {

std::string tagText(Tag tag) {
  // "%08X" by hand: a scan record writes one key per element of every file.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, four bits a step: 0x0020000D writes the D first and ends as "0020000D".
  for (int i = 7; i >= 0; --i, tag >>= 4) text[static_cast<std::size_t>(i)] = kHex[tag & 0xFu];
  return text;
}

std::string_view trimTrailingSpaceNul(std::string_view s) noexcept {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

std::string_view trimSpaces(std::string_view s) noexcept {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool isTagText(std::string_view text) noexcept {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Result<Tag> parseTag(std::string_view text) {
  std::string digits;
  digits.reserve(8);
  // Punctuation is dropped wherever it stands, so "(0010,0020)" and "00100020" leave the same
  // digits.
  for (char c : text)
    if (c != '(' && c != ')' && c != ',' && c != ' ') digits.push_back(c);
  // Exactly eight digits fill the 32 bits, so the shifts below lose none.
  if (digits.size() != 8) return fail(ErrorCode::TagFormat);
  Tag tag = 0;
  for (char c : digits) {
    // from_chars would accept a sign or "0x" in some forms; digits only.
    unsigned v;
    if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
    else return fail(ErrorCode::TagFormat);
    tag = (tag << 4) | v;
  }
  return tag;
}

}  // namespace tw
