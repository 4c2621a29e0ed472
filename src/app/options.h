// The program's command line: options in the single-dash style
// (-screenshot PATH, -screenshot=PATH, -quit-after-capture, -demo,
// -script FILE), the double-dash spelling of each, and -h / -help, then the
// paths to import as one drop once the window is open.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

struct Options {
  std::string screenshot;         // PNG path of the start-up capture; empty = none
  bool quitAfterCapture = false;  // quit once the capture was attempted
  bool demo = false;              // open on the demonstration workspace
  std::string script;             // UI script to run against the window; empty = none
  std::vector<std::string> paths; // imported as one drop once the window is open
};

struct ParsedOptions {
  Options options;
  // -1: run. Otherwise the process ends with this status after printing
  // `message` (if any) and the usage text to standard error.
  int exitStatus = -1;
  std::string message;
};

// Parses the arguments after the program name. Options end at "--" or at
// the first argument that is not an option; the arguments from there on are
// the paths to import.
ParsedOptions parseOptions(std::span<const std::string> args);

// The usage text listing every option with its help text.
std::string usageText();

}  // namespace tw::app
