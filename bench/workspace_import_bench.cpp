// Importing a folder of generated files through the workspace model (the
// drop's normalisation, the engine scan, decoding the summary and the common
// tags on the background task, installing them on the UI thread, and the
// files page's first filtered list) against the bare Engine::Scan of the
// same folder. Each run happens in a child process, so the peak resident
// memory reported is that run's alone; compare the two in one run.
//
// The folder is $TW_IMPORT_DATASET, else /tmp/tw-import-bench-<count>,
// generated with tw_gen_dataset (next to this program) when it is missing;
// <count> is $TW_IMPORT_COUNT, 20000 by default.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "app/workspace/workspace.h"
#include "dicomcore/engine/engine.h"

namespace {

namespace fs = std::filesystem;

int fileCount() {
  const char* text = std::getenv("TW_IMPORT_COUNT");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 20000;
}

// Runs a program without a shell and waits for it.
bool runProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string& dataset() {
  static const std::string dir = [] {
    if (const char* given = std::getenv("TW_IMPORT_DATASET")) return std::string(given);
    const int count = fileCount();
    const fs::path folder = fs::temp_directory_path() / ("tw-import-bench-" + std::to_string(count));
    const fs::path done = folder / ".complete";
    if (!fs::exists(done)) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      const fs::path generator = fs::read_symlink("/proc/self/exe").parent_path() / "tw_gen_dataset";
      if (!runProgram(generator.string(), {folder.string(), std::to_string(count)})) return std::string();
      std::FILE* marker = std::fopen(done.c_str(), "w");
      if (marker) std::fclose(marker);
    }
    return folder.string();
  }();
  return dir;
}

struct childRun {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
};

// Runs `body` in a child process: its own wall time and its peak resident set.
childRun inChild(const std::function<bool()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const bool written = ::write(fds[1], &seconds, sizeof seconds) == ssize_t(sizeof seconds);
    ::_exit(ok && written ? 0 : 1);
  }
  ::close(fds[1]);
  childRun run;
  const bool read = ::read(fds[0], &run.seconds, sizeof run.seconds) == ssize_t(sizeof run.seconds);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return {};
  run.ok = read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return run;
}

void report(benchmark::State& state, const std::function<bool()>& body) {
  if (dataset().empty()) {
    state.SkipWithError("the dataset could not be generated");
    return;
  }
  double peak = 0;
  for (auto _ : state) {
    const childRun run = inChild(body);
    if (!run.ok) {
      state.SkipWithError("the import failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakMiB);
  }
  state.counters["files"] = fileCount();
  state.counters["peak_rss_MiB"] = peak;
}

// The UI thread's queue: the import posts its answer here.
class BlockingLoop final : public tw::app::MainLoop {
 public:
  void post(std::function<void()> closure) override {
    {
      std::lock_guard lock(mu);
      closures.push_back(std::move(closure));
    }
    cv.notify_one();
  }
  void runOne() {
    std::function<void()> next;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !closures.empty(); });
      next = std::move(closures.front());
      closures.pop_front();
    }
    next();
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> closures;
};

void BM_WorkspaceImport(benchmark::State& state) {
  report(state, [] {
    auto ws = tw::app::NewWorkspace();
    BlockingLoop loop;
    ws->SetWindow(&loop);
    ws->importPaths({dataset()});
    while (!ws->busy.empty()) loop.runOne();
    if (!ws->scan || int(ws->scan->Files.size()) != fileCount()) return false;
    return int(ws->fileRows().size()) == fileCount() && !ws->tags.empty();
  });
}

void BM_EngineScan(benchmark::State& state) {
  report(state, [] {
    tw::Engine engine;
    auto summary = engine.Scan({dataset()}, true);
    return summary.has_value() && (*summary)["total"] == fileCount();
  });
}

// The engine's share of an import: the scan and the common-tag list.
void BM_EngineScanAndCommonTags(benchmark::State& state) {
  report(state, [] {
    tw::Engine engine;
    auto summary = engine.Scan({dataset()}, true);
    if (!summary) return false;
    auto tags = engine.CommonTags((*summary)["scanId"].get<std::string>(), "");
    return tags.has_value() && !tags->empty();
  });
}

}  // namespace

BENCHMARK(BM_EngineScanAndCommonTags)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceImport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
