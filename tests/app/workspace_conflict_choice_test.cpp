// The conflict strategy chosen in the window travels in every request, and
// changing it drops the preview like any change of the request.
#include <gtest/gtest.h>

#include "fake_platform.h"

namespace tw::app {
namespace {

using nlohmann::json;
using testing::WorkspaceFixture;

struct ReadyWorkspace : WorkspaceFixture {
  ReadyWorkspace() {
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Total = s.Valid = 1;
    ws.imports.scan = s;
    Rule r;
    r.ID = "rule-1";
    r.TargetTag = "00100010";
    r.Action = "set";
    r.Value = "ANON";
    ws.rulebook.rules = {r};
    ws.batch.output = "/out";
    ws.engineOps.preview = [this](const JobRequest& request, const jobControl&) -> PreviewResult {
      strategies.push_back(request.ConflictStrategy);
      return PreviewRecord{.changeCount = 1};
    };
    ws.engineOps.execute = [this](const JobRequest& request, const jobControl&) -> Result<ExecuteRecord> {
      strategies.push_back(request.ConflictStrategy);
      return ExecuteRecord{.succeeded = 1};
    };
  }
  void preview() {
    ws.runPreview();
    loop.drain();
  }
  std::vector<std::string> strategies;
};

TEST(ConflictChoice, TheChoiceIsPartOfEveryRequest) {
  ReadyWorkspace f;
  EXPECT_EQ(f.ws.batch.conflict, "error");
  f.preview();
  f.ws.chooseConflict("auto_rename");
  f.preview();
  f.ws.runExecute();
  f.loop.drain();
  EXPECT_EQ(f.strategies, (std::vector<std::string>{"error", "auto_rename", "auto_rename"}));
}

TEST(ConflictChoice, AChangeDropsThePreviewAndTheSameChoiceDoesNot) {
  struct Case {
    const char* name;
    std::string code;
    bool busy;
    std::string after;  // the strategy afterwards
    bool dropped;
  };
  const Case cases[] = {
      {"another strategy", "skip", false, "skip", true},
      {"the same strategy", "error", false, "error", false},
      {"an unknown code", "overwrite", false, "error", false},
      {"while work runs", "skip", true, "error", false},
  };
  for (const Case& c : cases) {
    ReadyWorkspace f;
    f.preview();
    ASSERT_TRUE(f.ws.batch.preview.has_value());
    const int invalidations = f.engineInvalidations;
    if (c.busy) f.ws.jobs.busy = "正在写入并校验输出文件";
    f.ws.chooseConflict(c.code);
    EXPECT_EQ(f.ws.batch.conflict, c.after) << c.name;
    EXPECT_EQ(!f.ws.batch.preview.has_value(), c.dropped) << c.name;
    EXPECT_EQ(f.engineInvalidations - invalidations, c.dropped ? 1 : 0) << c.name;
  }
}

TEST(ConflictChoice, EveryEngineStrategyHasALabel) {
  std::vector<std::string_view> codes;
  for (const conflictChoice& choice : kConflictChoices) codes.push_back(choice.code);
  EXPECT_EQ(codes, (std::vector<std::string_view>{kConflictError, kConflictSkip, kConflictAutoRename}));
  EXPECT_EQ(conflictLabel("skip"), "跳过已存在的文件");
  EXPECT_EQ(conflictLabel("other"), "other");
}

}  // namespace
}  // namespace tw::app
