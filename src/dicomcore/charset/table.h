// Table character-set conversion behind the text values. Internal to the
// charset unit; the only file that touches ICU is charset_icu.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::detail {

// The converters the character sets of (0008,0005) are built from. The
// multi-byte sets of the code extensions are reached through their EUC
// forms: the same two bytes with the high bit set (JIS X 0212 behind its
// single shift 0x8F), which the ISO 2022 layer adds and removes.
enum class TableCharset {
  Latin1,    // ISO 8859-1
  Latin2,    // ISO 8859-2
  Latin3,    // ISO 8859-3
  Latin4,    // ISO 8859-4
  Cyrillic,  // ISO 8859-5
  Arabic,    // ISO 8859-6
  Greek,     // ISO 8859-7
  Hebrew,    // ISO 8859-8
  Latin5,    // ISO 8859-9
  Latin9,    // ISO 8859-15
  Thai,      // ISO 8859-11: TIS 620 in the upper half
  Katakana,  // JIS X 0201 katakana as the single bytes A1-DF of Shift_JIS
  EucJp,     // JIS X 0208 and, after 0x8F, JIS X 0212
  EucKr,     // KS X 1001
  EucCn,     // GB 2312
  GB18030,
  GBK,
};
inline constexpr std::size_t kTableCharsetCount = static_cast<std::size_t>(TableCharset::GBK) + 1;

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
