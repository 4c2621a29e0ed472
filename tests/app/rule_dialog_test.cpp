/*
 * Drives the rule editor without a window: a test opens a draft, fills it, saves it, then looks at
 * the rules, ruleError and ruleOpen. openRule(-1) starts a new rule, while any other index loads
 * that rule for editing. saveRule checks the draft and either stores the rule and closes, or sets
 * ruleError and leaves dialog, rules and preview as they were. The draft holds the texts shown in
 * the lists, not the codes stored in a rule, so both directions of that mapping are tested here.
 */
#include <gtest/gtest.h>

#include "fake_platform.h"

namespace tw::app {
namespace {

using testing::WorkspaceFixture;

// The fields are tag, keyword, display name, VR, whether it can be edited, and a sample value. The
// five tags cover what validation tells apart: a read-only tag, a date, a person name, plain text
// and a UID.
const workspaceTag kCharset{"00080005", "SpecificCharacterSet", "Specific Character Set", "CS", false, "ISO_IR 192"};
const workspaceTag kStudyDate{"00080020", "StudyDate", "Study Date", "DA", true, "20240101"};
const workspaceTag kName{"00100010", "PatientName", "Patient's Name", "PN", true, ""};
const workspaceTag kPatientID{"00100020", "PatientID", "Patient ID", "LO", true, "P1"};
const workspaceTag kStudyUID{"0020000D", "StudyInstanceUID", "Study Instance UID", "UI", true, "1.2.3"};

// A workspace that looks as if a scan had just found the five tags; the choices in the dialog come
// from imports.tags.
struct DialogWorkspace : WorkspaceFixture {
  DialogWorkspace() { ws.imports.tags = {kCharset, kStudyDate, kName, kPatientID, kStudyUID}; }
  // Fills the draft as picking from the two lists would. Opening a rule overwrites the draft, so
  // call this after openRule.
  void choose(const workspaceTag& tag, std::string_view action) {
    ws.rulebook.draft.tag = tagChoice(tag);
    ws.rulebook.draft.action = std::string(action);
  }
};

TEST(RuleDialog, ChoiceTextsAndWhichTagsAreOffered) {
  DialogWorkspace f;
  // Display name, keyword and tag together form the text that a saved draft is matched against.
  EXPECT_EQ(tagChoice(kName), "Patient's Name · PatientName  (00100010)");
  const auto targets = f.ws.rulebook.targetChoices();
  ASSERT_EQ(targets.size(), 4u);  // the read-only character set is not a target...
  // The scan order is kept; with the character set left out, the study date moves to the front.
  EXPECT_EQ(targets[0], tagChoice(kStudyDate));
  const auto sources = f.ws.rulebook.sourceChoices();
  ASSERT_EQ(sources.size(), 5u);  // ...but may be copied from
  EXPECT_EQ(sources[0], tagChoice(kCharset));
}

TEST(RuleDialog, NewRuleOpensWithDefaults) {
  DialogWorkspace f;
  // Leftovers from an earlier use of the dialog, which opening must clear.
  f.ws.rulebook.ruleError = "old";
  f.ws.rulebook.draft.value = "left over";
  f.ws.rulebook.openRule(-1);
  EXPECT_TRUE(f.ws.rulebook.ruleOpen);
  EXPECT_EQ(f.ws.rulebook.draft.index, -1);
  EXPECT_EQ(f.ws.rulebook.draft.action, "设置为新值");
  EXPECT_EQ(actionDescription(f.ws.rulebook.draft.action), "将所选 Tag 的值统一设置为输入内容。");
  EXPECT_EQ(f.ws.rulebook.draft.missing, "添加 Tag");
  EXPECT_EQ(f.ws.rulebook.draft.value, "");
  EXPECT_EQ(f.ws.rulebook.ruleError, "");
  // No tag is chosen yet, so there is nothing to describe.
  EXPECT_EQ(f.ws.rulebook.draftSampleLine(), "");
  f.ws.rulebook.draft.tag = tagChoice(kName);
  // The VR comes first, then the sample; a tag without a sample value says so in words.
  EXPECT_EQ(f.ws.rulebook.draftSampleLine(), "PN   原值示例：空值");
  f.ws.rulebook.draft.tag = tagChoice(kPatientID);
  EXPECT_EQ(f.ws.rulebook.draftSampleLine(), "LO   原值示例：P1");
}

TEST(RuleDialog, SavingANewRuleBuildsItFromTheDraftAndDropsThePreview) {
  DialogWorkspace f;
  // Put there so that its removal can be seen; a preview made with the old rules no longer fits.
  f.ws.batch.preview = workspacePreview{};
  f.ws.rulebook.openRule(-1);
  f.choose(kPatientID, "设置为新值");
  f.ws.rulebook.draft.value = "ANON";
  f.ws.rulebook.draft.missing = "跳过修改";
  f.ws.rulebook.draft.source = tagChoice(kName);  // kept although "set" does not read it
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "");
  EXPECT_FALSE(f.ws.rulebook.ruleOpen);
  ASSERT_EQ(f.ws.rulebook.rules.size(), 1u);
  const Rule& r = f.ws.rulebook.rules[0];
  ASSERT_TRUE(r.ID.starts_with("rule-"));
  // The prefix takes 5 characters and a present-day nanosecond count 19 digits, 24 in all.
  EXPECT_GT(r.ID.size(), 20u);  // nanoseconds since the epoch
  // The search starts at 5, just past "rule-"; npos means that only digits follow.
  EXPECT_EQ(r.ID.find_first_not_of("0123456789", 5), std::string::npos) << r.ID;
  EXPECT_TRUE(r.Enabled);
  // The chosen text is resolved back to its tag in the scan, which supplies target, keyword and
  // VR.
  EXPECT_EQ(r.TargetTag, "00100020");
  EXPECT_EQ(r.TargetKeyword, "PatientID");
  EXPECT_EQ(r.VR, "LO");
  // The label from the list is stored as its code, and so is the missing-tag choice below, which
  // becomes "skip".
  EXPECT_EQ(r.Action, "set");
  EXPECT_EQ(r.Value, "ANON");
  EXPECT_EQ(r.Search, "");
  EXPECT_EQ(r.Replace, "");
  EXPECT_EQ(r.SourceTag, "00100010");
  EXPECT_EQ(r.MissingBehavior, "skip");
  EXPECT_FALSE(r.Regex);
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.engineInvalidations, 1);
}

// The second argument of ruleDialogKey says whether a list was open when the key arrived. With
// true the dialog ignores the key, otherwise one Enter would pick an entry and save the rule
// together.
TEST(RuleDialog, EscapeAndEnterGoToAnOpenListFirstThenToTheDialog) {
  DialogWorkspace f;
  f.ws.rulebook.openRule(-1);
  f.choose(kPatientID, "设置为新值");
  f.ws.rulebook.draft.value = "ANON";
  // A drop-down was open: it takes the key and the draft stays.
  f.ws.rulebook.ruleDialogKey(DialogKey::Escape, true);
  f.ws.rulebook.ruleDialogKey(DialogKey::Enter, true);
  EXPECT_TRUE(f.ws.rulebook.ruleOpen);
  EXPECT_EQ(f.ws.rulebook.draft.value, "ANON");
  EXPECT_TRUE(f.ws.rulebook.rules.empty());
  // Enter saves a valid draft and closes.
  f.ws.rulebook.ruleDialogKey(DialogKey::Enter, false);
  EXPECT_FALSE(f.ws.rulebook.ruleOpen);
  ASSERT_EQ(f.ws.rulebook.rules.size(), 1u);
  EXPECT_EQ(f.ws.rulebook.rules[0].Value, "ANON");

  // Enter on a draft that does not validate keeps the dialog open with the
  // message; Escape then closes without saving.
  f.ws.rulebook.openRule(-1);
  // The fresh draft has no tag, so Enter runs into the same check as saveRule.
  f.ws.rulebook.ruleDialogKey(DialogKey::Enter, false);
  EXPECT_TRUE(f.ws.rulebook.ruleOpen);
  EXPECT_EQ(f.ws.rulebook.ruleError, "请从列表选择一个可编辑的 Tag。");
  f.ws.rulebook.ruleDialogKey(DialogKey::Escape, false);
  EXPECT_FALSE(f.ws.rulebook.ruleOpen);
  EXPECT_EQ(f.ws.rulebook.rules.size(), 1u);
  // A closed dialog takes no keys.
  f.ws.rulebook.ruleDialogKey(DialogKey::Enter, false);
  EXPECT_EQ(f.ws.rulebook.rules.size(), 1u);
}

TEST(RuleDialog, RuleControlsOfTwoRulesOnOneTagHaveTheirOwnLabels) {
  // Index 0 is shown as 1. The position is what keeps the labels of two rules on the same tag
  // apart.
  EXPECT_EQ(ruleControlLabel("编辑", 0, "PatientID"), "编辑 第 1 条 PatientID");
  EXPECT_NE(ruleControlLabel("删除", 0, "PatientID"), ruleControlLabel("删除", 1, "PatientID"));
}

TEST(RuleDialog, EditingKeepsIdAndEnabledState) {
  DialogWorkspace f;
  Rule old;
  old.ID = "rule-1";
  old.Enabled = false;
  // Written with parentheses and a comma on purpose: opening must still find the list entry for
  // 00100020, and saving rewrites the tag in the plain form.
  old.TargetTag = "(0010,0020)";
  old.TargetKeyword = "PatientID";
  old.Action = "replace";
  old.Search = "P";
  old.Replace = "Q";
  old.SourceTag = "00100010";
  old.MissingBehavior = "error";
  f.ws.rulebook.rules = {old};
  f.ws.rulebook.openRule(0);
  EXPECT_EQ(f.ws.rulebook.draft.index, 0);
  EXPECT_EQ(f.ws.rulebook.draft.tag, tagChoice(kPatientID));
  EXPECT_EQ(f.ws.rulebook.draft.action, "查找并替换");
  EXPECT_EQ(f.ws.rulebook.draft.search, "P");
  EXPECT_EQ(f.ws.rulebook.draft.replacement, "Q");
  EXPECT_EQ(f.ws.rulebook.draft.source, tagChoice(kName));
  // The code "error" is turned back into its label, as are the action and the source tag above.
  EXPECT_EQ(f.ws.rulebook.draft.missing, "报告错误");
  f.ws.rulebook.draft.replacement = "X";
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "");
  ASSERT_EQ(f.ws.rulebook.rules.size(), 1u);
  // The edit replaces the rule in place. Its id and its disabled state come from the old rule, so
  // changing a text does not switch the rule on.
  EXPECT_EQ(f.ws.rulebook.rules[0].ID, "rule-1");
  EXPECT_FALSE(f.ws.rulebook.rules[0].Enabled);
  EXPECT_EQ(f.ws.rulebook.rules[0].Replace, "X");
  EXPECT_EQ(f.ws.rulebook.rules[0].TargetTag, "00100020");

  // An action without a label is shown as its code.
  f.ws.rulebook.rules[0].Action = "shuffle";
  f.ws.rulebook.openRule(0);
  EXPECT_EQ(f.ws.rulebook.draft.action, "shuffle");
}

TEST(RuleDialog, FailedSavesKeepTheDialogOpenAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(DialogWorkspace&)> fill;
    std::string error;
  };
  // Each fill breaks one condition of a fresh draft. In the last row both numbers are valid days,
  // but -30 is greater than -3650, so the range is refused for its order.
  const Case cases[] = {
      {"typed text", [](DialogWorkspace& f) { f.ws.rulebook.draft.tag = "Patient ID"; }, "请从列表选择一个可编辑的 Tag。"},
      {"read-only tag", [](DialogWorkspace& f) { f.choose(kCharset, "清空值"); }, "请从列表选择一个可编辑的 Tag。"},
      {"uid on a name", [](DialogWorkspace& f) { f.choose(kName, "重新生成 UID"); }, "仅 UI 类型标签支持生成 UID"},
      {"copy without source", [](DialogWorkspace& f) { f.choose(kPatientID, "复制其他 Tag 的值"); }, "请选择复制来源标签"},
      {"replace without search", [](DialogWorkspace& f) { f.choose(kPatientID, "查找并替换"); }, "请输入查找值"},
      {"prefix on a date", [](DialogWorkspace& f) { f.choose(kStudyDate, "添加前缀"); f.ws.rulebook.draft.value = "X"; },
       "此 VR 不支持添加前后缀"},
      {"pseudonym without prefix", [](DialogWorkspace& f) { f.choose(kName, "假名化"); }, "请输入假名前缀"},
      {"pseudonym of a date", [](DialogWorkspace& f) { f.choose(kStudyDate, "假名化"); f.ws.rulebook.draft.value = "S-"; },
       "此 VR 不支持假名化"},
      {"date shift of a name", [](DialogWorkspace& f) { f.choose(kName, "平移日期"); f.ws.rulebook.draft.value = "-1,1"; },
       "仅 DA 或 DT 类型标签支持日期平移"},
      {"date shift without range", [](DialogWorkspace& f) { f.choose(kStudyDate, "平移日期"); },
       "日期平移范围格式应为“最小天数,最大天数”，例如 -3650,-30，且最小值不大于最大值"},
      {"date shift range reversed",
       [](DialogWorkspace& f) { f.choose(kStudyDate, "平移日期"); f.ws.rulebook.draft.value = "-30,-3650"; },
       "日期平移范围格式应为“最小天数,最大天数”，例如 -3650,-30，且最小值不大于最大值"},
  };
  for (const Case& c : cases) {
    DialogWorkspace f;
    // One rule is there beforehand, so a refused save that still appended would raise the count to
    // 2.
    f.ws.rulebook.rules = {Rule{}};
    f.ws.batch.preview = workspacePreview{};
    // Opened before fill runs, because opening would wipe what fill sets.
    f.ws.rulebook.openRule(-1);
    c.fill(f);
    f.ws.rulebook.saveRule();
    EXPECT_EQ(f.ws.rulebook.ruleError, c.error) << c.name;
    EXPECT_TRUE(f.ws.rulebook.ruleOpen) << c.name;
    EXPECT_EQ(f.ws.rulebook.rules.size(), 1u) << c.name;
    // The preview still matches the unchanged rules, so a refused save must not drop it.
    EXPECT_TRUE(f.ws.batch.preview.has_value()) << c.name;
  }
}

TEST(RuleDialog, RuleWhoseTagLeftTheScanOpensEmptyAndCannotBeSaved) {
  DialogWorkspace f;
  Rule old;
  old.ID = "rule-7";
  // Not among the five scanned tags, so no list entry can stand for it.
  old.TargetTag = "00081030";
  old.Action = "set";
  old.Value = "X";
  f.ws.rulebook.rules = {old};
  f.ws.rulebook.openRule(0);
  EXPECT_EQ(f.ws.rulebook.draft.tag, "");
  // The rest of the rule is still loaded; only the tag has to be chosen again.
  EXPECT_EQ(f.ws.rulebook.draft.value, "X");
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "请从列表选择一个可编辑的 Tag。");
  // Compares the whole rule, so a refused save that touched any compared field would be noticed.
  EXPECT_EQ(f.ws.rulebook.rules[0], old);
}

TEST(RuleDialog, ActionsWithoutFieldsAndEmptyValuesAreAccepted) {
  DialogWorkspace f;
  // The UID action needs no input, and removing a tag needs none either. The last two actions do
  // take a value but are accepted without one, unlike the pseudonym prefix and the search text.
  const std::pair<const workspaceTag*, const char*> saves[] = {
      {&kStudyUID, "重新生成 UID"}, {&kPatientID, "移除 Tag"}, {&kPatientID, "设置为新值"}, {&kPatientID, "添加后缀"}};
  for (const auto& [tag, action] : saves) {
    f.ws.rulebook.openRule(-1);
    f.choose(*tag, action);
    f.ws.rulebook.saveRule();
    EXPECT_EQ(f.ws.rulebook.ruleError, "") << action;
  }
  ASSERT_EQ(f.ws.rulebook.rules.size(), 4u);
  EXPECT_EQ(f.ws.rulebook.rules[0].Action, "generate_uid");
  // Left at the dialog's default, whose label "添加 Tag" is stored as "add".
  EXPECT_EQ(f.ws.rulebook.rules[0].MissingBehavior, "add");
  EXPECT_EQ(f.ws.rulebook.rules[2].Value, "");  // an empty "set" acts as "clear"
  // Ids are made from the time, yet two saves in quick succession must still differ.
  EXPECT_NE(f.ws.rulebook.rules[0].ID, f.ws.rulebook.rules[1].ID);
}

TEST(RuleDialog, PseudonymizeAndShiftDateAreOfferedSavedAndEditedWithTheirValue) {
  EXPECT_EQ(actionLabel("pseudonymize"), "假名化");
  EXPECT_EQ(actionLabel("shift_date"), "平移日期");
  EXPECT_EQ(actionDescription("假名化"), "以前缀加编号替换原值，相同原值得到相同假名。");
  EXPECT_EQ(actionDescription("平移日期"), "同一患者的日期平移相同的随机天数，间隔保持不变。");

  DialogWorkspace f;
  f.ws.rulebook.openRule(-1);
  f.choose(kName, "假名化");
  // The value field means something else for each action: a prefix here, a range of days for the
  // date shift.
  f.ws.rulebook.draft.value = "SUBJ-";
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "");
  f.ws.rulebook.openRule(-1);
  f.choose(kStudyDate, "平移日期");
  // Smallest and largest shift in days, so dates move between 30 and 3650 days into the past.
  f.ws.rulebook.draft.value = "-3650,-30";
  f.ws.rulebook.draft.missing = "跳过修改";
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "");
  ASSERT_EQ(f.ws.rulebook.rules.size(), 2u);
  EXPECT_EQ(f.ws.rulebook.rules[0].Action, "pseudonymize");
  EXPECT_EQ(f.ws.rulebook.rules[0].TargetTag, "00100010");
  EXPECT_EQ(f.ws.rulebook.rules[0].Value, "SUBJ-");
  EXPECT_EQ(f.ws.rulebook.rules[1].Action, "shift_date");
  EXPECT_EQ(f.ws.rulebook.rules[1].TargetTag, "00080020");
  EXPECT_EQ(f.ws.rulebook.rules[1].Value, "-3650,-30");
  EXPECT_EQ(f.ws.rulebook.rules[1].MissingBehavior, "skip");
  // The rules page names them by their labels.
  EXPECT_EQ(f.ws.rulebook.ruleNewValue(f.ws.rulebook.rules[0]), "假名化");

  // Reopens the second rule to show that the range survives the way from draft to rule and back
  // unchanged.
  f.ws.rulebook.openRule(1);
  EXPECT_EQ(f.ws.rulebook.draft.action, "平移日期");
  EXPECT_EQ(f.ws.rulebook.draft.tag, tagChoice(kStudyDate));
  EXPECT_EQ(f.ws.rulebook.draft.value, "-3650,-30");
  // A range may span zero; it only has to run from the smaller to the larger number.
  f.ws.rulebook.draft.value = "-10,10";
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "");
  EXPECT_EQ(f.ws.rulebook.rules[1].Value, "-10,10");
}

}  // namespace
}  // namespace tw::app
