/*
 * Checks the text helpers against fixed inputs and expected results, then runs helper programs to
 * check how they are launched. The size, search and path checks are plain calls that share no
 * state. The launch check needs a printf program on the machine, because it compares the captured
 * output byte for byte.
 */
#include <gtest/gtest.h>

#include "app/platform/desktop.h"
#include "app/workspace/text.h"

namespace tw::app {
namespace {

TEST(Text, ReadableBytesCountsBytesThenKilobytesThenMegabytes) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  // The unit follows the byte count before rounding: 1048575 is still below 1048576, so it rounds
  // up to 1024 KB instead of becoming 1.0 MB.
  const Case cases[] = {
      {0, "0 B"},           {434, "434 B"},         {1023, "1023 B"},       {1024, "1 KB"},
      {1536, "2 KB"},       {1048575, "1024 KB"},   {1048576, "1.0 MB"},    {5LL * 1024 * 1048576, "5120.0 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(readableBytes(c.count), c.text) << c.count;
}

TEST(Text, MatchesTrimsLowerCasesAndJoinsFields) {
  EXPECT_TRUE(matches("", {"a"}));
  EXPECT_TRUE(matches("   ", {}));
  EXPECT_TRUE(matches("  ct ", {"1.dcm", "CT"}));
  EXPECT_TRUE(matches("dcm ct", {"1.dcm", "CT"}));  // across the joining space
  EXPECT_TRUE(matches("胸部", {"CT 胸部序列"}));
  EXPECT_FALSE(matches("mr", {"1.dcm", "CT"}));
  EXPECT_FALSE(matches("dcmct", {"1.dcm", "CT"}));
}

TEST(Text, ShortValueAndLastPathElement) {
  EXPECT_EQ(shortValue(""), "空值");
  EXPECT_EQ(shortValue("A"), "A");
  EXPECT_EQ(lastPathElement("/data/ct/"), "ct");
  EXPECT_EQ(lastPathElement("/"), "/");
  EXPECT_EQ(lastPathElement("file.dcm"), "file.dcm");
}

TEST(Desktop, HelpersRunWithoutAShell) {
  // Shell syntax in an argument reaches the program as plain text.
  auto run = runProgram({"printf", "%s", "a;b $(echo x) `y` 'z'"});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(run->out, "a;b $(echo x) `y` 'z'");
  // A program that cannot be found gives an error, not a result with a nonzero status.
  auto missing = runProgram({"tw-no-such-helper-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "未找到 tw-no-such-helper-program，请先安装它");
}

}  // namespace
}  // namespace tw::app
