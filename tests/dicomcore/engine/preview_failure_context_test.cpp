// A failure that stops the preview keeps its fixed message and says, as data
// beside it, which file and which rule (1-based position and tag) it came
// from.
#include "dicomcore/engine/engine_test_support.h"

namespace tw::test {
namespace {

class PreviewFailureContext : public EngineTest {};

Rule disabled(Rule r) {
  r.Enabled = false;
  return r;
}

TEST_F(PreviewFailureContext, NamesTheFileAndTheRule) {
  // a.dcm takes every rule; b.dcm lacks the accession number and has a
  // Patient ID that a suffix pushes past the LO limit.
  put("a.dcm", ctFile({.accession = "ACC1"}));
  const fs::path b = put("b.dcm", ctFile({.patientId = std::string(60, 'P')}));
  Rule required = setRule("acc", "(0008,0050)", "ACC2");
  required.MissingBehavior = "error";
  Rule suffix = setRule("pid", "00100020", "-SUFFIX");
  suffix.Action = "suffix";
  Rule badTag = setRule("bad", "ZZZZ", "X");

  struct Case {
    const char* name;
    std::vector<Rule> rules;
    ErrorCode code;
    std::string message;
    FailureContext where;
  };
  const Case cases[] = {
      // Positions count every rule of the list, disabled ones included.
      {"missing tag", {disabled(suffix), required}, ErrorCode::ApplyTagMissing, "必需修改的标签不存在",
       {.file = b.string(), .rule = 2, .ruleTag = "00080050"}},
      {"value too long", {setRule("n", "00100010", "X"), suffix}, ErrorCode::ValueLengthLO, "LO 值超过标准长度限制 64",
       {.file = b.string(), .rule = 2, .ruleTag = "00100020"}},
      // Checked before any file is read: the rule alone, its tag as written.
      {"invalid rule", {setRule("n", "00100010", "X"), disabled(suffix), badTag}, ErrorCode::RuleTagFormat,
       "标签格式无效", {.rule = 3, .ruleTag = "ZZZZ"}},
  };
  Engine engine;
  const std::string id = scanSources(engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = engine.Preview(request(id, c.rules));
    ASSERT_TRUE(failsWith(preview, c.code, c.message));
    const PreviewFailure& failure = preview.error();
    EXPECT_EQ(failure.context.file, c.where.file);
    EXPECT_EQ(failure.context.rule, c.where.rule);
    EXPECT_EQ(failure.context.ruleTag, c.where.ruleTag);
    EXPECT_EQ(failure.text(), c.message);  // the fixed message, nothing added to it
  }
}

// The output name is decided before a change failure is reported, so a
// file whose output exists fails for that, and no rule is named.
TEST_F(PreviewFailureContext, ATakenOutputComesBeforeTheRuleThatWouldFail) {
  const fs::path a = put("a.dcm", ctFile());
  Engine engine;
  const std::string id = scanSources(engine);
  fs::create_directories(out);
  writeFile(out / "a.dcm", toBytes("taken"));
  Rule required = setRule("acc", "00080050", "ACC2");
  required.MissingBehavior = "error";
  auto preview = engine.Preview(request(id, {required}));
  ASSERT_TRUE(failsWith(preview, ErrorCode::PreviewOutputExists, "输出文件已存在，请选择空目录或其他冲突策略"));
  EXPECT_EQ(preview.error().location(), "文件：" + a.string());
}

TEST_F(PreviewFailureContext, LocationLines) {
  struct Case {
    FailureContext where;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{.file = "/data/a.dcm"}, "文件：/data/a.dcm"},
      {{.rule = 3, .ruleTag = "ZZZZ"}, "第 3 条规则（ZZZZ）"},
      {{.file = "/data/a.dcm", .rule = 2, .ruleTag = "00100020"}, "文件：/data/a.dcm；第 2 条规则（00100020）"},
  };
  for (const Case& c : cases) EXPECT_EQ(PreviewFailure(Error{ErrorCode::ReadFile}, c.where).location(), c.line);
}

// A file that can no longer be read names the file and no rule.
TEST_F(PreviewFailureContext, AnUnreadableSourceNamesOnlyTheFile) {
  put("a.dcm", ctFile());
  const fs::path gone = put("b.dcm", ctFile());
  Engine engine;
  const std::string id = scanSources(engine);
  fs::remove(gone);
  auto preview = engine.Preview(request(id, {setRule("n", "00100010", "X")}));
  ASSERT_TRUE(failsWith(preview, ErrorCode::ReadFile, "无法读取文件"));
  EXPECT_EQ(preview.error().location(), "文件：" + gone.string());
}

}  // namespace
}  // namespace tw::test
