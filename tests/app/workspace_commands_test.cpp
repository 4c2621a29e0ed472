/*
 * Checks the workspace's commands and the questions that decide whether they may run, with fake
 * engine operations in place of real ones. A command checks its own conditions, hands a request to
 * the engine and marks the workspace busy; the answer is applied when the test drains the main
 * loop. Tests therefore look at the state twice, before and after drain. A write needs a stored
 * preview, so runPreview and a drain come before runExecute. Later tests cover page changes,
 * titles, tag lookup, expiring notices and the demonstration, which previews without the engine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_platform.h"

namespace tw::app {
namespace {

using nlohmann::json;
using testing::WorkspaceFixture;

// The rules differ in ID and enabled state alone, so a test's outcome can depend only on these.
Rule rule(std::string id, bool enabled) {
  Rule r;
  r.ID = std::move(id);
  r.Enabled = enabled;
  r.TargetTag = "00100010";
  r.TargetKeyword = "PatientName";
  r.Action = "set";
  r.Value = "ANON";
  return r;
}

// A workspace ready to preview: one valid file, one active rule, an output.
struct ReadyWorkspace : WorkspaceFixture {
  ReadyWorkspace() {
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Sources = {"/data/ct", "/data/mr"};
    s.Total = 2;
    s.Valid = 1;
    ws.imports.scan = s;
    // Just one rule is active, so switching off rules[1] is enough to leave none, as the enabling
    // test does.
    ws.rulebook.rules = {rule("rule-1", false), rule("rule-2", true)};
    ws.batch.output = "/out";
    // The request is copied before the record is returned, so it can be checked after the command
    // is over. The record is read through this at the time of the call, which lets a test change
    // the answer between two commands.
    ws.engineOps.preview = [this](const JobRequest& request, const jobControl&) -> PreviewResult {
      previewRequests.push_back(request);
      return previewRecord;
    };
    ws.engineOps.execute = [this](const JobRequest& request, const jobControl&) -> Result<ExecuteRecord> {
      executeRequests.push_back(request);
      return executeRecord;
    };
  }
  std::vector<JobRequest> previewRequests;
  std::vector<JobRequest> executeRequests;
  // One change and no failed files is the least that lets canExecute become true once this record
  // is stored.
  PreviewResult previewRecord = PreviewRecord{
      .changedFiles = 1,
      .changeCount = 1,
      .changes = {{.fileId = "f", .ruleId = "rule-2", .before = "DOE", .after = "ANON"}}};
  // Held as a Result so that a test can replace it with an error. Its non-blank output path is
  // what later makes the output viewer available.
  Result<ExecuteRecord> executeRecord =
      ExecuteRecord{.outputDir = "/out", .succeeded = 1, .files = {{.fileId = "f", .outputPath = "/out/a.dcm"}}};
};

TEST(WorkspaceCommands, PreviewSendsEveryRuleAndStoresTheDecodedPreview) {
  ReadyWorkspace f;
  // Set beforehand so that the empty query checked at the end proves a clearing.
  f.ws.query = "abc";
  f.ws.runPreview();
  EXPECT_EQ(f.ws.jobs.busy, "正在验证并预览修改");
  EXPECT_EQ(f.engineInvalidations, 1);  // dropped before the new preview
  // The engine has already been asked before the loop runs; only its answer waits for drain, so
  // the busy text above is still set.
  ASSERT_EQ(f.previewRequests.size(), 1u);
  const JobRequest& request = f.previewRequests[0];
  EXPECT_EQ(request.ScanID, "scan-1");
  EXPECT_EQ(request.Sources, (std::vector<std::string>{"/data/ct", "/data/mr"}));
  ASSERT_EQ(request.Rules.size(), 2u);  // the disabled rule travels too
  EXPECT_FALSE(request.Rules[0].Enabled);
  EXPECT_EQ(request.OutputDir, "/out");
  EXPECT_TRUE(request.PreserveStructure);
  EXPECT_EQ(request.ConflictStrategy, "error");

  f.loop.drain();
  ASSERT_TRUE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.ws.batch.preview->ChangeCount, 1);
  ASSERT_EQ(f.ws.batch.preview->Changes.size(), 1u);
  EXPECT_EQ(f.ws.batch.preview->Changes[0].After, "ANON");
  EXPECT_EQ(f.ws.page, Page::Preview);
  EXPECT_EQ(f.ws.query, "");
  EXPECT_TRUE(f.ws.canExecute());
}

TEST(WorkspaceCommands, RequestsCarryTheProjectAndOutputNaming) {
  // Without a project or naming choice both fields stay empty in the request, instead of getting
  // some default text.
  ReadyWorkspace plain;
  plain.ws.runPreview();
  ASSERT_EQ(plain.previewRequests.size(), 1u);
  EXPECT_EQ(plain.previewRequests[0].Project, "");
  EXPECT_EQ(plain.previewRequests[0].NameBy, "");

  ReadyWorkspace f;
  f.ws.batch.projectDir = "/projects/cohort";
  f.ws.batch.nameBy = "uid";
  f.ws.runPreview();
  f.loop.drain();
  f.ws.runExecute();
  ASSERT_EQ(f.previewRequests.size(), 1u);
  ASSERT_EQ(f.executeRequests.size(), 1u);
  // Both requests must carry the same settings, because a write is approved only if it agrees with
  // the preview. Pointers avoid copying the requests into the list.
  for (const JobRequest* r : {&f.previewRequests[0], &f.executeRequests[0]}) {
    EXPECT_EQ(r->Project, "/projects/cohort");
    EXPECT_EQ(r->NameBy, "uid");
  }
}

TEST(WorkspaceCommands, ASecondPreviewClickWhileBusyIsRefused) {
  ReadyWorkspace f;
  f.ws.runPreview();
  // The loop has not been drained, so the first preview is still busy. The refusal comes before
  // anything is dropped, which is why the engine is invalidated once and not twice.
  f.ws.runPreview();
  EXPECT_EQ(f.previewRequests.size(), 1u);
  EXPECT_EQ(f.engineInvalidations, 1);
}

TEST(WorkspaceCommands, PreviewEnablingTest) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
  };
  // Each change breaks a single condition of a workspace that is otherwise ready, so a failure
  // names the condition that is not checked.
  const Case cases[] = {
      {"no scan", [](Workspace& ws) { ws.imports.scan.reset(); }},
      {"no valid file", [](Workspace& ws) { ws.imports.scan->Valid = 0; }},
      {"every rule disabled", [](Workspace& ws) { ws.rulebook.rules[1].Enabled = false; }},
      {"no output directory", [](Workspace& ws) { ws.batch.output.clear(); }},
      {"busy", [](Workspace& ws) { ws.jobs.busy = "选择输出目录"; }},
      {"single-file editor open", [](Workspace& ws) { ws.editor.state.mode = EditorMode::Edit; }},
  };
  for (const Case& c : cases) {
    ReadyWorkspace f;
    // Checked before the change too; otherwise a workspace that was never ready would pass every
    // case.
    EXPECT_TRUE(f.ws.canPreview()) << c.name;
    c.change(f.ws);
    EXPECT_FALSE(f.ws.canPreview()) << c.name;
    // Calling the command despite the refusal shows that it tests the condition itself and does
    // not rely on a disabled button.
    f.ws.runPreview();
    EXPECT_TRUE(f.previewRequests.empty()) << c.name;
  }
  // Modal dialogs do not block a preview.
  ReadyWorkspace f;
  f.ws.rulebook.ruleOpen = true;
  EXPECT_TRUE(f.ws.canPreview());
}

TEST(WorkspaceCommands, ExecuteKeepsTheEngineApprovalAndStoresTheResult) {
  ReadyWorkspace f;
  f.ws.runPreview();
  f.loop.drain();
  // Taken after the preview, which has already invalidated once, so the later comparison covers
  // the write alone.
  const int invalidations = f.engineInvalidations;
  const std::uint64_t request = f.ws.viewers.outputTags.request.current();
  f.ws.runExecute();
  // While the files are written the preview page still shows what is being
  // written, and nothing can start a second write.
  ASSERT_TRUE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.ws.batch.preview->ChangeCount, 1);
  EXPECT_FALSE(f.ws.canExecute());
  // Moving the counter on by one makes output tag answers still in flight stale, since they belong
  // to the results before this write.
  EXPECT_EQ(f.ws.viewers.outputTags.request.current(), request + 1);
  // Invalidating here, as a preview does, would drop the engine's approval and make it refuse this
  // very write.
  EXPECT_EQ(f.engineInvalidations, invalidations);
  ASSERT_EQ(f.executeRequests.size(), 1u);
  // The rules must be the same in both requests, the disabled one included, for the engine to
  // accept the write as previewed.
  EXPECT_EQ(f.executeRequests[0].Rules, f.previewRequests[0].Rules);
  f.loop.drain();
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  ASSERT_TRUE(f.ws.batch.result.has_value());
  EXPECT_EQ(f.ws.batch.result->Succeeded, 1);
  EXPECT_EQ(f.ws.page, Page::Result);
  // True because the record reports one succeeded file with a non-blank output path.
  EXPECT_TRUE(f.ws.viewers.canInspectOutput());
}

TEST(WorkspaceCommands, AFailedExecuteShowsTheEngineMessageAndNeedsANewPreview) {
  ReadyWorkspace f;
  f.ws.runPreview();
  f.loop.drain();
  // Replaced after the preview has succeeded, so the refusal comes from the engine and not from
  // the workspace's own conditions.
  f.executeRecord = fail(ErrorCode::ExecuteNotApproved);
  f.ws.runExecute();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "请先预览，并保持规则及输出设置与预览一致");
  // The preview goes even though nothing was written. Keeping it would leave the execute button
  // enabled for an approval that the engine no longer accepts.
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.batch.result.has_value());
  EXPECT_FALSE(f.ws.canExecute());
}

TEST(WorkspaceCommands, ExecuteEnablingTest) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
  };
  // The conditions are read from the stored preview as well as the workspace: one failed file or a
  // change count of 0 is enough to refuse.
  const Case cases[] = {
      {"demonstration", [](Workspace& ws) { ws.imports.demo = true; }},
      {"no preview", [](Workspace& ws) { ws.batch.preview.reset(); }},
      {"failed files", [](Workspace& ws) { ws.batch.preview->FailedFiles = 1; }},
      {"no change", [](Workspace& ws) { ws.batch.preview->ChangeCount = 0; }},
      {"busy", [](Workspace& ws) { ws.jobs.busy = "x"; }},
      {"single-file editor open", [](Workspace& ws) { ws.editor.state.mode = EditorMode::Edit; }},
  };
  for (const Case& c : cases) {
    ReadyWorkspace f;
    // Each case needs its own finished preview, since without the drain canExecute would be false
    // for lack of one.
    f.ws.runPreview();
    f.loop.drain();
    EXPECT_TRUE(f.ws.canExecute()) << c.name;
    c.change(f.ws);
    EXPECT_FALSE(f.ws.canExecute()) << c.name;
    f.ws.runExecute();
    EXPECT_TRUE(f.executeRequests.empty()) << c.name;
  }
}

TEST(WorkspaceCommands, InvalidateDropsDerivedResultsAndBumpsTheOutputTagCounter) {
  ReadyWorkspace f;
  f.ws.runPreview();
  f.loop.drain();
  // Set by hand, as no output exists yet, so that the hiding can be seen.
  f.ws.viewers.outputTags.visible = true;
  const std::uint64_t before = f.ws.viewers.outputTags.request.current();
  f.ws.invalidateDerived();
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.viewers.outputTags.visible);
  // The counter moves on even with no read in flight, so a caller need not find out first whether
  // one is open.
  EXPECT_EQ(f.ws.viewers.outputTags.request.current(), before + 1);
  EXPECT_FALSE(f.ws.canExecute());
}

TEST(WorkspaceCommands, ClearResultsOnlyWithAResultAndNoDialog) {
  ReadyWorkspace f;
  f.ws.clearResults();  // no result: nothing happens
  EXPECT_EQ(f.engineInvalidations, 0);

  // An empty result is enough: the command asks whether there is one, not whether any file
  // succeeded.
  f.ws.batch.result = workspaceResult{};
  f.ws.releaseNotesOpen = true;
  f.ws.clearResults();
  // An open dialog refuses the command as a whole, so the result is still there for the second
  // attempt.
  EXPECT_TRUE(f.ws.batch.result.has_value());

  f.ws.releaseNotesOpen = false;
  f.ws.err = "旧错误";
  f.ws.page = Page::Result;
  f.ws.query = "q";
  f.ws.clearResults();
  EXPECT_FALSE(f.ws.batch.result.has_value());
  EXPECT_EQ(f.ws.err, "");
  EXPECT_EQ(f.ws.page, Page::Rules);
  EXPECT_EQ(f.ws.query, "");
  // Three calls but one invalidation: the two that were refused must leave the engine untouched.
  EXPECT_EQ(f.engineInvalidations, 1);
  // From here on the checks are for what must survive, so that the user can preview again without
  // importing or setting up anything.
  EXPECT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.rulebook.rules.size(), 2u);
  EXPECT_EQ(f.ws.batch.output, "/out");
}

TEST(WorkspaceCommands, ImportTestRefusesWhileAnyDialogIsOpenOrBusy) {
  const std::function<void(Workspace&)> blockers[] = {
      [](Workspace& ws) { ws.jobs.busy = "x"; },
      [](Workspace& ws) { ws.rulebook.ruleOpen = true; },
      [](Workspace& ws) { ws.releaseNotesOpen = true; },
      [](Workspace& ws) { ws.viewers.fullTag.open = true; },
      [](Workspace& ws) { ws.editor.state.mode = EditorMode::Save; },
  };
  for (const auto& block : blockers) {
    Workspace ws;
    // A workspace without a scan may import, so the blocker applied next is the sole reason for
    // the refusal.
    EXPECT_TRUE(ws.canImportSources());
    block(ws);
    EXPECT_FALSE(ws.canImportSources());
  }
}

TEST(WorkspaceCommands, InspectOutputNeedsANonBlankOutputPath) {
  Workspace ws;
  EXPECT_FALSE(ws.viewers.canInspectOutput());
  workspaceResult r;
  // The count says one file succeeded, but its path is blank, so the count alone must not make the
  // viewer available.
  r.Succeeded = 1;
  r.Files = {workspaceOutputFile{"f", "a.dcm", "  "}};
  ws.batch.result = r;
  EXPECT_FALSE(ws.viewers.canInspectOutput());
  ws.batch.result->Files.push_back(workspaceOutputFile{"g", "b.dcm", "/out/b.dcm"});
  EXPECT_TRUE(ws.viewers.canInspectOutput());
  // The demonstration overrides a usable output file, so this check comes last, when the other
  // conditions are met.
  ws.imports.demo = true;
  EXPECT_FALSE(ws.viewers.canInspectOutput());
}

TEST(WorkspaceQueries, SelectPageEmptiesTheQueryOnly) {
  Workspace ws;
  ws.query = "abc";
  ws.viewers.tagQuery = "def";
  ws.selectPage(Page::Result);
  EXPECT_EQ(ws.page, Page::Result);
  EXPECT_EQ(ws.query, "");
  // The tag viewers' own search is separate from the page's query and must outlast a change of
  // page.
  EXPECT_EQ(ws.viewers.tagQuery, "def");
}

TEST(WorkspaceQueries, AnErrorStaysOnItsPageOnly) {
  Workspace ws;
  ws.page = Page::Preview;
  ws.err = "请选择输出目录";
  // Choosing the current page is not a change, so the message the user still has to act on stays.
  ws.selectPage(Page::Preview);  // the same tab again
  EXPECT_EQ(ws.err, "请选择输出目录");
  ws.selectPage(Page::Rules);
  EXPECT_EQ(ws.err, "");
}

TEST(WorkspaceQueries, TitleNamesTheFirstSourceAndCountsTheOthers) {
  auto file = [](std::string path) {
    workspaceFile f;
    f.Path = std::move(path);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> filePaths;
    const char* title;
  };
  // The name is the last component of the first source, even with a slash at its end. A source
  // that is itself one of the scanned files counts as a file, any other as a folder, and a mix is
  // counted neutrally. The total is that of the sources: /data/pt has no file here, yet the title
  // says 3.
  const Case cases[] = {
      {"nothing", {}, {}, "DICOM 工作台"},
      {"one folder", {"/data/胸部 CT/"}, {"/data/胸部 CT/1.dcm"}, "胸部 CT"},
      {"folders", {"/data/ct", "/data/mr", "/data/pt"}, {"/data/ct/1.dcm", "/data/mr/1.dcm"}, "ct 等 3 个文件夹"},
      {"files", {"/data/a.dcm", "/data/b.dcm"}, {"/data/a.dcm", "/data/b.dcm"}, "a.dcm 等 2 个文件"},
      {"both", {"/data/ct", "/data/b.dcm"}, {"/data/ct/1.dcm", "/data/b.dcm"}, "ct 等 2 项"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ws.imports.scan = workspaceScan{};
    ws.imports.scan->ScanID = c.name;
    ws.imports.scan->Sources = c.sources;
    for (const std::string& path : c.filePaths) ws.imports.scan->Files.push_back(file(path));
    EXPECT_EQ(ws.title(), c.title) << c.name;
    // The demonstration's title wins over whatever sources the scan has.
    ws.imports.demo = true;
    EXPECT_EQ(ws.title(), "CT 胸部序列") << c.name;
  }
  // A new scan with other sources is named anew.
  Workspace ws;
  ws.imports.scan = workspaceScan{};
  ws.imports.scan->ScanID = "scan-1";
  ws.imports.scan->Sources = {"/data/ct", "/data/mr"};
  // No files are listed yet, so both sources count as folders.
  EXPECT_EQ(ws.title(), "ct 等 2 个文件夹");
  // The same workspace is used again, so a title remembered from "scan-1" would show up here.
  ws.imports.scan->ScanID = "scan-2";
  ws.imports.scan->Sources = {"/x/a.dcm", "/x/b.dcm", "/x/c.dcm"};
  ws.imports.scan->Files = {file("/x/a.dcm"), file("/x/b.dcm"), file("/x/c.dcm")};
  EXPECT_EQ(ws.title(), "a.dcm 等 3 个文件");
}

TEST(WorkspaceQueries, TagByIdAcceptsEveryWrittenFormOfATag) {
  Workspace ws;
  ws.imports.tags = {workspaceTag{"00080060", "Modality"}, workspaceTag{"00100010", "PatientName"}};
  // All written forms are reduced to eight bare digits before they are compared, so lookup does
  // not depend on brackets, commas or blanks.
  EXPECT_EQ(tagIdentity("(0010, 0010)"), "00100010");
  for (const char* id : {"(0010, 0010)", "0010,0010", "0010 0010", "00100010"}) {
    auto found = ws.imports.tagByID(id);
    ASSERT_TRUE(found.has_value()) << id;
    EXPECT_EQ(found->Keyword, "PatientName") << id;
  }
  EXPECT_EQ(ws.imports.tagByID("(0008,0061)"), std::nullopt);
  // Well-formed tags that are not in the list give no value rather than a near match.
  EXPECT_EQ(ws.imports.tagByID("0008006a"), std::nullopt);
}

TEST(WorkspaceQueries, ActiveRulesCountsEnabledOnly) {
  Workspace ws;
  ws.rulebook.rules = {rule("a", true), rule("b", false), rule("c", true)};
  EXPECT_EQ(ws.rulebook.activeRules(), 2);
}

TEST(WorkspaceUpdates, TheUpdaterAnswersWithANoticeThatExpires) {
  WorkspaceFixture f;
  f.ws.notices.updater = newNoReleaseUpdater("0.3.0");
  // Keep the expiry tasks pending so the order can be checked.
  std::vector<std::function<void()>> timers;
  f.ws.jobs.runTask = [&](std::function<void()> task) { timers.push_back(std::move(task)); };
  f.ws.notices.checkForUpdates();
  f.loop.drain();
  EXPECT_EQ(f.ws.notices.notice, "当前已是最新版本（Tagwright 0.3.0）。");
  f.ws.notices.showNotice("第二条");
  // One task from the updater's answer and one from the second notice, in that order.
  ASSERT_EQ(timers.size(), 2u);
  timers[0]();  // the first text's timer must not clear the newer text
  f.loop.drain();
  EXPECT_EQ(f.ws.notices.notice, "第二条");
  timers[1]();
  // Running a timer does not change the notice directly in the test's view; the loop is drained
  // before looking, so that a clearing posted to it has taken effect.
  f.loop.drain();
  EXPECT_EQ(f.ws.notices.notice, "");
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

TEST(WorkspaceCommands, TheDemonstrationPreviewsWithoutTheEngine) {
  ReadyWorkspace f;
  f.ws.LoadDemo();
  f.ws.query = "x";
  f.ws.runPreview();
  EXPECT_TRUE(f.previewRequests.empty());
  // No drain is needed before these checks: the demonstration's preview is made within the call,
  // so the workspace is never left busy.
  EXPECT_EQ(f.ws.jobs.busy, "");
  ASSERT_TRUE(f.ws.batch.preview.has_value());
  // Only a count above 0 is asked for, so the demonstration's data can change without breaking the
  // test. It also shows that canExecute below is not false for want of changes.
  EXPECT_GT(f.ws.batch.preview->ChangeCount, 0);
  EXPECT_EQ(f.ws.page, Page::Preview);
  EXPECT_EQ(f.ws.query, "");
  EXPECT_FALSE(f.ws.canExecute());  // writing stays off in the demonstration
}

}  // namespace
}  // namespace tw::app
