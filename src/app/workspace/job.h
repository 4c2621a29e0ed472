// Background work of the workspace and its models, in one shape: a worker
// runs on a background task with copies of what it needs and returns a
// value; the value is applied on the UI thread through the window's main
// loop. Workers never touch workspace fields.
//
// A job may carry a label (shown in the bottom bar while it runs; one
// labelled job at a time), a cancel flag (set from the UI thread by "取消",
// read by the worker), and a request counter: an answer whose counter has
// moved on since the job started is dropped, because what it answers has
// been replaced or reset meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/workspace/main_loop.h"

namespace tw::app {

// Starts a background task; the default runs it on a new detached thread.
using TaskRunner = std::function<void(std::function<void()>)>;
TaskRunner detachedTaskRunner();

// Background tasks still running; the process waits for none of them at exit.
int runningTasks();

// The stale-answer guard. Every new request or reset moves it on; an answer
// carries the value it was issued with and counts only while that value is
// still current.
class RequestCounter {
 public:
  using Ticket = std::uint64_t;
  // A new request: earlier tickets go stale.
  Ticket issue() { return ++value_; }
  // A reset: every ticket issued so far goes stale.
  void drop() { ++value_; }
  Ticket current() const { return value_; }
  bool isCurrent(Ticket ticket) const { return ticket == value_; }

 private:
  Ticket value_ = 0;
};

// What the worker of a running job is handed.
struct JobContext {
  // The job's cancel flag; null when the job has none.
  std::shared_ptr<std::atomic<bool>> cancel;
};

// One piece of background work whose worker returns a T.
template <class T>
struct Job {
  // Shown while the job runs. A labelled job is refused while another one
  // runs; an unlabelled one (a file inspection, a timer) runs alongside.
  std::string label;
  // The job's cancel flag, which cancel() sets while the job runs; none
  // when null. The caller makes it, so the engine call's control can share it.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Answers are dropped unless this counter still holds the value it had
  // when the job started. The counter outlives the job's answer.
  const RequestCounter* guard = nullptr;
  // Runs on the background task.
  std::function<T(const JobContext&)> work;
  // Runs on the UI thread with the worker's value, unless the answer is stale.
  std::function<void(T)> apply;
  // Runs on the UI thread when a labelled job ends, before `apply` and
  // whether or not its answer is stale.
  std::function<void()> settle;
  // Turns an exception thrown by the worker into its value; without it the
  // exception is not caught.
  std::function<T(std::string what)> failed;
  // Answers at once, on the calling thread, when there is no window to post
  // the value to; without it the job is refused silently.
  std::function<void()> noWindow;
};

class Jobs {
 public:
  Jobs() : runTask(detachedTaskRunner()) {}
  // Answers in flight refer to this object.
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  MainLoop* win = nullptr;  // absent until the window exists; jobs are refused before
  TaskRunner runTask;
  std::string busy;  // label of the running labelled job; empty = idle

  // Runs `job` on a background task. Returns false when it was refused:
  // another labelled job runs, or there is no window (then `noWindow` runs).
  template <class T>
  bool run(Job<T> job);

  // The same steps around an operation that answers by itself (an
  // injectable operation that calls its callback once, on the UI thread):
  // `operation` is called at once with the context and the deliver step.
  // Not refused for want of a window; the operation answers that itself.
  template <class T>
  bool await(Job<T> job, std::function<void(const JobContext&, std::function<void(T)>)> operation);

  // The labelled job's cancel flag; null when none runs or it cannot be cancelled.
  const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return cancel_; }
  bool canCancel() const { return cancel_ != nullptr && !cancel_->load(); }
  void cancel() {
    if (cancel_) cancel_->store(true);
  }

 private:
  template <class T>
  std::function<void(T)> begin(Job<T>& job, JobContext& context);

  std::shared_ptr<std::atomic<bool>> cancel_;
  RequestCounter labelled_;  // the labelled job in progress; its settle runs once
};

template <class T>
std::function<void(T)> Jobs::begin(Job<T>& job, JobContext& context) {
  const bool labelled = !job.label.empty();
  context.cancel = job.cancel;
  RequestCounter::Ticket mine = 0;
  if (labelled) {
    busy = std::move(job.label);
    cancel_ = context.cancel;
    mine = labelled_.issue();
  }
  const RequestCounter* guard = job.guard;
  const RequestCounter::Ticket ticket = guard ? guard->current() : 0;
  return [this, labelled, mine, guard, ticket, apply = std::move(job.apply),
          settle = std::move(job.settle)](T value) {
    if (labelled && labelled_.isCurrent(mine)) {
      busy.clear();
      cancel_.reset();
      if (settle) settle();
    }
    if (guard != nullptr && !guard->isCurrent(ticket)) return;
    if (apply) apply(std::move(value));
  };
}

template <class T>
bool Jobs::run(Job<T> job) {
  if (!job.label.empty() && !busy.empty()) return false;
  if (win == nullptr || !job.work) {
    if (win == nullptr && job.noWindow) job.noWindow();
    return false;
  }
  JobContext context;
  auto deliver = begin(job, context);
  MainLoop* loop = win;
  runTask([loop, context, work = std::move(job.work), failed = std::move(job.failed),
           deliver = std::move(deliver)]() mutable {
    std::shared_ptr<T> value;
    if (failed) {
      try {
        value = std::make_shared<T>(work(context));
      } catch (const std::exception& e) {
        value = std::make_shared<T>(failed(e.what()));
      } catch (...) {
        value = std::make_shared<T>(failed({}));
      }
    } else {
      value = std::make_shared<T>(work(context));
    }
    loop->post([value, deliver = std::move(deliver)] { deliver(std::move(*value)); });
  });
  return true;
}

template <class T>
bool Jobs::await(Job<T> job, std::function<void(const JobContext&, std::function<void(T)>)> operation) {
  if (!job.label.empty() && !busy.empty()) return false;
  if (!operation) return false;
  JobContext context;
  auto deliver = begin(job, context);
  operation(context, std::move(deliver));
  return true;
}

}  // namespace tw::app
