// The conformant parse on real files, three ways: as the reader runs it (no
// value copied into the parser's elements), with values of up to 4096
// bytes copied (DCMTK's default) and with every value copied. For every
// file the three verdicts must be the same; the CPU time of the first two
// is measured in alternating rounds on one thread, best round kept, so
// that a busy machine disturbs both alike.
//
//   tw_gate_values [--rounds N] [--max FILES] [--threads N] PATH...
//
// With --threads, that many threads also parse all the files at once (no
// copies), as the batch's workers do, and their CPU time a file is shown:
// what the parser's shared locks cost when two parses meet.
//
// Exits 1 when a verdict differs (and names the file), 0 otherwise.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dicomcore/document/conformant_gate.h"
#include "dicomcore/document/document.h"

namespace fs = std::filesystem;

namespace {

double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int threads = 0;
  std::size_t maxFiles = 2000;
  std::vector<fs::path> roots;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
      maxFiles = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      roots.emplace_back(argv[i]);
    }
  }
  if (roots.empty()) {
    std::fprintf(stderr, "usage: tw_gate_values [--rounds N] [--max FILES] PATH...\n");
    return 2;
  }
  std::vector<fs::path> paths;
  for (const fs::path& root : roots) {
    if (fs::is_regular_file(root)) {
      paths.push_back(root);
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  if (paths.size() > maxFiles) paths.resize(maxFiles);
  std::vector<tw::ByteBuffer> files;
  for (const fs::path& p : paths) {
    auto bytes = tw::readWholeFile(p, tw::kMaxFileSize);
    files.push_back(bytes ? std::move(*bytes) : tw::ByteBuffer{});
  }

  constexpr std::uint32_t kEvery = std::numeric_limits<std::uint32_t>::max() - 1;
  constexpr std::uint32_t kDefaultLimit = 4096;
  int differ = 0, passed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const tw::ByteView bytes(files[i]);
    const bool lean = tw::detail::conformantParse(bytes, false).has_value();
    const bool usual = tw::detail::conformantParseLoading(bytes, kDefaultLimit).has_value();
    const bool full = tw::detail::conformantParseLoading(bytes, kEvery).has_value();
    passed += lean;
    if (lean != full || usual != full) {
      ++differ;
      std::printf("verdicts differ (none copied %d, short ones %d, all %d): %s\n", lean, usual, full,
                  paths[i].c_str());
    }
  }

  double best[2] = {1e300, 1e300};
  for (int r = 0; r < rounds; ++r) {
    for (int variant = 0; variant < 2; ++variant) {
      const double start = threadCpuSeconds();
      for (const tw::ByteBuffer& f : files) {
        if (variant == 0)
          (void)tw::detail::conformantParse(tw::ByteView(f), false);
        else
          (void)tw::detail::conformantParseLoading(tw::ByteView(f), kDefaultLimit);
      }
      best[variant] = std::min(best[variant], threadCpuSeconds() - start);
    }
  }
  const double n = files.empty() ? 1.0 : static_cast<double>(files.size());
  std::printf("%zu files, %d pass, %d verdicts differ\n", files.size(), passed, differ);
  std::printf("no value copied:    %8.1f us CPU a file\n", best[0] * 1e6 / n);
  std::printf("values to 4096 B:   %8.1f us CPU a file (%.2fx)\n", best[1] * 1e6 / n,
              best[0] > 0 ? best[1] / best[0] : 0.0);
  if (threads > 0) {
    std::vector<double> cpu(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        const double start = threadCpuSeconds();
        for (const tw::ByteBuffer& f : files) (void)tw::detail::conformantParse(tw::ByteView(f), false);
        cpu[static_cast<std::size_t>(t)] = threadCpuSeconds() - start;
      });
    for (std::thread& t : pool) t.join();
    double sum = 0;
    for (double c : cpu) sum += c;
    std::printf("%d threads at once:  %8.1f us CPU a file\n", threads, sum / threads * 1e6 / n);
  }
  return differ == 0 ? 0 : 1;
}
