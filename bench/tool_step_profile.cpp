// Where the time of one batch goes: runs scan, dry run and execute through
// the engine as `tagwright-cli apply` does, with the engine's step clock on,
// and prints per phase its wall and CPU time, then per step the wall and
// CPU time summed over all threads (inclusive: nested steps are indented
// under the step they run in), also per file. The records are turned into
// JSON text as the command line does, and timed as phase "json".
//
//   tw_step_profile RULES.json OUT_DIR PATH...
//
// OUT_DIR must not exist yet (or be empty): the outputs are written there.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dicomcore/base/step_clock.h"
#include "dicomcore/document/document.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/records.h"
#include "dicomcore/rules/rules.h"

namespace {

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Lap {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = processCpuSeconds();
  void print(const char* phase, std::size_t files) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - this->wall).count();
    const double cpu = processCpuSeconds() - this->cpu;
    std::printf("%-8s %9.3f s wall %9.3f s CPU %8.1f us CPU/file\n", phase, wall, cpu,
                files ? cpu * 1e6 / static_cast<double>(files) : 0.0);
    *this = Lap{};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tw_step_profile RULES.json OUT_DIR PATH...\n");
    return 2;
  }
  auto text = tw::readWholeFile(argv[1], 64u << 20);
  if (!text) return std::fprintf(stderr, "cannot read %s\n", argv[1]), 2;
  auto rules = tw::rulesFromJsonText(tw::asText(tw::ByteView(*text)));
  if (!rules) return std::fprintf(stderr, "%s\n", rules.error().text().c_str()), 2;
  std::vector<std::string> paths(argv + 3, argv + argc);

  tw::steps::enable(true);
  tw::Engine engine;
  Lap lap, all;
  auto scan = engine.Scan(paths, true);
  if (!scan) return std::fprintf(stderr, "scan: %s\n", scan.error().text().c_str()), 1;
  const std::size_t files = scan->files.size();
  lap.print("scan", files);
  tw::JobRequest request;
  request.ScanID = scan->scanId;
  request.Sources = scan->sources;
  request.Rules = std::move(*rules);
  request.OutputDir = argv[2];
  request.PreserveStructure = true;
  request.ConflictStrategy = "error";
  auto preview = engine.Preview(request);
  if (!preview) return std::fprintf(stderr, "preview: %s\n", preview.error().text().c_str()), 1;
  lap.print("preview", files);
  auto result = engine.Execute(request);
  if (!result) return std::fprintf(stderr, "execute: %s\n", result.error().text().c_str()), 1;
  lap.print("execute", files);
  // As the command line prints them: the scan record written in pieces,
  // the other two through their JSON values.
  std::size_t bytes = nlohmann::json(*preview).dump().size() + nlohmann::json(*result).dump().size();
  scan->writeJson([&](std::string_view piece) { bytes += piece.size(); });
  lap.print("json", files);
  all.print("total", files);
  std::printf("(%zu files, %lld written, %lld failed, %zu bytes of JSON)\n\n", files,
              static_cast<long long>(result->succeeded), static_cast<long long>(result->failed), bytes);
  std::fputs(tw::steps::report(files).c_str(), stdout);
  return result->failed == 0 ? 0 : 1;
}
