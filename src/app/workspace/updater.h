// The auto-updater behind the "Tagwright" menu and the top bar's "检查更新".
//
// Releases are not looked up anywhere: the one updater the program ships
// answers every check by saying that no newer release exists, as an
// information message (never a dialog). A real updater would have to check
// signatures of what it downloads before running it; keeping the interface
// lets one be plugged in later without touching the pages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/workspace/records.h"

namespace tw::app {

class Updater {
 public:
  virtual ~Updater() = default;
  // The label of the updater's own item in the application menu.
  virtual std::string menuLabel() const = 0;
  // Checks for a newer release now; `answer` receives the information text
  // to show. May call `answer` at once, on the calling thread.
  virtual void checkNow(std::function<void(std::string)> answer) = 0;
};

// The updater that never finds a newer release than `version`.
std::shared_ptr<Updater> newNoReleaseUpdater(std::string version);

// Registers the updater with the application; fails when it has none.
AppStatus registerUpdater(const std::shared_ptr<Updater>& updater);

}  // namespace tw::app
