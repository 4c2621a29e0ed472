// The headless front end's shared plumbing. Each command lives in its own
// cmd_<name>.cpp and registers itself with a static CommandRegistration, so
// commands are added without touching main.cpp.
//
// Output contract: a command prints exactly one JSON document on standard
// output. On failure it prints nothing there and writes the engine's fixed
// message as the last line of standard error.
//
// Exit codes (also in the README and in `tagwright-cli --help`):
//   0    done
//   1    failed; apply wrote nothing (also when every planned file failed)
//   2    usage error
//   3    apply wrote some files and its report, but other files failed, the
//        report could not be stored (rows of "failures"), or files or folders
//        of a source were left out unread ("leftOut"; apply --dry-run too)
//   130  apply interrupted by SIGINT: before a file was written, nothing
//        written and the cancel message on standard error; after, the files
//        already linked stay, and the printed record and the report say
//        "cancelled": true
//   143  the same for SIGTERM
//   129  the same for SIGHUP
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/engine/engine.h"
#include "dicomcore/error/error.h"

namespace tw::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFilesFailed = 3;
constexpr int kExitCancelled = 130;  // 128 + SIGINT, as a shell reports it
constexpr int kExitTerminated = 143;  // 128 + SIGTERM
constexpr int kExitHungUp = 129;      // 128 + SIGHUP

using CommandFn = int (*)(std::span<const std::string> args);

// Runs the command named by args[0] with the rest as its arguments and
// returns its exit code; what main does with argv.
int runCommand(const std::vector<std::string>& args);

// The options every command's engine starts from (each command adds its
// own progress observer). Empty in the program; a test running commands
// in its own process fixes identifiers and the clock here, or a file
// system that fails.
EngineOptions& engineDefaults();

struct CommandRegistration {
  CommandRegistration(std::string_view name, std::string_view usage, CommandFn fn);
};

// Prints the JSON document (UTF-8, invalid bytes replaced, never throws) on
// standard output followed by a newline.
void printJson(const nlohmann::json& doc);
// Writes the message as the last line of standard error; returns kExitFailure.
int fail(const Error& error);
int fail(std::string_view message);
// Writes the message and the command's usage to standard error; returns kExitUsage.
int usageError(std::string_view command, std::string_view message);

// A progress bar on standard error, drawn only when standard error is a
// terminal: count, total and rate. Finish() clears the line.
class ProgressBar {
 public:
  explicit ProgressBar(std::string_view label);
  ~ProgressBar();
  void update(std::uint64_t done, std::uint64_t total);
  void finish();

 private:
  std::string label_;
  bool active_ = false;
  std::int64_t startNs_ = 0;
  std::int64_t lastDrawNs_ = 0;
};

}  // namespace tw::cli
