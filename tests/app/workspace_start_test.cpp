#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "fake_platform.h"

namespace tw::app {
namespace {

using testing::WorkspaceFixture;

TEST(WorkspaceStart, RefusedBeforeTheWindowExists) {
  WorkspaceFixture f;
  f.ws.SetWindow(nullptr);
  bool ran = false;
  f.ws.start("正在验证并预览修改", [&]() -> AppResult<Workspace::Apply> {
    ran = true;
    return Workspace::Apply();
  });
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_FALSE(ran);
  EXPECT_EQ(f.tasksStarted, 0);
}

TEST(WorkspaceStart, BusyLabelRefusesASecondJobUntilTheFirstIsApplied) {
  WorkspaceFixture f;
  f.ws.err = "旧错误";
  int applied = 0;
  auto work = [&]() -> AppResult<Workspace::Apply> { return Workspace::Apply([&] { ++applied; }); };
  f.ws.start("正在验证并预览修改", work);
  EXPECT_EQ(f.ws.jobs.busy, "正在验证并预览修改");
  EXPECT_EQ(f.ws.err, "");
  f.ws.start("选择输出目录", work);  // refused: still busy
  EXPECT_EQ(f.tasksStarted, 1);
  EXPECT_EQ(f.ws.jobs.busy, "正在验证并预览修改");

  EXPECT_EQ(f.loop.drain(), 1);
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_EQ(applied, 1);
  f.ws.start("选择输出目录", work);  // idle again
  EXPECT_EQ(f.tasksStarted, 2);
}

TEST(WorkspaceStart, ErrorsLandInErrAndSkipTheApplyStep) {
  WorkspaceFixture f;
  bool applied = false;
  f.ws.start("x", [&]() -> AppResult<Workspace::Apply> { return std::unexpected(std::string("扫描已失效")); });
  f.loop.drain();
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_EQ(f.ws.err, "扫描已失效");
  EXPECT_FALSE(applied);
}

TEST(WorkspaceStart, AThrowingJobBecomesAnErrorInsteadOfEndingTheProgram) {
  WorkspaceFixture f;
  f.ws.start("x", []() -> AppResult<Workspace::Apply> { throw std::runtime_error("boom"); });
  f.loop.drain();
  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_EQ(f.ws.err, "后台任务意外失败：boom");
}

TEST(WorkspaceStart, WorkRunsOffTheUiThreadAndTheApplyStepOnIt) {
  // With the real task runner the work runs on another thread; the apply
  // step only runs when the loop drains.
  WorkspaceFixture f;
  f.ws.jobs.runTask = Workspace().jobs.runTask;
  std::thread::id workThread;
  std::atomic<bool> done{false};
  f.ws.start("x", [&]() -> AppResult<Workspace::Apply> {
    workThread = std::this_thread::get_id();
    return Workspace::Apply([&] { done = true; });
  });
  for (int i = 0; i < 500 && f.loop.pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(f.loop.pending(), 1u);
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_FALSE(done);
  f.loop.drain();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tw::app
