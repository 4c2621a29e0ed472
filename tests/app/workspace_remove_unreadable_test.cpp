// "移除无法读取的文件": the scan without the files the reader refused, under
// the engine's new scan identifier; nothing on disk is touched.
#include <gtest/gtest.h>

#include "fake_platform.h"

namespace tw::app {
namespace {

using nlohmann::json;
using testing::WorkspaceFixture;

std::shared_ptr<const FileSummary> row(std::string id, std::string path, bool valid) {
  auto r = std::make_shared<FileSummary>();
  r->id = std::move(id);
  r->path = std::move(path);
  r->relative = std::filesystem::path(r->path).filename().string();
  r->error = valid ? ErrorCode::None : ErrorCode::ReadFile;
  return r;
}

// A scan of two good files and one unreadable one, with a rule, an output
// and a preview; the engine's exclusion answers with the two good files.
struct MixedWorkspace : WorkspaceFixture {
  MixedWorkspace() {
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Sources = {"/data/ct"};
    s.Total = 3;
    s.Valid = 2;
    s.Unreadable = 1;
    s.Files.resize(3);
    s.Files[1].Valid = true;
    ws.imports.scan = s;
    ws.imports.tags = {workspaceTag{.Tag = "00100010", .Keyword = "PatientName"}};
    Rule r;
    r.ID = "rule-1";
    r.TargetTag = "00100010";
    r.Action = "set";
    r.Value = "ANON";
    ws.rulebook.rules = {r};
    ws.batch.output = "/out";
    ws.batch.preview = workspacePreview{};
    ws.imports.fileIndex = 2;
    ws.engineOps.excludeRefused = [this](const std::string& scanId) -> Result<ScanSummary> {
      excluded.push_back(scanId);
      return answer;
    };
    ws.engineOps.preview = [this](const JobRequest& request, const jobControl&) -> PreviewResult {
      previewed.push_back(request.ScanID);
      return PreviewRecord{.changeCount = 1};
    };
    answer->scanId = "scan-2";
    answer->sources = {"/data/ct"};
    answer->total = answer->valid = 2;
    answer->excluded = 1;
    answer->files = {row("a", "/data/ct/a.dcm", true), row("c", "/data/ct/c.dcm", true)};
  }
  Result<ScanSummary> answer = ScanSummary{};
  std::vector<std::string> excluded;
  std::vector<std::string> previewed;
};

TEST(RemoveUnreadable, ReplacesTheScanDropsThePreviewAndPreviewsTheNewSession) {
  MixedWorkspace f;
  ASSERT_TRUE(f.ws.canRemoveUnreadable());
  f.ws.removeUnreadable();
  EXPECT_EQ(f.ws.jobs.busy, "正在移除无法读取的文件");
  EXPECT_EQ(f.excluded, std::vector<std::string>{"scan-1"});
  EXPECT_EQ(f.ws.imports.scan->ScanID, "scan-1");  // nothing changes before the answer is applied
  f.loop.drain();

  EXPECT_EQ(f.ws.jobs.busy, "");
  EXPECT_EQ(f.ws.err, "");
  ASSERT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.imports.scan->ScanID, "scan-2");
  EXPECT_EQ(f.ws.imports.scan->Total, 2);
  EXPECT_EQ(f.ws.imports.scan->Unreadable, 0);
  EXPECT_EQ(f.ws.imports.scan->Excluded, 1);
  ASSERT_EQ(f.ws.imports.scan->Files.size(), 2u);
  EXPECT_EQ(f.ws.imports.scan->Files[1].Path, "/data/ct/c.dcm");
  EXPECT_EQ(f.ws.imports.fileIndex, 0);
  EXPECT_EQ(f.ws.imports.tags.size(), 1u);  // the accepted files, and so their common tags, are the same
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.engineInvalidations, 1);
  EXPECT_FALSE(f.ws.canRemoveUnreadable());

  f.ws.runPreview();
  f.loop.drain();
  EXPECT_EQ(f.previewed, std::vector<std::string>{"scan-2"});
  EXPECT_TRUE(f.ws.batch.preview.has_value());
}

TEST(RemoveUnreadable, AFailureKeepsTheScanAndShowsTheMessage) {
  MixedWorkspace f;
  f.answer = fail(ErrorCode::PreviewScanGone);
  f.ws.removeUnreadable();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "扫描已失效，请重新扫描");
  EXPECT_EQ(f.ws.imports.scan->ScanID, "scan-1");
  EXPECT_EQ(f.ws.imports.scan->Unreadable, 1);
  EXPECT_TRUE(f.ws.batch.preview.has_value());
}

TEST(RemoveUnreadable, EnablingTest) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
  };
  const Case cases[] = {
      {"no scan", [](Workspace& ws) { ws.imports.scan.reset(); }},
      {"nothing unreadable", [](Workspace& ws) { ws.imports.scan->Unreadable = 0; }},
      {"nothing readable would be left", [](Workspace& ws) { ws.imports.scan->Valid = 0; }},
      {"busy", [](Workspace& ws) { ws.jobs.busy = "正在验证并预览修改"; }},
      {"rule dialog open", [](Workspace& ws) { ws.rulebook.ruleOpen = true; }},
      {"single-file editor open", [](Workspace& ws) { ws.editor.state.mode = EditorMode::Edit; }},
      {"demonstration", [](Workspace& ws) { ws.imports.demo = true; }},
  };
  for (const Case& c : cases) {
    MixedWorkspace f;
    c.change(f.ws);
    EXPECT_FALSE(f.ws.canRemoveUnreadable()) << c.name;
    f.ws.removeUnreadable();
    EXPECT_TRUE(f.excluded.empty()) << c.name;
  }
}

}  // namespace
}  // namespace tw::app
