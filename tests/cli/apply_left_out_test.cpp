// apply by an ordinary user over a source with a folder and a file that
// user may not read: each is named in the printed record and on standard
// error, and the run exits 3. A batch that keeps source names out of its
// output root (names by UID, a project) only counts them in the report.
// Run as root, the fixtures are made first and the program then runs under
// an unprivileged uid (root reads everything).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;

constexpr unsigned kUser = 65534;


Bytes slice(const std::string& sop) {
  DicomBuilder b(kExplicit);
  b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
      .el(0x00080018, "UI", sop)                       // SOP Instance UID
      .el(0x00100010, "PN", "Doe^Jane")                // Patient's Name
      .el(0x00100020, "LO", "P1")                      // Patient ID
      .el(0x0020000D, "UI", "1.2.3.1")                 // Study Instance UID
      .el(0x0020000E, "UI", "1.2.3.1.1");              // Series Instance UID
  return b.bytes();
}

class ApplyLeftOut : public EngineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make what an ordinary user cannot read";
    EngineTest::SetUp();
    ::chmod(base.c_str(), 0755);
    work = base / "work";  // the user's own folder, for outputs and projects
    fs::create_directories(work);
    ASSERT_EQ(::chown(work.c_str(), kUser, kUser), 0);
    put("ok/1.dcm", slice("1.2.3.1.1.1"));
    put("ok/2.dcm", slice("1.2.3.1.1.2"));
    lockedFile = put("ok/Roe John.dcm", slice("1.2.3.1.1.3"));
    ASSERT_EQ(::chmod(lockedFile.c_str(), 0600), 0);
    put("Doe Jane private/a.dcm", slice("1.2.3.1.1.4"));
    lockedFolder = src / "Doe Jane private";
    ASSERT_EQ(::chmod(lockedFolder.c_str(), 0700), 0);
    rules = base / "rules.json";
    std::ofstream(rules) << R"([{"id": "n", "targetTag": "00100010", "action": "set", "value": "ANON"}])";
  }

  struct Run {
    int status = -1;
    nlohmann::json out;
    std::string err;
  };
  Run asUser(const std::vector<std::string>& args) {
    std::string cmd = "setpriv --reuid=" + std::to_string(kUser) + " --regid=" + std::to_string(kUser) +
                      " --clear-groups '" + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = nlohmann::json::parse(slurp(base / "stdout"), nullptr, false);
    r.err = slurp(base / "stderr");
    return r;
  }

  fs::path work, lockedFile, lockedFolder, rules;
};

TEST_F(ApplyLeftOut, UnreadableEntriesAreNamedAndTheRunExits3) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool dryRun;
    bool reportNames;  // the report in the output root names them
  };
  const Case cases[] = {
      {"paths kept", {}, false, true},
      {"names by UID", {"--name-by", "uid"}, false, false},
      {"with a project", {"--project", (base / "work" / "project").string()}, false, false},
      {"dry run", {"--dry-run"}, true, false},
  };
  const nlohmann::json expected = nlohmann::json::array(
      {{{"path", lockedFolder.string()}, {"reason", "部分目录无法读取"}},
       {{"path", lockedFile.string()}, {"reason", "部分文件无法读取"}}});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = work / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"apply", "--rules", rules.string(), "--output", output.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.dryRun) args.push_back("--dry-run");
    args.push_back(src.string());
    Run r = asUser(args);
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_TRUE(r.out.is_object()) << r.err;
    EXPECT_EQ(r.out["scan"]["leftOut"], expected);
    EXPECT_NE(r.err.find("部分目录无法读取：" + lockedFolder.string() + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("部分文件无法读取：" + lockedFile.string() + "\n"), std::string::npos) << r.err;
    if (c.dryRun) {
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    const nlohmann::json& result = r.out["result"];
    EXPECT_EQ(result["succeeded"], 2);
    EXPECT_EQ(result["leftOutCount"], 2);
    EXPECT_EQ(result["leftOut"], c.reportNames ? expected : nlohmann::json::array());
    const std::string report = slurp(result["reportPath"].get<std::string>());
    ASSERT_FALSE(report.empty());
    for (const char* name : {"Doe Jane private", "Roe John"})
      EXPECT_EQ(report.find(name) != std::string::npos, c.reportNames) << name;
  }
}

}  // namespace
}  // namespace tw
