// The real file-system calls behind execution's writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dicomcore/engine/engine.h"

namespace tw {

int OutputFileSystem::makeDirectory(const std::filesystem::path& dir) {
  return ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno;
}

int OutputFileSystem::createExclusive(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

int OutputFileSystem::writeAll(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int OutputFileSystem::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

// close(2) is not retried on EINTR: on Linux the descriptor is gone either
// way, and a retry could close a descriptor another thread just opened.
int OutputFileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int OutputFileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to) {
  int rc;
  do {
    rc = ::link(from.c_str(), to.c_str());
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int OutputFileSystem::remove(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace tw
