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
  // One allocation of the size the status gave; a file that grows is read on
  // until one byte past the limit, so growth past it is caught.
  ByteBuffer buf;
  std::size_t cap = static_cast<std::size_t>(st.st_size);
  buf.resize(cap);
  std::size_t have = 0;
  for (;;) {
    if (have == buf.size()) {
      if (buf.size() > limit) break;
      // Grew after fstat (or a size-0 special file): read on in steps.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, buf.size() + 65536));
      if (want == buf.size()) break;
      buf.resize(want);
    }
    ssize_t n = ::read(f.fd, buf.data() + have, buf.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadFailure::Read);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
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
