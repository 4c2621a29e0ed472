// The durable-write sequence; see durable.h for what it guarantees.
#include "dicomcore/durable/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "dicomcore/base/random.h"
#include "dicomcore/base/step_clock.h"

namespace tw::durable {
namespace fs = std::filesystem;

DurableFileSystem& realFileSystem() {
  static DurableFileSystem real;  // stateless
  return real;
}

std::string nameFrom(std::string_view pattern) {
  std::string name(pattern);
  // Only the first "*" is replaced; a pattern without one gives the same name on every attempt.
  if (auto star = name.find('*'); star != std::string::npos) name.replace(star, 1, randomToken(8));
  return name;
}

namespace {

// Whether the open file equals `expected`; closes `fd`. Only a regular file
// of that size can: a FIFO or a device swapped in at the name is refused at
// once instead of blocking or streaming for ever.
bool sameContentOf(int fd, ByteView expected) {
  // Asking the descriptor, not the path, ties the check to the very file that is read below.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != expected.size()) {
    ::close(fd);
    return false;
  }
  // One more byte than expected shows a file that grew; the buffer is
  // never filled with zeros first, as every output and source goes through.
  const std::size_t size = std::min<std::size_t>(expected.size() + 1, std::size_t{1} << 18);
  // A read takes at most 262144 bytes. Ten expected bytes make the buffer 11, and an empty
  // expectation still gets one byte, so a read of 0 can only mean the end of the file.
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(size);
  std::size_t offset = 0;
  bool same = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    auto got = static_cast<std::size_t>(n);
    // The length test comes first, so memcmp never runs past `expected`.
    if (offset + got > expected.size() || std::memcmp(buffer.get(), expected.data() + offset, got) != 0) {
      same = false;
      break;
    }
    offset += got;
  }
  ::close(fd);
  // A file that shrank after fstat matches as far as it goes but leaves offset short.
  return same && offset == expected.size();
}

}  // namespace

bool sameContent(const fs::path& path, ByteView expected) {
  int fd;
  do {
    // O_NONBLOCK lets the open of a FIFO return at once, so that fstat can refuse it; O_NOFOLLOW
    // makes a link at the name fail here.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The descriptor is handed over and closed in there.
  return sameContentOf(fd, expected);
}

Done syncFolder(DurableFileSystem& fs, const fs::path& folder) {
  // The parent of a bare file name is an empty path, which stands for the current folder.
  if (int rc = fs.syncDirectory(folder.empty() ? fs::path(".") : folder); rc != 0)
    return std::unexpected(Failure{Step::FolderSync, rc});
  return {};
}

Done syncFolder(DurableFileSystem& fs, const Folder& folder) {
  if (int rc = fs.syncFolderAt(folder); rc != 0) return std::unexpected(Failure{Step::FolderSync, rc});
  return {};
}

NewFile::NewFile(DurableFileSystem& fs, fs::path path, int fd, const Folder* folder)
    : fs_(&fs), path_(std::move(path)), fd_(fd), folder_(folder) {
  struct stat st;
  // If fstat fails, the identity stays {0, 0} and creation still succeeds.
  if (::fstat(fd, &st) == 0) identity_ = {st.st_dev, st.st_ino};
}

std::expected<NewFile, Failure> NewFile::createIn(DurableFileSystem& fs, const Folder& folder,
                                                  std::string_view pattern, std::optional<unsigned> mode) {
  std::string name;
  // Starting at -EEXIST lets the first attempt run; any other error ends the loop at once, as
  // retrying helps only with a taken name.
  int fd = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && fd == -EEXIST; ++attempt) {
    name = nameFrom(pattern);
    fd = fs.createExclusiveAt(folder, name);
  }
  if (fd < 0) return std::unexpected(Failure{Step::Create, -fd});
  // The object owns the descriptor and the name from here on, so a failing setMode below closes
  // and removes the file through the destructor.
  NewFile file(fs, folder.path / name, fd, &folder);
  if (mode) {
    if (int rc = fs.setMode(fd, *mode); rc != 0) return std::unexpected(Failure{Step::Mode, rc});
  }
  return file;
}

std::expected<NewFile, Failure> NewFile::create(DurableFileSystem& fs, const fs::path& folder,
                                                std::string_view pattern, std::optional<unsigned> mode) {
  fs::path path;
  int fd = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && fd == -EEXIST; ++attempt) {
    path = folder / nameFrom(pattern);
    fd = fs.createExclusive(path);
  }
  if (fd < 0) return std::unexpected(Failure{Step::Create, -fd});
  NewFile file(fs, std::move(path), fd);
  if (mode) {
    if (int rc = fs.setMode(fd, *mode); rc != 0) return std::unexpected(Failure{Step::Mode, rc});
  }
  return file;
}

NewFile::NewFile(NewFile&& other) noexcept
    : fs_(other.fs_),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      keep_(other.keep_),
      folder_(other.folder_),
      identity_(other.identity_) {
  // Both resets are needed: -1 prevents a second close, and the empty path keeps the moved-from
  // object from removing a file it no longer owns.
  other.fd_ = -1;
  other.path_.clear();
}

NewFile::~NewFile() {
  if (fd_ >= 0) fs_->close(fd_);
  // An empty path means the file was committed or moved away.
  if (!keep_ && !path_.empty()) {
    if (folder_)
      fs_->removeAt(*folder_, name());
    else
      fs_->remove(path_);
  }
}

Done NewFile::finish(ByteView bytes) {
  const int fd = fd_;
  // Given up before the first step, so the destructor cannot close the number again after it may
  // have been reused. finish can therefore run only once per object.
  fd_ = -1;
  steps::Timer writing(steps::Step::Write);
  if (int rc = fs_->writeAll(fd, bytes); rc != 0) {
    fs_->close(fd);
    return std::unexpected(Failure{Step::Write, rc});
  }
  writing.stop();
  steps::Timer syncing(steps::Step::Sync);
  if (int rc = fs_->sync(fd); rc != 0) {
    fs_->close(fd);
    return std::unexpected(Failure{Step::Sync, rc});
  }
  // close can report a write error that was held back, so its result counts as a failure too.
  if (int rc = fs_->close(fd); rc != 0) return std::unexpected(Failure{Step::Close, rc});
  return {};
}

Done NewFile::verify(ByteView bytes) const {
  bool same;
  if (folder_) {
    int fd = fs_->openReadAt(*folder_, name());
    // A failed open is a negative value and ends as Verify, just like differing content.
    same = fd >= 0 && sameContentOf(fd, bytes);
  } else {
    same = sameContent(path_, bytes);
  }
  if (!same) return std::unexpected(Failure{Step::Verify, 0});
  return {};
}

Done NewFile::linkAs(const std::string& target) {
  // folder_ is dereferenced unchecked, so the file has to come from createIn. If the link fails,
  // path_ stays set and the destructor removes the staging name.
  if (int rc = fs_->linkAt(*folder_, name(), target); rc != 0) return std::unexpected(Failure{Step::Commit, rc});
  fs_->removeAt(*folder_, name());
  path_.clear();
  return {};
}

Done NewFile::linkTo(const fs::path& target) {
  if (int rc = fs_->link(path_, target); rc != 0) return std::unexpected(Failure{Step::Commit, rc});
  // The target keeps the data; dropping the staging name now lets the
  // caller's folder sync cover both changes.
  fs_->remove(path_);
  path_.clear();
  return {};
}

Done NewFile::renameOver(const fs::path& target) {
  // On failure path_ is kept, which leaves the staging file to the destructor.
  if (int rc = fs_->rename(path_, target); rc != 0) return std::unexpected(Failure{Step::Commit, rc});
  path_.clear();  // the staging name is gone with the rename
  return {};
}

Done writeFile(DurableFileSystem& fs, const fs::path& target, std::string_view pattern, ByteView bytes,
               Commit commit, unsigned mode, bool verify) {
  // Staging beside the target keeps both names on one file system, which link and rename require.
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto file = NewFile::create(fs, folder, pattern, mode);
  if (!file) return std::unexpected(file.error());
  if (auto done = file->finish(bytes); !done) return done;
  if (verify) {
    // Comparing before the commit means that content which reads back differently never gets the
    // target's name.
    if (auto same = file->verify(bytes); !same) return same;
  }
  if (auto done = commit == Commit::Link ? file->linkTo(target) : file->renameOver(target); !done) return done;
  // A failure here comes after the commit: the target already has the new content, but its name
  // may not survive a power loss.
  return syncFolder(fs, folder);
}

}  // namespace tw::durable
