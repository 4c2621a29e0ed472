/*
 * Turns the first frame's three samples per pixel into RGBA bytes. The layout is validated first,
 * because the shifts, table size and buffer reads that follow depend on those checks. One table
 * then reduces each sample word to 8 bits, and the pixel loop fetches three reduced samples from
 * interleaved or planar data, converting them through the chroma tables when the document is
 * YBR_FULL.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dicomcore/document/pixel_module.h"
#include "dicomcore/color/color.h"

namespace tw {
namespace {

std::uint8_t clampRound(double v) {
  // Clamping comes before the cast because chroma sums can fall below 0 or pass 255, and a
  // narrowed integer would wrap.
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// JFIF YCbCr to RGB, as tables of the chroma terms so that a pixel costs
// three additions.
struct YbrTables {
  std::array<double, 256> crR{}, cbG{}, crG{}, cbB{};
  YbrTables() {
    for (int i = 0; i < 256; ++i) {
      double d = i - 128.0;
      crR[i] = 1.402 * d;
      cbG[i] = -0.34414 * d;
      crG[i] = -0.71414 * d;
      cbB[i] = 1.772 * d;
    }
  }
};

}  // namespace

Result<Bitmap> renderColor(const Document& doc) try {
  auto layout = pixelModule(doc);
  auto planar = exactU16(doc, kPlanarConfiguration);
  if (!layout || !planar) return fail(ErrorCode::ImageStructureMissing);
  if (!withinImageLimits(layout->rows, layout->columns)) return fail(ErrorCode::ImageSize);
  // These limits keep shift from going below zero and maxValue at 1 or more, so the scaling below
  // never divides by zero.
  if (layout->samples != 3 || (layout->allocated != 8 && layout->allocated != 16) || layout->stored < 1 || layout->stored > layout->allocated ||
      layout->highBit + 1 < layout->stored || layout->highBit >= layout->allocated || layout->representation != 0 || *planar > 1)
    return fail(ErrorCode::ColorPixelEncoding);

  const std::size_t n = std::size_t{layout->rows} * layout->columns;
  const std::size_t bytesPerSample = layout->allocated / 8;
  auto pixelData = doc.rawValue(kPixelData);
  ByteView data = pixelData ? *pixelData : ByteView{};
  // Absent Pixel Data counts as zero bytes here; bytes beyond the first frame are accepted and
  // ignored.
  if (data.size() < n * 3 * bytesPerSample) return fail(ErrorCode::ColorPixelDataShort);

  // Every possible sample word mapped to 8 bits once, so the pixel loop is
  // table lookups only.
  const unsigned shift = layout->highBit + 1u - layout->stored;
  const std::uint32_t maxValue = (std::uint32_t{1} << layout->stored) - 1;
  std::vector<std::uint8_t> scale(std::size_t{1} << layout->allocated);
  for (std::uint32_t w = 0; w < scale.size(); ++w) {
    std::uint32_t v = (w >> shift) & maxValue;
    // Adding half of maxValue rounds to nearest: with 12 bits stored, 2048 gives (522240 + 2047) /
    // 4095 = 128.
    scale[w] = static_cast<std::uint8_t>((v * 255 + maxValue / 2) / maxValue);
  }

  const std::byte* base = data.data();
  auto sample = [&](std::size_t index) -> std::uint8_t {
    if (bytesPerSample == 1) return scale[std::to_integer<unsigned>(base[index])];
    std::uint16_t w = static_cast<std::uint16_t>(std::to_integer<unsigned>(base[2 * index]) |
                                                 std::to_integer<unsigned>(base[2 * index + 1]) << 8);
    return scale[w];
  };

  Bitmap out;
  out.width = layout->columns;
  out.height = layout->rows;
  out.channels = 4;
  out.pixels.resize(n * 4);
  const bool ybr = doc.value(0x00280004) == "YBR_FULL";
  static const YbrTables tables;
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, dst += 4) {
    std::uint8_t a, b, c;
    if (*planar == 0) {
      a = sample(3 * i);
      b = sample(3 * i + 1);
      c = sample(3 * i + 2);
    } else {
      // Planar data holds n samples of each component in turn, so the planes start at 0, n and 2n.
      a = sample(i);
      b = sample(n + i);
      c = sample(2 * n + i);
    }
    if (ybr) {
      // Here a is Y, b is Cb and c is Cr: 100, 128, 200 gives 201, 49, 100.
      dst[0] = clampRound(a + tables.crR[c]);
      dst[1] = clampRound(a + tables.cbG[b] + tables.crG[c]);
      dst[2] = clampRound(a + tables.cbB[b]);
    } else {
      dst[0] = a;
      dst[1] = b;
      dst[2] = c;
    }
    dst[3] = 255;
  }
  return out;
} catch (...) {
  // Only allocation can throw here: the bitmap did not fit in memory.
  return fail(ErrorCode::ImageSize);
}

}  // namespace tw
