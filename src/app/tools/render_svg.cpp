// Renders an SVG drawing to a square PNG with alpha. Used once by hand to make
// resources/app_icon.png from resources/app_icon.svg (the PNG is what the
// program embeds; the SVG is its editable source):
//   render_svg resources/app_icon.svg 1024 resources/app_icon.png
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_svg IN.svg SIZE OUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(argv[1], &error);
  if (!handle) {
    std::fprintf(stderr, "render_svg: %s\n", error ? error->message : "cannot read the drawing");
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(size), double(size)};
  if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
    std::fprintf(stderr, "render_svg: %s\n", error ? error->message : "cannot render the drawing");
    return 1;
  }
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, argv[3]) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return ok ? 0 : 1;
}
