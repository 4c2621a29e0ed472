// The program's command line: three options in the single-dash style
// (-screenshot PATH, -screenshot=PATH, -quit-after-capture, -demo), the
// double-dash spelling of each, and -h / -help.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::app {

struct Options {
  std::string screenshot;         // PNG path of the start-up capture; empty = none
  bool quitAfterCapture = false;  // quit once the capture was attempted
  bool demo = false;              // open on the demonstration workspace
};

struct ParsedOptions {
  Options options;
  // -1: run. Otherwise the process ends with this status after printing
  // `message` (if any) and the usage text to standard error.
  int exitStatus = -1;
  std::string message;
};

// Parses the arguments after the program name. Parsing stops at "--" or at
// the first argument that is not an option; the rest is ignored.
ParsedOptions parseOptions(std::span<const std::string> args);

// The usage text listing every option with its help text.
std::string usageText();

}  // namespace tw::app
