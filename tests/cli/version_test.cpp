// tagwright-cli --version, run as a separate process: it prints the version
// the build took from the project, the same text the window shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tagwright/version.h"

namespace tw {
namespace {

TEST(CliVersion, PrintsTheProjectVersionAndExitsZero) {
  const std::string cmd = std::string("'") + TW_CLI_PATH + "' --version 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), int(buffer.size()), pipe) != nullptr) out += buffer.data();
  const int raw = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_EQ(out, "tagwright-cli " + std::string(kVersion) + "\n");
  EXPECT_FALSE(kVersion.empty());
}

}  // namespace
}  // namespace tw
