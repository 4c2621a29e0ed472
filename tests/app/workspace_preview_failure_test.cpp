// A preview that fails shows the engine's message and, on a second line,
// where it failed; the line goes with that message and no other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/workspace/engine_binding.h"
#include "dicomcore/engine/engine_test_support.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

using nlohmann::json;
using testing::WorkspaceFixture;

struct FailingPreview : WorkspaceFixture {
  FailingPreview() {
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Total = s.Valid = 2;
    ws.imports.scan = s;
    Rule r;
    r.ID = "rule-1";
    r.TargetTag = "00100020";
    r.Action = "suffix";
    r.Value = "-X";
    ws.rulebook.rules = {r};
    ws.batch.output = "/out";
    ws.engineOps.preview = [this](const JobRequest&, const jobControl&) -> PreviewResult {
      return std::unexpected(failure);
    };
  }
  // "LO 值超过标准长度限制 64" at "文件：/data/ct/b.dcm；第 1 条规则（00100020）".
  PreviewFailure failure{Error{ErrorCode::ValueLengthLO},
                         FailureContext{.file = "/data/ct/b.dcm", .rule = 1, .ruleTag = "00100020"}};
};

TEST(PreviewFailure, TheMessageAndWhereItHappened) {
  FailingPreview f;
  f.ws.runPreview();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "LO 值超过标准长度限制 64");
  EXPECT_EQ(f.ws.errLine(), "文件：/data/ct/b.dcm；第 1 条规则（00100020）");
  EXPECT_FALSE(f.ws.batch.preview.has_value());

  // Another message does not borrow the line.
  f.ws.err = "无法打开输出目录：保存位置已不是目录";
  EXPECT_EQ(f.ws.errLine(), "");
  f.ws.err = "LO 值超过标准长度限制 64";
  EXPECT_EQ(f.ws.errLine(), "文件：/data/ct/b.dcm；第 1 条规则（00100020）");

  // The next job starts with neither.
  f.failure = PreviewFailure(Error{ErrorCode::ValueLengthLO});
  f.ws.runPreview();
  EXPECT_EQ(f.ws.err, "");
  EXPECT_EQ(f.ws.errLine(), "");
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "LO 值超过标准长度限制 64");
  EXPECT_EQ(f.ws.errLine(), "");
}

// The real binding hands the window the engine's message with the two
// paths filled in, and the line that names the file and the rule.
TEST(PreviewFailure, TheEngineBindingFillsTheMessageAndTheLine) {
  namespace fs = std::filesystem;
  const fs::path base = fs::canonical(fs::temp_directory_path()) / ("tw-app-preview-failure-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path one = base / "one" / "a.dcm", two = base / "two" / "a.dcm";
  for (const fs::path& p : {one, two}) {
    fs::create_directories(p.parent_path());
    test::writeFile(p, test::ctFile());
  }
  auto engine = std::make_shared<Engine>();
  EngineOperations ops = bindEngine(engine);
  auto scan = ops.scan({(base / "one").string(), (base / "two").string()}, jobControl{});
  ASSERT_TRUE(scan);
  JobRequest request;
  request.ScanID = scan->scanId;
  request.Sources = scan->sources;
  Rule r;
  r.ID = "rule-1";
  r.TargetTag = "00100020";
  r.Action = "set";
  r.Value = "X";
  request.Rules = {r};
  request.OutputDir = (base / "out").string();
  request.ConflictStrategy = "error";

  auto collided = ops.preview(request, jobControl{});
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().text(), "两个源文件对应同一输出路径：" + one.string() + " 与 " + two.string());
  EXPECT_EQ(collided.error().location(), "");

  request.ConflictStrategy = "auto_rename";
  request.Rules[0].Action = "suffix";
  request.Rules[0].Value = std::string(70, 'X');
  auto tooLong = ops.preview(request, jobControl{});
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text(), "LO 值超过标准长度限制 64");
  EXPECT_EQ(tooLong.error().location(), "文件：" + one.string() + "；第 1 条规则（00100020）");
  fs::remove_all(base);
}

}  // namespace
}  // namespace tw::app
