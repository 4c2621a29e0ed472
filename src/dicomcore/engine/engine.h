// The batch engine: scan sessions and file summaries, the common-tag list,
// the dry-run preview with its approval, and the verified execution that
// writes output copies and a JSON report.
//
// Records handed out (scan summary, common tags, preview, execute result)
// are the plain values of records.h, owned by the caller; their JSON forms
// are made only where they leave the program (the command line's output,
// the report).
//
// The Engine serialises Scan, CommonTags, Preview, Execute and
// InvalidatePreview on one mutex: each holds it from start to end. It may
// use worker threads inside one operation; every observable result (records,
// their order, the files written, failure rows) is the same as if the files
// were handled one after another.
//
// Source files are only ever read. Every output file is staged in an
// exclusively created ".tagwright-*.partial" file (0600) in its own folder,
// written, synced, closed, read back through the full reader gate, verified
// and then hard-linked to its final name, which never replaces anything.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/base/digest.h"
#include "dicomcore/base/paths.h"
#include "dicomcore/base/random.h"
#include "dicomcore/document/document.h"
#include "dicomcore/durable/durable.h"
#include "dicomcore/engine/records.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/rules.h"

namespace tw {

// ---- Requests ---------------------------------------------------------------

// The request of a preview or an execution. Execute runs only for a request
// equal, field by field, to the one last previewed.
struct JobRequest {
  std::string ScanID;                   // "scanId"
  std::vector<std::string> Sources;     // "sources"; only fingerprinted
  std::vector<Rule> Rules;              // "rules"; enabled and disabled, in order
  std::string OutputDir;                // "outputDir"
  bool PreserveStructure = true;        // "preserveStructure"
  std::string ConflictStrategy;         // "conflictStrategy": "" or one of the three below
  // "project": the folder of a de-identification project whose mappings
  // the batch reads and adds to; "" for none.
  std::string Project;
  // "nameBy": "" names outputs as PreserveStructure says; kNameByUid names
  // them by their UIDs after the rules.
  std::string NameBy;
  // "profile": a de-identification profile, "basic" and its options
  // ("basic,retain_uids"); its rules run before Rules. "" for none. A
  // de-identified output also has its 128-byte preamble zeroed (which may
  // carry anything, a source's name included), and its stored report names
  // no source.
  std::string Profile;
};

// Output names "<Study Instance UID>/<Series Instance UID>/<SOP Instance
// UID>.dcm", each the value after the rules: no source name reaches the
// output tree.
inline constexpr std::string_view kNameByUid = "uid";

// What a preview does when an output name is taken: refuse the whole
// preview ("" means the same), leave the file out, or number the name.
inline constexpr std::string_view kConflictError = "error";
inline constexpr std::string_view kConflictSkip = "skip";
inline constexpr std::string_view kConflictAutoRename = "auto_rename";

// JSON form, keys in field order; rules with the keys of Rule. "project",
// "nameBy" and "profile" appear only when set, so a request without them keeps the
// form (and fingerprint) it always had.
void to_json(nlohmann::ordered_json& j, const JobRequest& request);

// SHA-256 of an unambiguous encoding of the request: equal requests give
// equal digests, a difference in any field (rule order, a disabled rule's
// fields included) gives a different one.
std::array<std::byte, 32> fingerprint(const JobRequest& request);

// ---- File-system seam for writing ----------------------------------------------

// The calls execution makes to write outputs (see durable.h). The engine
// uses the real POSIX calls; tests derive from it to make one step fail or
// to record the calls.
using OutputFileSystem = DurableFileSystem;

// ---- Preview failures -------------------------------------------------------------

// Where a failure that stopped a preview happened. It travels beside the
// error as data, so the error keeps its one fixed message.
struct FailureContext {
  std::string file;     // the source file's path; empty when no one file is concerned
  std::size_t rule = 0;  // 1-based position of the rule in the request; 0 when no rule caused it
  std::string ruleTag;  // that rule's target tag: "%08X" when it parses, else as written
  // The texts that fill the message's "%s", in order (the two sources of
  // PreviewSourcesCollide).
  std::vector<std::string> arguments;
};

struct PreviewFailure : Error {
  FailureContext context;

  PreviewFailure(Error error = {}, FailureContext where = {}) : Error(error), context(std::move(where)) {}
  // The message the user reads: the fixed message with its "%s" filled in
  // from the context's arguments, in order, and the subject after it as in
  // Error::text().
  std::string text() const;
  // The line that says where: "文件：<path>" and "第 N 条规则（<tag>）",
  // joined by "；"; empty when the context names neither.
  std::string location() const;
};

using PreviewResult = std::expected<PreviewRecord, PreviewFailure>;

// ---- Engine --------------------------------------------------------------------

enum class EnginePhase { Scan, Preview, Execute };

// Called with files done and total while a long operation runs, on the
// thread that called the operation, in increasing order of `done`. It must
// not call back into the engine. It never changes a result.
using ProgressObserver = std::function<void(EnginePhase phase, std::uint64_t done, std::uint64_t total)>;

struct EngineOptions {
  // Null: the real file system.
  std::shared_ptr<OutputFileSystem> fileSystem;
  ProgressObserver progress;
  // Threads working on files inside one operation. 0 picks one per core
  // (at least two) and, for execute, twice as many writers plus two, so
  // that the files' syncs overlap each other and the other files' work.
  // 1 handles files one at a time.
  unsigned workers = 0;
  // Where the records' identifiers (scan, file, preview, job; the report's
  // name too) and their "elapsedMs" come from. Null: random identifiers
  // and the steady clock. Tests fix both, so a record reads the same on
  // every run.
  std::function<std::string()> newId;
  std::function<std::chrono::steady_clock::time_point()> now;
};

namespace detail {

// One accepted file of a scan.
struct Scanned {
  std::string id;
  std::string path;      // absolute, as walked
  std::string relative;  // relative to its source's root
  std::shared_ptr<const FileSummary> summary;  // the file row, shared with `summaries`
  // In a shard's session, the file's position among every candidate of the
  // full scan, so the shards' reports merge into the unsharded order.
  std::uint64_t order = 0;
};

struct Session {
  std::vector<std::string> sources;  // resolved, in the order given
  std::vector<std::string> warnings;  // the walk's, kept for a session derived from this one
  std::int64_t excluded = 0;          // refused files left out by ExcludeRefused
  std::vector<Scanned> files;        // accepted, in scan order
  std::vector<std::shared_ptr<const FileSummary>> summaries;  // every candidate, in scan order
  std::vector<LeftOut> leftOut;  // what the walk could not read
  // Set when the session holds one shard of the scan (KeepShard): its
  // outputs and report go below "shard-K-of-N" in the output root.
  std::optional<ShardSpec> shard;
};

// The write plan of one file.
struct Plan {
  Scanned source;
  std::string output;      // absolute, canonical
  std::string sourceHash;  // hashBytes of the source bytes the preview read
  // Whether the source has pixel data. Its pixel elements are compared
  // byte for byte with the preview's and the copy's, so no digest of them
  // is kept.
  bool hasPixels = false;
  std::vector<ChangeRow> changes;  // as applied, before any decoding for display
  // The size of the source bytes the preview read: execute reads no more.
  std::uint64_t sourceSize = 0;
};

// The plan of the last successful preview.
struct Approval {
  std::array<std::byte, 32> fingerprint{};
  std::vector<Plan> plans;
  UidMap uids;
  // Pseudonyms, date offsets and (with a project) UIDs looked up or
  // allocated by the preview; the fresh ones go into the project before
  // the first file is linked.
  Mappings mappings;
  // The preview's leftover warnings, for the record and the report.
  std::vector<LeftoverWarning> leftovers;
};

// The rules a request applies: its profile's (expandProfile) before its
// own. `fromProfile` is how many of them the profile gave. Fails with the
// profile's error.
Result<std::vector<Rule>> requestRules(const JobRequest& request, std::size_t& fromProfile);

// The output root for a session: canonicalOutput, then refused when it is a
// source folder (a source file's folder) or inside one, by path or (through
// a bind mount or another name of the same folder) by device and inode.
Result<std::string> outputRoot(const Session& session, std::string_view outputDir);

// A folder's device and inode.
struct FolderId {
  std::uint64_t dev = 0, ino = 0;
  auto operator<=>(const FolderId&) const = default;
};
// The identities of the session's source folders (a source file stands for
// its folder). Fails with OutputSourceStatus when one cannot be read.
Result<std::set<FolderId>> sourceFolders(const Session& session);

// Planned outputs checked against the tree as it is, remembering the
// folders already cleared so that each is looked at once per run.
class OutputChecks {
 public:
  OutputChecks(std::filesystem::path root, std::set<FolderId> sources)
      : root_(std::move(root)), sources_(std::move(sources)) {}
  // The first symbolic link on the way from the root down to `output`, the
  // output's own name included, as its path; none when there is none.
  // Fails with OutputPathInaccessible when a name cannot be tested.
  Result<std::optional<std::string>> linkOnTheWay(const std::filesystem::path& output);
  // Whether the output's folder, or an existing folder above it, is a source
  // folder, compared by device and inode rather than by path text.
  bool insideSource(const std::filesystem::path& output);

 private:
  std::filesystem::path root_;
  std::set<FolderId> sources_;
  std::set<std::string> noLinks_, notSources_;
};

}  // namespace detail

class Engine {
 public:
  Engine();
  explicit Engine(EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Cancellation: Scan, Preview and Execute poll the optional `cancel` flag
  // between files (it may be set from any thread or a signal handler). A
  // cancelled scan or preview fails with Cancelled and changes nothing but
  // the approval, which is gone. A cancelled execute stops handing out files:
  // the files in hand finish (written and verified, or failed), the rest are
  // neither succeeded nor failed, and the record and report say
  // "cancelled": true. Cancelled during its pre-checks it fails with
  // Cancelled, nothing written.

  // Walks the sources, reads every DICOM candidate through the reader and
  // returns the scan summary record; replaces the session on success. Drops
  // the approval whatever the outcome.
  Result<ScanSummary> Scan(const std::vector<std::string>& paths, bool recursive,
                           const std::atomic<bool>* cancel = nullptr);
  // The common tags of the session, sorted by tag, filtered by the query
  // (case-insensitive, on the tag as "%08X", the keyword and the sample).
  Result<std::vector<CommonTag>> CommonTags(std::string_view scanId, std::string_view query);
  // Dry run of the request over every accepted file; keeps an approval bound
  // to the request's fingerprint. Drops the previous approval first. A
  // failure names, beside its error, the file and the rule it came from.
  PreviewResult Preview(const JobRequest& request, const std::atomic<bool>* cancel = nullptr);
  // Leaves the files the reader refused out of the session, so the rest can
  // be previewed; nothing on disk is touched. The result is a new session
  // under a new scan identifier (the old one becomes unknown, so no request
  // made for it can execute against the new one) holding the accepted files
  // of the old one, and its summary, whose `excluded` counts every file
  // left out so far. Drops the approval. Errors: PreviewScanGone for an
  // unknown identifier; PreviewNoFiles when no accepted file would remain
  // (the session is then kept).
  Result<ScanSummary> ExcludeRefused(std::string_view scanId);
  // Keeps the session's files of one shard (shard.h): a new session under
  // a new scan identifier, whose summary counts only them, and whose
  // previews and executes write below "shard-K-of-N" in the output root and
  // need a keyed project (ShardNeedsKeyedProject). A shard may hold no file
  // at all: it still writes its (empty) report, so the merge sees every
  // shard. Drops the approval; PreviewScanGone for an unknown identifier,
  // EngineInternal unless 1 <= K <= N.
  Result<ScanSummary> KeepShard(std::string_view scanId, ShardSpec shard);
  // Writes the approved plan (the approval is consumed at once). An error
  // means nothing was written; per-file failures are rows of `failures`.
  Result<ExecuteRecord> Execute(const JobRequest& request, const std::atomic<bool>* cancel = nullptr);
  void InvalidatePreview();

  // Replaces the progress observer (waits for a running operation).
  void setProgressObserver(ProgressObserver observer);

 private:
  // A fresh identifier and the current time, from the options' seams.
  std::string newId() const;
  std::chrono::steady_clock::time_point now() const;
  std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) const;

  std::mutex mu;
  std::map<std::string, detail::Session> sessions;
  std::optional<detail::Approval> approved;

  // Gate verdicts of this session's bytes: identical bytes read again by
  // the preview and execute, or written back, skip the conformant parse.
  std::unique_ptr<GateMemo> gated_;

  EngineOptions options_;
  unsigned writers_ = 1;  // threads of execute's write loop
};

}  // namespace tw
