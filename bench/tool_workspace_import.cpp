// Times an import of a folder through the workspace model, with no window:
// the engine binding's scan and common tags, each record decoded into the
// workspace's own records, next to the bare engine scan in the same process.
//
//   tw_workspace_import FOLDER [bare|workspace|both]   (default: workspace)
//
// Prints the seconds of each form and, for "both", their ratio.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/workspace/engine_binding.h"
#include "app/workspace/records.h"
#include "dicomcore/engine/engine.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The engine's own scan and common tags, records kept compact.
double bare(const std::vector<std::string>& paths) {
  auto start = std::chrono::steady_clock::now();
  tw::Engine engine;
  auto scan = engine.ScanFiles(paths, true);
  if (!scan) throw std::runtime_error(std::string(scan.error().message()));
  auto common = engine.CommonTags(scan->scanId, "");
  if (!common) throw std::runtime_error(std::string(common.error().message()));
  return seconds(start);
}

// What the import task does: the bound operations, then the decode into
// the workspace's records that the UI thread keeps.
double workspace(const std::vector<std::string>& paths, std::size_t& files) {
  auto start = std::chrono::steady_clock::now();
  tw::app::EngineOperations ops = tw::app::bindEngine(std::make_shared<tw::Engine>());
  auto scan = ops.scan(paths);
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
      std::printf("bare %.3f s\n", bare(paths));
    } else if (mode == "workspace") {
      std::printf("workspace %.3f s (%zu files)\n", workspace(paths, files), files);
    } else if (mode == "both") {
      double b = bare(paths);
      double w = workspace(paths, files);
      std::printf("bare %.3f s, workspace %.3f s (%zu files), ratio %.2f\n", b, w, files, w / b);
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
