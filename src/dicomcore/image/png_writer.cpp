// The one place the engine touches libpng (its simplified write API, which
// reports errors by return value instead of longjmp).
#include "dicomcore/image/png_writer.h"

#include <cerrno>
#include <cstring>

#include <png.h>

#include "dicomcore/base/paths.h"
#include "dicomcore/durable/durable.h"

namespace tw {

// Encodes a bitmap to PNG in memory and hands the bytes to the durable layer, which puts them at
// the path. Encoding comes first, so a bitmap that cannot be encoded leaves the disk untouched.
// Exceptions in either stage become error codes.
Result<ByteBuffer> encodePng(const Bitmap& bitmap) try {
  if ((bitmap.channels != 1 && bitmap.channels != 4) || bitmap.width == 0 || bitmap.height == 0 ||
      bitmap.pixels.size() != std::size_t{bitmap.width} * bitmap.height * bitmap.channels)
    return fail(ErrorCode::PngEncode);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = bitmap.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  // Counted in components, which equals bytes at 8 bits each; a positive stride means the top row
  // comes first.
  const png_int_32 stride = static_cast<png_int_32>(bitmap.width * bitmap.channels);
  png_alloc_size_t size = 0;
  // A null buffer makes libpng report only the size needed; the second call writes the data.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), stride, nullptr)) {
    png_image_free(&image);
    return fail(ErrorCode::PngEncode);
  }
  ByteBuffer out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), stride, nullptr)) {
    png_image_free(&image);
    return fail(ErrorCode::PngEncode);
  }
  // The second call sets size to the bytes written.
  out.resize(size);
  return out;
} catch (...) {
  return fail(ErrorCode::PngEncode);
}

Status writeFileBytes(const std::filesystem::path& path, ByteView bytes, PngWriteMode mode) {
  try {
    // A path ending in a separator names no file.
    if (path.filename().empty()) return fail(ErrorCode::PngWrite);
    // A hard link fails if the name exists, while a rename replaces it.
    auto commit = mode == PngWriteMode::CreateExclusive ? durable::Commit::Link : durable::Commit::Rename;
    auto done = durable::writeFile(durable::realFileSystem(), path, kPngStagingPattern, bytes, commit);
    if (done) return {};
    const durable::Failure& failure = done.error();
    // Only EEXIST from the commit step means the target exists; from an earlier step it stays a
    // plain write error.
    if (failure.step == durable::Step::Commit && failure.error == EEXIST && mode == PngWriteMode::CreateExclusive)
      return fail(ErrorCode::PngExists);
    return fail(ErrorCode::PngWrite);
  } catch (...) {
    return fail(ErrorCode::PngWrite);
  }
}

Status writePng(const std::filesystem::path& path, const Bitmap& bitmap, PngWriteMode mode) {
  auto png = encodePng(bitmap);
  if (!png) return std::unexpected(png.error());
  return writeFileBytes(path, *png, mode);
}

}  // namespace tw
