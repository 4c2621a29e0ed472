// The dry-run preview, its approval and the request fingerprint.
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <algorithm>
#include <span>

#include "dicomcore/charset/charset.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"
#include "dicomcore/engine/parallel.h"
#include "dicomcore/engine/pixels.h"
#include "dicomcore/engine/project_link.h"
#include "dicomcore/rules/profile.h"

namespace tw {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const JobRequest& request) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  for (const Rule& r : request.Rules) {
    nlohmann::ordered_json rule;
    to_json(rule, r);
    rule.erase("secondaryValue");  // reserved: nothing reads it, so it changes nothing to approve
    rules.push_back(std::move(rule));
  }
  j = nlohmann::ordered_json::object();
  j["scanId"] = request.ScanID;
  j["sources"] = request.Sources;
  j["rules"] = std::move(rules);
  j["outputDir"] = request.OutputDir;
  j["preserveStructure"] = request.PreserveStructure;
  j["conflictStrategy"] = request.ConflictStrategy;
  if (!request.Project.empty()) j["project"] = request.Project;
  if (!request.NameBy.empty()) j["nameBy"] = request.NameBy;
  if (!request.Profile.empty()) j["profile"] = request.Profile;
}

// CBOR rather than JSON text: its strings carry their length and are not
// re-encoded, so two requests that differ only in bytes that are not valid
// UTF-8 still hash differently.
std::array<std::byte, 32> fingerprint(const JobRequest& request) {
  nlohmann::ordered_json j;
  to_json(j, request);
  std::vector<std::uint8_t> encoded = nlohmann::ordered_json::to_cbor(j);
  return sha256(ByteView(reinterpret_cast<const std::byte*>(encoded.data()), encoded.size()));
}

std::string PreviewFailure::text() const {
  const std::string_view fixed = message();
  std::string out;
  std::size_t from = 0, next = 0;
  for (std::size_t at; (at = fixed.find("%s", from)) != std::string_view::npos; from = at + 2) {
    out.append(fixed.substr(from, at - from));
    if (next < context.arguments.size()) out.append(context.arguments[next++]);
  }
  out.append(fixed.substr(from));
  // A failure about one path (a link below the output root) names it as
  // every Error does.
  if (!subject.empty()) out.append("：").append(subject);
  return out;
}

std::string PreviewFailure::location() const {
  std::string out;
  if (!context.file.empty()) out = "文件：" + context.file;
  if (context.rule > 0) {
    if (!out.empty()) out += "；";
    out += "第 " + std::to_string(context.rule) + " 条规则（" + context.ruleTag + "）";
  }
  return out;
}

namespace detail {

Result<std::vector<Rule>> requestRules(const JobRequest& request, std::size_t& fromProfile) {
  std::vector<Rule> rules;
  if (!request.Profile.empty()) {
    auto expanded = expandProfile(request.Profile);
    if (!expanded) return std::unexpected(expanded.error());
    rules = std::move(*expanded);
  }
  fromProfile = rules.size();
  rules.insert(rules.end(), request.Rules.begin(), request.Rules.end());
  return rules;
}

}  // namespace detail

namespace {

enum class Taken { Free, Taken, Error };

// Whether something exists at the candidate on disk.
Taken outputTaken(const fs::path& candidate) {
  struct stat st;
  if (::lstat(candidate.c_str(), &st) == 0) return Taken::Taken;
  return errno == ENOENT ? Taken::Free : Taken::Error;
}

// The name's last element split at its last dot: "a/b.dcm" gives "a/b" and
// ".dcm"; a name without a dot has an empty extension.
std::pair<std::string, std::string> stemAndExtension(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// One file made ready on a worker: everything that does not depend on the
// files before it. The failures are kept apart because a file-by-file run
// meets them on either side of the output name: a source that cannot be
// read (and, named by UID, rules or UIDs that fail) stops before its name is
// planned, a change that cannot be made or read back only after.
struct Prepared {
  std::optional<Error> readFailure;
  std::optional<Error> nameFailure;  // named by UID: the rules or the UIDs failed
  std::optional<Error> changeFailure;
  std::optional<std::size_t> failedRule;  // the index of the rule behind a name or change failure
  std::string sourceHash;
  std::uint64_t sourceSize = 0;
  bool hasPixels = false;
  std::string name;  // named by UID: the output name
  std::vector<ChangeRow> rows;
  std::string charset;  // the file's Specific Character Set
  // Identifying values found again after the rules: location and kind.
  std::vector<std::pair<std::string, std::string_view>> leftovers;
};

// A change row as the preview shows it: "before" and "after" decoded with
// the file's character set, as the inspector shows the same values. The
// plan keeps the rows as applied, since execution compares and verifies
// the bytes themselves.
ChangeRow shownChange(const ChangeRow& row, std::string_view charset) {
  ChangeRow shown = row;
  const std::string_view vr = tagInfo(row.tag).vr;
  for (std::optional<std::string>* value : {&shown.before, &shown.after})
    if (*value) decodeForDisplay(**value, vr, charset);
  return shown;
}

// Lets the workers apply the rules to the files strictly in session order.
// Every file index takes its turn once, through a Ticket, which passes the
// turn on however the worker leaves (a failed read, an exception), so no
// later file waits for ever. Indices are handed out in order, so the lowest
// one still waiting always has all of its predecessors done.
class ApplyTurn {
 public:
  class Ticket {
   public:
    Ticket(ApplyTurn& turn, std::size_t index) : turn_(turn), index_(index) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Waits for this file's turn, runs f and passes the turn on.
    template <class F>
    auto take(F&& f) {
      std::unique_lock lock(turn_.m_);
      turn_.cv_.wait(lock, [&] { return turn_.next_ == index_; });
      struct Pass {
        Ticket& t;
        ~Pass() {
          t.done_ = true;
          ++t.turn_.next_;
          t.turn_.cv_.notify_all();
        }
      } pass{*this};
      return f();
    }
    ~Ticket() {
      if (!done_) take([] {});
    }

   private:
    ApplyTurn& turn_;
    std::size_t index_;
    bool done_ = false;
  };

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t next_ = 0;
};

// The rule's part of a failure's context: its position among the
// request's own rules and its tag. A rule of the profile has no position
// the user gave it: only its target is named.
FailureContext ruleContext(std::span<const Rule> rules, std::size_t fromProfile, std::size_t index,
                           std::string file = {}) {
  FailureContext where;
  where.file = std::move(file);
  if (index >= rules.size()) return where;
  auto tag = parseTag(rules[index].TargetTag);
  where.ruleTag = tag ? tagText(*tag) : rules[index].TargetTag;
  if (index >= fromProfile) where.rule = index - fromProfile + 1;
  return where;
}

// The top-level tags whose original values identify the patient, by kind.
std::string_view identifyingKind(Tag tag) {
  switch (tag) {
    case 0x00100010: return kLeftoverPatientName;
    case 0x00100020: return kLeftoverPatientId;
    case 0x00100030: return kLeftoverBirthDate;
    case 0x00080050: return kLeftoverAccessionNumber;
    default: return {};
  }
}

// Where the document, after the rules, still holds an identifying value
// that a rule replaced: every text value at every depth, private elements
// and UN bytes included (their bytes compared as text, as the file's own
// character set encodes both). One entry per location and kind.
std::vector<std::pair<std::string, std::string_view>> findLeftovers(const Document& edited,
                                                                   const IdentifyingValues& before,
                                                                   std::span<const ChangeRow> rows) {
  std::vector<std::pair<std::string, std::string_view>> found;
  std::vector<std::string_view> replaced;
  for (const ChangeRow& row : rows)
    if (row.location.empty() && !identifyingKind(row.tag).empty()) replaced.push_back(identifyingKind(row.tag));
  if (replaced.empty()) return found;
  std::vector<IdentifyingText> needles;
  for (IdentifyingText& t : identifyingTexts(before))
    if (std::find(replaced.begin(), replaced.end(), t.kind) != replaced.end()) needles.push_back(std::move(t));
  if (needles.empty()) return found;
  visitElements(edited, [&](std::string_view location, const Element& e, std::string_view vr) {
    if (vr == "SQ" || e.tag == kPixelData || e.tag == 0x7FE00008 || e.tag == 0x7FE00009) return;
    if (!isTextVr(vr) && vr != "UN" && groupOf(e.tag) % 2 == 0) return;
    const std::string_view text = asText(e.value);
    for (const IdentifyingText& n : needles) {
      if (!containsIdentifying(text, n.text)) continue;
      std::pair<std::string, std::string_view> hit{std::string(location), n.kind};
      if (std::find(found.begin(), found.end(), hit) == found.end()) found.push_back(std::move(hit));
    }
  });
  return found;
}

}  // namespace

PreviewResult Engine::Preview(const JobRequest& request, const std::atomic<bool>* cancel) {
  std::lock_guard lock(mu);
  approved.reset();
  try {
    auto found = sessions.find(request.ScanID);
    if (found == sessions.end()) return fail(ErrorCode::PreviewScanGone);
    const detail::Session& session = found->second;
    if (session.files.size() < session.summaries.size()) return fail(ErrorCode::PreviewRefusedFiles);
    // A shard may draw no file; its empty run still reports, for the merge.
    if (session.files.empty() && !session.shard) return fail(ErrorCode::PreviewNoFiles);
    std::size_t fromProfile = 0;
    Result<std::vector<Rule>> expanded = detail::requestRules(request, fromProfile);
    if (!expanded) return std::unexpected(PreviewFailure(expanded.error()));
    const std::vector<Rule>& rules = *expanded;
    std::size_t enabled = 0;
    for (std::size_t r = 0; r < rules.size(); ++r) {
      if (!rules[r].Enabled) continue;
      if (auto valid = Validate(rules[r]); !valid)
        return std::unexpected(PreviewFailure(valid.error(), ruleContext(rules, fromProfile, r)));
      ++enabled;
    }
    if (enabled == 0) return fail(ErrorCode::PreviewNoEnabledRule);
    Result<std::string> rootText = detail::outputRoot(session, request.OutputDir);
    if (!rootText) return std::unexpected(rootText.error());
    const fs::path root(*rootText);
    const std::string& strategy = request.ConflictStrategy;
    if (!strategy.empty() && strategy != kConflictError && strategy != kConflictSkip && strategy != kConflictAutoRename)
      return fail(ErrorCode::PreviewConflictStrategy);

    if (!request.NameBy.empty() && request.NameBy != kNameByUid) return fail(ErrorCode::PreviewNameBy);

    detail::Approval approval;
    approval.fingerprint = fingerprint(request);
    // Read only: what the batch allocates reaches the project at execute.
    auto project = detail::openProjectForPreview(session, *rootText, request, approval.mappings);
    if (!project) return std::unexpected(project.error());
    // Each planned output is resolved as execute will open it: no link on
    // the way below the root, and no folder that is a source folder under
    // another name.
    Result<std::set<detail::FolderId>> sourceIds = detail::sourceFolders(session);
    if (!sourceIds) return std::unexpected(sourceIds.error());
    detail::OutputChecks checks(root, std::move(*sourceIds));
    // Every output path planned so far, with the source it was planned for.
    std::map<std::string, std::string> claimed;
    std::vector<ChangeRow> changes;
    std::vector<LeftoverWarning> leftovers;
    std::int64_t changedFiles = 0, skippedFiles = 0, changeCount = 0;
    std::optional<PreviewFailure> failure;
    const std::uint64_t total = session.files.size();

    // The workers read each file through the reader gate, apply the rules,
    // encode the copy and read it back through the gate again. Only what
    // depends on the files before (reserved output names, the counts, the
    // plan list) runs here, in session order. The rules themselves are
    // applied one file at a time and in session order (ApplyTurn): the
    // shared maps then hand out pseudonym numbers exactly as a file-by-file
    // run would, and the preview's records do not depend on the timing.
    ApplyTurn turn;
    bool cancelled = detail::orderedParallel<Prepared>(
        session.files.size(), options_.workers,
        [&](std::size_t i) {
          Prepared made;
          ApplyTurn::Ticket ticket(turn, i);
          const detail::Scanned& file = session.files[i];
          Result<Document> doc = readDocument(file.path, ParseOptions{.memo = gated_.get(), .cancel = cancel});
          if (!doc) {
            made.readFailure = doc.error();
            return made;
          }
          made.sourceHash = detail::hashOfBytes(*doc);
          made.sourceSize = doc->fileBytes ? doc->fileBytes->size() : 0;
          const std::vector<ByteView> sourcePixels = detail::pixelElements(*doc);
          made.hasPixels = !sourcePixels.empty();
          const std::string fileName = fs::path(file.path).filename().string();
          ApplyContext apply{.fileId = file.id, .fileName = fileName, .path = file.path, .uids = &approval.uids,
                             .mappings = &approval.mappings};
          const IdentifyingValues identity = identifyingValues(*doc);
          Result<std::vector<ChangeRow>> rows = ticket.take([&] { return applyRules(*doc, rules, apply); });
          // Named by UID, the name is known only once the rules have run, so
          // a failure of the rules comes before the name is planned.
          std::optional<Error>& early = request.NameBy == kNameByUid ? made.nameFailure : made.changeFailure;
          if (!rows) {
            early = rows.error();
            made.failedRule = apply.failedRule;
            return made;
          }
          if (request.NameBy == kNameByUid) {
            Result<std::string> uidName = detail::uidOutputName(*doc);
            if (!uidName) {
              made.nameFailure = uidName.error();
              return made;
            }
            made.name = std::move(*uidName);
          }
          if (!request.Profile.empty()) std::fill_n(doc->prefix.begin(), 128, std::byte{0});
          made.leftovers = findLeftovers(*doc, identity, *rows);
          auto encoded = doc->bytes();
          if (!encoded) {
            made.changeFailure = encoded.error();
            return made;
          }
          auto reread = parseDocument(ByteView(*encoded), ParseOptions{.memo = gated_.get()});
          if (!reread) {
            made.changeFailure = reread.error();
            return made;
          }
          if (!detail::samePixels(detail::pixelElements(*reread), sourcePixels)) {
            made.changeFailure = Error{ErrorCode::PreviewPixelMismatch};
            return made;
          }
          made.rows = std::move(*rows);
          made.charset = doc->charset;
          return made;
        },
        [&](std::size_t i, Prepared made) {
          const detail::Scanned& file = session.files[i];
          // Every failure from here on is this file's; one the rules caused
          // names the rule as well.
          auto stop = [&](const Error& e) {
            failure = PreviewFailure(e, FailureContext{.file = file.path});
            return false;
          };
          auto stopAtRule = [&](const Error& e) {
            if (!made.failedRule) return stop(e);
            failure = PreviewFailure(e, ruleContext(rules, fromProfile, *made.failedRule, file.path));
            return false;
          };
          if (made.readFailure) return stop(*made.readFailure);

          if (made.nameFailure) return stopAtRule(*made.nameFailure);

          const std::string fileName = fs::path(file.path).filename().string();
          const std::string name =
              request.NameBy == kNameByUid ? made.name : request.PreserveStructure ? file.relative : fileName;
          fs::path candidate = (root / name).lexically_normal();
          if (!within(candidate, root)) return stop(Error{ErrorCode::PreviewOutputEscapes});
          if (checks.insideSource(candidate)) return stop(Error{ErrorCode::OutputInsideSource});
          for (int counter = 1;; ++counter) {
            Result<std::optional<std::string>> link = checks.linkOnTheWay(candidate);
            if (!link) return stop(link.error());
            if (*link) return stop(Error{.code = ErrorCode::PreviewOutputLink, .subject = **link});
            // Another source of this batch has this path. Only numbering
            // settles that: "skip" is for files already on disk, and
            // leaving one of the two out would lose it without a word.
            if (auto holder = claimed.find(candidate.string()); holder != claimed.end()) {
              if (strategy != kConflictAutoRename) {
                failure = PreviewFailure(Error{ErrorCode::PreviewSourcesCollide},
                                         FailureContext{.arguments = {holder->second, file.path}});
                return false;
              }
            } else {
              Taken taken = outputTaken(candidate);
              if (taken == Taken::Error) return stop(Error{ErrorCode::OutputPathInaccessible});
              if (taken == Taken::Free) break;
              if (strategy == kConflictSkip) {
                ++skippedFiles;
                if (options_.progress) options_.progress(EnginePhase::Preview, i + 1, total);
                return true;
              }
              if (strategy != kConflictAutoRename) return stop(Error{ErrorCode::PreviewOutputExists});
            }
            auto [stem, ext] = stemAndExtension(name);
            candidate = (root / (stem + "_" + std::to_string(counter) + ext)).lexically_normal();
            if (!within(candidate, root)) return stop(Error{ErrorCode::PreviewOutputEscapes});
          }
          claimed.emplace(candidate.string(), file.path);
          if (made.changeFailure) return stopAtRule(*made.changeFailure);

          std::vector<ChangeRow>& rows = made.rows;
          if (!rows.empty()) ++changedFiles;
          changeCount += static_cast<std::int64_t>(rows.size());
          for (const auto& row : rows) changes.push_back(shownChange(row, made.charset));
          for (auto& [location, kind] : made.leftovers)
            leftovers.push_back({file.id, candidate.lexically_relative(root).string(), std::move(location),
                                 std::string(kind)});
          approval.plans.push_back(
              {file, candidate.string(), std::move(made.sourceHash), made.hasPixels, std::move(rows), made.sourceSize});
          if (options_.progress) options_.progress(EnginePhase::Preview, i + 1, total);
          return true;
        },
        cancel);
    approval.mappings.project = nullptr;
    if (failure) return std::unexpected(*failure);
    if (cancelled) return fail(ErrorCode::Cancelled);

    PreviewRecord record{.previewId = newId(),
                         .scanId = request.ScanID,
                         .changedFiles = changedFiles,
                         .skippedFiles = skippedFiles,
                         .changeCount = changeCount,
                         .total = total,
                         .changes = std::move(changes),
                         .warnings = {},
                         .leftovers = leftovers};
    // A batch with leftovers still writes: the warning says where to look.
    if (!leftovers.empty()) record.warnings.emplace_back(message(ErrorCode::PreviewLeftovers));
    approval.leftovers = std::move(leftovers);
    approved = std::move(approval);
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

}  // namespace tw
