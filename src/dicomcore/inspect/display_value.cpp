// Display values of the values that are not text VRs: attribute tags,
// US/SS, and the values typed by the conformant parser. Text values are
// decoded by the charset unit.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "dicomcore/charset/table.h"
#include "dicomcore/inspect/inspect.h"

namespace tw {
namespace {

constexpr std::string_view kSeparator = "\\";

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
