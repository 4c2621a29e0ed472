// tagwright-cli apply --rules RULES.json --output DIR [--dry-run]
//                     [--conflict error|skip|auto_rename] [--flat]
//                     [--project DIR] [--name-by uid] PATH...
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli/batch_memory.h"
#include "cli/cli.h"
#include "cli/engine_progress.h"
#include "cli/record_output.h"
#include "dicomcore/document/document.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/rules/rules.h"

namespace tw::cli {
namespace {

// Set by SIGINT. A lock-free atomic is safe to store to from a handler,
// and the engine polls it between files.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

// The first SIGINT asks the engine to stop after the files in hand; the
// handler is reset on delivery, so a second one ends the process at once.
void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(SIGINT, &action, nullptr);
}

int cancelled(EngineProgress& progress) {
  progress.finish();
  fail(Error{ErrorCode::Cancelled});
  return kExitCancelled;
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
  if (!bytes) return fail(ErrorCode::ReadFile);
  nlohmann::json j = nlohmann::json::parse(asText(ByteView(*bytes)), nullptr, false);
  if (j.is_discarded()) return fail(ErrorCode::RuleJson);
  return rulesFromJson(j);
}

int runApply(std::span<const std::string> args) {
  std::string rulesPath, outputDir, conflict = std::string(kConflictError), project, nameBy;
  bool haveRules = false, haveOutput = false, dryRun = false, flat = false, optionsEnded = false;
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
    } else if (a == "--dry-run") {
      dryRun = true;
    } else if (a == "--flat") {
      flat = true;
    } else {
      return usageError("apply", "unknown option " + a);
    }
  }
  if (!haveRules) return usageError("apply", "--rules is required");
  if (!haveOutput) return usageError("apply", "--output is required");
  if (paths.empty()) return usageError("apply", "no path given");

  auto rules = loadRules(rulesPath);
  if (!rules) return fail(rules.error());

  keepFileBuffersInHeap();
  EngineProgress progress;
  Engine engine(EngineOptions{.progress = progress.observer()});
  catchInterrupt();
  auto scan = engine.ScanFiles(paths, true, &interrupted);
  if (!scan && scan.error().code == ErrorCode::Cancelled) return cancelled(progress);
  if (!scan) {
    progress.finish();
    return fail(scan.error());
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

  auto preview = engine.Preview(request, &interrupted);
  if (!preview && preview.error().code == ErrorCode::Cancelled) return cancelled(progress);
  if (!preview) {
    progress.finish();
    return failPreview(preview.error());
  }
  std::string previewText = takeJsonText(*preview);
  if (dryRun) {
    progress.finish();
    printJsonMembers({{"preview", std::move(previewText)}}, "scan", *scan);
    return kExitOk;
  }
  auto result = engine.Execute(request, &interrupted);
  if (!result && result.error().code == ErrorCode::Cancelled) return cancelled(progress);
  progress.finish();
  if (!result) return fail(result.error());
  // A run cancelled midway has written its report already; the record says
  // how far it got.
  bool wasCancelled = (*result)["cancelled"].get<bool>();
  bool anyFailed = (*result)["failed"].get<std::int64_t>() > 0;
  printJsonMembers({{"preview", std::move(previewText)}, {"result", takeJsonText(*result)}}, "scan", *scan);
  if (wasCancelled) return kExitCancelled;
  return anyFailed ? kExitFilesFailed : kExitOk;
}

CommandRegistration reg("apply",
                        "apply --rules RULES.json --output DIR [--dry-run] [--conflict error|skip|auto_rename] "
                        "[--flat] [--project DIR] [--name-by uid] PATH...",
                        &runApply);

}  // namespace
}  // namespace tw::cli
