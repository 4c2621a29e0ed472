// Durable writes: the one way this program puts a file on disk.
//
// Guarantees, for every file written through this module:
// - A new file is created exclusively (O_EXCL, O_NOFOLLOW) under a fresh
//   random name in the folder it is meant for; a taken name is retried with
//   a new random part, a bounded number of times. It never opens, truncates
//   or follows anything that was already there.
// - Its bytes are written in full, synced to stable storage and closed
//   before anything else looks at them; the descriptor is closed on every
//   path, failures included.
// - Until it is committed or kept on purpose, its name is removed on every
//   way out (NewFile's destructor), so a failure leaves nothing behind.
// - A commit is one step: a hard link, which fails rather than replace an
//   existing name, or a rename, which replaces the target atomically.
// - After a commit the caller syncs the folder that received the new name
//   (syncFolder), so a name reported as written survives a power loss.
//
// Callers keep their own steps around this (which checks, which messages):
// every failure says which step failed (Step) and the errno value.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dicomcore/document/document.h"

namespace tw {

// A folder opened once (O_DIRECTORY | O_NOFOLLOW) and from then on reached
// only through its descriptor: a name on the way swapped for a link after
// the open cannot redirect what is created, read, linked or removed in it.
// `path` is where it was opened, for tests and messages; no call resolves
// it. The descriptor belongs to whoever opened the folder.
struct Folder {
  int fd = -1;
  std::filesystem::path path;
};

// The file-system calls behind durable writes: the real POSIX calls here;
// tests derive from it to make one call fail or to record the calls. Every
// call returns 0 or an errno value (createExclusive returns a descriptor or
// -errno). Implementations must be safe to call from several threads.
class DurableFileSystem {
 public:
  virtual ~DurableFileSystem() = default;
  // mkdir of one folder with permissions 0700.
  virtual int makeDirectory(const std::filesystem::path& dir);
  // open(O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600).
  virtual int createExclusive(const std::filesystem::path& path);
  // fchmod(2).
  virtual int setMode(int fd, unsigned mode);
  // Writes all the bytes, retrying short writes and EINTR.
  virtual int writeAll(int fd, ByteView bytes);
  // fsync(2) of a file.
  virtual int sync(int fd);
  virtual int close(int fd);
  // link(2), retried on EINTR: fails with EEXIST rather than replace.
  virtual int link(const std::filesystem::path& from, const std::filesystem::path& to);
  // rename(2): replaces the target in one step.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int remove(const std::filesystem::path& path);
  // chmod(2) of a closed file.
  virtual int setPathMode(const std::filesystem::path& path, unsigned mode);
  // lchown(2); -1 leaves the owner or the group as it is.
  virtual int setPathOwner(const std::filesystem::path& path, long owner, long group);
  // fsync(2) of a folder, so the names it holds are on stable storage.
  virtual int syncDirectory(const std::filesystem::path& dir);

  // The same steps relative to an open folder; `name` is one path element.
  // open(O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) of a path: a
  // descriptor or -errno.
  virtual int openFolder(const std::filesystem::path& path);
  // The same for an entry of `parent`: a link there is never followed.
  virtual int openFolderAt(const Folder& parent, const std::string& name);
  // mkdirat(2), 0700.
  virtual int makeDirectoryAt(const Folder& parent, const std::string& name);
  // openat(O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600):
  // a descriptor or -errno.
  virtual int createExclusiveAt(const Folder& folder, const std::string& name);
  // openat(O_RDONLY | O_CLOEXEC | O_NOFOLLOW): a descriptor or -errno.
  virtual int openReadAt(const Folder& folder, const std::string& name);
  // linkat(2) inside one folder, retried on EINTR: fails with EEXIST
  // rather than replace.
  virtual int linkAt(const Folder& folder, const std::string& from, const std::string& to);
  // unlinkat(2) of a file.
  virtual int removeAt(const Folder& folder, const std::string& name);
  // fsync(2) of the open folder.
  virtual int syncFolderAt(const Folder& folder);
};

namespace durable {

// Which step of a durable write failed.
enum class Step { Create, Mode, Write, Sync, Close, Verify, Commit, FolderSync };

struct Failure {
  Step step;
  int error = 0;  // errno value, 0 when the step has none (Verify)
};

using Done = std::expected<void, Failure>;

// How many fresh names are tried before creation gives up.
inline constexpr int kNameAttempts = 64;

// The process's real file system.
DurableFileSystem& realFileSystem();

// `pattern` with its "*" replaced by a fresh random part (hexadecimal).
std::string nameFrom(std::string_view pattern);

// Whether the whole content of the regular file at `path` equals `expected`,
// read in chunks. A link at the path, or anything but a regular file, is
// never equal (see SourceFile in document.h).
bool sameContent(const std::filesystem::path& path, ByteView expected);

// Syncs the folder after a name in it was added, replaced or removed.
Done syncFolder(DurableFileSystem& fs, const std::filesystem::path& folder);
Done syncFolder(DurableFileSystem& fs, const Folder& folder);

// A file this process created exclusively. Its name is removed when the
// object goes away unless it was committed by rename or kept.
class NewFile {
 public:
  // Creates `folder`/nameFrom(`pattern`); with `mode`, sets those exact
  // permission bits (the creation mode is masked by the umask). Fails with
  // Create or Mode.
  static std::expected<NewFile, Failure> create(DurableFileSystem& fs, const std::filesystem::path& folder,
                                                std::string_view pattern,
                                                std::optional<unsigned> mode = std::nullopt);
  // The same in an open folder, which must outlive the object: every later
  // step (read back, link, removal) goes through its descriptor.
  static std::expected<NewFile, Failure> createIn(DurableFileSystem& fs, const Folder& folder,
                                                  std::string_view pattern,
                                                  std::optional<unsigned> mode = std::nullopt);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  const std::filesystem::path& path() const { return path_; }
  // The staging name alone (the last element of path()).
  std::string name() const { return path_.filename().string(); }
  // Device and inode of the file, taken when it was created.
  std::pair<unsigned long long, unsigned long long> identity() const { return identity_; }

  // Writes all the bytes, syncs and closes. Fails with Write, Sync or Close;
  // the descriptor is closed either way.
  Done finish(ByteView bytes);
  // The file reads back as exactly `bytes`. Fails with Verify.
  Done verify(ByteView bytes) const;
  // Gives the finished file the name `target` by a hard link (never
  // replacing anything), then removes the staging name. Fails with Commit.
  Done linkTo(const std::filesystem::path& target);
  // For a file made by createIn: links it as `name` in the same folder
  // (never replacing anything), then removes the staging name. Fails with
  // Commit.
  Done linkAs(const std::string& name);
  // Renames the finished file over `target`. Fails with Commit.
  Done renameOver(const std::filesystem::path& target);
  // The name stays after this object: the file is final where it is.
  void keep() { keep_ = true; }

 private:
  NewFile(DurableFileSystem& fs, std::filesystem::path path, int fd, const Folder* folder = nullptr);
  DurableFileSystem* fs_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
  const Folder* folder_ = nullptr;  // set by createIn
  std::pair<unsigned long long, unsigned long long> identity_{};
};

enum class Commit { Link, Rename };

// The whole sequence for a small file: staged in `target`'s folder under
// `pattern`, permission bits `mode`, written, synced, closed, read back and
// compared (when `verify`), committed by `commit`, and the folder synced.
// The staging name never survives; a failure before the commit leaves
// `target` as it was.
Done writeFile(DurableFileSystem& fs, const std::filesystem::path& target, std::string_view pattern, ByteView bytes,
               Commit commit, unsigned mode = 0600, bool verify = true);

}  // namespace durable
}  // namespace tw
