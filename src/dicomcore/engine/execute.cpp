// Execution: the pre-checks, the verified write of each planned file, the
// sync of the folders that received them and the verification report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>

#include "dicomcore/durable/durable.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"
#include "dicomcore/engine/parallel.h"
#include "dicomcore/engine/pixels.h"
#include "dicomcore/engine/project_link.h"
#include "dicomcore/engine/shard.h"

namespace tw {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReportPattern = "tagwright-report-*.json";
constexpr std::uint64_t kLargeFileInFlight = 64ull << 20;

// A folder descriptor owned by the run; closed when the last user lets go.
struct OpenFolder : Folder {
  OpenFolder(int descriptor, fs::path where) : Folder{descriptor, std::move(where)} {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
};
using FolderHandle = std::shared_ptr<const OpenFolder>;

// The output folders of one run, each opened from the root down with
// O_DIRECTORY | O_NOFOLLOW at every step (a missing one is made with mkdirat
// and opened again the same way) and kept open. Files are created, read
// back, linked and removed only through these descriptors, so a folder
// swapped for a link while the run goes on cannot send a file outside the
// root or into a source folder. A folder is keyed by its path relative to
// the root ("" for the root itself).
class OutputFolders {
 public:
  OutputFolders(OutputFileSystem& ofs, fs::path root, std::set<detail::FolderId> sources)
      : ofs_(ofs), root_(std::move(root)), sources_(std::move(sources)) {}

  // The open folder; fails with WriteCreateDir, or WriteDirCheck when a
  // link, a source folder or something else than a folder is in the way.
  Result<FolderHandle> open(const fs::path& relative) {
    std::lock_guard lock(m_);
    return openLocked(relative);
  }
  // Notes that the folder's entries changed: it is synced at the end.
  void changed(const fs::path& relative) {
    std::lock_guard lock(m_);
    changed_.insert(relative);
  }
  std::vector<fs::path> changedFolders() {
    std::lock_guard lock(m_);
    return {changed_.begin(), changed_.end()};
  }
  const fs::path& root() const { return root_; }

 private:
  // More folders than this and the ones no file holds are closed again (a
  // later file opens them anew, the same way), so a wide tree cannot run
  // the process out of descriptors.
  static constexpr std::size_t kKeptOpen = 256;

  Result<FolderHandle> openLocked(const fs::path& relative) {
    if (relative.empty()) return rootLocked();
    if (auto it = open_.find(relative); it != open_.end()) return it->second;
    Result<FolderHandle> parent = openLocked(relative.parent_path());
    if (!parent) return parent;
    const std::string name = relative.filename().string();
    int fd = ofs_.openFolderAt(**parent, name);
    if (fd == -ENOENT) {
      int rc = ofs_.makeDirectoryAt(**parent, name);
      if (rc != 0 && rc != EEXIST) return fail(ErrorCode::WriteCreateDir);
      if (rc == 0) changed_.insert(relative.parent_path());
      fd = ofs_.openFolderAt(**parent, name);
    }
    Result<FolderHandle> folder = adopt(fd, **parent, name, root_ / relative);
    if (!folder) return folder;
    if (open_.size() >= kKeptOpen) std::erase_if(open_, [](const auto& kept) { return kept.second.use_count() == 1; });
    open_.emplace(relative, *folder);
    return folder;
  }

  // The root, opened once: its longest existing part by path (the root is
  // canonical, and its last name is not followed), the rest made below it.
  Result<FolderHandle> rootLocked() {
    if (root_fd_) return root_fd_;
    std::vector<std::string> missing;
    fs::path existing = root_;
    for (;;) {
      struct stat st;
      if (::lstat(existing.c_str(), &st) == 0) break;
      if (errno != ENOENT || existing == existing.parent_path()) return fail(ErrorCode::WriteCreateDir);
      missing.push_back(existing.filename().string());
      existing = existing.parent_path();
    }
    int fd = ofs_.openFolder(existing);
    Result<FolderHandle> at = adopt(fd, Folder{AT_FDCWD, existing.parent_path()}, existing.string(), existing);
    if (!at) return at;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      int rc = ofs_.makeDirectoryAt(**at, *it);
      if (rc != 0 && rc != EEXIST) return fail(ErrorCode::WriteCreateDir);
      // Above the root, so not among the folders synced at the end.
      if (rc == 0) (void)durable::syncFolder(ofs_, **at);
      const fs::path where = (*at)->path / *it;
      Result<FolderHandle> next = adopt(ofs_.openFolderAt(**at, *it), **at, *it, where);
      if (!next) return next;
      at = std::move(next);
    }
    root_fd_ = *at;
    return root_fd_;
  }

  // Takes the descriptor of `name` in `parent` that openFolder(At) gave,
  // and checks that what it opened is a folder and no source folder.
  Result<FolderHandle> adopt(int fd, const Folder& parent, const std::string& name, fs::path where) {
    if (fd < 0) {
      // O_NOFOLLOW refuses a link with ELOOP. ENOTDIR is a file in the way,
      // unless the name has been swapped meanwhile (a link or a folder now).
      struct stat st;
      if (fd == -ELOOP || (fd == -ENOTDIR && ::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))))
        return fail(ErrorCode::WriteDirCheck);
      return fail(ErrorCode::WriteCreateDir);
    }
    auto folder = std::make_shared<const OpenFolder>(fd, std::move(where));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ErrorCode::WriteCreateDir);
    if (sources_.contains({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
      return fail(ErrorCode::WriteDirCheck);
    return FolderHandle(folder);
  }

  OutputFileSystem& ofs_;
  const fs::path root_;
  const std::set<detail::FolderId> sources_;
  std::mutex m_;
  FolderHandle root_fd_;
  std::map<fs::path, FolderHandle> open_;
  std::set<fs::path> changed_;
};

// The output's folder relative to the root ("" for the root itself).
fs::path folderBelowRoot(const fs::path& output, const fs::path& root) {
  fs::path rel = output.parent_path().lexically_relative(root);
  return rel == "." ? fs::path() : rel;
}

// Whether `name` in the folder `relative`, walked down from the root
// without following any link, is the file `identity` right now: the name
// the record reports leads to what was committed, not elsewhere.
bool placedAsPlanned(const Folder& root, const fs::path& relative, const std::string& name,
                     std::pair<unsigned long long, unsigned long long> identity) {
  int at = root.fd;
  std::vector<int> opened;
  bool ok = true;
  for (const fs::path& part : relative) {
    int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      break;
    }
    opened.push_back(fd);
    at = fd;
  }
  struct stat st;
  ok = ok && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
       std::pair<unsigned long long, unsigned long long>(st.st_dev, st.st_ino) == identity;
  for (int fd : opened) ::close(fd);
  return ok;
}

// The staged file read back whole through its folder's descriptor.
Result<Document> readStaged(OutputFileSystem& ofs, const Folder& folder, const std::string& name,
                            const ParseOptions& options) {
  int fd = ofs.openReadAt(folder, name);
  if (fd < 0) return fail(ErrorCode::ReadFile);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
    return fail(ErrorCode::FileStatus);
  auto bytes = std::make_shared<ByteBuffer>(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < bytes->size()) {
    ssize_t got = ::read(fd, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(ErrorCode::ReadFile);
    have += static_cast<std::size_t>(got);
  }
  return parseDocument(std::shared_ptr<const ByteBuffer>(std::move(bytes)), options);
}

// What writeOne needs besides the plan.
struct WriteContext {
  const std::vector<Rule>& rules;
  UidMap& uids;
  Mappings& mappings;
  std::mutex& uidsMutex;  // the workers share the approval's maps
  OutputFileSystem& ofs;
  OutputFolders& folders;
  GateMemo* memo;  // the session's gate verdicts
  const std::atomic<bool>* cancel;
  bool zeroPreamble;  // a de-identified output: see JobRequest::Profile
};

Result<bool> writeOne(const detail::Plan& plan, const WriteContext& ctx) {
  const detail::Scanned& file = plan.source;
  // The source, exactly as the preview saw it: no more bytes than it had (a
  // file that grew is not that file), and a cancel is seen inside the read.
  Result<Document> doc =
      readDocument(file.path, ParseOptions{.memo = ctx.memo, .readLimit = plan.sourceSize, .cancel = ctx.cancel});
  if (!doc && doc.error().code == ErrorCode::FileStatus) return fail(ErrorCode::WriteSourceChanged);
  if (!doc) return std::unexpected(doc.error());
  std::shared_ptr<const ByteBuffer> sourceBytes = doc->fileBytes;
  if (detail::hashOfBytes(*doc) != plan.sourceHash) return fail(ErrorCode::WriteSourceChanged);
  const std::vector<ByteView> sourcePixels = detail::pixelElements(*doc);

  // The same changes as the preview, encoded.
  Result<std::vector<ChangeRow>> rows;
  {
    std::lock_guard lock(ctx.uidsMutex);
    const std::string fileName = fs::path(file.path).filename().string();
    ApplyContext apply{.fileId = file.id, .fileName = fileName, .path = file.path, .uids = &ctx.uids,
                       .mappings = &ctx.mappings};
    rows = applyRules(*doc, ctx.rules, apply);
  }
  if (!rows) return std::unexpected(rows.error());
  if (*rows != plan.changes) return fail(ErrorCode::WriteChangesDiffer);
  if (ctx.zeroPreamble) std::fill_n(doc->prefix.begin(), 128, std::byte{0});
  Result<ByteBuffer> encoded = doc->bytes();
  if (!encoded) return std::unexpected(encoded.error());

  // The folder, reached from the root without following any link; from
  // here on every step goes through its descriptor.
  const fs::path output(plan.output);
  if (!within(output, ctx.folders.root())) return fail(ErrorCode::WriteDirCheck);
  const fs::path relative = folderBelowRoot(output, ctx.folders.root());
  const std::string name = output.filename().string();
  Result<FolderHandle> folder = ctx.folders.open(relative);
  if (!folder) return std::unexpected(folder.error());

  // Staged in a fresh temporary file, synced and closed; the temporary name
  // is removed on every way out.
  auto temp = durable::NewFile::createIn(ctx.ofs, **folder, kStagingPattern);
  if (!temp) return fail(ErrorCode::WriteCreateTemp);
  if (auto written = temp->finish(ByteView(*encoded)); !written) {
    switch (written.error().step) {
      case durable::Step::Write: return fail(ErrorCode::WriteData);
      case durable::Step::Sync: return fail(ErrorCode::WriteSync);
      default: return fail(ErrorCode::WriteClose);
    }
  }
  encoded = ByteBuffer{};

  // Read back whole, then the pixels and every changed value checked
  // against the plan. Bytes identical to the ones the preview gated keep
  // that verdict; anything else goes through the conformant parse again.
  Result<Document> back = readStaged(ctx.ofs, **folder, temp->name(), ParseOptions{.memo = ctx.memo});
  if (!back) return std::unexpected(back.error());
  if (!detail::samePixels(detail::pixelElements(*back), sourcePixels)) return fail(ErrorCode::WritePixelVerify);
  // The last change of each top-level tag is what the copy must hold (rows
  // inside sequences are checked by the equal rows and the gate; a value
  // that is not text, by its presence).
  std::map<Tag, const ChangeRow*> lastByTag;
  for (const ChangeRow& row : *rows)
    if (row.location.empty()) lastByTag[row.tag] = &row;
  for (const auto& [tag, row] : lastByTag) {
    if (row->after) {
      const Element* found = back->find(tag);
      if (!found || (isTextVr(found->vr.text()) && back->value(tag) != trimTrailingSpaceNul(*row->after)))
        return fail(ErrorCode::WriteValueVerify);
    } else if (back->find(tag)) {
      return fail(ErrorCode::WriteRemoveVerify);
    }
  }

  // The source did not move while the copy was made (the bytes in memory
  // matched the plan's hash, so comparing with them is hashing again); then
  // the commit, which never replaces anything. The folder is synced once at
  // the end of the run.
  if (!durable::sameContent(file.path, ByteView(*sourceBytes))) return fail(ErrorCode::WriteSourceIntegrity);
  const auto identity = temp->identity();
  if (!temp->linkAs(name)) return fail(ErrorCode::WriteCommit);
  ctx.folders.changed(relative);
  // A folder on the way swapped since it was opened: the file is safe in
  // the folder it was made in, but the reported path would lead elsewhere,
  // so the name is taken back and the file fails.
  Result<FolderHandle> root = ctx.folders.open({});
  if (!root || !placedAsPlanned(**root, relative, name, identity)) {
    ctx.ofs.removeAt(**folder, name);
    return fail(ErrorCode::WriteDirCheck);
  }
  return plan.hasPixels;
}

// The record as the report stores it where the batch keeps source names
// out of the output root: each written file by its id and its output path
// (its "relativePath" becomes the output's path below the root, never the
// source's), each failed one by its id in place of its source's file name.
// What the scan could not read is only counted (see Execute). The report
// holds no change rows at all, so no value from before the rules reaches
// it; the leftover warnings say where and what kind, never the value. The
// record printed for the caller keeps the source names: it does not stay
// in the output root.
ExecuteRecord withoutSourceNames(const ExecuteRecord& record, const std::vector<std::string>& failureIds,
                                 const fs::path& root) {
  ExecuteRecord stored = record;
  for (OutputFileRow& row : stored.files) row.relativePath = fs::path(row.outputPath).lexically_relative(root).string();
  for (std::size_t i = 0; i < stored.failures.size() && i < failureIds.size(); ++i)
    stored.failures[i].fileName = failureIds[i];
  return stored;
}

// Stores the record as "tagwright-report-*.json" in the output root, staged
// like every output: written under a temporary name, synced, read back and
// linked to its final name, which never replaces anything; then the root is
// synced. So a report is either whole under its final name or not there at
// all. Fills in `reportPath`, or adds a row of `failures` that says why
// there is no report.
void writeReport(OutputFileSystem& ofs, OutputFolders& folders, const std::function<std::string()>& newId,
                 ExecuteRecord& record, const std::function<ExecuteRecord(const ExecuteRecord&)>& storedForm) {
  // The name's random part comes from the identifier seam when one is set.
  auto reportName = [&] {
    if (!newId) return durable::nameFrom(kReportPattern);
    std::string name(kReportPattern);
    return name.replace(name.find('*'), 1, newId());
  };
  auto failed = [&](const std::string& name, ErrorCode code) {
    record.reportPath.clear();
    record.failures.push_back({name, std::string(message(code))});
  };
  Result<FolderHandle> root = folders.open({});
  if (!root) return failed(reportName(), ErrorCode::ReportCreate);
  for (int attempt = 0; attempt < durable::kNameAttempts; ++attempt) {
    // The report holds its own path, so its name is chosen before it is
    // written; a name taken meanwhile means a new one and a new copy.
    const std::string name = reportName();
    auto staged = durable::NewFile::createIn(ofs, **root, kStagingPattern);
    if (!staged) return failed(name, ErrorCode::ReportCreate);
    record.reportPath = ((*root)->path / name).string();
    std::string text = nlohmann::json(storedForm ? storedForm(record) : record)
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    if (!staged->finish(asBytes(text)) || !staged->verify(asBytes(text))) return failed(name, ErrorCode::ReportIncomplete);
    auto linked = staged->linkAs(name);
    if (!linked && linked.error().error == EEXIST) continue;
    if (!linked) return failed(name, ErrorCode::ReportIncomplete);
    if (!durable::syncFolder(ofs, **root)) {
      ofs.removeAt(**root, name);
      return failed(name, ErrorCode::ReportIncomplete);
    }
    return;
  }
  failed(reportName(), ErrorCode::ReportCreate);
}

// Syncs every folder that received a name, once each. The syncs run side by
// side on the workers: the file system can commit them together. A folder
// that fails to sync fails the files written under it as a failed file sync
// would: their names are taken away again and each gets the message of a
// failed sync. Returns the indices of those files.
std::set<std::size_t> syncChangedFolders(OutputFileSystem& ofs, OutputFolders& output, unsigned workers,
                                         const std::vector<detail::Plan>& plans,
                                         const std::vector<std::optional<Result<bool>>>& outcomes) {
  const std::vector<fs::path> folders = output.changedFolders();
  std::vector<fs::path> failedFolders;
  detail::orderedParallel<bool>(
      folders.size(), workers,
      [&](std::size_t i) {
        Result<FolderHandle> folder = output.open(folders[i]);
        return folder && durable::syncFolder(ofs, **folder).has_value();
      },
      [&](std::size_t i, bool synced) {
        if (!synced) failedFolders.push_back(folders[i]);
        return true;
      });
  std::set<std::size_t> unsynced;
  if (failedFolders.empty()) return unsynced;
  std::set<fs::path> touched;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!outcomes[i] || !*outcomes[i]) continue;
    const fs::path outputPath(plans[i].output);
    const fs::path relative = folderBelowRoot(outputPath, output.root());
    for (const fs::path& folder : failedFolders) {
      if (!within(output.root() / relative, output.root() / folder)) continue;
      if (Result<FolderHandle> open = output.open(relative))
        ofs.removeAt(**open, outputPath.filename().string());
      touched.insert(relative);
      unsynced.insert(i);
      break;
    }
  }
  // The removals are changes too; their sync is the best that can be done.
  for (const fs::path& folder : touched) {
    if (Result<FolderHandle> open = output.open(folder)) (void)durable::syncFolder(ofs, **open);
  }
  return unsynced;
}

}  // namespace

Result<ExecuteRecord> Engine::Execute(const JobRequest& request, const std::atomic<bool>* cancel) {
  std::lock_guard lock(mu);
  std::optional<detail::Approval> approval = std::move(approved);
  approved.reset();
  try {
    if (!approval || approval->fingerprint != fingerprint(request)) return fail(ErrorCode::ExecuteNotApproved);
    auto found = sessions.find(request.ScanID);
    if (found == sessions.end()) return fail(ErrorCode::ExecuteScanGone);
    const detail::Session& session = found->second;
    // The same rules as the preview: the profile expands the same way.
    std::size_t fromProfile = 0;
    Result<std::vector<Rule>> expanded = detail::requestRules(request, fromProfile);
    if (!expanded) return std::unexpected(expanded.error());
    const std::vector<Rule>& rules = *expanded;
    Result<std::string> rootText = detail::outputRoot(session, request.OutputDir);
    if (!rootText) return std::unexpected(rootText.error());
    const fs::path root(*rootText);
    const std::vector<detail::Plan>& plans = approval->plans;
    Result<std::set<detail::FolderId>> sourceIds = detail::sourceFolders(session);
    if (!sourceIds) return std::unexpected(sourceIds.error());
    detail::OutputChecks checks(root, *sourceIds);

    // Pre-checks of every plan before anything is written; the hashes run
    // on the workers, the verdicts are taken in plan order.
    std::optional<Error> failure;
    bool cancelled = detail::orderedParallel<Result<std::string>>(
        plans.size(), options_.workers,
        [&](std::size_t i) { return fileHash(plans[i].source.path, plans[i].sourceSize, cancel); },
        [&](std::size_t i, Result<std::string> hash) {
          const detail::Plan& plan = plans[i];
          if (!hash && hash.error().code == ErrorCode::Cancelled) {
            failure = hash.error();
            return false;
          }
          if (!hash || *hash != plan.sourceHash) {
            failure = Error{ErrorCode::ExecuteSourceChanged};
            return false;
          }
          Result<std::string> canonical = canonicalOutput(plan.output);
          if (!canonical || *canonical != plan.output || !within(fs::path(plan.output), root)) {
            failure = Error{ErrorCode::ExecuteOutputMoved};
            return false;
          }
          if (checks.insideSource(fs::path(plan.output))) {
            failure = Error{ErrorCode::OutputInsideSource};
            return false;
          }
          struct stat st;
          if (::lstat(plan.output.c_str(), &st) == 0 || errno != ENOENT) {
            failure = Error{ErrorCode::ExecuteOutputAppeared};
            return false;
          }
          return true;
        },
        cancel);
    if (failure) return std::unexpected(*failure);
    if (cancelled) return fail(ErrorCode::Cancelled);
    // The project learns every new pair before any output can show it.
    if (auto stored = detail::storeProject(session, root.string(), request, approval->mappings, *options_.fileSystem);
        !stored)
      return std::unexpected(stored.error());

    auto start = now();
    std::mutex uidsMutex;
    OutputFolders folders(*options_.fileSystem, root, *sourceIds);
    WriteContext ctx{rules, approval->uids, approval->mappings, uidsMutex, *options_.fileSystem,
                     folders, gated_.get(), cancel, !request.Profile.empty()};
    const std::uint64_t total = plans.size();
    // The total is known before the first file is read, which may take a
    // while: a progress display shows it (and its cancel) from the start.
    if (options_.progress && total > 0) options_.progress(EnginePhase::Execute, 0, total);
    // Cancelled here, the files in hand still finish and are recorded; the
    // ones never started (no outcome) count neither as succeeded nor as
    // failed.
    std::vector<std::optional<Result<bool>>> outcomes(plans.size());
    // Each file in flight holds about three copies of itself (source,
    // encoded, read back); a run with files of unusual size keeps no more
    // in flight than it has workers, plus one.
    unsigned writers = writers_;
    for (const detail::Plan& plan : plans) {
      if (plan.source.summary && plan.source.summary->size > kLargeFileInFlight) {
        writers = std::min(writers, options_.workers + 1);
        break;
      }
    }
    bool cancelledInRead = false;
    cancelled = detail::orderedParallel<Result<bool>>(
        plans.size(), writers, [&](std::size_t i) { return writeOne(plans[i], ctx); },
        [&](std::size_t i, Result<bool> written) {
          // A read stopped by the cancel flag handled nothing: the file
          // counts as never started.
          if (!written && written.error().code == ErrorCode::Cancelled) {
            cancelledInRead = true;
            return true;
          }
          outcomes[i] = std::move(written);
          if (options_.progress) options_.progress(EnginePhase::Execute, i + 1, total);
          return true;
        },
        cancel);
    cancelled = cancelled || cancelledInRead;
    for (std::size_t i : syncChangedFolders(*options_.fileSystem, folders, writers_, plans, outcomes))
      outcomes[i] = fail(ErrorCode::WriteSync);

    ExecuteRecord record;
    std::vector<std::string> failureIds;  // the file id of each "failures" row
    record.jobId = newId();
    record.outputDir = root.string();
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (!outcomes[i]) continue;
      ++record.processed;
      const Result<bool>& written = *outcomes[i];
      const detail::Plan& plan = plans[i];
      if (written) {
        ++record.succeeded;
        if (*written) ++record.pixelDataVerified;
        record.files.push_back({plan.source.id, plan.source.relative, plan.output, *written, plan.changes.size()});
      } else {
        ++record.failed;
        failureIds.push_back(plan.source.id);
        record.failures.push_back({fs::path(plan.source.path).filename().string(), std::string(written.error().message())});
      }
    }
    record.skipped = session.files.size() - plans.size();
    record.cancelled = cancelled;
    record.elapsedMs = elapsedMs(start);
    record.sourceIntegrityVerified = record.failed == 0;

    // What the scan could not read is named in the record, except where the
    // batch promises that no source name reaches the output root (outputs
    // named by UID, a de-identification project): there the report only
    // counts it, and the caller, who holds the scan, names it elsewhere.
    const bool namesPrivate = request.NameBy == kNameByUid || !request.Project.empty() || !request.Profile.empty();
    if (!namesPrivate) record.leftOut = session.leftOut;
    record.leftOutCount = session.leftOut.size();
    // Others may rename what is in a root they can write to; the write path
    // holds against that, but the user should know.
    struct stat rootStatus;
    if (::stat(root.c_str(), &rootStatus) == 0 && (rootStatus.st_mode & S_IWOTH) != 0)
      record.warnings.emplace_back(message(ErrorCode::OutputRootShared));
    record.leftovers = approval->leftovers;
    std::function<ExecuteRecord(const ExecuteRecord&)> storedForm;
    if (namesPrivate)
      storedForm = [&](const ExecuteRecord& r) { return withoutSourceNames(r, failureIds, root); };
    detail::describeBatch(record, session, request, approval->mappings, plans);
    if (record.succeeded > 0 || detail::reportAlways(session)) writeReport(*options_.fileSystem, folders, options_.newId, record, storedForm);
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

}  // namespace tw
