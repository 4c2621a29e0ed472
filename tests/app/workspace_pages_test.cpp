#include <gtest/gtest.h>

#include "fake_platform.h"

namespace tw::app {
namespace {

using testing::WorkspaceFixture;

workspaceFile file(std::string id, std::string name, std::string patientId, std::string series) {
  workspaceFile f;
  f.ID = std::move(id);
  f.FileName = std::move(name);
  f.PatientID = std::move(patientId);
  f.PatientName = "DOE^JANE";
  f.Modality = "CT";
  f.SeriesDescription = std::move(series);
  f.Valid = true;
  return f;
}

struct FilesWorkspace : WorkspaceFixture {
  FilesWorkspace() {
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Files = {file("a", "a.dcm", "P1", "Chest"), file("b", "b.dcm", "P2", "Head"), file("c", "c.dcm", "P2", "Chest"),
               file("d", "d.dcm", "P3", "Abdomen")};
    ws.imports.scan = s;
  }
  std::vector<std::string> shownIds() {
    std::vector<std::string> ids;
    for (int row : ws.fileRows()) ids.push_back(ws.imports.scan->Files[std::size_t(row)].ID);
    return ids;
  }
};

TEST(FilesPage, SearchFiltersOnNamePatientModalityAndSeries) {
  FilesWorkspace f;
  EXPECT_EQ(f.shownIds(), (std::vector<std::string>{"a", "b", "c", "d"}));
  f.ws.query = "  chest ";
  EXPECT_EQ(f.shownIds(), (std::vector<std::string>{"a", "c"}));
  f.ws.query = "p2";
  EXPECT_EQ(f.shownIds(), (std::vector<std::string>{"b", "c"}));
  f.ws.query = "d.dcm";
  EXPECT_EQ(f.shownIds(), (std::vector<std::string>{"d"}));
  f.ws.query = "jane";
  EXPECT_EQ(f.shownIds().size(), 4u);
  // A new scan with the same query is filtered afresh.
  f.ws.query = "chest";
  f.ws.imports.scan->Files.push_back(file("e", "e.dcm", "P4", "chest wall"));
  EXPECT_EQ(f.shownIds(), (std::vector<std::string>{"a", "c", "e"}));
  f.ws.imports.scan.reset();
  EXPECT_TRUE(f.ws.fileRows().empty());
}

TEST(FilesPage, TypingNarrowsAndDeletingWidensTheRows) {
  // Each step is checked against a search made from scratch, so the rows
  // kept while a query grows key by key are exactly the rows of a fresh one.
  FilesWorkspace f;
  for (const char* query : {"c", "ch", "che", " CHE", "ches", "chest x", "chest", "p", "p2", "2", "", "h", "he", "e"}) {
    f.ws.query = query;
    const std::vector<std::string> typed = f.shownIds();
    FilesWorkspace fresh;
    fresh.ws.query = query;
    EXPECT_EQ(typed, fresh.shownIds()) << "query \"" << query << "\"";
  }
}

TEST(FilesPage, SelectionIsARowIndexOfTheFilteredList) {
  FilesWorkspace f;
  f.ws.imports.fileIndex = 2;  // c.dcm
  f.ws.query = "chest";  // two rows: a, c
  f.ws.syncFileSelection();
  EXPECT_EQ(f.ws.imports.fileIndex, -1);  // no third row: the selection and the inspector close
  EXPECT_EQ(f.ws.selectedFile(), nullptr);

  f.ws.query = "";
  f.ws.imports.fileIndex = 1;  // b.dcm
  f.ws.query = "chest";
  f.ws.syncFileSelection();
  EXPECT_EQ(f.ws.imports.fileIndex, 1);  // the same row now holds c.dcm
  ASSERT_NE(f.ws.selectedFile(), nullptr);
  EXPECT_EQ(f.ws.selectedFile()->ID, "c");
}

TEST(PreviewPage, SearchCoversTagKeywordFileAndShownValues) {
  WorkspaceFixture f;
  workspacePreview p;
  auto change = [](std::string tag, std::string keyword, std::optional<std::string> before,
                   std::optional<std::string> after) {
    workspaceChange c;
    c.Tag = std::move(tag);
    c.Keyword = std::move(keyword);
    c.FileName = "a.dcm";
    c.Before = std::move(before);
    c.After = std::move(after);
    return c;
  };
  p.Changes = {change("00100020", "PatientID", std::nullopt, "ANON"), change("00100010", "PatientName", "DOE", ""),
               change("00081030", "StudyDescription", "Chest", "CHEST CT")};
  f.ws.batch.preview = p;
  auto rows = [&](std::string q) {
    f.ws.query = std::move(q);
    return f.ws.changeRows();
  };
  EXPECT_EQ(rows(""), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(rows("不存在"), (std::vector<int>{0}));
  EXPECT_EQ(rows("空值"), (std::vector<int>{1}));
  EXPECT_EQ(rows("chest ct"), (std::vector<int>{2}));
  EXPECT_EQ(rows("00100010"), (std::vector<int>{1}));
  f.ws.batch.preview.reset();
  EXPECT_TRUE(rows("").empty());
}

Rule setRule(std::string id, std::string tag, std::optional<std::string> value, std::string action = "set") {
  Rule r;
  r.ID = std::move(id);
  r.TargetTag = std::move(tag);
  r.TargetKeyword = "Keyword" + r.ID;
  r.Action = std::move(action);
  r.Value = std::move(value);
  return r;
}

struct RulesWorkspace : WorkspaceFixture {
  RulesWorkspace() {
    ws.imports.tags = {workspaceTag{"00100010", "PatientName", "Patient's Name", "PN", true, "DOE^JANE"},
                       workspaceTag{"00100020", "PatientID", "Patient ID", "LO", true, ""}};
    ws.rulebook.rules = {setRule("r1", "00100010", "ANON"), setRule("r2", "00100020", ""),
                         setRule("r3", "00200010", std::nullopt),
                         setRule("r4", "(0010,0010)", std::nullopt, "generate_uid")};
  }
};

TEST(RulesPage, RowsShowNameCurrentAndNewValue) {
  RulesWorkspace f;
  const Rule* r = f.ws.rulebook.rules.data();
  EXPECT_EQ(f.ws.rulebook.ruleName(r[0]), "Patient's Name");
  EXPECT_EQ(f.ws.rulebook.ruleCurrentValue(r[0]), "DOE^JANE");
  EXPECT_EQ(f.ws.rulebook.ruleNewValue(r[0]), "ANON");
  EXPECT_EQ(f.ws.rulebook.ruleCurrentValue(r[1]), "空值");
  EXPECT_EQ(f.ws.rulebook.ruleNewValue(r[1]), "空值");
  EXPECT_EQ(f.ws.rulebook.ruleName(r[2]), "Keywordr3");  // not in the scan
  EXPECT_EQ(f.ws.rulebook.ruleCurrentValue(r[2]), "不存在");
  EXPECT_EQ(f.ws.rulebook.ruleNewValue(r[2]), "不存在");
  EXPECT_EQ(f.ws.rulebook.ruleName(r[3]), "Patient's Name");  // parenthesised form found
  EXPECT_EQ(f.ws.rulebook.ruleNewValue(r[3]), "重新生成 UID");
  Rule unknown = setRule("r5", "00100010", std::nullopt, "shuffle");
  EXPECT_EQ(f.ws.rulebook.ruleNewValue(unknown), "shuffle");
}

TEST(RulesPage, AddRuleNeedsCommonTagsAndNoWork) {
  RulesWorkspace f;
  EXPECT_TRUE(f.ws.rulebook.canAddRule());
  f.ws.jobs.busy = "正在扫描 DICOM 文件";
  EXPECT_FALSE(f.ws.rulebook.canAddRule());
  f.ws.jobs.busy.clear();
  f.ws.imports.tags.clear();  // a scan that found no common tags
  EXPECT_FALSE(f.ws.rulebook.canAddRule());
}

TEST(RulesPage, ToggleAndDeleteDropThePreview) {
  RulesWorkspace f;
  auto withPreview = [&] {
    workspacePreview p;
    p.ChangeCount = 1;
    f.ws.batch.preview = p;
    f.ws.batch.result = workspaceResult{};
  };
  withPreview();
  f.ws.rulebook.toggleRule(0, true);  // no change: the preview stays
  EXPECT_TRUE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.engineInvalidations, 0);

  f.ws.rulebook.toggleRule(0, false);
  EXPECT_FALSE(f.ws.rulebook.rules[0].Enabled);
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.batch.result.has_value());
  EXPECT_FALSE(f.ws.canExecute());
  EXPECT_EQ(f.engineInvalidations, 1);

  withPreview();
  f.ws.rulebook.deleteRule(1);
  ASSERT_EQ(f.ws.rulebook.rules.size(), 3u);
  EXPECT_EQ(f.ws.rulebook.rules[0].ID, "r1");
  EXPECT_EQ(f.ws.rulebook.rules[1].ID, "r3");
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.engineInvalidations, 2);

  // Refused while busy or out of range: nothing changes.
  withPreview();
  f.ws.rulebook.deleteRule(7);
  f.ws.jobs.busy = "正在写入并校验输出文件";
  f.ws.rulebook.deleteRule(0);
  f.ws.rulebook.toggleRule(0, true);
  EXPECT_EQ(f.ws.rulebook.rules.size(), 3u);
  EXPECT_FALSE(f.ws.rulebook.rules[0].Enabled);
  EXPECT_TRUE(f.ws.batch.preview.has_value());
}

}  // namespace
}  // namespace tw::app
