// Display texts of text values under each character set, the character cap
// and the raw-bytes summary.
#include <algorithm>
#include <optional>

#include "dicomcore/charset/charset.h"
#include "dicomcore/charset/table.h"

namespace tw {
namespace {

std::size_t countCodePoints(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool allAscii(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Only these VRs carry text in the file's character set; the others are
// ASCII whatever (0008,0005) says.
bool usesCharset(std::string_view vr) noexcept {
  static constexpr std::string_view kCharsetVrs[] = {"LO", "LT", "PN", "SH", "ST", "UC", "UT"};
  return std::find(std::begin(kCharsetVrs), std::end(kCharsetVrs), vr) != std::end(kCharsetVrs);
}

bool isAsciiCharset(std::string_view charset) noexcept {
  return charset.empty() || charset == "ISO_IR 6" || charset == "ISO 2022 IR 6";
}

std::optional<detail::TableCharset> tableCharset(std::string_view charset) noexcept {
  if (charset == "ISO_IR 100") return detail::TableCharset::Latin1;
  if (charset == "GB18030") return detail::TableCharset::GB18030;
  if (charset == "GBK") return detail::TableCharset::GBK;
  return std::nullopt;
}

// The value without the padding the display drops: trailing spaces, and
// for UI trailing NULs too.
std::string_view trimmedValue(std::string_view raw, std::string_view vr) noexcept {
  const bool isUi = vr == "UI";
  while (!raw.empty() && (raw.back() == ' ' || (isUi && raw.back() == '\0'))) raw.remove_suffix(1);
  return raw;
}

// Whether trimmed text of at most kMaxDisplayChars bytes shows exactly as
// it is. ASCII reads the same in every set decoded here, so it never needs
// a converter.
bool showsAsIs(std::string_view trimmed, std::string_view charset) noexcept {
  if (isAsciiCharset(charset) || tableCharset(charset)) return allAscii(trimmed);
  if (charset == "ISO_IR 192") return detail::isValidUtf8(trimmed);
  return false;
}

}  // namespace

namespace detail {

DisplayText capText(std::string text) {
  // Fast path without counting: a text of at most 16384 bytes cannot hold
  // more code points than that.
  if (text.size() <= kMaxDisplayChars || countCodePoints(text) <= kMaxDisplayChars) return {std::move(text), false};
  std::size_t seen = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == kMaxDisplayChars) {
        cut = i;
        break;
      }
      ++seen;
    }
  }
  text.resize(cut);
  text.append(kTruncatedSuffix);
  return {std::move(text), true};
}

std::string hexDump(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t n = std::min(bytes.size(), kMaxDumpBytes);
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned b = std::to_integer<unsigned>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace detail

DisplayText rawTextFallback(ByteView value, std::string_view label) {
  std::string text(label);
  text.append(" · ");
  text.append(std::to_string(value.size()));
  text.append(" 字节 · ");
  text.append(detail::hexDump(value));
  bool longer = value.size() > kMaxDumpBytes;
  if (longer) text.append("…");
  return {std::move(text), longer};
}

DecodedText inspectDecodedTextValue(ByteView value, std::string_view vr, std::string_view charset) {
  const std::string_view trimmed = trimmedValue(asText(value), vr);
  if (!usesCharset(vr)) charset = {};

  auto summary = [&](std::string_view label) {
    DisplayText s = rawTextFallback(value, label);
    return DecodedText{std::move(s.text), s.truncated, false};
  };
  auto shown = [](std::string text) {
    DisplayText c = detail::capText(std::move(text));
    return DecodedText{std::move(c.text), c.truncated, true};
  };

  if (isAsciiCharset(charset)) {
    if (!allAscii(trimmed)) return summary("非 ASCII 原始文本");
    return shown(std::string(trimmed));
  }
  if (charset == "ISO_IR 192") {
    if (!detail::isValidUtf8(trimmed)) return summary("无效 UTF-8 原始文本");
    return shown(std::string(trimmed));
  }
  const std::optional<detail::TableCharset> table = tableCharset(charset);
  if (!table) return summary("未支持字符集的原始文本");
  if (allAscii(trimmed)) return shown(std::string(trimmed));

  auto decoded = detail::decodeCharset(*table, trimmed);
  if (!decoded) return summary("无法解码的原始文本");
  auto encoded = detail::encodeCharset(*table, *decoded);
  if (!encoded || *encoded != trimmed) return summary("无法无损解码的原始文本");
  return shown(std::move(*decoded));
}

void decodeForDisplay(std::string& text, std::string_view vr, std::string_view charset) {
  const std::size_t length = trimmedValue(text, vr).size();
  const std::string_view trimmed(text.data(), length);
  if (length <= kMaxDisplayChars && showsAsIs(trimmed, usesCharset(vr) ? charset : std::string_view())) {
    text.resize(length);
    return;
  }
  text = inspectDecodedTextValue(asBytes(text), vr, charset).text;
}

}  // namespace tw
