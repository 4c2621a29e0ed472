// The seam between the workspace and the window's main loop.
#pragma once

#include <functional>

namespace tw::app {

// Runs closures on the UI thread. post() may be called from any thread; the
// closure runs on the UI thread during a later turn of the main loop, which
// then draws a new frame. Closures posted after the loop has ended are
// dropped.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(std::function<void()> closure) = 0;
};

}  // namespace tw::app
