// The engine operations the workspace uses, as replaceable steps, and what
// a long engine call gets from the job that runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/records.h"
#include "dicomcore/engine/engine.h"

namespace tw::app {

// A failure of workspace work as the error strip shows it: the message
// (unchanged from the layer that made it) and, under it, the line that says
// where it happened; `where` is empty when nothing more is known.
struct workFailure {
  std::string message;
  std::string where;
  workFailure(std::string text, std::string at = {}) : message(std::move(text)), where(std::move(at)) {}
};

// What a long engine call gets from the job that runs it: the job's cancel
// flag (set from the UI thread by "取消") and where its progress goes. The
// progress sink is called on the job's thread, in increasing `done` order.
struct jobControl {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(EnginePhase phase, std::uint64_t done, std::uint64_t total)> progress;
};

// The engine operations the workspace uses, as replaceable steps. The real
// ones (engine_binding.cpp) lock the engine for each call and hand back its
// records and errors as they are, so the workspace tells failures apart by
// their codes. A cancelled scan or preview fails with Cancelled; a cancelled
// execute returns its result record with `cancelled` set. The scan hands
// back the engine's compact summary, whose file rows the workspace keeps
// shared rather than copied. A failed preview also says where it failed
// (the file, the rule).
struct EngineOperations {
  std::function<Result<ScanSummary>(const std::vector<std::string>& paths, const jobControl& control)> scan;
  std::function<Result<std::vector<CommonTag>>(const std::string& scanId)> commonTags;
  std::function<PreviewResult(const JobRequest& request, const jobControl& control)> preview;
  // The session without the files the reader refused, under a new scan
  // identifier (Engine::ExcludeRefused).
  std::function<Result<ScanSummary>(const std::string& scanId)> excludeRefused;
  std::function<Result<ExecuteRecord>(const JobRequest& request, const jobControl& control)> execute;
  std::function<void()> invalidatePreview;
  // De-identification projects. Both refuse a folder inside or around a
  // source (`sources`) or the output root (`output`, empty: not checked),
  // as a batch would, and hand back the project's canonical folder.
  // openProject: an existing folder, checked as a preview opens it (the
  // folder the user's own, its database, when there is one, intact).
  // createProject: a new folder (0700) with an empty database (0600); a
  // path that exists is refused (ProjectExists).
  using projectOperation = std::function<Result<std::string>(
      const std::string& dir, const std::vector<std::string>& sources, const std::string& output)>;
  projectOperation openProject;
  projectOperation createProject;
};

inline constexpr std::string_view kCancelledMessage = "操作已取消，未写入任何文件";

}  // namespace tw::app
