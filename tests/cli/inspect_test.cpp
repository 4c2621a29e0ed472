// tagwright-cli inspect, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/dicom_builder.h"
#include "support/read_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// Runs the CLI's inspect command on a file built in a private temporary folder and checks the JSON
// it prints, then its failure and usage exits. Setup creates the folder, the run helper keeps both
// output streams there, and teardown removes it with everything inside.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CliInspect : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    base_ = fs::temp_directory_path() / ("tw-cli-inspect-" + std::to_string(::getpid()));
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Arguments are single-quoted; the test's own paths hold no quote.
  CliRun cli(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (base_ / "stdout").string() + "' 2>'" + (base_ / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    CliRun r;
    // A status of -1 stands for an end other than a normal exit, where WEXITSTATUS has no meaning.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base_ / "stdout");
    r.err = slurp(base_ / "stderr");
    return r;
  }
  fs::path base_;
};

TEST_F(CliInspect, PrintsThePreviewAsJson) {
  test::DicomBuilder b(test::kExplicit);
  auto file = b.el(0x00100010, "PN", "Doe^John")                         // Patient's Name
                  .seq(0x00400275, {b.encode(0x00080100, "SH", "A1")})  // Request Attributes Sequence
                  .bytes();
  test::writeFile(base_ / "a.dcm", file);
  CliRun r = cli({"inspect", (base_ / "a.dcm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["path"], (base_ / "a.dcm").string());
  EXPECT_EQ(doc["fileName"], "a.dcm");
  // Asserted before indexing, since the checks below read rows 6 and 7. Those are the sequence and
  // the element inside its only item, so a nested row follows its parent.
  ASSERT_EQ(doc["rows"].size(), 8u);
  const auto& row = doc["rows"][7];
  // Item numbers in a path start at 1, and depth counts the enclosing sequences: one here, so
  // depth is 1.
  EXPECT_EQ(row, nlohmann::json({{"path", "00400275[1]/00080100"},
                                 {"tag", "00080100"},
                                 {"keyword", "CodeValue"},
                                 {"vr", "SH"},
                                 {"value", "A1"},
                                 {"depth", 1},
                                 {"truncated", false}}));
  // A sequence has no value of its own, so its row shows the number of items.
  EXPECT_EQ(doc["rows"][6]["value"], "Sequence · 1 项");
}

TEST_F(CliInspect, FailureAndUsage) {
  // The command is well formed but the file is absent, which gives 1; leaving out the path gives
  // 2.
  CliRun missing = cli({"inspect", (base_ / "missing.dcm").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "无法读取 DICOM 文件，请确认文件仍存在且可访问，并使用受支持的 DICOM 格式\n");

  CliRun usage = cli({"inspect"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

}  // namespace
}  // namespace tw
