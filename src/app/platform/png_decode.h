// PNG decoding for the embedded application icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/workspace/records.h"

namespace tw::app {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, straight alpha, rows top to bottom
};

// Decodes PNG bytes to 8-bit RGBA. Fails with the decoder's message.
AppResult<RgbaImage> decodePng(std::span<const unsigned char> bytes);

}  // namespace tw::app

namespace tw::app {

// An area-averaged copy of `image` at width × height (alpha-weighted, so
// transparent edges keep their colour).
RgbaImage scaleImage(const RgbaImage& image, int width, int height);

}  // namespace tw::app
