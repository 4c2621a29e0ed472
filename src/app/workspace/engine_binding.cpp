#include "app/workspace/engine_binding.h"

namespace tw::app {
namespace {

AppResult<nlohmann::json> messageOf(Result<nlohmann::json> result) {
  if (!result) return std::unexpected(std::string(result.error().message()));
  return std::move(*result);
}

}  // namespace

EngineOperations bindEngine(std::shared_ptr<Engine> engine) {
  EngineOperations ops;
  ops.scan = [engine](const std::vector<std::string>& paths) {
    // Sources are always walked into their folders.
    return messageOf(engine->Scan(paths, true));
  };
  ops.commonTags = [engine](const std::string& scanId) { return messageOf(engine->CommonTags(scanId, "")); };
  ops.preview = [engine](const JobRequest& request) { return messageOf(engine->Preview(request)); };
  ops.execute = [engine](const JobRequest& request) { return messageOf(engine->Execute(request)); };
  ops.invalidatePreview = [engine] { engine->InvalidatePreview(); };
  return ops;
}

}  // namespace tw::app
