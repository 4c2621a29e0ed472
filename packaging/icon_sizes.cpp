// Build-time tool: scales the application's 1024 x 1024 icon down to the
// sizes of the hicolor icon theme, as SIZExSIZE/apps/NAME.png under OUTDIR.
//   tw_icon_sizes ICON.png OUTDIR NAME SIZE...
// Each output pixel is the area average of the source pixels it covers,
// weighted by alpha (premultiplied), so transparent edges do not darken.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Decodes one PNG into premultiplied floats, resamples it once per requested size and writes each
// result back as an 8-bit PNG. main reads the source a single time, so every size is computed from
// the full image and not from a smaller icon. For each size, taps works out the weights along one
// axis, scaled applies them in two passes, and save divides the alpha out again. The first failure
// ends the run, and icons written before it stay on disk.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgba;  // premultiplied, 0..1
};

bool load(const char* path, Image& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // The format must be set between the two read calls: it makes libpng deliver four bytes per
  // pixel, and PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    float a = bytes[i + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = bytes[i + c] / 255.0f * a;
    out.rgba[i + 3] = a;
  }
  return true;
}

// Weights of the source samples covered by each of `to` output samples.
struct Tap {
  int first = 0;
  std::vector<float> weights;
};
// Output o covers the source span from o * scale to (o + 1) * scale, and each weight is the
// covered length of a sample divided by scale, so a tap sums to about 1. From 5 to 2, scale is
// 2.5: output 0 gets 0.4, 0.4, 0.2 and output 1 starts at sample 2 with 0.2, 0.4, 0.4.
std::vector<Tap> taps(int from, int to) {
  std::vector<Tap> out(to);
  double scale = double(from) / to;
  for (int o = 0; o < to; ++o) {
    double begin = o * scale, end = (o + 1) * scale;
    out[o].first = static_cast<int>(std::floor(begin));
    // The bound on from matters when rounding puts end just past the last sample: scaled indexes
    // the source with these taps unchecked.
    for (int s = out[o].first; s < from && s < end; ++s) {
      double w = std::min<double>(s + 1, end) - std::max<double>(s, begin);
      out[o].weights.push_back(static_cast<float>(w / scale));
    }
  }
  return out;
}

Image scaled(const Image& in, int size) {
  auto horizontal = taps(in.width, size), vertical = taps(in.height, size);
  // Columns first, then rows.
  std::vector<float> wide(static_cast<std::size_t>(in.height) * size * 4, 0.0f);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < size; ++x)
      for (std::size_t k = 0; k < horizontal[x].weights.size(); ++k)
        for (int c = 0; c < 4; ++c)
          wide[(static_cast<std::size_t>(y) * size + x) * 4 + c] +=
              horizontal[x].weights[k] * in.rgba[(static_cast<std::size_t>(y) * in.width + horizontal[x].first + k) * 4 + c];
  Image out{size, size, std::vector<float>(static_cast<std::size_t>(size) * size * 4, 0.0f)};
  for (int y = 0; y < size; ++y)
    for (std::size_t k = 0; k < vertical[y].weights.size(); ++k)
      for (int x = 0; x < size; ++x)
        for (int c = 0; c < 4; ++c)
          out.rgba[(static_cast<std::size_t>(y) * size + x) * 4 + c] +=
              vertical[y].weights[k] * wide[((vertical[y].first + k) * size + x) * 4 + c];
  return out;
}

bool save(const Image& img, const std::filesystem::path& path) {
  std::vector<png_byte> bytes(img.rgba.size());
  auto quantise = [](float v) { return static_cast<png_byte>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); };
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    float a = img.rgba[i + 3];
    // A fully transparent pixel has no colour to recover, and zero avoids the division. With
    // colour 0.25 and alpha 0.5 the stored byte is 128.
    for (int c = 0; c < 3; ++c) bytes[i + c] = a > 0 ? quantise(img.rgba[i + c] / a) : 0;
    bytes[i + 3] = quantise(a);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: tw_icon_sizes ICON.png OUTDIR NAME SIZE...\n");
    return 2;
  }
  Image source;
  if (!load(argv[1], source)) {
    std::fprintf(stderr, "tw_icon_sizes: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    int size = std::atoi(argv[i]);
    // atoi gives 0 for text without a leading number, which is refused here too. The upper bounds
    // keep scale in taps at 1 or more.
    if (size < 1 || size > source.width || size > source.height) {
      std::fprintf(stderr, "tw_icon_sizes: bad size %s\n", argv[i]);
      return 2;
    }
    std::string folder = std::to_string(size) + "x" + std::to_string(size);
    std::filesystem::path dir = std::filesystem::path(argv[2]) / folder / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !save(scaled(source, size), dir / (std::string(argv[3]) + ".png"))) {
      std::fprintf(stderr, "tw_icon_sizes: cannot write the %s icon\n", folder.c_str());
      return 1;
    }
  }
  return 0;
}
