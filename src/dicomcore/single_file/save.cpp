// Saving the staged values of one file: as a new file, or over the file
// itself after a verified backup. See single_file.h for the guarantees.
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "dicomcore/base/digest.h"
#include "dicomcore/base/paths.h"
#include "dicomcore/durable/durable.h"
#include "dicomcore/inspect/inspect.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/single_file/single_file.h"

namespace tw {
namespace {

constexpr std::string_view kBackupPattern = "original-*.dcm.bak";

// Serialises every save of the process: two saves of the same file must not
// interleave their checks and commits.
std::mutex& saveLock() {
  static std::mutex lock;
  return lock;
}

bool blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  return true;
}

// Removes a file name when the save ends, unless released first (a
// committed file keeps its name).
class RemoveAtExit {
 public:
  RemoveAtExit(SingleFileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}
  ~RemoveAtExit() {
    if (!path_.empty()) fs_.remove(path_);
  }
  RemoveAtExit(const RemoveAtExit&) = delete;
  RemoveAtExit& operator=(const RemoveAtExit&) = delete;
  void release() { path_.clear(); }

 private:
  SingleFileSystem& fs_;
  std::filesystem::path path_;
};

// Removes a folder this save made, if it is still empty when the save
// ends; a committed save keeps it. Left behind empty in a folder others share
// (a sticky folder), it would belong to this user and stop the file's owner
// from ever making a backup there.
class RemoveFolderIfEmpty {
 public:
  explicit RemoveFolderIfEmpty(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveFolderIfEmpty() {
    if (!path_.empty()) (void)::rmdir(path_.c_str());
  }
  RemoveFolderIfEmpty(const RemoveFolderIfEmpty&) = delete;
  RemoveFolderIfEmpty& operator=(const RemoveFolderIfEmpty&) = delete;
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

SingleFileSaveOutcome failed(const Error& error) { return {std::nullopt, error}; }
SingleFileSaveOutcome failed(ErrorCode code) { return {std::nullopt, Error{code}}; }

class Saver {
 public:
  Saver(const SingleFileSaveRequest& request, SingleFileSystem& fs) : request_(request), fs_(fs) {}

  SingleFileSaveOutcome run();

  // An unexpected fault (such as memory exhaustion) ends the save. The
  // guards have already cleaned up; once the new content is committed the
  // caller must still learn where it is.
  SingleFileSaveOutcome fault() const {
    if (!committed_) return failed(ErrorCode::SingleFileInternal);
    return {result_, Error{ErrorCode::SingleFileFinalIntegrity}};
  }

 private:
  SingleFileSaveOutcome commitInPlace(const detail::SingleFileSource& source, const ByteBuffer& sourceBytes,
                                      const std::filesystem::path& staged, RemoveAtExit& stagedGuard);
  Status keepOwnerAndMode(const std::filesystem::path& staged, const detail::SingleFileIdentity& identity);
  SingleFileSaveOutcome finalCheck(const std::filesystem::path& path, const ByteBuffer& encoded,
                                   std::string_view syntax, std::string_view pixels);

  const SingleFileSaveRequest& request_;
  SingleFileSystem& fs_;
  SingleFileSaveResult result_;
  bool committed_ = false;
};

SingleFileSaveOutcome Saver::run() {
  auto source = detail::singleFileSource(request_.SourcePath);
  if (!source) return failed(source.error());
  auto document = readDocument(source->path);
  if (!document) return failed(document.error());
  const std::shared_ptr<const ByteBuffer> sourceBytes = document->fileBytes;
  if (request_.SourceHash.empty() || hashBytes(*sourceBytes) != request_.SourceHash)
    return failed(ErrorCode::SingleFileSourceModified);
  if (auto st = detail::singleFileUnchanged(source->path, source->identity, request_.SourceHash); !st)
    return failed(st.error());
  if (request_.Values.empty()) return failed(ErrorCode::SingleFileNoValues);
  // A rename gives the name a new file; another link to the old one would
  // keep the old content (the old patient name) without anyone noticing.
  if (request_.OverwriteSource && source->identity.links > 1) return failed(ErrorCode::SingleFileHardLinks);

  // Each value is checked again against the file as it is now, not as the
  // editor saw it: the snapshot the editor holds may be stale.
  const SingleFileEditSnapshot snapshot = detail::singleFileSnapshot(source->path, *document, *sourceBytes);
  std::map<std::string, std::string> values;  // canonical tag -> value, ascending
  for (const auto& [tag, value] : request_.Values) {
    if (auto st = ValidateSingleFileValue(&snapshot, tag, value); !st) return failed(st.error());
    auto parsed = parseTag(tag);
    if (!parsed) return failed(ErrorCode::SingleFileTagFormat);
    if (!values.emplace(tagText(*parsed), value).second) return failed(ErrorCode::SingleFileDuplicateTag);
  }
  std::vector<Rule> rules;
  rules.reserve(values.size());
  for (const auto& [tag, value] : values) {
    Rule rule;
    rule.ID = tag;
    rule.TargetTag = tag;
    rule.Enabled = true;
    rule.Action = std::string(kActionSet);
    rule.Value = value;
    rule.MissingBehavior = std::string(kMissingError);
    rules.push_back(std::move(rule));
  }

  const std::string syntax = document->syntax;
  const std::string pixels = pixelHash(*document);
  const std::string fileName = source->path.filename().string();
  const std::string path = source->path.string();
  ApplyContext apply{.fileId = "single", .fileName = fileName, .path = path};
  auto changes = applyRules(*document, rules, apply);
  if (!changes) return failed(changes.error());
  if (changes->empty()) return failed(ErrorCode::SingleFileNoChange);
  auto encoded = document->bytes();
  if (!encoded) return failed(encoded.error());

  auto destination = detail::singleFileDestination(source->path, request_);
  if (!destination) return failed(destination.error());
  auto staged = detail::singleFileStage(fs_, destination->parent_path(), kEditStagingPattern, *encoded, 0600);
  if (!staged) return failed(staged.error());
  RemoveAtExit stagedGuard(fs_, *staged);

  // The staged file goes through the same gate as any file read: full
  // reader, then the checks that the edit changed only what it should.
  auto stagedDocument = readDocument(*staged);
  if (!stagedDocument) return failed(stagedDocument.error());
  if (stagedDocument->syntax != syntax || pixelHash(*stagedDocument) != pixels)
    return failed(ErrorCode::SingleFileStagedIntegrity);
  for (const ChangeRow& change : *changes) {
    if (!change.after || stagedDocument->value(change.tag) != trimTrailingSpaceNul(*change.after))
      return failed(ErrorCode::SingleFileStagedValues);
  }
  auto stagedPreview = InspectFile(staged->string());
  if (!stagedPreview) return failed(stagedPreview.error());

  result_.Path = destination->string();
  result_.ChangedTags = static_cast<int>(changes->size());

  if (request_.OverwriteSource) {
    SingleFileSaveOutcome outcome = commitInPlace(*source, *sourceBytes, *staged, stagedGuard);
    if (outcome.error) return outcome;
  } else {
    if (auto st = detail::singleFileUnchanged(source->path, source->identity, request_.SourceHash); !st)
      return failed(st.error());
    // link(2) never replaces an existing name, so a target that appeared
    // since it was checked is refused here rather than overwritten.
    if (fs_.link(*staged, *destination) != 0) return failed(ErrorCode::SingleFileSaveAsLink);
    // The new name counts as saved only once its folder is synced; a failed
    // sync is a failed save, and the name this save just made is taken back.
    if (!durable::syncFolder(fs_, destination->parent_path())) {
      fs_.remove(*destination);
      return failed(ErrorCode::SingleFileStageSync);
    }
    committed_ = true;
  }
  return finalCheck(*destination, *encoded, syntax, pixels);
}

SingleFileSaveOutcome Saver::commitInPlace(const detail::SingleFileSource& source, const ByteBuffer& sourceBytes,
                                           const std::filesystem::path& staged, RemoveAtExit& stagedGuard) {
  const std::filesystem::path folder = source.path.parent_path();
  const std::filesystem::path backupDir = folder / kBackupFolder;
  // What the replacement cannot keep is refused before anything is made
  // beside the file.
  if (auto kept = keepOwnerAndMode(staged, source.identity); !kept) return failed(kept.error());

  const int made = fs_.makeDirectory(backupDir);
  if (made != 0 && made != EEXIST) return failed(ErrorCode::SingleFileBackupDir);
  RemoveFolderIfEmpty backupDirGuard(made == 0 ? backupDir : std::filesystem::path());
  struct stat st {};
  if (::lstat(backupDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failed(ErrorCode::SingleFileBackupDirUnsafe);

  auto backup = detail::singleFileStage(fs_, backupDir, kBackupPattern, sourceBytes, 0600);
  if (!backup) return failed(ErrorCode::SingleFileBackupCreate);
  RemoveAtExit backupGuard(fs_, *backup);
  if (!durable::sameContent(*backup, sourceBytes)) return failed(ErrorCode::SingleFileBackupVerify);
  // The backup's name must be on stable storage before the source is
  // replaced (and with it the backup folder's own name, when just made).
  if (!durable::syncFolder(fs_, backupDir) || (made == 0 && !durable::syncFolder(fs_, folder)))
    return failed(ErrorCode::SingleFileBackupCreate);

  if (auto st2 = detail::singleFileUnchanged(source.path, source.identity, request_.SourceHash); !st2)
    return failed(st2.error());
  // A link made since the file was opened counts as much as one before.
  if (::lstat(source.path.c_str(), &st) != 0 || st.st_nlink > 1) return failed(ErrorCode::SingleFileHardLinks);
  result_.BackupPath = backup->string();
  if (int rc = fs_.rename(staged, source.path); rc != 0)
    return failed(rc == EPERM || rc == EACCES ? ErrorCode::SingleFileReplaceDenied : ErrorCode::SingleFileReplace);
  // The staging name is gone with the rename, and the backup now holds the
  // only copy of the old content.
  stagedGuard.release();
  backupGuard.release();
  backupDirGuard.release();
  committed_ = true;
  // Replaced but not known to be durable: the new content comes with the
  // result and the message that it is not verified; the backup stays.
  if (!durable::syncFolder(fs_, folder)) return {result_, Error{ErrorCode::SingleFileFinalIntegrity}};
  return {};
}

// The replacement is a new file, owned by whoever saves. It gets the
// source's owner and group (the editor's own file in a group the editor is
// in always can; another user's file only for a privileged process), then
// the source's permission bits: after the change of owner, which clears
// setuid and setgid. Each is read back, because chmod drops a setgid bit
// it may not set without saying so.
Status Saver::keepOwnerAndMode(const std::filesystem::path& staged, const detail::SingleFileIdentity& identity) {
  struct stat now {};
  if (::lstat(staged.c_str(), &now) != 0) return fail(ErrorCode::SingleFileKeepOwner);
  if (now.st_uid != identity.owner || now.st_gid != identity.group) {
    if (fs_.setPathOwner(staged, static_cast<long>(identity.owner), static_cast<long>(identity.group)) != 0 ||
        ::lstat(staged.c_str(), &now) != 0 || now.st_uid != identity.owner || now.st_gid != identity.group)
      return fail(ErrorCode::SingleFileKeepOwner);
  }
  const unsigned mode = identity.mode & 07777;
  if (fs_.setPathMode(staged, mode) != 0 || ::lstat(staged.c_str(), &now) != 0 || (now.st_mode & 07777) != mode)
    return fail(ErrorCode::SingleFileKeepMode);
  return {};
}

SingleFileSaveOutcome Saver::finalCheck(const std::filesystem::path& path, const ByteBuffer& encoded,
                                        std::string_view syntax, std::string_view pixels) {
  SingleFileSaveResult result = result_;
  auto saved = readDocument(path);
  if (!saved || *saved->fileBytes != encoded || saved->syntax != syntax || pixelHash(*saved) != pixels)
    return {std::move(result), Error{ErrorCode::SingleFileFinalIntegrity}};
  auto preview = InspectFile(path.string());
  if (!preview) return {std::move(result), Error{ErrorCode::SingleFileFinalPreview}};
  result.Preview = std::move(*preview);
  return {std::move(result), std::nullopt};
}

}  // namespace

namespace detail {

Result<std::filesystem::path> singleFileDestination(const std::filesystem::path& source,
                                                    const SingleFileSaveRequest& request) {
  if (request.OverwriteSource && request.DestinationPath.empty()) return source;
  if (blank(request.DestinationPath)) return fail(ErrorCode::SingleFileSaveAsPathEmpty);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(request.DestinationPath), ec);
  if (ec || absolute.empty()) return fail(ErrorCode::SingleFileSavePathInvalid);
  std::filesystem::path directory = std::filesystem::canonical(absolute.parent_path(), ec);
  if (ec) return fail(ErrorCode::SingleFileSaveDirInaccessible);
  std::filesystem::path candidate = directory / absolute.filename();

  if (request.OverwriteSource) {
    if (candidate != source) return fail(ErrorCode::SingleFileInPlaceOtherPath);
    return candidate;
  }
  if (candidate == source) return fail(ErrorCode::SingleFileSaveAsOntoSource);
  struct stat st {};
  if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) return fail(ErrorCode::SingleFileSaveAsExists);
  return candidate;
}

Result<std::filesystem::path> singleFileStage(SingleFileSystem& fs, const std::filesystem::path& directory,
                                              std::string_view pattern, ByteView bytes, unsigned mode) {
  auto file = durable::NewFile::create(fs, directory, pattern, mode);
  if (!file) {
    return fail(file.error().step == durable::Step::Mode ? ErrorCode::SingleFileStageMode
                                                         : ErrorCode::SingleFileStageCreate);
  }
  if (auto done = file->finish(bytes); !done) {
    switch (done.error().step) {
      case durable::Step::Write: return fail(ErrorCode::SingleFileStageWrite);
      case durable::Step::Sync: return fail(ErrorCode::SingleFileStageSync);
      default: return fail(ErrorCode::SingleFileStageClose);
    }
  }
  // The caller decides when the name goes (see RemoveAtExit).
  file->keep();
  return file->path();
}

}  // namespace detail

SingleFileSaveOutcome SaveSingleFile(const SingleFileSaveRequest& request, const SingleFileSaveOptions& options) {
  static SingleFileSystem realFileSystem;  // stateless
  SingleFileSystem& fs = options.fileSystem ? *options.fileSystem : realFileSystem;
  std::unique_lock<std::mutex> lock(saveLock(), std::defer_lock);
  Saver saver(request, fs);
  try {
    lock.lock();
    return saver.run();
  } catch (...) {
    return saver.fault();
  }
}

}  // namespace tw
