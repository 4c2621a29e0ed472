// Execution: the pre-checks, the verified write of each planned file and
// the verification report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"
#include "dicomcore/engine/parallel.h"
#include "dicomcore/engine/pixels.h"

namespace tw {
namespace fs = std::filesystem;
namespace {

constexpr int kNameAttempts = 16;

// What writeOne needs besides the plan.
struct WriteContext {
  const std::vector<Rule>& rules;
  UidMap& uids;
  std::mutex& uidsMutex;  // the workers share the approval's map
  const fs::path& root;
  OutputFileSystem& ofs;
  GateMemo* memo;  // the session's gate verdicts
};

// Whether the file's whole content equals `expected`, read in chunks. The
// bytes in memory were matched against the plan's source hash, so this gives
// the same verdict as hashing the file again and comparing the texts.
bool sameFileContent(const fs::path& path, ByteView expected) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::vector<std::byte> buffer(1 << 18);
  std::size_t offset = 0;
  bool same = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    auto got = static_cast<std::size_t>(n);
    if (offset + got > expected.size() || std::memcmp(buffer.data(), expected.data() + offset, got) != 0) {
      same = false;
      break;
    }
    offset += got;
  }
  ::close(fd);
  return same && offset == expected.size();
}

enum class Folders { Ready, Failed, Moved };

// Creates the folder and every missing folder above it, 0700. A folder that
// another worker created at the same moment is fine. The planned path is
// canonical, so a link met on the way means the tree changed since the
// preview: nothing is created through it (the caller's check then reports
// the moved path).
Folders createFolders(OutputFileSystem& ofs, const fs::path& folder) {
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
  }
  return Folders::Ready;
}

// Exclusive creation of "<folder>/<prefix><random><suffix>"; a name that is
// taken is retried with a new random part.
int createUnique(OutputFileSystem& ofs, const fs::path& folder, std::string_view prefix, std::string_view suffix,
                 fs::path& created) {
  int rc = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && rc == -EEXIST; ++attempt) {
    created = folder / (std::string(prefix) + detail::randomToken(8) + std::string(suffix));
    rc = ofs.createExclusive(created);
  }
  return rc;
}

// Removes the temporary name on every way out of writeOne.
struct TempGuard {
  OutputFileSystem& ofs;
  fs::path path;
  ~TempGuard() { ofs.remove(path); }
};

Result<bool> writeOne(const detail::Plan& plan, const WriteContext& ctx) {
  const detail::Scanned& file = plan.source;
  // 1-2: the source as the preview saw it.
  Result<Document> doc = readDocument(file.path, ParseOptions{.memo = ctx.memo});
  if (!doc) return std::unexpected(doc.error());
  std::shared_ptr<const ByteBuffer> sourceBytes = doc->fileBytes;
  if (detail::hashOfBytes(*doc) != plan.sourceHash) return fail(ErrorCode::WriteSourceChanged);
  const std::vector<ByteView> sourcePixels = detail::pixelElements(*doc);

  // 3-5: the same changes as the preview, encoded.
  Result<std::vector<nlohmann::json>> rows;
  {
    std::lock_guard lock(ctx.uidsMutex);
    rows = applyRules(*doc, ctx.rules, ctx.uids, file.id, fs::path(file.path).filename().string(), file.path);
  }
  if (!rows) return std::unexpected(rows.error());
  if (*rows != plan.changes) return fail(ErrorCode::WriteChangesDiffer);
  Result<ByteBuffer> encoded = doc->bytes();
  if (!encoded) return std::unexpected(encoded.error());

  // 6-7: the folder, and a last look that the name still leads where planned.
  const fs::path output(plan.output);
  const fs::path folder = output.parent_path();
  Folders folders = createFolders(ctx.ofs, folder);
  if (folders == Folders::Failed) return fail(ErrorCode::WriteCreateDir);
  Result<std::string> canonical = canonicalOutput(plan.output);
  if (folders == Folders::Moved || !canonical || *canonical != plan.output || !within(output, ctx.root))
    return fail(ErrorCode::WriteDirCheck);

  // 8-9: staged, synced and closed.
  fs::path temp;
  int fd = createUnique(ctx.ofs, folder, ".tagwright-", ".partial", temp);
  if (fd < 0) return fail(ErrorCode::WriteCreateTemp);
  TempGuard guard{ctx.ofs, temp};
  if (ctx.ofs.writeAll(fd, ByteView(*encoded)) != 0) {
    ctx.ofs.close(fd);
    return fail(ErrorCode::WriteData);
  }
  if (ctx.ofs.sync(fd) != 0) {
    ctx.ofs.close(fd);
    return fail(ErrorCode::WriteSync);
  }
  if (ctx.ofs.close(fd) != 0) return fail(ErrorCode::WriteClose);
  encoded = ByteBuffer{};

  // 10-12: read back through the whole gate and verified.
  // The copy is read back whole; bytes identical to the ones the preview
  // gated keep that verdict, anything else is parsed again.
  Result<Document> back = readDocument(temp, ParseOptions{.memo = ctx.memo});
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

  // 13-15: the source did not move while the copy was made; then commit.
  if (!sameFileContent(file.path, ByteView(*sourceBytes))) return fail(ErrorCode::WriteSourceIntegrity);
  if (ctx.ofs.link(temp, output) != 0) return fail(ErrorCode::WriteCommit);
  return !plan.pixelHash.empty();
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Stores the record as "tagwright-report-*.json" in the output root and
// fills in "reportPath" or the warning that says why there is none.
void writeReport(OutputFileSystem& ofs, const fs::path& root, nlohmann::json& record) {
  fs::path path;
  int fd = createUnique(ofs, root, "tagwright-report-", ".json", path);
  if (fd < 0) {
    record["warnings"] = nlohmann::json::array({message(ErrorCode::ReportCreate)});
    return;
  }
  record["reportPath"] = path.string();
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  int written = ofs.writeAll(fd, asBytes(text));
  int closed = ofs.close(fd);
  if (written != 0 || closed != 0) {
    record["reportPath"] = "";
    record["warnings"] = nlohmann::json::array({message(ErrorCode::ReportIncomplete)});
  }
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

    auto start = std::chrono::steady_clock::now();
    std::mutex uidsMutex;
    WriteContext ctx{request.Rules, approval->uids, uidsMutex, root, *options_.fileSystem, gated_.get()};
    nlohmann::json failures = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    std::int64_t succeeded = 0, failed = 0, pixelVerified = 0;
    const std::uint64_t total = plans.size();
    // Cancelled here, the files in hand still finish and are recorded; the
    // ones never started count neither as succeeded nor as failed.
    cancelled = detail::orderedParallel<Result<bool>>(
        plans.size(), writers_, [&](std::size_t i) { return writeOne(plans[i], ctx); },
        [&](std::size_t i, Result<bool> written) {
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
          if (options_.progress) options_.progress(EnginePhase::Execute, i + 1, total);
          return true;
        },
        cancel);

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
