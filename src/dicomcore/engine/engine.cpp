#include <algorithm>
#include <thread>

#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"

namespace tw {

Engine::Engine() : Engine(EngineOptions{}) {}

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
  if (!options_.fileSystem) options_.fileSystem = std::make_shared<OutputFileSystem>();
  gated_ = detail::newGateMemo();
  writers_ = options_.workers;
  if (options_.workers == 0) {
    options_.workers = std::max(2u, std::thread::hardware_concurrency());
    // A written file spends most of its time waiting for its sync: with
    // more files in flight than cores, the cores parse and verify the next
    // ones meanwhile and the disk commits several syncs together.
    writers_ = 2 * options_.workers + 2;
  }
}

Engine::~Engine() = default;

std::string Engine::newId() const { return options_.newId ? options_.newId() : randomID(); }

std::chrono::steady_clock::time_point Engine::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

std::int64_t Engine::elapsedMs(std::chrono::steady_clock::time_point since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now() - since).count();
}

void Engine::InvalidatePreview() {
  std::lock_guard lock(mu);
  approved.reset();
}

void Engine::setProgressObserver(ProgressObserver observer) {
  std::lock_guard lock(mu);
  options_.progress = std::move(observer);
}

}  // namespace tw
