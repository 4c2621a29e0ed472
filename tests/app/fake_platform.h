// Test doubles for the workspace's window and background tasks: tasks run at
// once on the calling thread, and posted closures wait in a queue until the
// test lets the "main loop" run them, so the order of events is explicit.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/workspace/workspace.h"

namespace tw::app::testing {

class QueuedLoop final : public MainLoop {
 public:
  void post(std::function<void()> closure) override {
    std::lock_guard lock(mu);
    closures.push_back(std::move(closure));
  }
  std::size_t pending() {
    std::lock_guard lock(mu);
    return closures.size();
  }
  // Runs every closure posted so far, and any they post in turn.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mu);
        if (closures.empty()) break;
        next = std::move(closures.front());
        closures.pop_front();
      }
      next();
      ++ran;
    }
    return ran;
  }
  std::mutex mu;
  std::deque<std::function<void()>> closures;
};

// A workspace whose tasks run inline and whose engine steps are empty, so
// each test supplies only the steps it needs.
struct WorkspaceFixture {
  WorkspaceFixture() {
    ws.jobs.runTask = [this](std::function<void()> task) {
      ++tasksStarted;
      task();
    };
    ws.notices.sleep = [](int) {};
    ws.engineOps.invalidatePreview = [this] { ++engineInvalidations; };
    ws.SetWindow(&loop);
  }
  Workspace ws;
  QueuedLoop loop;
  int tasksStarted = 0;
  int engineInvalidations = 0;
};

}  // namespace tw::app::testing
