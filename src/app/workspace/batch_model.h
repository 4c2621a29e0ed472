// The batch: what a preview and a write are asked to do (output directory,
// conflict strategy, project, naming), their answers (the preview and the
// result), and the progress and cancel of the running scan, preview or
// write. The commands that run them are the Workspace's, because they read
// the scan and the rules.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/engine_operations.h"
#include "app/workspace/import_model.h"
#include "app/workspace/job.h"

namespace tw::app {

// Progress of the running scan, preview or write; `phase` is the text the
// bottom bar shows. `started` is when the job began.
struct workProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point started{};
};

struct conflictChoice {
  std::string_view code;
  std::string_view label;
};

// What a preview does when an output name is taken, in the order the bottom
// bar offers it; the codes are the engine's.
inline constexpr std::array<conflictChoice, 3> kConflictChoices{{
    {kConflictError, "冲突时报错"},
    {kConflictSkip, "跳过已存在的文件"},
    {kConflictAutoRename, "自动重命名"},
}};

// The label of a conflict strategy code; the code itself when it has none.
std::string_view conflictLabel(std::string_view code);

class Batch {
 public:
  explicit Batch(Jobs& jobs) : jobs_(jobs) {}

  std::optional<workspacePreview> preview;  // the last successful preview
  std::optional<workspaceResult> result;    // the last write's result
  // The output directory, absolute; empty = none chosen. While the
  // demonstration is shown it holds a display text instead, and
  // `outputBeforeDemo` the directory that was in force before.
  std::string output;
  std::string outputBeforeDemo;
  // The de-identification project and output naming carried into every
  // JobRequest; empty (none, names as today) until the window sets them.
  std::string projectDir;
  std::string nameBy;
  // The conflict strategy of every JobRequest (a code of kConflictChoices).
  std::string conflict = std::string(kConflictError);
  workProgress progress;
  // The clock of progress throttling and of showProgress's callers.
  std::function<std::chrono::steady_clock::time_point()> clock = &std::chrono::steady_clock::now;

  // The request of a preview or write of `scan` with `rules` after the
  // de-identification `profile` ("" for none).
  JobRequest jobRequest(const workspaceScan& scan, const std::vector<Rule>& rules, std::string profile = {}) const;

  // Indices into preview->Changes matching `query`.
  const std::vector<int>& changeRows(const std::string& query);

  // Starts progress for the labelled job about to run with `cancel` and
  // gives the engine call's control: the flag and a sink that posts
  // throttled updates to the UI thread. The updates of an ended job are
  // dropped.
  jobControl beginProgress(std::string phase, const std::shared_ptr<std::atomic<bool>>& cancel);
  void endProgress();

  // Progress and cancel of the running scan, preview or write.
  bool showProgress(std::chrono::steady_clock::time_point now) const;
  bool canCancel() const { return jobs_.canCancel(); }
  void cancelWork() { jobs_.cancel(); }

 private:
  Jobs& jobs_;
  RequestCounter progressJobs_;
  bool inProgress_ = false;
  Import::rowCache changeCache_;
};

}  // namespace tw::app
