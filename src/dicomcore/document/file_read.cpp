#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dicomcore/document/document.h"

namespace tw {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<ByteBuffer, FileReadFailure> readWholeFile(const std::filesystem::path& path, std::uint64_t limit) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (f.fd < 0) return std::unexpected(FileReadFailure::Open);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(FileReadFailure::Status);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
    return std::unexpected(FileReadFailure::NotRegularOrTooLarge);
  auto readSome = [&](std::byte* dst, std::size_t n) -> ssize_t {
    for (;;) {
      ssize_t got = ::read(f.fd, dst, n);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  // One allocation of the size the status gave. The end-of-file probe goes
  // into a side buffer, so a file that did not grow is never reallocated
  // (and its pixel data never copied); one that grew is read on until one
  // byte past the limit, so growth past it is caught.
  ByteBuffer buf(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < buf.size()) {
    ssize_t got = readSome(buf.data() + have, buf.size() - have);
    if (got < 0) return std::unexpected(FileReadFailure::Read);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have == buf.size()) {
    std::array<std::byte, 65536> more;  // only the bytes read are used
    for (;;) {
      ssize_t got = readSome(more.data(), more.size());
      if (got < 0) return std::unexpected(FileReadFailure::Read);
      if (got == 0) break;
      buf.insert(buf.end(), more.begin(), more.begin() + got);
      have = buf.size();
      if (have > limit) return std::unexpected(FileReadFailure::Read);
    }
  }
  if (have > limit) return std::unexpected(FileReadFailure::Read);
  buf.resize(have);
  return buf;
}

Result<Document> readDocument(const std::filesystem::path& path, const ParseOptions& options) {
  auto bytes = readWholeFile(path, kMaxFileSize);
  if (!bytes) {
    switch (bytes.error()) {
      case FileReadFailure::Open:
      case FileReadFailure::Read:
        return fail(ErrorCode::ReadFile);
      case FileReadFailure::Status:
      case FileReadFailure::NotRegularOrTooLarge:
        return fail(ErrorCode::FileStatus);
    }
  }
  return parseDocument(std::make_shared<const ByteBuffer>(std::move(*bytes)), options);
}

}  // namespace tw
