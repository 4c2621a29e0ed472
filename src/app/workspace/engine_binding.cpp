#include "app/workspace/engine_binding.h"

#include <mutex>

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
  return ops;
}

}  // namespace tw::app
