// Colour first frames (RGB and YBR_FULL) for the image preview, and the
// bitmap every preview renderer returns.
#pragma once

#include <cstdint>
#include <vector>

#include "dicomcore/document/document.h"

namespace tw {

// An 8-bit picture: rows top to bottom, pixels left to right. channels is 1
// (grey, one byte a pixel) or 4 (red, green, blue, alpha; alpha always 255).
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels bytes
};

// Renders the first frame of an uncompressed RGB or YBR_FULL document (or a
// decoded copy, see decodedPreviewDocument) as RGBA. The Photometric
// Interpretation is not checked here: exactly "YBR_FULL" is converted, any
// other value is taken as RGB; the preview entry only sends RGB and YBR_FULL.
// Errors: ImageStructureMissing, ImageSize, ColorPixelEncoding,
// ColorPixelDataShort.
Result<Bitmap> renderColor(const Document& document);

}  // namespace tw
