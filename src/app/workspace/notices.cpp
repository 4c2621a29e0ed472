#include "app/workspace/notices.h"

#include <chrono>
#include <thread>

namespace tw::app {
namespace {

constexpr int kNoticeMilliseconds = 6000;

}  // namespace

Notices::Notices(Jobs& jobs)
    : sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }), jobs_(jobs) {}

void Notices::showNotice(std::string text) {
  notice = std::move(text);
  shown_.issue();
  // The text goes when its timer runs out, unless a newer text (with its
  // own timer) has replaced it: the counter drops this timer's answer then.
  Job<bool> timer;
  timer.guard = &shown_;
  timer.work = [wait = sleep](const JobContext&) {
    if (wait) wait(kNoticeMilliseconds);
    return true;
  };
  timer.apply = [this](bool) { notice.clear(); };
  jobs_.run(std::move(timer));
}

void Notices::checkForUpdates() {
  if (!updater) return;
  MainLoop* loop = jobs_.win;
  // The updater may answer on a thread of its own; the answer is shown on
  // the UI thread.
  updater->checkNow([this, loop](std::string answer) {
    if (loop == nullptr) {
      showNotice(std::move(answer));
    } else {
      loop->post([this, answer = std::move(answer)]() mutable { showNotice(std::move(answer)); });
    }
  });
}

}  // namespace tw::app
