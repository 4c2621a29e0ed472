// apply --profile: its usage, its errors and a de-identified batch.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;


// Runs the CLI through the shell and checks its exit status, both streams and the files it leaves.
// The fixture redirects the streams to files under base and reads them back after the command
// ends. One test covers refused options and the help text, one a run with rules alone that leaves
// a name behind, and one a profile combined with a rule. The successful runs parse stdout as JSON,
// and the last follows the report path printed there to read the report itself.
class ApplyProfile : public EngineTest {
 protected:
  struct Run {
    int status = -1;
    std::string out, err;
  };
  // Arguments are single-quoted; the test's own paths hold no quote.
  Run cli(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    // system() returns after the command has ended, so both files are complete when read. Anything
    // but a normal exit gives -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base / "stdout"), slurp(base / "stderr")};
  }
};

TEST_F(ApplyProfile, UsageNamesTheProfileAndItsOptions) {
  // A valid source is present, so a refusal comes from the options and not from the input.
  put("a.dcm", ctFile());
  struct Case {
    std::vector<std::string> args;
    std::string inError;
  };
  // In order: neither source of rules, a known profile with an unknown option, an unknown profile,
  // two known options that exclude each other, and --profile without its value.
  const Case cases[] = {
      {{"apply", "--output", out.string(), src.string()}, "--rules or --profile is required"},
      {{"apply", "--profile", "basic,retain_everything", "--output", out.string(), src.string()},
       "unknown profile or profile option 'retain_everything'"},
      {{"apply", "--profile", "strict", "--output", out.string(), src.string()}, "'strict'"},
      {{"apply", "--profile", "basic,retain_long_full_dates,retain_long_modified_dates", "--output", out.string(),
        src.string()},
       "完整日期与平移日期两个选项不能同时使用"},
      {{"apply", "--profile"}, "--profile needs basic[,OPTION...]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inError);
    Run r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // A substring match leaves room for other text around the message.
    EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
  }
  // Checked once after the loop, this shows that none of the refused runs created the output
  // folder.
  EXPECT_FALSE(fs::exists(out));

  Run help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[--profile basic[,OPTION...]]"), std::string::npos);
  EXPECT_NE(help.out.find("retain_safe_private, retain_uids"), std::string::npos);
  EXPECT_NE(help.out.find("clean_graphics"), std::string::npos);
}

TEST_F(ApplyProfile, LeftoversAreAWarningLineAndRowsOfThePrintedPreview) {
  // The surname is also in the study description, in capitals. The rule changes only the name
  // element, so DOE stays in (0008,1030) and has to be found despite the different case.
  DicomBuilder b(kExplicit);
  b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .el(0x00081030, "LO", "Follow-up of DOE")
      .el(0x00100010, "PN", "Doe^Jane")
      .el(0x00100020, "LO", "PID77");
  put("a.dcm", b.bytes());
  const fs::path rules = base / "rules.json";
  std::ofstream(rules) << R"j([{"id": "r1", "targetTag": "(0010,0010)", "action": "set", "value": "ANON"}])j";
  Run r = cli({"apply", "--rules", rules.string(), "--output", out.string(), src.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning is all of stderr, and the exit status stays 0.
  EXPECT_EQ(r.err, "部分输出中仍含有原始身份信息，请查看遗留位置\n");
  auto printed = nlohmann::json::parse(r.out);
  // The id is not known beforehand, so it is taken from the first change; with one source file it
  // must be the same file.
  const nlohmann::json row = {{"fileId", printed["preview"]["changes"][0]["fileId"]},
                              {"output", "a.dcm"},
                              {"location", "(0008,1030)"},
                              {"kind", "patientName"}};
  EXPECT_EQ(printed["preview"]["leftovers"], nlohmann::json::array({row}));
  EXPECT_EQ(printed["result"]["leftovers"], nlohmann::json::array({row}));
  EXPECT_TRUE(fs::exists(out / "a.dcm"));
}

TEST_F(ApplyProfile, ProfileWithRulesWritesAndItsReportNamesNoSource) {
  // The folder and file names hold the patient's name and ID, so a source path in the report would
  // reveal them as surely as a tag value.
  put("Doe Jane/PID77.dcm", ctFile({.patientId = "PID77", .accession = "ACC9", .sop = "1.2.3.1.1.1"}));
  const fs::path rules = base / "rules.json";
  std::ofstream(rules) << R"j([{"id": "r1", "targetTag": "(0010,0020)", "action": "set", "value": "SUBJ1"}])j";
  Run r = cli({"apply", "--rules", rules.string(), "--profile", "basic,retain_patient_characteristics", "--output",
               out.string(), "--name-by", "uid", src.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto printed = nlohmann::json::parse(r.out);
  // The printed record does name the source; only the saved report must not.
  EXPECT_EQ(printed["result"]["files"][0]["relativePath"], "Doe Jane/PID77.dcm");
  const std::string report = slurp(printed["result"]["reportPath"].get<std::string>());
  for (const std::string& secret : {std::string("Doe"), std::string("Jane"), std::string("PID77"),
                                    std::string("ACC9"), src.string()})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace tw
