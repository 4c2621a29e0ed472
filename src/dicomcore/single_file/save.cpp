// Saving the staged values of one file: as a new file, or over the file
// itself after a verified backup. See single_file.h for the guarantees.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>

#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"
#include "dicomcore/inspect/inspect.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/single_file/single_file.h"

namespace tw {
namespace {

constexpr std::string_view kStagingPattern = ".tagwright-edit-*.partial";
constexpr std::string_view kBackupDirName = ".tagwright-backups";
constexpr std::string_view kBackupPattern = "original-*.dcm.bak";
constexpr int kNameAttempts = 64;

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

std::string randomNumber() {
  std::string hex = detail::randomToken(8);
  std::uint64_t n = 0;
  std::from_chars(hex.data(), hex.data() + hex.size(), n, 16);
  return std::to_string(n);
}

std::string nameFrom(std::string_view pattern) {
  std::string name(pattern);
  if (auto star = name.find('*'); star != std::string::npos) name.replace(star, 1, randomNumber());
  return name;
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
  UidMap uids;
  auto changes = applyRules(*document, rules, uids, "single", source->path.filename().string(),
                            source->path.string());
  if (!changes) return failed(changes.error());
  if (changes->empty()) return failed(ErrorCode::SingleFileNoChange);
  auto encoded = document->bytes();
  if (!encoded) return failed(encoded.error());

  auto destination = detail::singleFileDestination(source->path, request_);
  if (!destination) return failed(destination.error());
  auto staged = detail::singleFileStage(fs_, destination->parent_path(), kStagingPattern, *encoded, 0600);
  if (!staged) return failed(staged.error());
  RemoveAtExit stagedGuard(fs_, *staged);

  // The staged file goes through the same gate as any file read: full
  // reader, then the checks that the edit changed only what it should.
  auto stagedDocument = readDocument(*staged);
  if (!stagedDocument) return failed(stagedDocument.error());
  if (stagedDocument->syntax != syntax || pixelHash(*stagedDocument) != pixels)
    return failed(ErrorCode::SingleFileStagedIntegrity);
  for (const nlohmann::json& change : *changes) {
    const nlohmann::json& tagField = change["tag"];
    const nlohmann::json& after = change["after"];
    if (!tagField.is_string() || !after.is_string()) return failed(ErrorCode::SingleFileStagedValues);
    auto tag = parseTag(tagField.get_ref<const std::string&>());
    if (!tag || stagedDocument->value(*tag) != trimTrailingSpaceNul(after.get_ref<const std::string&>()))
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
    committed_ = true;
  }
  return finalCheck(*destination, *encoded, syntax, pixels);
}

SingleFileSaveOutcome Saver::commitInPlace(const detail::SingleFileSource& source, const ByteBuffer& sourceBytes,
                                           const std::filesystem::path& staged, RemoveAtExit& stagedGuard) {
  const std::filesystem::path backupDir = source.path.parent_path() / kBackupDirName;
  if (int rc = fs_.makeDirectory(backupDir); rc != 0 && rc != EEXIST) return failed(ErrorCode::SingleFileBackupDir);
  struct stat st {};
  if (::lstat(backupDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failed(ErrorCode::SingleFileBackupDirUnsafe);

  auto backup = detail::singleFileStage(fs_, backupDir, kBackupPattern, sourceBytes, 0600);
  if (!backup) return failed(ErrorCode::SingleFileBackupCreate);
  RemoveAtExit backupGuard(fs_, *backup);
  auto backupBytes = readWholeFile(*backup);
  if (!backupBytes || *backupBytes != sourceBytes) return failed(ErrorCode::SingleFileBackupVerify);

  if (fs_.setPathMode(staged, source.identity.mode & 0777) != 0) return failed(ErrorCode::SingleFileKeepMode);
  if (auto st = detail::singleFileUnchanged(source.path, source.identity, request_.SourceHash); !st)
    return failed(st.error());
  result_.BackupPath = backup->string();
  if (fs_.rename(staged, source.path) != 0) return failed(ErrorCode::SingleFileReplace);
  // The staging name is gone with the rename, and the backup now holds the
  // only copy of the old content.
  stagedGuard.release();
  backupGuard.release();
  committed_ = true;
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
  std::filesystem::path path;
  int fd = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && fd == -EEXIST; ++attempt) {
    path = directory / nameFrom(pattern);
    fd = fs.createExclusive(path);
  }
  if (fd < 0) return fail(ErrorCode::SingleFileStageCreate);

  auto abandon = [&](ErrorCode code, bool open) -> Result<std::filesystem::path> {
    if (open) fs.close(fd);
    fs.remove(path);
    return fail(code);
  };
  if (fs.setMode(fd, mode) != 0) return abandon(ErrorCode::SingleFileStageMode, true);
  if (fs.writeAll(fd, bytes) != 0) return abandon(ErrorCode::SingleFileStageWrite, true);
  if (fs.sync(fd) != 0) return abandon(ErrorCode::SingleFileStageSync, true);
  if (fs.close(fd) != 0) return abandon(ErrorCode::SingleFileStageClose, false);
  return path;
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
