// tagwright-cli scan PATH...
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch_memory.h"
#include "cli/cli.h"
#include "cli/engine_progress.h"
#include "cli/record_output.h"
#include "dicomcore/engine/engine.h"

namespace tw::cli {
namespace {

int runScan(std::span<const std::string> args) {
  std::vector<std::string> paths;
  bool optionsEnded = false;
  // The first "--" ends the options, so `scan -- -x` takes "-x" as a path. Before it, a lone "-"
  // is refused like an unknown option.
  for (const std::string& a : args) {
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.starts_with("-")) {
      return usageError("scan", "unknown option " + a);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) return usageError("scan", "no path given");

  keepFileBuffersInHeap();
  // Declared before the engine so that it is destroyed after it: the observer handed over below
  // holds a pointer to this object.
  EngineProgress progress;
  EngineOptions options = engineDefaults();
  options.progress = progress.observer();
  Engine engine(std::move(options));
  auto scan = engine.Scan(paths, true);
  if (!scan) {
    // The bar may still be drawn when a scan fails partway, so it goes before the error is
    // printed.
    progress.finish();
    return fail(scan.error());
  }
  auto common = engine.CommonTags(scan->scanId, "");
  progress.finish();
  if (!common) return fail(common.error());
  // "commonTags" sorts before "scan", the key order printJsonMembers needs with the scan record
  // last.
  printJsonMembers({{"commonTags", takeJsonText(*common)}}, "scan", *scan);
  return kExitOk;
}

CommandRegistration reg("scan", "scan PATH...", &runScan);

}  // namespace
}  // namespace tw::cli
