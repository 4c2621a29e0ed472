/*
 * Feeds argument lists to parseOptions and compares the exit status, message and options with a
 * table row. Argument lists that parse expect status -1, help requests expect 0, and malformed
 * flags expect 2 with an exact message.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

namespace tw::app {
namespace {

TEST(Options, SpellingsOfTheThreeOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string screenshot;
    bool quit;
    bool demo;
  };
  // One dash or two mean the same. A text value may be the next argument or follow an equals sign,
  // and a boolean may carry =true or =false, so -demo=false leaves demo off.
  const Case cases[] = {
      {{}, "", false, false},
      {{"-screenshot", "/tmp/a.png", "-quit-after-capture"}, "/tmp/a.png", true, false},
      {{"--screenshot=/tmp/b.png", "--demo"}, "/tmp/b.png", false, true},
      {{"-screenshot=", "-demo=false", "-quit-after-capture=true"}, "", true, false},
      {{"-demo", "positional", "-bogus"}, "", false, true},  // options end at the first positional
      {{"--", "-bogus"}, "", false, false},
  };
  for (const Case& c : cases) {
    const auto parsed = parseOptions(c.args);
    EXPECT_EQ(parsed.exitStatus, -1) << parsed.message;
    EXPECT_EQ(parsed.options.screenshot, c.screenshot);
    EXPECT_EQ(parsed.options.quitAfterCapture, c.quit);
    EXPECT_EQ(parsed.options.demo, c.demo);
  }
}

TEST(Options, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"-screenshot"}, 2, "flag needs an argument: -screenshot"},
      {{"-demo=maybe"}, 2, "invalid boolean value \"maybe\" for -demo"},
      {{"---demo"}, 2, "bad flag syntax: ---demo"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseOptions(c.args);
    EXPECT_EQ(parsed.exitStatus, c.status) << c.args[0];
    EXPECT_EQ(parsed.message, c.message) << c.args[0];
  }
  const std::string usage = usageText();
  // Matched as substrings, so the layout of the usage text may change but these sentences may not.
  for (const char* help : {"Save the initial native window as a PNG for visual testing",
                           "Exit after saving the requested screenshot",
                           "Show synthetic demonstration data instead of an empty workspace"}) {
    EXPECT_NE(usage.find(help), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace tw::app
