// The JSON the batch commands print and the report they store, byte for
// byte, against the files in tests/cli/golden/. The commands run in this
// process, so their engine takes fixed identifiers and a fixed clock; the
// scratch folder, which changes from run to run, is written "@BASE@" there.
// A missing golden file is written from this run and the test fails, so a
// new one is read and committed on purpose.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;


// Fails the link of every output whose name is `victim`: that file becomes
// a row of "failures", the others are written.
class FailingLink : public OutputFileSystem {
 public:
  explicit FailingLink(std::string victim) : victim_(std::move(victim)) {}
  int linkAt(const Folder& folder, const std::string& from, const std::string& to) override {
    if (to == victim_) return EIO;
    return OutputFileSystem::linkAt(folder, from, to);
  }

 private:
  std::string victim_;
};

struct CommandRun {
  int status = -1;
  std::string out, err;
};

class RecordsGolden : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    cli::engineDefaults() = EngineOptions{
        .newId = [this] { return "id-" + std::to_string(++ids_); },
        .now = [] { return std::chrono::steady_clock::time_point{}; },
    };
    // Three accepted files over two studies, one without pixels, one with
    // an Accession Number; a refused one in a folder of its own.
    put("a.dcm", ctFile({.patientId = "P1", .accession = "ACC1"}));
    put("sub/b.dcm", ctFile({.patientId = "P2", .study = "1.2.3.2", .series = "1.2.3.2.1"}));
    put("sub/c.dcm", ctFile({.patientId = "P1", .series = "1.2.3.1.2", .pixels = false}));
    fs::create_directories(base / "bad");
    writeFile(base / "bad" / "bad.dcm", Bytes(200, std::byte{'x'}));
  }
  void TearDown() override {
    cli::engineDefaults() = EngineOptions{};
    EngineTest::TearDown();
  }

  CommandRun run(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    CommandRun r;
    r.status = cli::runCommand(args);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
  }

  std::string rulesFile(const std::string& name, const std::string& json) {
    fs::path p = base / name;
    std::ofstream(p) << json;
    return p.string();
  }

  // Set, clear (present in one file, absent in two), remove, and a set that
  // adds a tag with a non-ASCII value.
  std::string editRules() {
    return rulesFile("rules.json", R"([
      {"id": "name", "targetTag": "00100010", "action": "set", "value": "匿名^患者"},
      {"id": "acc", "targetTag": "00080050", "action": "clear"},
      {"id": "desc", "targetTag": "00081030", "action": "remove"},
      {"id": "series", "targetTag": "0008103E", "action": "set", "value": "胸部 CT"}
    ])");
  }

  void expectGolden(const std::string& name, std::string text) {
    const std::string scratch = base.string();
    for (std::size_t at; (at = text.find(scratch)) != std::string::npos;) text.replace(at, scratch.size(), "@BASE@");
    const fs::path golden = fs::path(TW_GOLDEN_DIR) / name;
    if (!fs::exists(golden)) {
      fs::create_directories(golden.parent_path());
      std::ofstream(golden, std::ios::binary) << text;
      ADD_FAILURE() << "wrote " << golden << " from this run: read it and commit it";
      return;
    }
    EXPECT_EQ(text, slurp(golden)) << name;
  }

 private:
  int ids_ = 0;
};

TEST_F(RecordsGolden, ScanPrintsCommonTagsAndEveryFileRow) {
  CommandRun r = run({"scan", src.string(), (base / "bad").string()});
  ASSERT_EQ(r.status, cli::kExitOk) << r.err;
  expectGolden("scan.json", r.out);
}

TEST_F(RecordsGolden, DryRunPrintsThePreviewAndTheScan) {
  CommandRun r = run({"apply", "--rules", editRules(), "--output", out.string(), "--dry-run", src.string()});
  ASSERT_EQ(r.status, cli::kExitOk) << r.err;
  expectGolden("dry_run.json", r.out);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(RecordsGolden, ApplyPrintsTheResultWithAFailedFileAndStoresTheReport) {
  cli::engineDefaults().fileSystem = std::make_shared<FailingLink>("b.dcm");
  CommandRun r = run({"apply", "--rules", editRules(), "--output", out.string(), src.string()});
  ASSERT_EQ(r.status, cli::kExitFilesFailed) << r.err;
  expectGolden("apply.json", r.out);
  const std::vector<fs::path> stored = reports(out);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().filename(), "tagwright-report-id-7.json");
  expectGolden("report.json", slurp(stored.front()));
}

TEST_F(RecordsGolden, ProjectRunPrintsPseudonymsAndLeavesNamesOut) {
  const std::string rules = rulesFile("project-rules.json", R"([
    {"id": "pid", "targetTag": "00100020", "action": "pseudonymize", "value": "SUBJ-"},
    {"id": "name", "targetTag": "00100010", "action": "clear"}
  ])");
  CommandRun r = run({"apply", "--rules", rules, "--output", out.string(), "--project", (base / "project").string(),
                      src.string()});
  ASSERT_EQ(r.status, cli::kExitOk) << r.err;
  expectGolden("project_apply.json", r.out);
  const std::vector<fs::path> stored = reports(out);
  ASSERT_EQ(stored.size(), 1u);
  expectGolden("project_report.json", slurp(stored.front()));
}

TEST_F(RecordsGolden, AStoppedPreviewPrintsNothingAndNamesFileAndRule) {
  const std::string rules = rulesFile("required.json", R"([
    {"id": "acc", "targetTag": "00080050", "action": "set", "value": "X", "missingBehavior": "error"}
  ])");
  CommandRun r = run({"apply", "--rules", rules, "--output", out.string(), src.string()});
  EXPECT_EQ(r.status, cli::kExitFailure);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "文件：" + (src / "sub" / "b.dcm").string() + "；第 1 条规则（00080050）\n必需修改的标签不存在\n");
}

}  // namespace
}  // namespace tw
