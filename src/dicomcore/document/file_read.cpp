#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dicomcore/base/step_clock.h"
#include "dicomcore/document/document.h"

namespace tw {

std::expected<SourceFile, FileReadFailure> SourceFile::open(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never
  // come; without O_NOFOLLOW a name swapped for a link leads anywhere, such
  // as /dev/zero. Neither flag changes how a regular file reads.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  // A link at the path (ELOOP under O_NOFOLLOW), a socket (ENXIO) or a
  // device without its driver: none of them is a regular file.
  if (fd < 0)
    return std::unexpected(errno == ELOOP || errno == ENXIO || errno == ENODEV ? FileReadFailure::NotRegular
                                                                                : FileReadFailure::Open);
  SourceFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileReadFailure::Status);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadFailure::NotRegular);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

long SourceFile::read(std::byte* dst, std::size_t n) const {
  for (;;) {
    ssize_t got = ::read(fd_, dst, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

std::expected<ByteBuffer, FileReadFailure> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                         const std::atomic<bool>* cancel) {
  auto file = SourceFile::open(path);
  if (!file) return std::unexpected(file.error());
  if (file->size() > limit) return std::unexpected(FileReadFailure::TooLarge);
  auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
  // One allocation of the size the status gave. The end-of-file probe goes
  // into a side buffer, so a file that did not grow is never reallocated
  // (and its pixel data never copied); one that grew is read on until one
  // byte past the limit, so growth past it is caught.
  ByteBuffer buf(static_cast<std::size_t>(file->size()));
  std::size_t have = 0;
  while (have < buf.size()) {
    if (cancelled()) return std::unexpected(FileReadFailure::Cancelled);
    long got = file->read(buf.data() + have, std::min(buf.size() - have, kReadChunk));
    if (got < 0) return std::unexpected(FileReadFailure::Read);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have == buf.size()) {
    std::array<std::byte, 65536> more;  // only the bytes read are used
    for (;;) {
      if (cancelled()) return std::unexpected(FileReadFailure::Cancelled);
      long got = file->read(more.data(), more.size());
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
  steps::Timer reading(steps::Step::Read);
  auto bytes = readWholeFile(path, std::min(options.readLimit, kMaxFileSize), options.cancel);
  reading.stop();
  if (!bytes) {
    switch (bytes.error()) {
      case FileReadFailure::Open:
      case FileReadFailure::Read:
        return fail(ErrorCode::ReadFile);
      case FileReadFailure::NotRegular:
        return fail(ErrorCode::ReadNotRegular);
      case FileReadFailure::Cancelled:
        return fail(ErrorCode::Cancelled);
      case FileReadFailure::Status:
      case FileReadFailure::TooLarge:
        return fail(ErrorCode::FileStatus);
    }
  }
  return parseDocument(std::make_shared<const ByteBuffer>(std::move(*bytes)), options);
}

}  // namespace tw
