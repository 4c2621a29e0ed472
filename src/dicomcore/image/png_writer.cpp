// The one place the engine touches libpng (its simplified write API, which
// reports errors by return value instead of longjmp).
#include "dicomcore/image/png_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <png.h>

namespace tw {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool close() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool sameContent(const std::filesystem::path& path, ByteView expected) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  std::vector<std::byte> buffer(1 << 16);
  std::size_t at = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    auto got = static_cast<std::size_t>(n);
    if (at + got > expected.size() || std::memcmp(buffer.data(), expected.data() + at, got) != 0) return false;
    at += got;
  }
  return at == expected.size();
}

std::string randomPart() {
  std::random_device rd;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
  return text;
}

void syncFolder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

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
  const png_int_32 stride = static_cast<png_int_32>(bitmap.width * bitmap.channels);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), stride, nullptr)) {
    png_image_free(&image);
    return fail(ErrorCode::PngEncode);
  }
  ByteBuffer out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), stride, nullptr)) {
    png_image_free(&image);
    return fail(ErrorCode::PngEncode);
  }
  out.resize(size);
  return out;
} catch (...) {
  return fail(ErrorCode::PngEncode);
}

namespace {

Status writeStaged(const std::filesystem::path& path, ByteView bytes, PngWriteMode mode) {
  std::filesystem::path target = path;
  if (target.filename().empty()) return fail(ErrorCode::PngWrite);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path staging;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    staging = folder / (".tagwright-png-" + randomPart() + ".partial");
    raw = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0 && errno != EEXIST) return fail(ErrorCode::PngWrite);
  }
  if (raw < 0) return fail(ErrorCode::PngWrite);
  Fd fd(raw);

  auto abandon = [&](ErrorCode code) {
    fd.close();
    ::unlink(staging.c_str());
    return fail(code);
  };
  // The creation mode is masked by the umask, which can only take bits away;
  // set 0600 exactly so the result does not depend on it.
  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close())
    return abandon(ErrorCode::PngWrite);
  if (!sameContent(staging, bytes)) return abandon(ErrorCode::PngWrite);

  if (mode == PngWriteMode::CreateExclusive) {
    if (::link(staging.c_str(), target.c_str()) != 0) return abandon(errno == EEXIST ? ErrorCode::PngExists : ErrorCode::PngWrite);
    ::unlink(staging.c_str());
  } else {
    if (::rename(staging.c_str(), target.c_str()) != 0) return abandon(ErrorCode::PngWrite);
  }
  syncFolder(folder);
  return {};
}

}  // namespace

Status writeFileBytes(const std::filesystem::path& path, ByteView bytes, PngWriteMode mode) {
  try {
    return writeStaged(path, bytes, mode);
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
