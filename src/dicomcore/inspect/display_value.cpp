// Display values: the one line of text a tag row shows for a value.
//
// The rules are conservative: text is shown only when it can be decoded
// exactly; anything else becomes a labelled hexadecimal summary of the raw
// bytes, never a guess.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "dicomcore/inspect/charset.h"
#include "dicomcore/inspect/inspect.h"

namespace tw {
namespace {

constexpr std::string_view kSeparator = "\\";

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

// Appends values to a joined text but stops once the text is past the cap:
// a value list of millions of numbers needs only its first few thousand
// formatted. The caller caps the result.
class CappedJoin {
 public:
  // False once nothing more needs appending.
  bool add(std::string_view piece) {
    if (!first_) out_.append(kSeparator);
    first_ = false;
    out_.append(piece);
    // Pieces appended here are ASCII, so bytes count code points.
    return out_.size() <= kMaxDisplayChars;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

std::uint16_t le16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}

std::string pixelDataText(std::uint64_t length) {
  return "像素数据 · " + std::to_string(length) + " 字节（不展开）";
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

std::string formatFloat(double value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "+Inf";
  if (value == -std::numeric_limits<double>::infinity()) return "-Inf";
  char buf[64];
  // The shortest round-trip digits in scientific form tell the exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  if (exponent < -4 || exponent > 5) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(fixed.ptr - buf));
}

Result<DisplayText> attributeTagsValue(ByteView value) {
  if (value.size() % 4 != 0) return fail(ErrorCode::InspectAtLength);
  CappedJoin join;
  for (std::size_t i = 0; i < value.size(); i += 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "(%04X,%04X)", le16(&value[i]), le16(&value[i + 2]));
    if (!join.add(buf)) break;
  }
  return capText(join.take());
}

Result<DisplayText> ambiguousSignedValue(ByteView value, Tag tag, int pixelRepresentation, std::string& vr) {
  if (value.size() % 2 != 0) return fail(ErrorCode::InspectUsSsLength);
  if (pixelRepresentation != 0 && pixelRepresentation != 1) return rawTextFallback(value, "无法确定数值符号");
  const bool isSigned = pixelRepresentation == 1;
  vr = isSigned ? "SS" : "US";
  // In a LUT Descriptor only the first mapped pixel value follows the pixel
  // representation; the entry count and bits per entry are always unsigned.
  constexpr Tag kLutDescriptor = 0x00283002;
  CappedJoin join;
  for (std::size_t i = 0; i < value.size(); i += 2) {
    std::uint16_t u = le16(&value[i]);
    bool signedHere = isSigned && (tag != kLutDescriptor || i / 2 == 1);
    std::string piece = signedHere ? std::to_string(static_cast<std::int16_t>(u)) : std::to_string(u);
    if (!join.add(piece)) break;
  }
  return capText(join.take());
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
  std::string_view raw = asText(value);
  std::string_view trimmed = raw;
  const bool isUi = vr == "UI";
  while (!trimmed.empty() && (trimmed.back() == ' ' || (isUi && trimmed.back() == '\0')))
    trimmed.remove_suffix(1);

  static constexpr std::string_view kCharsetVrs[] = {"LO", "LT", "PN", "SH", "ST", "UC", "UT"};
  bool usesCharset = false;
  for (auto v : kCharsetVrs)
    if (vr == v) usesCharset = true;
  if (!usesCharset) charset = {};

  auto summary = [&](std::string_view label) {
    DisplayText s = rawTextFallback(value, label);
    return DecodedText{std::move(s.text), s.truncated, false};
  };
  auto shown = [](std::string text) {
    DisplayText c = detail::capText(std::move(text));
    return DecodedText{std::move(c.text), c.truncated, true};
  };

  if (charset.empty() || charset == "ISO_IR 6" || charset == "ISO 2022 IR 6") {
    if (!allAscii(trimmed)) return summary("非 ASCII 原始文本");
    return shown(std::string(trimmed));
  }
  if (charset == "ISO_IR 192") {
    if (!detail::isValidUtf8(trimmed)) return summary("无效 UTF-8 原始文本");
    return shown(std::string(trimmed));
  }
  detail::TableCharset table;
  if (charset == "ISO_IR 100")
    table = detail::TableCharset::Latin1;
  else if (charset == "GB18030")
    table = detail::TableCharset::GB18030;
  else if (charset == "GBK")
    table = detail::TableCharset::GBK;
  else
    return summary("未支持字符集的原始文本");

  auto decoded = detail::decodeCharset(table, trimmed);
  if (!decoded) return summary("无法解码的原始文本");
  auto encoded = detail::encodeCharset(table, *decoded);
  if (!encoded || *encoded != trimmed) return summary("无法无损解码的原始文本");
  return shown(std::move(*decoded));
}

DisplayText tagDisplayValue(const TypedValue& v) {
  const std::uint16_t group = groupOf(v.tag);
  const std::uint16_t element = elementOf(v.tag);
  if (group == 0x7FE0 && (element == 0x0010 || element == 0x0008 || element == 0x0009))
    return {pixelDataText(v.length), false};

  switch (v.kind) {
    case ParsedKind::Strings: {
      std::string joined;
      for (std::size_t i = 0; i < v.strings.size(); ++i) {
        if (i) joined.append(kSeparator);
        joined.append(v.strings[i]);
      }
      if (detail::isValidUtf8(joined)) return detail::capText(std::move(joined));
      std::string text = "非 UTF-8 文本 · " + std::to_string(joined.size()) + " 字节 · " + detail::hexDump(asBytes(joined));
      return {std::move(text), joined.size() > kMaxDumpBytes};
    }
    case ParsedKind::Bytes: {
      std::string text = "二进制 · " + std::to_string(v.byteCount) + " 字节";
      if (v.byteCount > 0) {
        text.append(" · ");
        text.append(detail::hexDump(v.byteHead));
      }
      bool longer = v.byteCount > kMaxDumpBytes;
      if (longer) text.append("…");
      return {std::move(text), longer};
    }
    case ParsedKind::Integers: {
      CappedJoin join;
      if (!v.unsignedIntegers.empty()) {
        for (auto n : v.unsignedIntegers)
          if (!join.add(std::to_string(n))) break;
      } else {
        for (auto n : v.integers)
          if (!join.add(std::to_string(n))) break;
      }
      return detail::capText(join.take());
    }
    case ParsedKind::Floats: {
      CappedJoin join;
      for (double d : v.floats)
        if (!join.add(detail::formatFloat(d))) break;
      return detail::capText(join.take());
    }
    case ParsedKind::PixelData:
      return {pixelDataText(v.length), false};
    case ParsedKind::Sequence:
    case ParsedKind::Item:
    case ParsedKind::Other:
      break;
  }
  return {v.vr + " · " + std::to_string(v.length) + " 字节（不展开）", false};
}

}  // namespace tw
