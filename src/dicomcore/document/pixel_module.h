// The image pixel module as the renderers and the frame decoder read it.
#pragma once

#include <cstdint>
#include <optional>

#include "dicomcore/document/document.h"

namespace tw {

// Rows and Columns within the image limits (kMaxImageSide, kMaxImagePixels).
constexpr bool withinImageLimits(std::uint32_t rows, std::uint32_t columns) noexcept {
  return rows >= 1 && rows <= kMaxImageSide && columns >= 1 && columns <= kMaxImageSide &&
         std::uint64_t{rows} * columns <= kMaxImagePixels;
}

// The image pixel module's US attributes that every renderer reads.
struct PixelModule {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
  std::uint16_t samples = 0;         // Samples per Pixel
  std::uint16_t allocated = 0;       // Bits Allocated
  std::uint16_t stored = 0;          // Bits Stored
  std::uint16_t highBit = 0;
  std::uint16_t representation = 0;  // Pixel Representation
};

// The pixel module, or nothing when any of its attributes is missing or not
// exactly two bytes long.
inline std::optional<PixelModule> pixelModule(const Document& doc) noexcept {
  auto rows = exactU16(doc, kRows);
  auto columns = exactU16(doc, kColumns);
  auto samples = exactU16(doc, kSamplesPerPixel);
  auto allocated = exactU16(doc, kBitsAllocated);
  auto stored = exactU16(doc, kBitsStored);
  auto highBit = exactU16(doc, kHighBit);
  auto representation = exactU16(doc, kPixelRepresentation);
  if (!rows || !columns || !samples || !allocated || !stored || !highBit || !representation) return std::nullopt;
  return PixelModule{*rows, *columns, *samples, *allocated, *stored, *highBit, *representation};
}

}  // namespace tw
