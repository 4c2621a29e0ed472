// The real file-system calls behind durable writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dicomcore/durable/durable.h"

namespace tw {

// Status calls in this code return 0 or a positive errno, while calls that open something return
// the descriptor, which the caller must close, or the negated errno. Here a name that already
// exists gives EEXIST, and missing parents are not created.
int DurableFileSystem::makeDirectory(const std::filesystem::path& dir) {
  return ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno;
}

int DurableFileSystem::createExclusive(const std::filesystem::path& path) {
  int fd;
  do {
    // O_EXCL makes any existing name fail with EEXIST, a dangling symbolic link included, so
    // nothing already there is opened or truncated.
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

// Unlike the mode given at creation, this one is not narrowed by the umask.
int DurableFileSystem::setMode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

// An empty view succeeds without a write. After a failure the bytes already written stay in the
// file.
int DurableFileSystem::writeAll(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept less than asked: if 4 of 10 bytes go out, the next pass starts at offset
    // 4 with 6 left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no errno: looping on could spin for ever.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int DurableFileSystem::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

// close(2) is not retried on EINTR: on Linux the descriptor is gone either
// way, and a retry could close a descriptor another thread just opened.
int DurableFileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int DurableFileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to) {
  int rc;
  do {
    rc = ::link(from.c_str(), to.c_str());
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Replaces an existing file at the target, whereas link fails with EEXIST.
int DurableFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int DurableFileSystem::remove(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int DurableFileSystem::setPathMode(const std::filesystem::path& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

// Acts on a symbolic link itself, where setPathMode follows it. An id of -1 leaves that id
// unchanged.
int DurableFileSystem::setPathOwner(const std::filesystem::path& path, long owner, long group) {
  return ::lchown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0 ? 0 : errno;
}

// Syncing a file does not guarantee that its directory entry is on disk; this does.
int DurableFileSystem::syncDirectory(const std::filesystem::path& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // The result is taken before the close, which may overwrite errno.
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

namespace {

template <class F>
int retryingEintr(F&& call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

int DurableFileSystem::openFolder(const std::filesystem::path& path) {
  // O_NOFOLLOW covers just the last component; links earlier in the path are still followed.
  int fd = retryingEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  return fd >= 0 ? fd : -errno;
}

// A relative name resolves from the open descriptor, so renaming the parent meanwhile does not
// redirect it.
int DurableFileSystem::openFolderAt(const Folder& parent, const std::string& name) {
  int fd = retryingEintr(
      [&] { return ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  return fd >= 0 ? fd : -errno;
}

int DurableFileSystem::makeDirectoryAt(const Folder& parent, const std::string& name) {
  return ::mkdirat(parent.fd, name.c_str(), 0700) == 0 ? 0 : errno;
}

int DurableFileSystem::createExclusiveAt(const Folder& folder, const std::string& name) {
  int fd = retryingEintr([&] {
    return ::openat(folder.fd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
  return fd >= 0 ? fd : -errno;
}

int DurableFileSystem::openReadAt(const Folder& folder, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  int fd = retryingEintr([&] { return ::openat(folder.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  return fd >= 0 ? fd : -errno;
}

int DurableFileSystem::linkAt(const Folder& folder, const std::string& from, const std::string& to) {
  int rc = retryingEintr([&] { return ::linkat(folder.fd, from.c_str(), folder.fd, to.c_str(), 0); });
  return rc == 0 ? 0 : errno;
}

int DurableFileSystem::removeAt(const Folder& folder, const std::string& name) {
  // With flags 0 a directory is refused.
  return ::unlinkat(folder.fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int DurableFileSystem::syncFolderAt(const Folder& folder) { return ::fsync(folder.fd) == 0 ? 0 : errno; }

}  // namespace tw
