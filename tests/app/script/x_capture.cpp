// Writes what the X server shows (the whole root window) as a PNG, so a
// test can keep a picture of windows the program does not draw itself,
// such as a system file dialog.
//
//   tw_x_capture FILE.png     status 0, or 1 with a reason on standard error
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw_x_capture FILE.png\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tw_x_capture: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "tw_x_capture: cannot read the screen\n");
    XCloseDisplay(display);
    return 1;
  }
  const auto width = static_cast<std::size_t>(attributes.width);
  const auto height = static_cast<std::size_t>(attributes.height);
  std::vector<unsigned char> rgb(width * height * 3);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      unsigned char* out = &rgb[(y * width + x) * 3];
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
      out[2] = static_cast<unsigned char>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, argv[1], 0, rgb.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "tw_x_capture: cannot write %s: %s\n", argv[1], png.message);
    return 1;
  }
  return 0;
}
