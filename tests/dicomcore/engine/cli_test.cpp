// The scan and apply commands of tagwright-cli, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

// A status of -1 means the run did not end with a normal exit, so it can never pass for an exit
// code.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Returns the whole file as bytes; a file that cannot be opened gives an empty string, not an
// error.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every run writes to the same two capture files under the scratch folder, so the output is copied
// into the CliRun before another run replaces it.
class Cli : public EngineTest {
 protected:
  // Arguments are single-quoted; the test's own paths hold no quote.
  CliRun cli(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    // The capture files sit in base, beside src, so a scan of src does not pick them up.
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    CliRun r;
    // std::system returns a wait status, which has to be decoded before it can be compared with 0,
    // 1 or 2.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base / "stdout");
    r.err = slurp(base / "stderr");
    return r;
  }
  // Each call replaces the same rules.json. The temporary stream closes at the end of its
  // statement, so the content is on disk before the command starts.
  std::string rules(const std::string& json) {
    fs::path p = base / "rules.json";
    std::ofstream(p) << json;
    return p.string();
  }
  // Trailing newlines are dropped first, so "a\nb\n\n" gives "b"; text without a newline comes
  // back whole.
  static std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
  }
};

TEST_F(Cli, ScanPrintsTheSummaryAndCommonTags) {
  put("a.dcm", ctFile());
  CliRun r = cli({"scan", src.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["scan"]["valid"], 1);
  EXPECT_EQ(j["scan"]["files"][0]["relativePath"], "a.dcm");
  ASSERT_TRUE(j["commonTags"].is_array());
  EXPECT_GE(j["commonTags"].size(), 12u);
}

TEST_F(Cli, FailuresAndUsage) {
  CliRun missing = cli({"scan", (base / "missing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(lastLine(missing.err), "输入路径不可访问");

  // Usage errors exit with 2, failures of the work itself with 1. The test creates no r.json, so
  // the 2 has to come from checking the arguments, not from reading the rules.
  EXPECT_EQ(cli({"scan"}).status, 2);
  EXPECT_EQ(cli({"apply", "--output", out.string(), src.string()}).status, 2);
  EXPECT_EQ(cli({"apply", "--rules", "r.json", src.string()}).status, 2);
  EXPECT_EQ(cli({"apply", "--rules", "r.json", "--output", out.string(), "--conflict", "merge", src.string()}).status, 2);

  put("a.dcm", ctFile());
  CliRun badRules = cli({"apply", "--rules", rules("{\"not\": \"an array\"}"), "--output", out.string(), src.string()});
  EXPECT_EQ(badRules.status, 1);
  EXPECT_EQ(lastLine(badRules.err), "规则格式无效");
  // An empty array is well-formed, so it passes the format check and fails only for having no
  // enabled rule.
  CliRun noRule = cli({"apply", "--rules", rules("[]"), "--output", out.string(), src.string()});
  EXPECT_EQ(noRule.status, 1);
  EXPECT_EQ(noRule.out, "");
  EXPECT_EQ(lastLine(noRule.err), "请至少添加并启用一条修改规则");
}

TEST_F(Cli, ApplyDryRunThenWrite) {
  put("d/a.dcm", ctFile({.patientId = "OLD"}));
  // The raw string needs the j delimiter because the tag value contains )" which would otherwise
  // end the literal early.
  std::string r = rules(R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "NEW"}])j");

  CliRun dry = cli({"apply", "--rules", r, "--output", out.string(), "--dry-run", src.string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  auto d = nlohmann::json::parse(dry.out);
  EXPECT_EQ(d["preview"]["changeCount"], 1);
  EXPECT_EQ(d["preview"]["changes"][0]["after"], "NEW");
  EXPECT_FALSE(d.contains("result"));
  EXPECT_FALSE(fs::exists(out));

  CliRun write = cli({"apply", "--rules", r, "--output", out.string(), "--flat", src.string()});
  ASSERT_EQ(write.status, 0) << write.err;
  auto w = nlohmann::json::parse(write.out);
  EXPECT_EQ(w["result"]["succeeded"], 1);
  // With --flat the d/ folder is dropped, so d/a.dcm lands directly in the output folder.
  EXPECT_EQ(w["result"]["files"][0]["outputPath"], (out / "a.dcm").string());
  auto copy = readDocument(out / "a.dcm");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->value(0x00100020), "NEW");

  // Again into the same folder: taken with the default strategy, renamed with auto_rename.
  CliRun again = cli({"apply", "--rules", r, "--output", out.string(), "--flat", src.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(lastLine(again.err), "输出文件已存在，请选择空目录或其他冲突策略");
  CliRun renamed = cli({"apply", "--rules", r, "--output", out.string(), "--flat", "--conflict", "auto_rename", src.string()});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_TRUE(fs::exists(out / "a_1.dcm"));
}

}  // namespace
}  // namespace tw
