// The command registry, the shared output helpers and the progress bar.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/cli.h"
#include "tagwright/version.h"

namespace tw::cli {
namespace {

// Commands enter one process-wide map as their static registration objects are constructed.
// runCommand then finds one by its first argument and hands it the rest, and the number the
// command returns becomes the exit code. The output helpers flush as they go, and the failing ones
// return the matching exit code, so a command can end with a single return.
struct Command {
  std::string usage;
  CommandFn fn;
};

// A function-local static is built on first use, so a registration in another source file works
// whatever order static objects are constructed in. The transparent comparator lets find take a
// string_view without making a string.
std::map<std::string, Command, std::less<>>& registry() {
  static std::map<std::string, Command, std::less<>> commands;
  return commands;
}

// Meaningful only as a difference between two calls; the steady clock doesn't jump when the system
// time is changed.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void printUsage(std::FILE* out) {
  std::fprintf(out, "usage: tagwright-cli COMMAND [ARGS...]\n       tagwright-cli --version\n\ncommands:\n");
  for (const auto& [name, cmd] : registry()) std::fprintf(out, "  %s\n", cmd.usage.c_str());
  std::fprintf(out,
               "\nexit codes:\n"
               "  %d    done\n"
               "  %d    failed (the message is the last line of standard error); apply wrote nothing\n"
               "  %d    usage error\n"
               "  %d    apply wrote some files, but other files (or the report) failed, or some files or\n"
               "       folders of a source could not be read (\"leftOut\"; apply --dry-run too)\n"
               "  %d  apply interrupted (SIGINT): the files already written stay, the record says \"cancelled\"\n"
               "  %d  the same for SIGTERM\n"
               "  %d  the same for SIGHUP\n",
               kExitOk, kExitFailure, kExitUsage, kExitFilesFailed, kExitCancelled, kExitTerminated, kExitHungUp);
}

}  // namespace

int runCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    printUsage(stderr);
    return kExitUsage;
  }
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    printUsage(stdout);
    return kExitOk;
  }
  if (args[0] == "--version") {
    std::printf("tagwright-cli %.*s\n", static_cast<int>(tw::kVersion.size()), tw::kVersion.data());
    return kExitOk;
  }
  auto it = registry().find(args[0]);
  if (it == registry().end()) {
    std::fprintf(stderr, "tagwright-cli: unknown command '%s'\n", args[0].c_str());
    printUsage(stderr);
    return kExitUsage;
  }
  try {
    // The span drops the command name and borrows from args, which outlives the call.
    return it->second.fn(std::span<const std::string>(args).subspan(1));
  } catch (const std::exception&) {
    return fail(std::string_view("内部错误"));
  }
}

EngineOptions& engineDefaults() {
  static EngineOptions options;
  return options;
}

CommandRegistration::CommandRegistration(std::string_view name, std::string_view usage, CommandFn fn) {
  // emplace keeps the existing entry if a name is registered twice.
  registry().emplace(std::string(name), Command{std::string(usage), fn});
}

void printJson(const nlohmann::json& doc) {
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int fail(std::string_view message) {
  // Flushing first keeps earlier output ahead of the message when both streams reach the same
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  return kExitFailure;
}

int fail(const Error& error) { return fail(error.text()); }

int usageError(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "tagwright-cli: %.*s\n", static_cast<int>(message.size()), message.data());
  // A name that isn't registered gets the full command list instead of one usage line.
  auto it = registry().find(command);
  if (it != registry().end())
    std::fprintf(stderr, "usage: tagwright-cli %s\n", it->second.usage.c_str());
  else
    printUsage(stderr);
  return kExitUsage;
}

ProgressBar::ProgressBar(std::string_view label) : label_(label) {
  active_ = ::isatty(STDERR_FILENO) == 1;
  startNs_ = nowNs();
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
  if (!active_) return;
  std::int64_t now = nowNs();
  // The last update, done == total, skips this limit so the final count is drawn.
  if (done != total && now - lastDrawNs_ < 100'000'000) return;  // at most 10 redraws a second
  lastDrawNs_ = now;
  double seconds = static_cast<double>(now - startNs_) / 1e9;
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  int width = 30;
  // With 50 of 200, 0.25 * 30 is 7.5, cut to 7 marks and 23 dots. A total of zero gives an empty
  // bar instead of a division by zero.
  int filled = total ? static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * width) : 0;
  // If done exceeded total, width - filled would be negative and turn into a huge size in the cast
  // below.
  filled = std::clamp(filled, 0, width);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %llu/%llu  %.0f files/s ", label_.c_str(), bar.c_str(),
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate);
  std::fflush(stderr);
}

// Clearing active_ makes later calls do nothing, so the destructor can follow an explicit finish
// without erasing a line printed since.
void ProgressBar::finish() {
  if (!active_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  active_ = false;
}

}  // namespace tw::cli

