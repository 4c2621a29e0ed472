// Information texts (the updater's answer), shown in the information strip
// for a few seconds, until a newer one replaces them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/workspace/job.h"
#include "app/workspace/updater.h"

namespace tw::app {

class Notices {
 public:
  explicit Notices(Jobs& jobs);

  std::string notice;  // empty = none shown
  // Waits on a background task before the text is cleared (default: sleeps).
  std::function<void(int milliseconds)> sleep;
  std::shared_ptr<Updater> updater;

  // Shows an information text for a few seconds.
  void showNotice(std::string text);
  // Asks the updater; its answer becomes a notice.
  void checkForUpdates();

 private:
  Jobs& jobs_;
  RequestCounter shown_;  // the text on screen; an older text's timer leaves it alone
};

}  // namespace tw::app
