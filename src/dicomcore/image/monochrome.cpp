// Grey-scale rendering: stored value -> modality value -> VOI window -> 8 bits.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "dicomcore/document/pixel_module.h"
#include "dicomcore/image/image.h"

namespace tw {
namespace {

// Turns rows x columns samples from the start of the pixel data into an 8-bit, one-channel bitmap.
// renderMonochrome checks the attributes first, because the shifts, table sizes and divisions
// after them rely on those ranges. It then computes the output once for each possible stored
// value, spreads that over all sample words, and maps the pixels by lookup. Without a window in
// the document, an extra pass finds the values in use and fits a window to them. Both passes read
// samples through forEachSample and index them the same way.
constexpr Tag kPixelPaddingValue = 0x00280120;
constexpr Tag kPixelPaddingRangeLimit = 0x00280121;
constexpr Tag kWindowCenter = 0x00281050;
constexpr Tag kWindowWidth = 0x00281051;
constexpr Tag kRescaleIntercept = 0x00281052;
constexpr Tag kRescaleSlope = 0x00281053;
constexpr Tag kVoiLutFunction = 0x00281056;
constexpr Tag kPresentationLutShape = 0x20500020;
constexpr Tag kRefusedSequences[] = {
    0x00283000,  // Modality LUT Sequence
    0x00283010,  // VOI LUT Sequence
    0x20500010,  // Presentation LUT Sequence
    0x52009229,  // Shared Functional Groups Sequence
    0x52009230,  // Per-frame Functional Groups Sequence
};

// Marks a lookup-table entry whose modality value is not finite; it only
// matters if a pixel actually has that value.
constexpr std::uint16_t kNotFinite = 0x100;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct Encoding {
  unsigned bitsAllocated;
  unsigned bitsStored;
  unsigned shift;  // High Bit - Bits Stored + 1
  bool isSigned;

  // Needs bitsStored in 1..16, which renderMonochrome checks; 12 gives 0xFFF.
  std::uint32_t mask() const { return (std::uint32_t{1} << bitsStored) - 1; }
  // The stored value of a sample word.
  std::int32_t stored(std::uint32_t word) const {
    // Bits outside the stored field are dropped before the sign is looked at. With 12 signed bits
    // and shift 0, 0xF800 becomes 0x800, its top bit is set, and the result is 2048 - 4096 =
    // -2048.
    std::uint32_t v = (word >> shift) & mask();
    if (isSigned && (v >> (bitsStored - 1)) != 0) return static_cast<std::int32_t>(v) - (std::int32_t{1} << bitsStored);
    return static_cast<std::int32_t>(v);
  }
};

// Both ends are inclusive; the default contains nothing.
struct Padding {
  bool defined = false;
  std::int32_t low = 0;
  std::int32_t high = 0;
  bool contains(std::int32_t v) const { return defined && v >= low && v <= high; }
};

// The sign comes from bit 15, not from the top stored bit: 0xF830 is -2000, which equals a signed
// 12-bit sample of 0x830.
std::int32_t asPaddingValue(std::uint16_t raw, bool isSigned) {
  return isSigned ? static_cast<std::int32_t>(static_cast<std::int16_t>(raw)) : static_cast<std::int32_t>(raw);
}

// Calls fn(word) for every sample of the first frame.
template <class Fn>
void forEachSample(ByteView data, std::size_t count, unsigned bitsAllocated, Fn&& fn) {
  // Unsigned bytes keep values from 0x80 up from being sign-extended. The caller must have checked
  // that count samples fit in data.
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  if (bitsAllocated == 8) {
    for (std::size_t i = 0; i < count; ++i) fn(i, std::uint32_t{p[i]});
  } else {
    // Joined low byte first, so neither host byte order nor alignment matters.
    for (std::size_t i = 0; i < count; ++i) fn(i, std::uint32_t{p[2 * i]} | std::uint32_t{p[2 * i + 1]} << 8);
  }
}

}  // namespace

// Only an empty text yields the fallback. Of several values the first counts, so "40\400" gives
// 40.
Result<double> firstDecimal(std::string_view text, double fallback) {
  if (text.empty()) return fallback;
  std::string_view part = text.substr(0, text.find('\\'));
  while (!part.empty() && isSpace(part.front())) part.remove_prefix(1);
  while (!part.empty() && isSpace(part.back())) part.remove_suffix(1);
  // from_chars takes no leading plus sign; decimal strings may carry one.
  if (part.size() > 1 && part.front() == '+' && part[1] != '-' && part[1] != '+') part.remove_prefix(1);
  // A blank first value, as in " " or "\400", is an error and not the fallback.
  if (part.empty()) return fail(ErrorCode::ImageDisplayParameter);
  double v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v, std::chars_format::general);
  // The whole value must be consumed, so "40abc" is refused.
  if (end != part.data() + part.size()) return fail(ErrorCode::ImageDisplayParameter);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is refused below; a value too small to represent is as good
    // as the nearest double.
    std::string copy(part);
    // from_chars leaves v unchanged when out of range; strtod gives infinity or a tiny value
    // instead, and needs the terminated copy.
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc{}) {
    return fail(ErrorCode::ImageDisplayParameter);
  }
  // Also catches "inf" and "nan", which from_chars accepts.
  if (!std::isfinite(v)) return fail(ErrorCode::ImageDisplayParameter);
  return v;
}

// Needs w > 0, and w >= 1 for Linear. Linear with c = 40, w = 400 has edges -160 and 239; x = 40
// gives (0.5 / 399 + 0.5) * 255 = 127.8, so 128.
std::uint8_t windowValue(VoiFunction function, double x, double c, double w) noexcept {
  double y = 0;
  switch (function) {
    case VoiFunction::Linear: {
      double c1 = c - 0.5;
      double w1 = w - 1;
      // With w = 1 both edges fall on c1, so these two tests take every number and the division by
      // w1 = 0 is not reached.
      if (x <= c1 - w1 / 2)
        y = 0;
      else if (x > c1 + w1 / 2)
        y = 255;
      else
        y = ((x - c1) / w1 + 0.5) * 255;
      break;
    }
    case VoiFunction::LinearExact:
      y = ((x - c) / w + 0.5) * 255;
      break;
    case VoiFunction::Sigmoid:
      y = 255 / (1 + std::exp(-4 * (x - c) / w));
      break;
  }
  // NaN would pass through clamp, and converting it to an integer is undefined.
  if (std::isnan(y)) return 0;
  return static_cast<std::uint8_t>(std::round(std::clamp(y, 0.0, 255.0)));
}

Result<Bitmap> renderMonochrome(const Document& doc) try {
  std::string_view photometric = doc.value(kPhotometric);
  bool monochrome1 = photometric == "MONOCHROME1";
  if (!monochrome1 && photometric != "MONOCHROME2") return fail(ErrorCode::ImageNotMonochrome);

  // Presence alone refuses the image, since only a slope, an intercept and a window are applied
  // below.
  for (Tag t : kRefusedSequences)
    if (doc.find(t)) return fail(ErrorCode::ImageLutOrFunctionalGroups, 0, t);

  auto layout = pixelModule(doc);
  if (!layout) return fail(ErrorCode::ImageStructureMissing);

  // Keeps the stored field inside the word and the shift from wrapping below zero: 12 bits with
  // high bit 15 give shift 4, with high bit 11 shift 0.
  if (layout->samples != 1 || (layout->allocated != 8 && layout->allocated != 16) || layout->stored < 1 || layout->stored > layout->allocated ||
      layout->highBit + 1 < layout->stored || layout->highBit >= layout->allocated || layout->representation > 1)
    return fail(ErrorCode::ImagePixelEncoding);

  if (!withinImageLimits(layout->rows, layout->columns)) return fail(ErrorCode::ImageSize);

  const std::size_t pixels = std::size_t{layout->rows} * layout->columns;
  auto pixelValue = doc.rawValue(kPixelData);
  // Absent pixel data becomes an empty view, so the length test below covers it. Surplus bytes are
  // ignored.
  ByteView data = pixelValue ? *pixelValue : ByteView{};
  if (data.size() < pixels * (layout->allocated / 8)) return fail(ErrorCode::ImagePixelDataShort);

  auto slope = firstDecimal(doc.value(kRescaleSlope), 1);
  // A slope of zero would give all pixels the same value.
  if (!slope || *slope == 0) return fail(ErrorCode::ImageRescaleSlope);
  auto intercept = firstDecimal(doc.value(kRescaleIntercept), 0);
  if (!intercept) return std::unexpected(intercept.error());

  const Encoding enc{layout->allocated, layout->stored, layout->highBit + 1u - layout->stored, layout->representation == 1};

  Padding padding;
  bool hasPaddingValue = doc.find(kPixelPaddingValue) != nullptr;
  bool hasRangeLimit = doc.find(kPixelPaddingRangeLimit) != nullptr;
  if (hasPaddingValue) {
    auto value = exactU16(doc, kPixelPaddingValue);
    // Without a limit the range is the single padding value.
    auto limit = hasRangeLimit ? exactU16(doc, kPixelPaddingRangeLimit) : value;
    if (!value || !limit) return fail(ErrorCode::ImagePaddingValue);
    std::int32_t a = asPaddingValue(*value, enc.isSigned);
    std::int32_t b = asPaddingValue(*limit, enc.isSigned);
    // The limit may lie on either side of the padding value, so the ends are sorted.
    padding = Padding{true, std::min(a, b), std::max(a, b)};
  } else if (hasRangeLimit) {
    return fail(ErrorCode::ImagePaddingRangeStart);
  }

  std::string_view centerText = doc.value(kWindowCenter);
  std::string_view widthText = doc.value(kWindowWidth);
  if (centerText.empty() != widthText.empty()) return fail(ErrorCode::ImageWindowPair);
  const bool explicitWindow = !centerText.empty();
  auto center = firstDecimal(centerText, 0);
  if (!center) return std::unexpected(center.error());
  // With no window, the fallback width 1 passes the check below and is then replaced by the
  // automatic window.
  auto width = firstDecimal(widthText, 1);
  if (!width) return std::unexpected(width.error());

  std::string_view functionText = doc.value(kVoiLutFunction);
  VoiFunction function;
  if (functionText.empty() || functionText == "LINEAR")
    function = VoiFunction::Linear;
  else if (functionText == "LINEAR_EXACT")
    function = VoiFunction::LinearExact;
  else if (functionText == "SIGMOID")
    function = VoiFunction::Sigmoid;
  else
    return fail(ErrorCode::ImageVoiLutFunction);

  if (*width <= 0 || (function == VoiFunction::Linear && *width < 1)) return fail(ErrorCode::ImageWindowWidth);

  const double m = *slope;
  const double b = *intercept;
  const std::uint32_t words = std::uint32_t{1} << enc.bitsAllocated;
  const std::uint32_t storedValues = enc.mask() + 1;
  // Tables are indexed by the raw field, not the signed value: -1 in 12 bits sits at 4095.
  // storedOf shifts the index back into place to recover the signed value.
  auto storedIndex = [&](std::uint32_t word) { return (word >> enc.shift) & enc.mask(); };
  auto storedOf = [&](std::uint32_t index) { return enc.stored(index << enc.shift); };

  double c = *center;
  double w = *width;
  if (!explicitWindow) {
    // Pass 1 only records which sample words occur; the modality values and
    // their range then come from the (at most 65536) distinct words.
    std::vector<std::uint8_t> seen(storedValues, 0);
    forEachSample(data, pixels, enc.bitsAllocated, [&](std::size_t, std::uint32_t word) { seen[storedIndex(word)] = 1; });
    double lo = 0, hi = 0;
    bool any = false;
    for (std::uint32_t u = 0; u < storedValues; ++u) {
      if (!seen[u]) continue;
      std::int32_t s = storedOf(u);
      // Padding must not stretch the window.
      if (padding.contains(s)) continue;
      double v = m * s + b;
      if (!std::isfinite(v)) return fail(ErrorCode::ImageModalityRange);
      if (!any || v < lo) lo = v;
      if (!any || v > hi) hi = v;
      any = true;
    }
    // Chosen so that Linear's edges land exactly on lo and hi. For 0..1000, w = 1001 and c =
    // 500.5, so c1 = 500, w1 = 1000: 0 maps to 0 and 1000 to 255. If only padding occurs, w is 1
    // and c is 0.5.
    w = hi - lo + 1;
    c = lo + w / 2;
    // Replaces the document's function, as the sums above fit Linear only.
    function = VoiFunction::Linear;
    if (!std::isfinite(w) || !std::isfinite(c)) return fail(ErrorCode::ImageAutoWindowRange);
  }

  // A presentation shape, if given, overrides the photometric interpretation.
  bool invert = monochrome1;
  std::string_view shape = doc.value(kPresentationLutShape);
  if (!shape.empty()) {
    if (shape == "INVERSE")
      invert = true;
    else if (shape == "IDENTITY")
      invert = false;
    else
      return fail(ErrorCode::ImagePresentationLutShape);
  }

  // Output of every stored value, then of every sample word, so that pass 2
  // is one table lookup a pixel.
  std::vector<std::uint16_t> byStored(storedValues);
  for (std::uint32_t u = 0; u < storedValues; ++u) {
    std::int32_t s = storedOf(u);
    if (padding.contains(s)) {
      byStored[u] = 0;  // padding stays black, inverted or not
      continue;
    }
    double v = m * s + b;
    if (!std::isfinite(v)) {
      // Not an error yet, because this table also covers values that no pixel has.
      byStored[u] = kNotFinite;
      continue;
    }
    std::uint8_t out = windowValue(function, v, c, w);
    byStored[u] = invert ? static_cast<std::uint8_t>(255 - out) : out;
  }
  std::vector<std::uint16_t> byWord(words);
  // Words that differ only outside the stored field get the same output.
  for (std::uint32_t word = 0; word < words; ++word) byWord[word] = byStored[storedIndex(word)];

  Bitmap bitmap;
  bitmap.width = layout->columns;
  bitmap.height = layout->rows;
  bitmap.channels = 1;
  bitmap.pixels.resize(pixels);
  std::uint8_t* dst = bitmap.pixels.data();
  const std::uint16_t* lut = byWord.data();
  std::uint16_t flags = 0;
  forEachSample(data, pixels, enc.bitsAllocated, [&](std::size_t i, std::uint32_t word) {
    std::uint16_t v = lut[word];
    // Gathering the bits avoids a branch per pixel; 0x100 lies above every 8-bit output, so it
    // shows up only if a marked entry was used.
    flags |= v;
    dst[i] = static_cast<std::uint8_t>(v);
  });
  if (flags & kNotFinite) return fail(ErrorCode::ImageModalityRange);
  return bitmap;
} catch (...) {
  // Only allocation can throw here: the bitmap did not fit in memory.
  return fail(ErrorCode::ImageSize);
}

}  // namespace tw
