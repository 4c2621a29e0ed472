/*
 * Decodes PNG bytes held in memory through libpng's simplified API, and separately resamples such
 * an image to another size. Both return a new RgbaImage with tightly packed rows of four bytes a
 * pixel, so a decoded image can go straight into the scaler. They share no state.
 */
#include "app/platform/png_decode.h"

#include <png.h>

#include <algorithm>

namespace tw::app {

AppResult<RgbaImage> decodePng(std::span<const unsigned char> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(message);
  }
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = int(png.width);
  image.height = int(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows; no background colour is needed because the output
  // keeps its alpha.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(message);
  }
  return image;
}

}  // namespace tw::app

namespace tw::app {

RgbaImage scaleImage(const RgbaImage& image, int width, int height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const int y0 = y * image.height / height;
    // Taking at least one source row lets the same loop enlarge: from 2 rows to 3 the ranges are
    // 0-1, 0-1 and 1-2, end excluded.
    const int y1 = std::max(y0 + 1, (y + 1) * image.height / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * image.width / width;
      const int x1 = std::max(x0 + 1, (x + 1) * image.width / width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const std::uint8_t* px = &image.pixels[(std::size_t(sy) * image.width + sx) * 4];
          for (int k = 0; k < 3; ++k) sum[k] += unsigned(px[k]) * px[3];
          sum[3] += px[3];
        }
      }
      std::uint8_t* o = &out.pixels[(std::size_t(y) * width + x) * 4];
      // An opaque pixel of red 255 averaged with a fully transparent one gives 65025 / 255 = 255,
      // with alpha 127.
      for (int k = 0; k < 3; ++k) o[k] = sum[3] ? std::uint8_t(sum[k] / sum[3]) : 0;
      o[3] = std::uint8_t(sum[3] / std::uint64_t((x1 - x0) * (y1 - y0)));
    }
  }
  return out;
}

}  // namespace tw::app
