// tagwright-cli report merge [--output FILE] DIR...
//
// Merges the reports of a sharded batch (apply --shard K/N) into the report
// one unsharded run would have stored. Each DIR is a shard's output folder
// or an output root holding shard folders. The merged report goes to FILE
// (0644, never over an existing file; its "reportPath" names it) or to
// standard output.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "dicomcore/durable/durable.h"
#include "dicomcore/engine/report_merge.h"

namespace tw::cli {
namespace {

int runReport(std::span<const std::string> args) {
  if (args.empty() || args[0] != "merge") return usageError("report", "report needs merge");
  std::string output;
  std::vector<std::filesystem::path> dirs;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || !a.starts_with("-")) {
      if (a.empty()) return usageError("report", "empty path");
      dirs.emplace_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--output") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usageError("report", "--output needs a file");
      output = args[++i];
    } else {
      return usageError("report", "unknown option " + a);
    }
  }
  if (dirs.empty()) return usageError("report", "no shard folder given");
  auto merged = mergeShardReports(dirs);
  if (!merged) return fail(merged.error());
  if (output.empty()) {
    printJson(*merged);
    return kExitOk;
  }
  std::error_code ec;
  (*merged)["reportPath"] = std::filesystem::absolute(output, ec).string();
  if (auto written = writeMergedReport(output, mergedReportText(*merged), durable::realFileSystem()); !written)
    return fail(written.error());
  printJson({{"merged", (*merged)["reportPath"]}, {"shards", (*merged)["shards"]}, {"files", (*merged)["succeeded"]}});
  return kExitOk;
}

CommandRegistration reg("report", "report merge [--output FILE] DIR...", &runReport);

}  // namespace
}  // namespace tw::cli
