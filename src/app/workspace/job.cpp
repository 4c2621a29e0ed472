/*
 * Runs each task on a new detached thread, counted before the thread starts and uncounted once the
 * task returns.
 */
#include "app/workspace/job.h"

#include <thread>

namespace tw::app {
namespace {

std::atomic<int> gRunningTasks{0};

}  // namespace

TaskRunner detachedTaskRunner() {
  return [](std::function<void()> task) {
    gRunningTasks.fetch_add(1);
    std::thread([task = std::move(task)] {
      task();
      gRunningTasks.fetch_sub(1);
    }).detach();
  };
}

int runningTasks() { return gRunningTasks.load(); }

}  // namespace tw::app
