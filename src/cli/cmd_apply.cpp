// tagwright-cli apply [--rules RULES.json] [--profile basic[,OPTION...]]
//                     --output DIR [--dry-run]
//                     [--conflict error|skip|auto_rename] [--flat]
//                     [--project DIR] [--name-by uid] [--shard K/N] PATH...
#include <signal.h>

#include <atomic>
#include <charconv>
#include <optional>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch_memory.h"
#include "cli/cli.h"
#include "cli/engine_progress.h"
#include "cli/record_output.h"
#include "dicomcore/document/document.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/project/keyed.h"
#include "dicomcore/rules/profile.h"
#include "dicomcore/rules/rules.h"

namespace tw::cli {
namespace {

// Set by SIGINT, SIGTERM or SIGHUP (Ctrl-C, `timeout` or a service
// manager, a closed terminal): all three stop the batch the same way. A
// lock-free atomic is safe to store to from a handler, and the engine polls
// it between files; `caught` keeps the first signal for the exit code.
std::atomic<bool> interrupted{false};
std::atomic<int> caught{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  interrupted.store(true, std::memory_order_relaxed);
  // The first signal asks the engine to stop after the files in hand; a
  // second one, of any of the three, ends the process at once.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int s : kStopSignals) ::sigaction(s, &fallback, nullptr);
}

void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int s : kStopSignals) ::sigaction(s, &action, nullptr);
}

// 128 + the signal, as a shell reports a process that signal ended.
int cancelledExit() {
  const int signal = caught.load(std::memory_order_relaxed);
  return signal == SIGTERM ? kExitTerminated : signal == SIGHUP ? kExitHungUp : kExitCancelled;
}

int cancelled(EngineProgress& progress) {
  progress.finish();
  fail(Error{ErrorCode::Cancelled});
  return cancelledExit();
}

// A stopped preview: the line that says where (the file, the rule) comes
// before the message, which stays the last line of standard error.
int failPreview(const PreviewFailure& failure) {
  const std::string where = failure.location();
  if (!where.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", where.c_str());
  }
  return fail(failure.text());
}

// RULES.json: a JSON array of rules with the JSON keys of Rule.
Result<std::vector<Rule>> loadRules(const std::string& path) {
  auto bytes = readWholeFile(path, 64u << 20);
  if (!bytes)
    return fail(bytes.error() == FileReadFailure::NotRegular ? ErrorCode::ReadNotRegular : ErrorCode::ReadFile);
  return rulesFromJsonText(asText(ByteView(*bytes)));
}

// Names what the scan could not read on standard error, one line each: the
// only place besides the printed record where a batch that keeps source
// names out of its output root names them.
void reportLeftOut(const ScanSummary& scan) {
  for (const LeftOut& entry : scan.leftOut)
    std::fprintf(stderr, "%s：%s\n", entry.reason.c_str(), entry.path.c_str());
}

// The profile's options, as --profile takes them.
std::string optionList() {
  std::string out;
  for (const ProfileOption& option : profileOptions()) {
    if (!out.empty()) out += ", ";
    out += option.name;
  }
  return out;
}

// "K/N" with 1 <= K <= N, both plain decimal numbers.
std::optional<ShardSpec> parseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<unsigned> {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || digits.front() == '+' || ec != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return n;
  };
  auto k = number(text.substr(0, slash)), n = number(text.substr(slash + 1));
  if (!k || !n || *k < 1 || *k > *n) return std::nullopt;
  return ShardSpec{*k, *n};
}

int runApply(std::span<const std::string> args) {
  std::string rulesPath, outputDir, conflict = std::string(kConflictError), project, nameBy, profile;
  bool haveRules = false, haveOutput = false, dryRun = false, flat = false, optionsEnded = false;
  std::optional<ShardSpec> shard;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (optionsEnded || !a.starts_with("-")) {
      paths.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--rules") {
      if (!value(rulesPath)) return usageError("apply", "--rules needs a file");
      haveRules = true;
    } else if (a == "--profile") {
      if (!value(profile) || profile.empty()) return usageError("apply", "--profile needs basic[,OPTION...]");
      // Checked here, so a word it does not know is a usage error that
      // names it, before anything is scanned.
      if (auto expanded = expandProfile(profile); !expanded) {
        if (expanded.error().code == ErrorCode::ProfileUnknown)
          return usageError("apply", "unknown profile or profile option '" + expanded.error().subject +
                                         "' (the profile is basic; options: " + optionList() + ")");
        return usageError("apply", "--profile: " + expanded.error().text());
      }
    } else if (a == "--output") {
      if (!value(outputDir)) return usageError("apply", "--output needs a directory");
      haveOutput = true;
    } else if (a == "--conflict") {
      if (!value(conflict) ||
          (conflict != kConflictError && conflict != kConflictSkip && conflict != kConflictAutoRename))
        return usageError("apply", "--conflict must be error, skip or auto_rename");
    } else if (a == "--project") {
      if (!value(project) || project.empty()) return usageError("apply", "--project needs a directory");
    } else if (a == "--name-by") {
      if (!value(nameBy) || nameBy != kNameByUid) return usageError("apply", "--name-by must be uid");
    } else if (a == "--shard") {
      std::string text;
      if (!value(text) || !(shard = parseShard(text))) return usageError("apply", "--shard must be K/N with 1 <= K <= N");
    } else if (a == "--dry-run") {
      dryRun = true;
    } else if (a == "--flat") {
      flat = true;
    } else {
      return usageError("apply", "unknown option " + a);
    }
  }
  if (!haveRules && profile.empty()) return usageError("apply", "--rules or --profile is required");
  if (!haveOutput) return usageError("apply", "--output is required");
  if (paths.empty()) return usageError("apply", "no path given");
  // Shards agree only through values derived from one key.
  if (shard) {
    if (project.empty()) return usageError("apply", "--shard needs --project with a keyed project");
    auto key = project::readKey(project);
    if (!key) return fail(key.error());
    if (!*key) return usageError("apply", "--shard needs a keyed project (project create DIR --keyed)");
  }

  Result<std::vector<Rule>> rules = std::vector<Rule>{};
  if (haveRules) rules = loadRules(rulesPath);
  if (!rules) return fail(rules.error());

  keepFileBuffersInHeap();
  EngineProgress progress;
  EngineOptions options = engineDefaults();
  options.progress = progress.observer();
  Engine engine(std::move(options));
  catchInterrupt();
  auto scan = engine.Scan(paths, true, &interrupted);
  if (!scan && scan.error().code == ErrorCode::Cancelled) return cancelled(progress);
  if (!scan) {
    progress.finish();
    return fail(scan.error());
  }
  if (shard) {
    scan = engine.KeepShard(scan->scanId, *shard);
    if (!scan) {
      progress.finish();
      return fail(scan.error());
    }
  }
  JobRequest request;
  request.ScanID = scan->scanId;
  request.Sources = scan->sources;
  request.Rules = std::move(*rules);
  request.OutputDir = outputDir;
  request.PreserveStructure = !flat;
  request.ConflictStrategy = conflict;
  request.Project = project;
  request.NameBy = nameBy;
  request.Profile = profile;

  auto preview = engine.Preview(request, &interrupted);
  if (!preview && preview.error().code == ErrorCode::Cancelled) return cancelled(progress);
  if (!preview) {
    progress.finish();
    return failPreview(preview.error());
  }
  // Leftover identifying values do not stop the batch; the warning says so
  // on standard error, the record says where.
  for (const std::string& warning : preview->warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  std::string previewText = takeJsonText(*preview);
  if (dryRun) {
    progress.finish();
    reportLeftOut(*scan);
    printJsonMembers({{"preview", std::move(previewText)}}, "scan", *scan);
    return scan->leftOut.empty() ? kExitOk : kExitFilesFailed;
  }
  auto result = engine.Execute(request, &interrupted);
  if (!result && result.error().code == ErrorCode::Cancelled) return cancelled(progress);
  progress.finish();
  if (!result) return fail(result.error());
  // A run cancelled midway has written its report already; the record says
  // how far it got.
  const bool wasCancelled = result->cancelled;
  const std::int64_t succeeded = result->succeeded;
  // A report that could not be stored is a row of "failures" too.
  const std::vector<FailureRow>& failures = result->failures;
  for (const std::string& warning : result->warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  reportLeftOut(*scan);
  // Nothing written is a failure of the command, whatever the reason: the
  // failed files' rows go to standard error, the first one's message last.
  if (succeeded == 0 && wasCancelled) return cancelled(progress);
  if (succeeded == 0 && !failures.empty()) {
    for (const FailureRow& row : failures) std::fprintf(stderr, "%s: %s\n", row.fileName.c_str(), row.reason.c_str());
    return fail(failures.front().reason);
  }
  const bool anyFailed = !failures.empty() || !scan->leftOut.empty();
  printJsonMembers({{"preview", std::move(previewText)}, {"result", takeJsonText(*result)}}, "scan", *scan);
  if (wasCancelled) return cancelledExit();
  return anyFailed ? kExitFilesFailed : kExitOk;
}

std::string applyUsage() {
  return "apply [--rules RULES.json] [--profile basic[,OPTION...]] --output DIR [--dry-run] "
         "[--conflict error|skip|auto_rename] [--flat] [--project DIR] [--name-by uid] [--shard K/N] PATH...\n"
         "      (--shard: this run's shard of the files, written below DIR/shard-K-of-N; needs a keyed project)\n"
         "      (--rules, --profile or both; the profile's rules run first)\n"
         "      profile options: " +
         optionList();
}

CommandRegistration reg("apply", applyUsage(), &runApply);

}  // namespace
}  // namespace tw::cli
