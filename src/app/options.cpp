/*
 * Turns the argument list into a ParsedOptions in one pass from left to right. Each option loses
 * its dashes, is split at an equals sign and is then matched by name; a repeated option overwrites
 * the earlier value. Nothing is printed here: the caller learns from exitStatus whether to run.
 */
#include "app/options.h"

namespace tw::app {
namespace {

// Accepted spellings of a boolean value, as the usual flag syntax has them.
int parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return 1;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return 0;
  }
  return -1;
}

// Starts from a fresh result, so options read before the error are dropped.
ParsedOptions failWith(std::string message) {
  ParsedOptions parsed;
  parsed.exitStatus = 2;
  parsed.message = std::move(message);
  return parsed;
}

}  // namespace

std::string usageText() {
  return "Usage of tagwright: tagwright [options] [PATH...]\n"
         "  -demo\n"
         "    \tShow synthetic demonstration data instead of an empty workspace\n"
         "  -quit-after-capture\n"
         "    \tExit after saving the requested screenshot\n"
         "  -script string\n"
         "    \tRun a UI script against the window, then exit (3 when a line fails)\n"
         "  -screenshot string\n"
         "    \tSave the initial native window as a PNG for visual testing\n";
}

ParsedOptions parseOptions(std::span<const std::string> args) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" and an empty argument count as paths too; the length test also guarantees that
    // name below starts out non-empty.
    if (arg.size() < 2 || arg[0] != '-') {  // the first path
      parsed.options.paths.assign(args.begin() + std::ptrdiff_t(i), args.end());
      break;
    }
    std::string_view name = arg.substr(1);
    if (name.front() == '-') {
      name.remove_prefix(1);
      if (name.empty()) {  // "--" ends the options
        parsed.options.paths.assign(args.begin() + std::ptrdiff_t(i) + 1, args.end());
        break;
      }
    }
    if (name.empty() || name.front() == '-' || name.front() == '=') {
      return failWith("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    // Only the first equals sign splits, so -script=a=b has the value a=b, and -script= has an
    // empty value that still counts as given.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      parsed.exitStatus = 0;
      return parsed;
    }
    if (name == "screenshot" || name == "script") {
      if (!value) {
        if (i + 1 >= args.size()) return failWith("flag needs an argument: -" + std::string(name));
        // The next argument is taken whatever it looks like: in -script -demo, the script is named
        // -demo.
        value = args[++i];
      }
      (name == "script" ? parsed.options.script : parsed.options.screenshot) = std::string(*value);
    } else if (name == "quit-after-capture" || name == "demo") {
      // A switch never takes the next argument: -demo false turns the demonstration on and makes
      // false the first path.
      bool on = true;
      if (value) {
        const int b = parseBool(*value);
        if (b < 0) {
          return failWith("invalid boolean value \"" + std::string(*value) + "\" for -" + std::string(name));
        }
        on = b == 1;
      }
      (name == "demo" ? parsed.options.demo : parsed.options.quitAfterCapture) = on;
    } else {
      return failWith("flag provided but not defined: -" + std::string(name));
    }
  }
  return parsed;
}

}  // namespace tw::app
