// A progress bar per engine phase, for commands that run long engine work.
// Draws only when standard error is a terminal (see ProgressBar).
#pragma once

#include <memory>

#include "cli/cli.h"
#include "dicomcore/engine/engine.h"

namespace tw::cli {

class EngineProgress {
 public:
  // The observer to hand to the engine; it lives as long as this object.
  ProgressObserver observer() {
    return [this](EnginePhase phase, std::uint64_t done, std::uint64_t total) {
      if (!bar_ || phase != phase_) {
        bar_.reset();
        phase_ = phase;
        bar_ = std::make_unique<ProgressBar>(label(phase));
      }
      bar_->update(done, total);
      if (done == total) bar_.reset();
    };
  }
  // Clears any bar still drawn, before the command prints its result.
  void finish() { bar_.reset(); }

 private:
  static const char* label(EnginePhase phase) {
    switch (phase) {
      case EnginePhase::Scan: return "scan";
      case EnginePhase::Preview: return "preview";
      case EnginePhase::Execute: return "write";
    }
    return "";
  }
  EnginePhase phase_ = EnginePhase::Scan;
  std::unique_ptr<ProgressBar> bar_;
};

}  // namespace tw::cli
