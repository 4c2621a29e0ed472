// Execution: the pre-checks, the verified write of each planned file, the
// sync of the folders that received them and the verification report.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "dicomcore/durable/durable.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"
#include "dicomcore/engine/parallel.h"
#include "dicomcore/engine/pixels.h"
#include "dicomcore/engine/project_link.h"

namespace tw {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempPattern = ".tagwright-*.partial";
constexpr std::string_view kReportPattern = "tagwright-report-*.json";
constexpr std::uint64_t kLargeFileInFlight = 64ull << 20;

// Folders whose entries a run changed: each gets one sync at the end.
struct ChangedFolders {
  std::mutex m;
  std::set<fs::path> folders;
  void add(const fs::path& folder) {
    std::lock_guard lock(m);
    folders.insert(folder);
  }
};

// What writeOne needs besides the plan.
struct WriteContext {
  const std::vector<Rule>& rules;
  UidMap& uids;
  Mappings& mappings;
  std::mutex& uidsMutex;  // the workers share the approval's maps
  const fs::path& root;
  OutputFileSystem& ofs;
  ChangedFolders& changed;
  GateMemo* memo;  // the session's gate verdicts
};

enum class Folders { Ready, Failed, Moved };

// Creates the folder and every missing folder above it, 0700. A folder that
// another worker created at the same moment is fine. The planned path is
// canonical, so a link met on the way means the tree changed since the
// preview: nothing is created through it (the caller's check then reports
// the moved path). The parent of each folder made is noted for its sync.
Folders createFolders(OutputFileSystem& ofs, ChangedFolders& changed, const fs::path& folder) {
  std::vector<fs::path> missing;
  fs::path p = folder;
  for (;;) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return missing.empty() ? Folders::Ready : Folders::Moved;
      if (!S_ISDIR(st.st_mode)) return Folders::Failed;
      break;
    }
    if (errno != ENOENT) return Folders::Failed;
    fs::path parent = p.parent_path();
    if (parent == p) return Folders::Failed;
    missing.push_back(p);
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int rc = ofs.makeDirectory(*it);
    if (rc == EEXIST) {
      struct stat st;
      if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Folders::Failed;
    }
    if (rc != 0) return Folders::Failed;
    changed.add(it->parent_path());
  }
  return Folders::Ready;
}

Result<bool> writeOne(const detail::Plan& plan, const WriteContext& ctx) {
  const detail::Scanned& file = plan.source;
  // The source, exactly as the preview saw it.
  Result<Document> doc = readDocument(file.path, ParseOptions{.memo = ctx.memo});
  if (!doc) return std::unexpected(doc.error());
  std::shared_ptr<const ByteBuffer> sourceBytes = doc->fileBytes;
  if (detail::hashOfBytes(*doc) != plan.sourceHash) return fail(ErrorCode::WriteSourceChanged);
  const std::vector<ByteView> sourcePixels = detail::pixelElements(*doc);

  // The same changes as the preview, encoded.
  Result<std::vector<nlohmann::json>> rows;
  {
    std::lock_guard lock(ctx.uidsMutex);
    rows = applyRules(*doc, ctx.rules, ctx.uids, file.id, fs::path(file.path).filename().string(), file.path, {},
                      &ctx.mappings);
  }
  if (!rows) return std::unexpected(rows.error());
  if (*rows != plan.changes) return fail(ErrorCode::WriteChangesDiffer);
  Result<ByteBuffer> encoded = doc->bytes();
  if (!encoded) return std::unexpected(encoded.error());

  // The folder, and a last look that the name still leads where planned.
  const fs::path output(plan.output);
  const fs::path folder = output.parent_path();
  Folders folders = createFolders(ctx.ofs, ctx.changed, folder);
  if (folders == Folders::Failed) return fail(ErrorCode::WriteCreateDir);
  Result<std::string> canonical = canonicalOutput(plan.output);
  if (folders == Folders::Moved || !canonical || *canonical != plan.output || !within(output, ctx.root))
    return fail(ErrorCode::WriteDirCheck);

  // Staged in a fresh temporary file, synced and closed; the temporary name
  // is removed on every way out.
  auto temp = durable::NewFile::create(ctx.ofs, folder, kTempPattern);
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
  Result<Document> back = readDocument(temp->path(), ParseOptions{.memo = ctx.memo});
  if (!back) return std::unexpected(back.error());
  if (!detail::samePixels(detail::pixelElements(*back), sourcePixels)) return fail(ErrorCode::WritePixelVerify);
  std::map<std::string, const nlohmann::json*> lastByTag;
  for (const auto& row : *rows) lastByTag[row["tag"].get<std::string>()] = &row;
  for (const auto& [tagKey, row] : lastByTag) {
    Result<Tag> tag = parseTag(tagKey);
    if (!tag) return fail(ErrorCode::WriteValueVerify);
    const nlohmann::json& after = (*row)["after"];
    if (after.is_string()) {
      if (!back->find(*tag) || back->value(*tag) != trimTrailingSpaceNul(after.get<std::string>()))
        return fail(ErrorCode::WriteValueVerify);
    } else if (back->find(*tag)) {
      return fail(ErrorCode::WriteRemoveVerify);
    }
  }

  // The source did not move while the copy was made (the bytes in memory
  // matched the plan's hash, so comparing with them is hashing again); then
  // the commit, which never replaces anything. The folder is synced once at
  // the end of the run.
  if (!durable::sameContent(file.path, ByteView(*sourceBytes))) return fail(ErrorCode::WriteSourceIntegrity);
  if (!temp->linkTo(output)) return fail(ErrorCode::WriteCommit);
  ctx.changed.add(folder);
  return plan.hasPixels;
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Stores the record as "tagwright-report-*.json" in the output root and
// fills in "reportPath" or the warning that says why there is none. The
// report is created under its final name and stays there even when it is
// incomplete; it is synced, and so is the root that received its name.
void writeReport(OutputFileSystem& ofs, const fs::path& root, nlohmann::json& record) {
  auto report = durable::NewFile::create(ofs, root, kReportPattern);
  if (!report) {
    record["warnings"] = nlohmann::json::array({message(ErrorCode::ReportCreate)});
    return;
  }
  report->keep();
  record["reportPath"] = report->path().string();
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  if (!report->finish(asBytes(text)) || !durable::syncFolder(ofs, root)) {
    record["reportPath"] = "";
    record["warnings"] = nlohmann::json::array({message(ErrorCode::ReportIncomplete)});
  }
}

// Syncs every folder that received a name, once each. The syncs run side by
// side on the workers: the file system can commit them together. A folder
// that fails to sync fails the files written under it as a failed file sync
// would: their names are taken away again and each gets the message of a
// failed sync. Returns the indices of those files.
std::set<std::size_t> syncChangedFolders(OutputFileSystem& ofs, const ChangedFolders& changed, unsigned workers,
                                         const std::vector<detail::Plan>& plans,
                                         const std::vector<std::optional<Result<bool>>>& outcomes) {
  const std::vector<fs::path> folders(changed.folders.begin(), changed.folders.end());
  std::vector<fs::path> failedFolders;
  detail::orderedParallel<bool>(
      folders.size(), workers, [&](std::size_t i) { return durable::syncFolder(ofs, folders[i]).has_value(); },
      [&](std::size_t i, bool synced) {
        if (!synced) failedFolders.push_back(folders[i]);
        return true;
      });
  std::set<std::size_t> unsynced;
  if (failedFolders.empty()) return unsynced;
  std::set<fs::path> touched;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!outcomes[i] || !*outcomes[i]) continue;
    const fs::path output(plans[i].output);
    for (const fs::path& folder : failedFolders) {
      if (!within(output, folder)) continue;
      ofs.remove(output);
      touched.insert(output.parent_path());
      unsynced.insert(i);
      break;
    }
  }
  // The removals are changes too; their sync is the best that can be done.
  for (const fs::path& folder : touched) (void)durable::syncFolder(ofs, folder);
  return unsynced;
}

}  // namespace

Result<nlohmann::json> Engine::Execute(const JobRequest& request, const std::atomic<bool>* cancel) {
  std::lock_guard lock(mu);
  std::optional<detail::Approval> approval = std::move(approved);
  approved.reset();
  try {
    if (!approval || approval->fingerprint != fingerprint(request)) return fail(ErrorCode::ExecuteNotApproved);
    auto found = sessions.find(request.ScanID);
    if (found == sessions.end()) return fail(ErrorCode::ExecuteScanGone);
    const detail::Session& session = found->second;
    Result<std::string> rootText = detail::outputRoot(session, request.OutputDir);
    if (!rootText) return std::unexpected(rootText.error());
    const fs::path root(*rootText);
    const std::vector<detail::Plan>& plans = approval->plans;

    // Pre-checks of every plan before anything is written; the hashes run
    // on the workers, the verdicts are taken in plan order.
    std::optional<Error> failure;
    bool cancelled = detail::orderedParallel<Result<std::string>>(
        plans.size(), options_.workers, [&](std::size_t i) { return fileHash(plans[i].source.path); },
        [&](std::size_t i, Result<std::string> hash) {
          const detail::Plan& plan = plans[i];
          if (!hash || *hash != plan.sourceHash) {
            failure = Error{ErrorCode::ExecuteSourceChanged};
            return false;
          }
          Result<std::string> canonical = canonicalOutput(plan.output);
          if (!canonical || *canonical != plan.output || !within(fs::path(plan.output), root)) {
            failure = Error{ErrorCode::ExecuteOutputMoved};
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

    auto start = std::chrono::steady_clock::now();
    std::mutex uidsMutex;
    ChangedFolders changed;
    WriteContext ctx{request.Rules, approval->uids, approval->mappings, uidsMutex, root, *options_.fileSystem,
                     changed, gated_.get()};
    const std::uint64_t total = plans.size();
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
    cancelled = detail::orderedParallel<Result<bool>>(
        plans.size(), writers, [&](std::size_t i) { return writeOne(plans[i], ctx); },
        [&](std::size_t i, Result<bool> written) {
          outcomes[i] = std::move(written);
          if (options_.progress) options_.progress(EnginePhase::Execute, i + 1, total);
          return true;
        },
        cancel);
    for (std::size_t i : syncChangedFolders(*options_.fileSystem, changed, writers_, plans, outcomes))
      outcomes[i] = fail(ErrorCode::WriteSync);

    nlohmann::json failures = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    std::int64_t succeeded = 0, failed = 0, pixelVerified = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (!outcomes[i]) continue;
      const Result<bool>& written = *outcomes[i];
      const detail::Plan& plan = plans[i];
      if (written) {
        ++succeeded;
        if (*written) ++pixelVerified;
        files.push_back({{"fileId", plan.source.id},
                         {"relativePath", plan.source.relative},
                         {"outputPath", plan.output},
                         {"sourceUnchanged", true},
                         {"pixelDataVerified", *written},
                         {"changeCount", plan.changes.size()}});
      } else {
        ++failed;
        failures.push_back({{"fileName", fs::path(plan.source.path).filename().string()},
                            {"reason", written.error().message()}});
      }
    }

    // What the scan could not read is named in the record, except where the
    // batch promises that no source name reaches the output root (outputs
    // named by UID, a de-identification project): there the report only
    // counts it, and the caller, who holds the scan, names it elsewhere.
    const bool namesPrivate = request.NameBy == kNameByUid || !request.Project.empty();
    nlohmann::json leftOut = nlohmann::json::array();
    if (!namesPrivate)
      for (const LeftOut& entry : session.leftOut) leftOut.push_back({{"path", entry.path}, {"reason", entry.reason}});

    nlohmann::json record = {
        {"jobId", randomID()},
        {"outputDir", root.string()},
        {"processed", plans.size()},
        {"succeeded", succeeded},
        {"skipped", session.files.size() - plans.size()},
        {"failed", failed},
        {"cancelled", cancelled},
        {"elapsedMs", elapsedMs(start)},
        {"pixelDataVerified", pixelVerified},
        {"sourceIntegrityVerified", failed == 0},
        {"failures", std::move(failures)},
        {"files", std::move(files)},
        {"leftOut", std::move(leftOut)},
        {"leftOutCount", session.leftOut.size()},
        {"reportPath", ""},
        {"warnings", nlohmann::json::array()},
    };
    if (succeeded > 0) writeReport(*options_.fileSystem, root, record);
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

}  // namespace tw
