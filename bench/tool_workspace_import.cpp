// Times an import of a folder through the workspace model, with no window,
// against the bare engine scan of the same folder.
//
//   tw_workspace_import FOLDER [workspace|bare|both] [ROUNDS]
//
// workspace (the default): what a drop does, in this process: the paths
//   normalised, the engine's scan and common tags, both decoded into the
//   workspace's records on the background task, installed on the UI thread,
//   and the files page's first filtered list.
// bare: the engine's share alone, Engine::Scan and CommonTags.
// both: ROUNDS rounds (3 by default) of each, every run in a child process
//   of its own so that its peak resident memory is its own; the order
//   alternates between rounds. Prints each run, the medians and the ratio
//   of the workspace import to the bare scan.
//
// Each run prints wall-clock seconds, CPU seconds (the steadier figure on a
// shared machine) and peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/new_workspace.h"
#include "app/workspace/workspace.h"
#include "dicomcore/engine/engine.h"

namespace {

struct Run {
  double wall = 0, cpu = 0, peakMiB = 0;
  std::size_t files = 0;
};

double cpuSeconds(const struct rusage& usage) {
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `body` (which returns the number of files imported) and measures it
// in this process.
Run measure(const std::function<std::size_t()>& body) {
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const auto begin = std::chrono::steady_clock::now();
  Run run;
  run.files = body();
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  run.cpu = cpuSeconds(after) - cpuSeconds(before);
  run.peakMiB = double(after.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return run;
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

std::size_t bare(const std::string& folder) {
  tw::Engine engine;
  auto scan = engine.Scan({folder}, true);
  if (!scan) throw std::runtime_error(std::string(scan.error().message()));
  auto common = engine.CommonTags(scan->scanId, "");
  if (!common) throw std::runtime_error(std::string(common.error().message()));
  return scan->files.size();
}

std::size_t workspace(const std::string& folder) {
  auto ws = tw::app::NewWorkspace();
  BlockingLoop loop;
  ws->SetWindow(&loop);
  ws->importPaths({folder});
  while (!ws->jobs.busy.empty()) loop.runOne();
  if (!ws->err.empty()) throw std::runtime_error(ws->err);
  if (!ws->imports.scan || ws->imports.tags.empty()) throw std::runtime_error("nothing imported");
  const std::size_t rows = ws->fileRows().size();
  if (rows != ws->imports.scan->Files.size()) throw std::runtime_error("the files page does not list every file");
  return rows;
}

// Runs `body` in a child process; the child's own peak resident memory.
Run inChild(const std::function<std::size_t()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    int status = 0;
    try {
      const Run run = measure(body);
      if (::write(fds[1], &run, sizeof run) != ssize_t(sizeof run)) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "import failed: %s\n", e.what());
      status = 1;
    }
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(fds[1]);
  Run run;
  const bool read = ::read(fds[0], &run, sizeof run) == ssize_t(sizeof run);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("a measured run failed");
  }
  run.peakMiB = double(usage.ru_maxrss) / 1024.0;
  return run;
}

void print(const char* name, const Run& run) {
  std::printf("%-9s %7.3f s, cpu %7.3f s, peak RSS %7.1f MiB (%zu files)\n", name, run.wall, run.cpu, run.peakMiB,
              run.files);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Run medianOf(const std::vector<Run>& runs) {
  std::vector<double> wall, cpu, peak;
  for (const Run& r : runs) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    peak.push_back(r.peakMiB);
  }
  return Run{median(wall), median(cpu), median(peak), runs.front().files};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: tw_workspace_import FOLDER [workspace|bare|both] [ROUNDS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "workspace";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (rounds < 1) {
    std::fprintf(stderr, "ROUNDS must be a positive number\n");
    return 2;
  }
  try {
    if (mode == "workspace") {
      print("workspace", measure([&] { return workspace(folder); }));
    } else if (mode == "bare") {
      print("bare", measure([&] { return bare(folder); }));
    } else if (mode == "both") {
      std::vector<Run> bareRuns, workspaceRuns;
      for (int round = 0; round < rounds; ++round) {
        // Alternate the order so neither form always runs on a warmer cache.
        for (int k = 0; k < 2; ++k) {
          if ((round + k) % 2 == 0) {
            bareRuns.push_back(inChild([&] { return bare(folder); }));
            print("bare", bareRuns.back());
          } else {
            workspaceRuns.push_back(inChild([&] { return workspace(folder); }));
            print("workspace", workspaceRuns.back());
          }
        }
      }
      const Run b = medianOf(bareRuns);
      const Run w = medianOf(workspaceRuns);
      std::printf("median of %d rounds:\n", rounds);
      print("bare", b);
      print("workspace", w);
      std::printf("workspace / bare: wall %.2fx, cpu %.2fx, peak RSS %.2fx (+%.1f MiB)\n", w.wall / b.wall,
                  w.cpu / b.cpu, w.peakMiB / b.peakMiB, w.peakMiB - b.peakMiB);
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
