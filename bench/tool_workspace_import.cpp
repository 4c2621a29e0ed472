// Times an import of a folder through the workspace model, with no window:
// the engine binding's scan and common tags, each record decoded into the
// workspace's own records, next to the bare engine scan in the same process.
//
//   tw_workspace_import FOLDER [bare|workspace|both]   (default: workspace)
//
// Prints the wall-clock and CPU seconds of each form (CPU time is the steadier
// figure on a shared machine) and, for "both", their ratios.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/workspace/engine_binding.h"
#include "app/workspace/records.h"
#include "app/workspace/workspace.h"
#include "dicomcore/engine/engine.h"

namespace {

struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
};
struct Seconds {
  double wall, cpu;
};
Seconds seconds(const Clock& since) {
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - since.wall).count(),
          static_cast<double>(std::clock() - since.cpu) / CLOCKS_PER_SEC};
}

// The engine's own scan and common tags, records kept compact.
Seconds bare(const std::vector<std::string>& paths) {
  Clock start;
  tw::Engine engine;
  auto scan = engine.ScanFiles(paths, true);
  if (!scan) throw std::runtime_error(std::string(scan.error().message()));
  auto common = engine.CommonTags(scan->scanId, "");
  if (!common) throw std::runtime_error(std::string(common.error().message()));
  return seconds(start);
}

// What the import task does: the bound operations, then the decode into
// the workspace's records that the UI thread keeps.
Seconds workspace(const std::vector<std::string>& paths, std::size_t& files) {
  Clock start;
  tw::app::EngineOperations ops = tw::app::bindEngine(std::make_shared<tw::Engine>());
  auto scan = ops.scan(paths, tw::app::jobControl{});
  if (!scan) throw std::runtime_error(scan.error());
  tw::app::workspaceScan decoded;
  tw::app::decodeRecord(*scan, decoded);
  auto common = ops.commonTags(decoded.ScanID);
  if (!common) throw std::runtime_error(common.error());
  std::vector<tw::app::workspaceTag> tags;
  tw::app::decodeRecord(*common, tags);
  files = decoded.Files.size();
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tw_workspace_import FOLDER [bare|workspace|both]\n");
    return 2;
  }
  const std::vector<std::string> paths{argv[1]};
  const std::string mode = argc > 2 ? argv[2] : "workspace";
  try {
    std::size_t files = 0;
    if (mode == "bare") {
      Seconds b = bare(paths);
      std::printf("bare %.3f s, cpu %.3f s\n", b.wall, b.cpu);
    } else if (mode == "workspace") {
      Seconds w = workspace(paths, files);
      std::printf("workspace %.3f s, cpu %.3f s (%zu files)\n", w.wall, w.cpu, files);
    } else if (mode == "both") {
      Seconds b = bare(paths);
      Seconds w = workspace(paths, files);
      std::printf("bare %.3f s, cpu %.3f s; workspace %.3f s, cpu %.3f s (%zu files); ratio %.2f, cpu %.2f\n", b.wall,
                  b.cpu, w.wall, w.cpu, files, w.wall / b.wall, w.cpu / b.cpu);
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
