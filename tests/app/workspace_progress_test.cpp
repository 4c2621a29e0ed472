// Progress and cancel of scans, previews and writes. Background tasks are
// held until the test runs them, and the clock is the test's, so where a
// cancel lands and which progress updates are posted never depends on time.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/workspace/engine_binding.h"
#include "fake_platform.h"
#include "support/dicom_builder.h"

namespace tw::app {
namespace {

using nlohmann::json;
using testing::WorkspaceFixture;
using namespace std::chrono_literals;

struct HeldWorkspace : WorkspaceFixture {
  HeldWorkspace() {
    ws.jobs.runTask = [this](std::function<void()> task) { held.push_back(std::move(task)); };
    ws.batch.clock = [this] { return now; };
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Sources = {"/data/ct"};
    s.Valid = 1;
    ws.imports.scan = s;
    Rule r;
    r.ID = "rule-1";
    r.TargetTag = "00100020";
    r.Action = "set";
    r.Value = "ANON";
    ws.rulebook.rules = {r};
    ws.batch.output = "/out";
    ws.engineOps.scan = [this](const std::vector<std::string>&, const jobControl& control) -> Result<ScanSummary> {
      seen.push_back(control);
      if (work) work(control);
      if (control.cancel && control.cancel->load()) return fail(ErrorCode::Cancelled);
      ScanSummary summary;
      summary.scanId = "scan-2";
      auto row = std::make_shared<FileSummary>();
      row->id = "f";
      summary.files.push_back(row);
      return summary;
    };
    ws.engineOps.commonTags = [](const std::string&) -> Result<std::vector<CommonTag>> {
      return std::vector<CommonTag>{};
    };
    ws.engineOps.preview = [this](const JobRequest&, const jobControl& control) -> PreviewResult {
      seen.push_back(control);
      if (work) work(control);
      if (control.cancel && control.cancel->load()) return fail(ErrorCode::Cancelled);
      return PreviewRecord{.changedFiles = 1, .changeCount = 1};
    };
    ws.engineOps.execute = [this](const JobRequest&, const jobControl& control) -> Result<ExecuteRecord> {
      seen.push_back(control);
      if (work) work(control);
      const bool cancelled = control.cancel && control.cancel->load();
      return ExecuteRecord{.outputDir = "/out", .succeeded = cancelled ? 2 : 5, .cancelled = cancelled};
    };
  }
  void runHeld() {
    auto tasks = std::move(held);
    held.clear();
    for (auto& task : tasks) task();
  }
  void withPreview() {
    workspacePreview p;
    p.ChangeCount = 1;
    ws.batch.preview = p;
  }
  std::vector<std::function<void()>> held;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<jobControl> seen;
  std::function<void(const jobControl&)> work;
};

TEST(WorkProgress, ProgressShowsOnlyAfterHalfASecondAndEndsWithTheJob) {
  HeldWorkspace f;
  EXPECT_FALSE(f.ws.batch.canCancel());
  f.ws.runPreview();
  EXPECT_TRUE(f.ws.batch.canCancel());
  EXPECT_EQ(f.ws.batch.progress.phase, "正在预览修改");
  EXPECT_FALSE(f.ws.batch.showProgress(f.now + 499ms));
  EXPECT_TRUE(f.ws.batch.showProgress(f.now + 500ms));
  f.runHeld();
  f.loop.drain();
  EXPECT_FALSE(f.ws.batch.canCancel());
  EXPECT_FALSE(f.ws.batch.showProgress(f.now + 10s));
  EXPECT_TRUE(f.ws.batch.preview.has_value());

  // A job without engine work (the output dialog) has nothing to cancel.
  f.ws.openDialog = [](const OpenDialogOptions&) { return AppResult<std::vector<std::string>>(std::vector<std::string>{}); };
  f.ws.chooseOutput();
  EXPECT_EQ(f.ws.jobs.busy, "选择输出目录");
  EXPECT_FALSE(f.ws.batch.canCancel());
  EXPECT_FALSE(f.ws.batch.showProgress(f.now + 10s));
}

TEST(WorkProgress, UpdatesAreThrottledAndTheLastOneAlwaysArrives) {
  HeldWorkspace f;
  // One progress report per millisecond of the test's clock.
  f.work = [&f](const jobControl& control) {
    for (std::uint64_t done = 1; done <= 100; ++done) {
      f.now += 1ms;
      control.progress(EnginePhase::Scan, done, 100);
    }
  };
  f.ws.importPaths({"/data/ct"});
  EXPECT_EQ(f.ws.batch.progress.phase, "正在扫描文件");
  f.runHeld();
  // Posted at 1, 34 and 67 ms, and the last file; then the import's answer.
  ASSERT_EQ(f.loop.pending(), 5u);
  for (int i = 0; i < 4; ++i) {
    auto next = std::move(f.loop.closures.front());
    f.loop.closures.pop_front();
    next();
  }
  EXPECT_EQ(f.ws.batch.progress.done, 100u);
  EXPECT_EQ(f.ws.batch.progress.total, 100u);
  f.loop.drain();
  EXPECT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.batch.progress.total, 0u);

  // A report that arrives after its job ended changes nothing.
  ASSERT_FALSE(f.seen.empty());
  f.seen.back().progress(EnginePhase::Scan, 7, 9);
  f.loop.drain();
  EXPECT_EQ(f.ws.batch.progress.done, 0u);
}

TEST(WorkCancel, CancellingAnImportLeavesNoScanAndSaysNothingWasWritten) {
  HeldWorkspace f;
  f.ws.importPaths({"/data/ct"});
  ASSERT_TRUE(f.ws.batch.canCancel());
  f.ws.batch.cancelWork();
  EXPECT_FALSE(f.ws.batch.canCancel());  // one click is enough
  f.runHeld();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, kCancelledMessage);
  EXPECT_FALSE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_FALSE(f.ws.batch.canCancel());

  // The next job has a fresh flag.
  f.ws.importPaths({"/data/ct"});
  f.runHeld();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "");
  EXPECT_TRUE(f.ws.imports.scan.has_value());
}

TEST(WorkCancel, CancellingAPreviewLeavesNoPreview) {
  HeldWorkspace f;
  f.ws.runPreview();
  f.ws.batch.cancelWork();
  f.runHeld();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, kCancelledMessage);
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.canExecute());
  EXPECT_EQ(f.ws.page, Page::Files);
  ASSERT_EQ(f.seen.size(), 1u);
}

TEST(WorkCancel, ACancelledWriteShowsItsResultAsCancelled) {
  HeldWorkspace f;
  f.withPreview();
  f.ws.runExecute();
  EXPECT_EQ(f.ws.batch.progress.phase, "正在写入文件");
  // Cancelled while the engine writes.
  f.work = [&f](const jobControl&) { f.ws.batch.cancelWork(); };
  f.runHeld();
  f.loop.drain();
  ASSERT_TRUE(f.ws.batch.result.has_value());
  EXPECT_TRUE(f.ws.batch.result->Cancelled);
  EXPECT_EQ(f.ws.batch.result->Succeeded, 2);
  EXPECT_EQ(f.ws.page, Page::Result);
  EXPECT_EQ(f.ws.err, "");

  f.withPreview();
  f.work = nullptr;
  f.ws.runExecute();
  f.runHeld();
  f.loop.drain();
  EXPECT_FALSE(f.ws.batch.result->Cancelled);
}

// The progress of a write that follows a preview reaches the bottom bar:
// the preview's own progress has ended, the write's has not.
TEST(WorkProgress, AWriteAfterAPreviewShowsItsOwnProgress) {
  HeldWorkspace f;
  f.ws.runPreview();
  f.runHeld();
  f.loop.drain();
  ASSERT_TRUE(f.ws.batch.preview.has_value());
  f.work = [](const jobControl& control) { control.progress(EnginePhase::Execute, 3, 10); };
  f.ws.runExecute();
  f.runHeld();
  ASSERT_EQ(f.loop.pending(), 2u);  // the progress, then the result
  auto first = std::move(f.loop.closures.front());
  f.loop.closures.pop_front();
  first();
  EXPECT_EQ(f.ws.batch.progress.phase, "正在写入文件");
  EXPECT_EQ(f.ws.batch.progress.done, 3u);
  EXPECT_EQ(f.ws.batch.progress.total, 10u);
  f.loop.drain();
  EXPECT_EQ(f.ws.batch.progress.total, 0u);
}

// The real binding hands the job's flag and progress sink to the engine.
TEST(WorkCancel, TheEngineBindingPassesFlagAndProgress) {
  using namespace tw::test;
  const auto dir = std::filesystem::path(::testing::TempDir()) / "tw-progress-binding";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 3; ++i) {
    writeFile(dir / ("f" + std::to_string(i) + ".dcm"),
              DicomBuilder(kExplicit).el(0x00080060, "CS", "CT").el(0x00100020, "LO", "P" + std::to_string(i)).bytes());
  }
  EngineOperations ops = bindEngine(std::make_shared<Engine>());

  std::atomic<bool> flag{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  jobControl control;
  control.cancel = &flag;
  control.progress = [&](EnginePhase phase, std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(phase, EnginePhase::Scan);
    reports.emplace_back(done, total);
  };
  auto scanned = ops.scan({dir.string()}, control);
  ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
  EXPECT_EQ(scanned->total, 3);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));

  // Set before the call: files already handed to the engine's workers would
  // finish, so a flag set during so small a scan may come too late.
  flag.store(true);
  auto cancelled = ops.scan({dir.string()}, control);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().text(), kCancelledMessage);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw::app
