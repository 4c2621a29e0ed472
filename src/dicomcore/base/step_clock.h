// Where the time of a batch goes, step by step: wall time (steady clock)
// and the thread's CPU time, summed over every file and thread. Off unless
// a bench tool turns it on (steps::enable); off, a timer costs one relaxed
// load and a branch. Nothing in the program turns it on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace tw::steps {

// The phase a thread works for: the same step (a read, the gate) is
// counted apart for the scan, the preview and the execute.
enum class Phase : std::uint8_t { Other, Scan, Preview, Execute, Count };

// Steps nest: a timer runs inside another (Gate inside Parse inside
// ReadBack), so rows do not add up; the table shows them indented.
enum class Step : std::uint8_t {
  File,        // one file's whole work in the phase
  PreHash,     // execute's pre-check: the streamed hash of the source
  Read,        // open and read a whole file
  Parse,       // parseDocument, the two below included
  MemoHash,    // the gate memo's SHA-256 of the bytes
  Gate,        // the conformant parse
  Row,         // scan: the file row from the document
  Apply,       // the rules
  Encode,      // the document written to bytes
  Reparse,     // preview: the encoded bytes through the reader gate
  Folder,      // execute: the output folder reached (and made)
  Create,      // the staging file created
  Write,       // its bytes written
  Sync,        // fsync and close
  ReadBack,    // the staged file read back through the gate
  Verify,      // pixels and changed values checked
  SourceCheck, // the source compared once more with its bytes
  Link,        // the commit by link and the check of where it landed
  FolderSync,  // the output folders synced at the end
  Consume,     // a file's turn on the calling thread: its record, its plan
  Walk,        // scan: the walk of the sources, each file's first bytes
  Ids,         // scan: the files' identifiers
  Leftovers,   // preview: identifying values searched for after the rules
  Count
};

struct Cell {
  std::atomic<std::uint64_t> wallNs{0}, cpuNs{0}, count{0};
};
using Table = std::array<std::array<Cell, static_cast<std::size_t>(Step::Count)>, static_cast<std::size_t>(Phase::Count)>;

namespace detail {
extern std::atomic<Table*> table;
extern thread_local Phase phase;
std::uint64_t threadCpuNs();
std::uint64_t wallNs();
}  // namespace detail

// Starts (or, with false, stops) the accounting, with every cell at zero.
void enable(bool on);
// The table as text: one row per phase and step that ran, inclusive times.
std::string report(std::uint64_t files);

// Sets the thread's phase for its lifetime (a worker's file).
class PhaseScope {
 public:
  explicit PhaseScope(Phase p) : previous_(detail::phase) { detail::phase = p; }
  ~PhaseScope() { detail::phase = previous_; }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  Phase previous_;
};

// Adds its lifetime to the step's cell of the thread's phase.
class Timer {
 public:
  explicit Timer(Step s) : table_(detail::table.load(std::memory_order_relaxed)), step_(s) {
    if (table_) {
      wall_ = detail::wallNs();
      cpu_ = detail::threadCpuNs();
    }
  }
  ~Timer() { stop(); }
  // Ends the step early (before the end of the scope).
  void stop() {
    if (!table_) return;
    Cell& cell = (*table_)[static_cast<std::size_t>(detail::phase)][static_cast<std::size_t>(step_)];
    cell.wallNs.fetch_add(detail::wallNs() - wall_, std::memory_order_relaxed);
    cell.cpuNs.fetch_add(detail::threadCpuNs() - cpu_, std::memory_order_relaxed);
    cell.count.fetch_add(1, std::memory_order_relaxed);
    table_ = nullptr;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  Table* table_;
  Step step_;
  std::uint64_t wall_ = 0, cpu_ = 0;
};

}  // namespace tw::steps
