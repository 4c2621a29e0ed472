// The window's own options: -script and the paths to import at start.
#include <gtest/gtest.h>

#include "app/options.h"

namespace tw::app {
namespace {

TEST(OptionsPaths, PathsFollowTheOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string script;
    std::vector<std::string> paths;
  };
  // The first argument that is not an option ends option parsing, so -screenshot after /data/ct is
  // kept as a path. A bare -- ends it too and is dropped, which lets a path start with a dash,
  // while a lone - is itself a path.
  const Case cases[] = {
      {{"/data/ct", "/data/mr"}, "", {"/data/ct", "/data/mr"}},
      {{"-script", "a.tws", "-demo", "/data/ct"}, "a.tws", {"/data/ct"}},
      {{"--script=b.tws", "--", "-odd-name", "x"}, "b.tws", {"-odd-name", "x"}},
      {{"-demo", "/data/ct", "-screenshot", "x.png"}, "", {"/data/ct", "-screenshot", "x.png"}},
      {{"-"}, "", {"-"}},
      {{}, "", {}},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = parseOptions(c.args);
    // -1 means no exit is asked for, which keeps it apart from the status 2 of a usage error
    // below.
    EXPECT_EQ(parsed.exitStatus, -1) << parsed.message;
    EXPECT_EQ(parsed.options.script, c.script);
    EXPECT_EQ(parsed.options.paths, c.paths);
  }
  const ParsedOptions missing = parseOptions(std::vector<std::string>{"-script"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.message, "flag needs an argument: -script");
  EXPECT_NE(usageText().find("[PATH...]"), std::string::npos);
}

}  // namespace
}  // namespace tw::app
