// The demonstration workspace, its in-memory preview, the output directory
// around it, and the change log's line rendering.
#include <gtest/gtest.h>

#include "app/workspace/release_notes.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

using testing::WorkspaceFixture;

// Source scanning and the engine preview are replaced with recording stubs, so a test can tell
// whether the workspace used its in-memory demonstration or went to the real steps. The scan stub
// calls done before it returns, and tasks run inline, so the tests can check an import's result
// straight after importPaths.
struct DemoFixture : WorkspaceFixture {
  DemoFixture() {
    ws.imports.inspectSources = [this](const std::vector<std::string>& paths, const jobControl&,
                                       std::function<void(ImportResult)> done) {
      scanned.push_back(paths);
      importedSources real;
      real.scan.ScanID = "real";
      real.scan.Sources = paths;
      workspaceFile file;
      // Needs a non-empty path list; "/data/real" gives the single file "/data/real/a.dcm".
      file.Path = paths.front() + "/a.dcm";
      file.Valid = true;
      real.scan.Files = {file};
      real.scan.Valid = 1;
      done(real);
    };
    ws.engineOps.preview = [this](const JobRequest&, const jobControl&) -> PreviewResult {
      ++enginePreviews;
      return PreviewRecord{};
    };
  }
  std::vector<std::vector<std::string>> scanned;
  int enginePreviews = 0;
};

// A rule built without a value carries nullopt, not an empty string. Fields not set here, such as
// Enabled or SourceTag, keep Rule's defaults until a test changes them.
Rule demoRule(std::string id, std::string target, std::string action, std::optional<std::string> value = {}) {
  Rule r;
  r.ID = std::move(id);
  r.TargetTag = std::move(target);
  r.Action = std::move(action);
  r.Value = std::move(value);
  return r;
}

TEST(Demonstration, LoadsTheSyntheticSeriesAndKeepsTheUsersDirectory) {
  DemoFixture f;
  f.ws.batch.output = "/home/user/out";
  // Stands for an error left over from before the demonstration, which loading must clear.
  f.ws.err = "未能恢复输出目录设置，请重新选择。";
  f.ws.LoadDemo();
  EXPECT_TRUE(f.ws.imports.demo);
  EXPECT_EQ(f.ws.title(), "CT 胸部序列");
  EXPECT_EQ(f.ws.batch.output, "合成演示 · 不会写入文件");
  EXPECT_EQ(f.ws.batch.outputBeforeDemo, "/home/user/out");
  EXPECT_TRUE(f.ws.err.empty());
  EXPECT_EQ(f.ws.page, Page::Files);
  EXPECT_EQ(f.ws.imports.fileIndex, 0);
  ASSERT_TRUE(f.ws.imports.scan.has_value());
  EXPECT_EQ(f.ws.imports.scan->ScanID, "synthetic-demo");
  // Stops the test here on a wrong size, since the next lines index files 0 and 11. IDs count from
  // zero and file names from one, so index 11 is CT_0012.dcm.
  ASSERT_EQ(f.ws.imports.scan->Files.size(), 12u);
  EXPECT_EQ(f.ws.imports.scan->Files[0].ID, "demo-0");
  EXPECT_EQ(f.ws.imports.scan->Files[11].FileName, "CT_0012.dcm");
  EXPECT_EQ(f.ws.imports.scan->Files[11].Path, "synthetic/CT_0012.dcm");
  EXPECT_EQ(f.ws.imports.scan->Files[0].Tags.find("0010,0020"), "DEMO-001");
  ASSERT_EQ(f.ws.imports.tags.size(), 10u);
  EXPECT_FALSE(f.ws.imports.tags[8].Editable);
  ASSERT_EQ(f.ws.rulebook.rules.size(), 1u);
  EXPECT_EQ(f.ws.rulebook.rules[0].Value, "RESEARCH-001");
  // The demonstration supplies its own scan result, so the source scanner must not have been
  // called.
  EXPECT_TRUE(f.scanned.empty());

  // Twice: the user's directory is kept, not the demonstration text.
  f.ws.LoadDemo();
  EXPECT_EQ(f.ws.batch.outputBeforeDemo, "/home/user/out");

  // Writing and choosing a directory are off; no output view exists.
  EXPECT_FALSE(f.ws.canExecute());
  // Called although canExecute is false, so a caller that skips the check is covered as well.
  f.ws.runExecute();
  EXPECT_TRUE(f.ws.jobs.busy.empty());
  EXPECT_TRUE(f.ws.viewers.outputFiles().empty());
}

TEST(Demonstration, PreviewRunsInMemoryAndAnImportEndsItKeepingTheRules) {
  DemoFixture f;
  f.ws.batch.output = "/home/user/out";
  f.ws.LoadDemo();
  ASSERT_TRUE(f.ws.canPreview());
  f.ws.runPreview();
  // The main loop is not drained here either, so the whole preview has to be in place when
  // runPreview returns.
  EXPECT_EQ(f.enginePreviews, 0);
  EXPECT_TRUE(f.ws.jobs.busy.empty());
  EXPECT_EQ(f.ws.page, Page::Preview);
  ASSERT_TRUE(f.ws.batch.preview.has_value());
  // One rule on 12 files gives 12 changes, one in each file, and leaves no file skipped.
  EXPECT_EQ(f.ws.batch.preview->ChangedFiles, 12);
  EXPECT_EQ(f.ws.batch.preview->SkippedFiles, 0);
  EXPECT_EQ(f.ws.batch.preview->ChangeCount, 12);
  ASSERT_EQ(f.ws.batch.preview->Changes.size(), 12u);
  const workspaceChange& first = f.ws.batch.preview->Changes[0];
  // The change ID is the file's ID followed by the rule's, with no separator.
  EXPECT_EQ(first.ID, "demo-0demo-rule");
  EXPECT_EQ(first.Before, "DEMO-001");
  EXPECT_EQ(first.After, "RESEARCH-001");
  EXPECT_EQ(first.Status, "changed");

  // A real import gives back the saved directory, empties the slot it was kept in and drops the
  // preview, which described synthetic files. The rules are the user's work and stay.
  f.ws.importPaths({"/data/real"});
  EXPECT_FALSE(f.ws.imports.demo);
  EXPECT_EQ(f.ws.batch.output, "/home/user/out");
  EXPECT_TRUE(f.ws.batch.outputBeforeDemo.empty());
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  ASSERT_EQ(f.ws.rulebook.rules.size(), 1u);
  EXPECT_EQ(f.ws.rulebook.rules[0].TargetTag, "0010,0020");
  EXPECT_EQ(f.ws.rulebook.rules[0].Value, "RESEARCH-001");
  EXPECT_EQ(f.ws.imports.scan->ScanID, "real");
}

// Here the saved directory is itself an empty string, so emptiness cannot mean "nothing saved
// yet". If the second LoadDemo read it that way, it would save the demonstration text and the
// import would bring that back as the output directory.
TEST(Demonstration, AnEmptyDirectoryBeforeTheDemonstrationComesBackEmpty) {
  DemoFixture f;
  f.ws.LoadDemo();
  f.ws.LoadDemo();
  f.ws.importPaths({"/data/real"});
  EXPECT_EQ(f.ws.batch.output, "");
}

// Each case replaces the rule list and calls demoPreview directly. Changes are grouped by file,
// with the rules in list order inside each group, so the low indexes all belong to the first file.
TEST(DemonstrationPreview, EdgeCasesOfTheRuleActions) {
  DemoFixture f;
  f.ws.LoadDemo();

  // "remove": no after value, changed.
  f.ws.rulebook.rules = {demoRule("r", "0010,0010", "remove")};
  workspacePreview p = f.ws.demoPreview();
  EXPECT_FALSE(p.Changes[0].After.has_value());
  EXPECT_EQ(p.Changes[0].Before, "DEMO^PATIENT");
  EXPECT_EQ(p.Changes[0].Status, "changed");

  // A second rule on the same tag sees the first one's value.
  f.ws.rulebook.rules = {demoRule("a", "0010,0020", "suffix", "-X"), demoRule("b", "0010,0020", "prefix", "P-")};
  p = f.ws.demoPreview();
  ASSERT_EQ(p.Changes.size(), 24u);
  // The suffix turns DEMO-001 into DEMO-001-X, and the prefix then works on that. Both steps are
  // counted, hence 2 x 12 = 24.
  EXPECT_EQ(p.Changes[1].Before, "DEMO-001-X");
  EXPECT_EQ(p.Changes[1].After, "P-DEMO-001-X");
  EXPECT_EQ(p.ChangeCount, 24);

  // Written without the comma, the tag is not found: "set" adds it.
  f.ws.rulebook.rules = {demoRule("s", "00100020", "set", "NEW")};
  p = f.ws.demoPreview();
  // A missing tag is reported as no value, which differs from a tag that is present but empty.
  EXPECT_FALSE(p.Changes[0].Before.has_value());
  EXPECT_EQ(p.Changes[0].After, "NEW");
  EXPECT_EQ(p.Changes[0].Status, "changed");

  // A result equal to the value is skipped, and so is the file.
  f.ws.rulebook.rules = {demoRule("same", "0008,0060", "set", "CT")};
  p = f.ws.demoPreview();
  // A skipped change is still listed, but it does not add to ChangeCount.
  EXPECT_EQ(p.Changes[0].Status, "skipped");
  EXPECT_EQ(p.ChangedFiles, 0);
  EXPECT_EQ(p.SkippedFiles, 12);
  EXPECT_EQ(p.ChangeCount, 0);

  // Disabled rules are left out; the other actions.
  Rule off = demoRule("off", "0010,0020", "set", "OFF");
  off.Enabled = false;
  Rule copy = demoRule("c", "0008,0080", "copy");
  copy.SourceTag = "0010,0010";
  Rule replace = demoRule("rp", "0008,1030", "replace");
  replace.Search = "chest";
  replace.Replace = "lung";
  replace.Regex = true;  // not consulted: plain text
  f.ws.rulebook.rules = {off, copy, replace, demoRule("u", "0020,000D", "generate_uid"),
                         demoRule("cl", "0010,0020", "clear")};
  p = f.ws.demoPreview();
  // Four of the five rules are enabled, so 4 x 12 = 48. The disabled one leaves no gap, and index
  // 0 is the copy.
  ASSERT_EQ(p.Changes.size(), 48u);
  EXPECT_EQ(p.Changes[0].After, "DEMO^PATIENT");
  EXPECT_EQ(p.Changes[1].After, "Synthetic lung study");
  EXPECT_EQ(p.Changes[2].After, "2.25.900001");
  // "clear" leaves an empty value, whereas "remove" above leaves none.
  EXPECT_EQ(p.Changes[3].After, "");

  // De-identification: one synthetic patient, so one pseudonym, and dates
  // moved by the low end of the range.
  Rule shift = demoRule("sd", "0008,0020", "shift_date", "-31,-1");
  shift.VR = "DA";
  f.ws.rulebook.rules = {demoRule("ps", "0010,0010", "pseudonymize", "SUBJ-"), shift};
  p = f.ws.demoPreview();
  ASSERT_EQ(p.Changes.size(), 24u);
  EXPECT_EQ(p.Changes[0].After, "SUBJ-000001");
  EXPECT_EQ(p.Changes[0].Status, "changed");
  EXPECT_EQ(p.Changes[1].Before, "20260101");
  // The low end is -31 days, and 31 days before 1 January 2026 is 1 December 2025.
  EXPECT_EQ(p.Changes[1].After, "20251201");
  // Index 23 is the date rule on the last file: the shift is the same across the series.
  EXPECT_EQ(p.Changes[23].After, "20251201");
}

TEST(ReleaseNotes, HeadingsItemsAndBlankLines) {
  // Only five of the pieces between line ends hold text. Blank and space-only lines vanish, and
  // outer spaces and the carriage return are trimmed.
  const auto lines = releaseNoteLines("# 0.3.0\n\n## 新功能\n  - 一项  \n普通文字\n   \n-不是条目\r\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].heading);
  EXPECT_EQ(lines[0].text, "0.3.0");
  EXPECT_TRUE(lines[1].heading);
  EXPECT_EQ(lines[1].text, "新功能");
  EXPECT_FALSE(lines[2].heading);
  EXPECT_EQ(lines[2].text, "• 一项");
  EXPECT_EQ(lines[3].text, "普通文字");
  // A dash starts an item only when a space follows it, so this line stays plain text.
  EXPECT_EQ(lines[4].text, "-不是条目");
}

TEST(ReleaseNotes, DialogBlocksImportsWhileOpen) {
  WorkspaceFixture f;
  f.ws.openReleaseNotes();
  // Imports are refused for as long as the notes are open, and closing them is enough to allow
  // imports again.
  EXPECT_FALSE(f.ws.canImportSources());
  f.ws.closeReleaseNotes();
  EXPECT_TRUE(f.ws.canImportSources());
}

}  // namespace
}  // namespace tw::app
