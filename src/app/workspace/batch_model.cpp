#include "app/workspace/batch_model.h"

#include "app/workspace/text.h"

namespace tw::app {
namespace {

// Progress reaches the UI thread at most this often; the last file always does.
constexpr auto kProgressInterval = std::chrono::milliseconds(33);
// A job that ends sooner shows no progress bar.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);

std::string changeText(const std::optional<std::string>& value) {
  if (!value) return "不存在";
  return shortValue(*value);
}

}  // namespace

std::string_view conflictLabel(std::string_view code) {
  for (const conflictChoice& choice : kConflictChoices) {
    if (choice.code == code) return choice.label;
  }
  return code;
}

JobRequest Batch::jobRequest(const workspaceScan& scan, const std::vector<Rule>& rules, std::string profile) const {
  JobRequest request;
  request.ScanID = scan.ScanID;
  request.Sources = scan.Sources;
  request.Rules = rules;
  request.OutputDir = output;
  request.PreserveStructure = true;
  request.ConflictStrategy = conflict;
  request.Project = projectDir;
  request.NameBy = nameBy;
  request.Profile = std::move(profile);
  return request;
}

const std::vector<int>& Batch::changeRows(const std::string& query) {
  const std::vector<workspaceChange>* changes = preview ? &preview->Changes : nullptr;
  // The buffer of a new preview may reuse the old one's address.
  std::string key = changes == nullptr || changes->empty() ? std::string()
                                                           : changes->front().ID + "\n" + changes->back().ID;
  return filterRows(changeCache_, changes ? changes->data() : nullptr, changes ? changes->size() : 0, std::move(key),
                    query, [changes](std::size_t i) {
                      const workspaceChange& c = (*changes)[i];
                      return searchText({c.Tag, c.Keyword, c.FileName, changeText(c.Before), changeText(c.After),
                                         c.Location, c.Review ? std::string_view("需复核") : std::string_view()});
                    });
}

jobControl Batch::beginProgress(std::string phase, const std::shared_ptr<std::atomic<bool>>& cancel) {
  const RequestCounter::Ticket job = progressJobs_.issue();
  inProgress_ = true;
  progress = workProgress{};
  progress.phase = std::move(phase);
  progress.started = clock();
  jobControl control;
  control.cancel = cancel.get();
  struct throttle {
    bool posted = false;
    std::chrono::steady_clock::time_point last{};
  };
  auto state = std::make_shared<throttle>();
  MainLoop* loop = jobs_.win;
  // The sink owns the flag as well, so `control.cancel` stays valid for as
  // long as the job holds the control, even after the UI thread moved on.
  control.progress = [this, loop, job, state, flag = cancel, now = clock](EnginePhase, std::uint64_t done,
                                                                          std::uint64_t total) {
    if (loop == nullptr) return;
    const auto at = now();
    if (state->posted && done < total && at - state->last < kProgressInterval) return;
    state->posted = true;
    state->last = at;
    loop->post([this, job, done, total] {
      if (!progressJobs_.isCurrent(job)) return;  // the job has ended meanwhile
      progress.done = done;
      progress.total = total;
    });
  };
  return control;
}

void Batch::endProgress() {
  progressJobs_.drop();
  inProgress_ = false;
  progress = workProgress{};
}

bool Batch::showProgress(std::chrono::steady_clock::time_point now) const {
  return inProgress_ && now - progress.started >= kProgressDelay;
}

}  // namespace tw::app
