// The Job helper every background command runs through: the label while a
// job runs, the cancel flag handed to the worker, answers dropped once their
// request counter moved on, and the answer without a window.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/workspace/job.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

using testing::QueuedLoop;

// Tasks are held until the test runs them; answers wait in the loop.
struct HeldJobs {
  HeldJobs() {
    jobs.runTask = [this](std::function<void()> task) { held.push_back(std::move(task)); };
    jobs.win = &loop;
  }
  void runHeld() {
    auto tasks = std::move(held);
    held.clear();
    for (auto& task : tasks) task();
  }
  Jobs jobs;
  QueuedLoop loop;
  std::vector<std::function<void()>> held;
};

TEST(Job, TheLabelShowsWhileTheJobRunsAndRefusesASecondLabelledJob) {
  HeldJobs f;
  std::vector<std::string> applied;
  int settled = 0;
  auto job = [&](std::string label, std::string value) {
    Job<std::string> j;
    j.label = std::move(label);
    j.work = [value](const JobContext&) { return value; };
    j.apply = [&](std::string v) {
      // The label is gone before the value is applied: the apply step may
      // start the next job.
      EXPECT_EQ(f.jobs.busy, "");
      applied.push_back(std::move(v));
    };
    j.settle = [&] { ++settled; };
    return j;
  };
  EXPECT_TRUE(f.jobs.run(job("正在验证并预览修改", "first")));
  EXPECT_EQ(f.jobs.busy, "正在验证并预览修改");
  EXPECT_FALSE(f.jobs.run(job("选择输出目录", "refused")));
  EXPECT_EQ(f.held.size(), 1u);

  // An unlabelled job runs alongside and leaves the label alone.
  EXPECT_TRUE(f.jobs.run(job("", "alongside")));
  f.runHeld();
  EXPECT_EQ(f.jobs.busy, "正在验证并预览修改");  // not applied until the loop runs
  f.loop.drain();
  EXPECT_EQ(f.jobs.busy, "");
  EXPECT_EQ(applied, (std::vector<std::string>{"first", "alongside"}));
  EXPECT_EQ(settled, 1);  // settle belongs to labelled jobs
}

TEST(Job, TheWorkerGetsTheCancelFlagThatCancelSets) {
  HeldJobs f;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  bool seenCancelled = false;
  Job<int> j;
  j.label = "正在写入并校验输出文件";
  j.cancel = flag;
  j.work = [&](const JobContext& context) {
    EXPECT_EQ(context.cancel, flag);
    seenCancelled = context.cancel->load();
    return 0;
  };
  ASSERT_TRUE(f.jobs.run(std::move(j)));
  EXPECT_TRUE(f.jobs.canCancel());
  f.jobs.cancel();
  EXPECT_FALSE(f.jobs.canCancel());  // asked once; the button goes
  f.runHeld();
  EXPECT_TRUE(seenCancelled);
  f.loop.drain();
  EXPECT_EQ(f.jobs.cancelFlag(), nullptr);  // the flag goes with the job

  // A job without a flag cannot be cancelled.
  Job<int> plain;
  plain.label = "选择输出目录";
  plain.work = [](const JobContext& context) { return context.cancel ? 1 : 0; };
  ASSERT_TRUE(f.jobs.run(std::move(plain)));
  EXPECT_FALSE(f.jobs.canCancel());
}

TEST(Job, AnAnswerIsDroppedOnceItsCounterMovedOn) {
  HeldJobs f;
  RequestCounter counter;
  std::vector<int> applied;
  auto job = [&](int value) {
    Job<int> j;
    j.guard = &counter;
    j.work = [value](const JobContext&) { return value; };
    j.apply = [&](int v) { applied.push_back(v); };
    return j;
  };
  counter.issue();
  f.jobs.run(job(1));
  counter.issue();  // a newer request replaces the first
  f.jobs.run(job(2));
  f.runHeld();
  f.loop.drain();
  EXPECT_EQ(applied, (std::vector<int>{2}));

  f.jobs.run(job(3));
  counter.drop();  // a reset: nothing in flight counts any more
  f.runHeld();
  f.loop.drain();
  EXPECT_EQ(applied, (std::vector<int>{2}));
}

TEST(Job, AStaleLabelledJobStillClearsItsLabel) {
  HeldJobs f;
  RequestCounter counter;
  bool applied = false;
  Job<int> j;
  j.label = "正在扫描 DICOM 文件";
  j.guard = &counter;
  j.work = [](const JobContext&) { return 0; };
  j.apply = [&](int) { applied = true; };
  f.jobs.run(std::move(j));
  counter.drop();
  f.runHeld();
  f.loop.drain();
  EXPECT_FALSE(applied);
  EXPECT_EQ(f.jobs.busy, "");
}

TEST(Job, WithoutAWindowTheJobAnswersAtOnceOrIsRefused) {
  HeldJobs f;
  f.jobs.win = nullptr;
  std::string answer;
  Job<int> j;
  j.label = "x";
  j.work = [](const JobContext&) { return 0; };
  j.noWindow = [&] { answer = "输出预览窗口尚未就绪"; };
  EXPECT_FALSE(f.jobs.run(std::move(j)));
  EXPECT_EQ(answer, "输出预览窗口尚未就绪");
  EXPECT_EQ(f.jobs.busy, "");
  EXPECT_TRUE(f.held.empty());
}

TEST(Job, AThrowingWorkerAnswersThroughFailed) {
  HeldJobs f;
  std::string applied;
  Job<std::string> j;
  j.work = [](const JobContext&) -> std::string { throw std::runtime_error("boom"); };
  j.failed = [](std::string what) { return "failed: " + what; };
  j.apply = [&](std::string v) { applied = std::move(v); };
  f.jobs.run(std::move(j));
  f.runHeld();
  f.loop.drain();
  EXPECT_EQ(applied, "failed: boom");
}

TEST(Job, AnAwaitedOperationAnswersThroughTheSameSteps) {
  HeldJobs f;
  RequestCounter counter;
  std::function<void(int)> answer;
  std::vector<int> applied;
  auto job = [&] {
    Job<int> j;
    j.label = "正在更新文件信息";
    j.guard = &counter;
    j.apply = [&](int v) { applied.push_back(v); };
    return j;
  };
  auto operation = [&](const JobContext&, std::function<void(int)> deliver) { answer = std::move(deliver); };
  ASSERT_TRUE(f.jobs.await<int>(job(), operation));
  EXPECT_EQ(f.jobs.busy, "正在更新文件信息");
  EXPECT_FALSE(f.jobs.await<int>(job(), operation));  // refused while labelled work runs
  answer(7);
  EXPECT_EQ(f.jobs.busy, "");
  EXPECT_EQ(applied, (std::vector<int>{7}));
}

}  // namespace
}  // namespace tw::app
