// The real file-system calls behind a single-file save's commit.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "dicomcore/single_file/single_file.h"

namespace tw {

// Each wrapper turns the system call's -1 into the errno value, read before another call can
// overwrite it, and returns 0 on success.
int SingleFileSystem::setMode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

// Works by name because the staged file is already closed when keepOwnerAndMode sets its mode.
int SingleFileSystem::setPathMode(const std::filesystem::path& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

// Replaces an existing `to` in one step; commitInPlace reports EPERM or EACCES as a denied
// replacement.
int SingleFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace tw
