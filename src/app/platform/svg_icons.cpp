/*
 * Turns SVG bytes into a librsvg handle owned by a SvgDrawing, then draws that handle through
 * cairo at whatever size is asked for. Parsing happens once; a render creates its own surface and
 * leaves nothing cached. From the rendered pixels just the alpha survives, since the colour is
 * replaced by white.
 */
#include "app/platform/svg_icons.h"

#include <librsvg/rsvg.h>

namespace tw::app {

SvgDrawing::~SvgDrawing() {
  if (handle_ != nullptr) g_object_unref(static_cast<RsvgHandle*>(handle_));
}

AppResult<std::unique_ptr<SvgDrawing>> SvgDrawing::parse(std::span<const unsigned char> bytes) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
  if (handle == nullptr) {
    std::string message = error != nullptr ? error->message : "invalid drawing";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(message);
  }
  // The constructor is private, which rules out std::make_unique. From the next line on, the
  // destructor releases the handle.
  std::unique_ptr<SvgDrawing> drawing(new SvgDrawing());
  drawing->handle_ = handle;
  return drawing;
}

std::vector<std::uint8_t> SvgDrawing::renderMask(int pixels) const {
  if (pixels <= 0 || pixels > 1024) return {};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(pixels), double(pixels)};
  GError* error = nullptr;
  const bool ok = rsvg_handle_render_document(static_cast<RsvgHandle*>(handle_), cr, &viewport, &error);
  if (error != nullptr) g_error_free(error);
  cairo_destroy(cr);
  std::vector<std::uint8_t> rgba;
  if (ok) {
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    rgba.resize(std::size_t(pixels) * pixels * 4);
    for (int y = 0; y < pixels; ++y) {
      // Rows are stepped by cairo's stride, which may exceed pixels * 4.
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
      for (int x = 0; x < pixels; ++x) {
        std::uint8_t* out = &rgba[(std::size_t(y) * pixels + x) * 4];
        out[0] = out[1] = out[2] = 255;
        out[3] = std::uint8_t(row[x] >> 24);  // ARGB32: alpha in the high byte
      }
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

}  // namespace tw::app
