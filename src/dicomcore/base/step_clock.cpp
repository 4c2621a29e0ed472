/*
 * Sums wall and CPU time in one process-wide table of atomic cells, indexed by phase and step.
 * enable() publishes the table through an atomic pointer or withdraws it; a Timer loads that
 * pointer when constructed and, on stopping, adds its elapsed times to the cell of its thread's
 * current phase. report() reads the storage directly, so the figures remain available after
 * accounting has been turned off.
 */
#include "dicomcore/base/step_clock.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace tw::steps {
namespace detail {

std::atomic<Table*> table{nullptr};
thread_local Phase phase = Phase::Other;

// The clock belongs to the calling thread, so a difference means something only when both readings
// come from the same thread: a Timer must stop where it started.
std::uint64_t threadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t wallNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace detail

namespace {

// Kept for the life of the process once made: a timer that loaded the
// pointer just before a stop still writes into live cells.
Table& storage() {
  static Table* kept = new Table();
  return *kept;
}

constexpr const char* kPhaseNames[] = {"other", "scan", "preview", "execute"};
constexpr const char* kStepNames[] = {"file", "pre-hash", "read", "parse", "memo-hash", "gate", "row",
                                      "apply", "encode", "reparse", "folder", "create", "write", "sync",
                                      "read-back", "verify", "source-check", "link", "folder-sync", "consume", "walk", "ids", "leftovers"};
// These check only the number of names. Their order must follow the enumerators by hand, since
// report() looks a name up by the enumerator's value.
static_assert(std::size(kStepNames) == static_cast<std::size_t>(Step::Count));
static_assert(std::size(kPhaseNames) == static_cast<std::size_t>(Phase::Count));

// How deep a step sits under File, for the indentation.
int depthOf(Step s) {
  // Gate inside Parse inside ReadBack gives 3, 2 and 1. A step not listed lands at depth 1,
  // directly under File.
  switch (s) {
    case Step::File: case Step::PreHash: case Step::FolderSync: case Step::Consume:
    case Step::Walk: case Step::Ids: return 0;
    case Step::MemoHash: case Step::Gate: return 3;
    case Step::Parse: return 2;
    default: return 1;
  }
}

}  // namespace

void enable(bool on) {
  if (!on) {
    detail::table.store(nullptr);
    return;
  }
  Table& t = storage();
  // A start from the off state zeroes the cells before the table is offered to new timers.
  for (auto& row : t)
    for (Cell& c : row) c.wallNs = c.cpuNs = c.count = 0;
  detail::table.store(&t);
}

std::string report(std::uint64_t files) {
  std::string out;
  char line[200];
  std::snprintf(line, sizeof line, "%-8s %-18s %8s %10s %10s %9s %9s\n", "phase", "step", "count", "wall ms",
                "CPU ms", "wall us/f", "CPU us/f");
  out += line;
  // Turns total milliseconds into microseconds per file: 50 ms over 200 files is 50 * 5 = 250.
  // With zero files the per-file columns show 0 instead of dividing by zero.
  const double perFile = files ? 1000.0 / static_cast<double>(files) : 0;
  for (std::size_t p = 0; p < static_cast<std::size_t>(Phase::Count); ++p) {
    for (std::size_t s = 0; s < static_cast<std::size_t>(Step::Count); ++s) {
      const Cell& c = storage()[p][s];
      if (c.count == 0) continue;
      const double wall = static_cast<double>(c.wallNs) / 1e6, cpu = static_cast<double>(c.cpuNs) / 1e6;
      // Two spaces per level, inside the 18-character name column so that the figures stay
      // aligned: "gate" is preceded by six.
      std::string name = std::string(2 * depthOf(static_cast<Step>(s)), ' ') + kStepNames[s];
      std::snprintf(line, sizeof line, "%-8s %-18s %8llu %10.1f %10.1f %9.1f %9.1f\n", kPhaseNames[p], name.c_str(),
                    static_cast<unsigned long long>(c.count.load()), wall, cpu, wall * perFile, cpu * perFile);
      out += line;
    }
  }
  return out;
}

}  // namespace tw::steps
