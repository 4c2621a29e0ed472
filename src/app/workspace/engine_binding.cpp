#include "app/workspace/engine_binding.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "dicomcore/durable/durable.h"
#include "dicomcore/project/project.h"

namespace tw::app {
namespace {

// The engine has one progress observer; it forwards to the sink of the job
// that is running. Scan, preview and execute jobs never overlap (the
// workspace runs one at a time), and the engine serialises its operations.
class ProgressRelay {
 public:
  void forward(EnginePhase phase, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mu);
    if (sink) sink(phase, done, total);
  }
  // Routes progress to `control` for the lifetime of the returned guard.
  auto route(const jobControl& control) {
    {
      std::lock_guard lock(mu);
      sink = control.progress;
    }
    auto clear = [this](void*) {
      std::lock_guard lock(mu);
      sink = nullptr;
    };
    return std::unique_ptr<void, decltype(clear)>(this, clear);
  }

 private:
  std::mutex mu;
  std::function<void(EnginePhase, std::uint64_t, std::uint64_t)> sink;
};

}  // namespace

EngineOperations bindEngine(std::shared_ptr<Engine> engine) {
  auto relay = std::make_shared<ProgressRelay>();
  engine->setProgressObserver(
      [relay](EnginePhase phase, std::uint64_t done, std::uint64_t total) { relay->forward(phase, done, total); });
  EngineOperations ops;
  ops.scan = [engine, relay](const std::vector<std::string>& paths, const jobControl& control) {
    auto routed = relay->route(control);
    // Sources are always walked into their folders.
    return engine->Scan(paths, true, control.cancel);
  };
  ops.commonTags = [engine](const std::string& scanId) { return engine->CommonTags(scanId, ""); };
  ops.preview = [engine, relay](const JobRequest& request, const jobControl& control) {
    auto routed = relay->route(control);
    return engine->Preview(request, control.cancel);
  };
  ops.excludeRefused = [engine](const std::string& scanId) { return engine->ExcludeRefused(scanId); };
  ops.execute = [engine, relay](const JobRequest& request, const jobControl& control) {
    auto routed = relay->route(control);
    return engine->Execute(request, control.cancel);
  };
  ops.invalidatePreview = [engine] { engine->InvalidatePreview(); };
  ops.openProject = [](const std::string& dir, const std::vector<std::string>& sources,
                       const std::string& output) -> Result<std::string> {
    auto located = project::locate(dir, sources, output);
    if (!located) return std::unexpected(located.error());
    struct stat st {};
    if (::stat(located->c_str(), &st) != 0) return std::unexpected(Error{ErrorCode::ProjectMissing});
    // Opened as a preview would open it: an unsafe folder or a damaged or
    // foreign database is refused now rather than at the first preview.
    auto reader = project::openForReading(*located);
    if (!reader) return std::unexpected(reader.error());
    return located->string();
  };
  ops.createProject = [](const std::string& dir, const std::vector<std::string>& sources,
                         const std::string& output) -> Result<std::string> {
    auto located = project::locate(dir, sources, output);
    if (!located) return std::unexpected(located.error());
    struct stat st {};
    if (::lstat(located->c_str(), &st) == 0 || errno != ENOENT) return std::unexpected(Error{ErrorCode::ProjectExists});
    // Storing nothing makes the folder (0700) and its empty database (0600).
    if (auto made = project::store(*located, Mappings{}, durable::realFileSystem()); !made)
      return std::unexpected(made.error());
    return located->string();
  };
  return ops;
}

}  // namespace tw::app
