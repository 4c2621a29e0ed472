// The window's de-identification parts through the workspace's operations:
// the preset in the request, rule targets beyond the top level, reordering
// and undoing a deletion, rule sets in the CLI's JSON form, and projects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/workspace/engine_binding.h"
#include "app/workspace/rule_sets.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceFixture;

// Drives presets, rule editing, rule set files and projects through the workspace without a
// window. Most tests set up a DeidWorkspace, act on its rulebook or operations, drain the loop so
// that queued work completes, and then check the state and the recorded requests. Whether a
// preview is still present is the recurring signal: a change to the request must drop it, while a
// refused or ineffective change must keep it. Lambdas stand in for dialogs, validation and engine
// steps where a test needs control; the last test uses the real project operations on real
// folders.
const workspaceTag kSequence{"00400275", "RequestAttributesSequence", "Request Attributes Sequence", "SQ", false, ""};
const workspaceTag kName{"00100010", "PatientName", "Patient's Name", "PN", true, "DOE^J"};
const workspaceTag kPatientID{"00100020", "PatientID", "Patient ID", "LO", true, "P1"};

// Rules made here differ only in id and target, so lists can be compared by id. The keyword stays
// PatientName even when another tag is passed.
Rule rule(std::string id, std::string tag = "00100010") {
  Rule r;
  r.ID = std::move(id);
  r.TargetTag = std::move(tag);
  r.TargetKeyword = "PatientName";
  r.Action = "set";
  r.Value = "ANON";
  r.MissingBehavior = "add";
  return r;
}

// Order and duplicates are kept, so a comparison checks the sequence and a failure prints it.
std::vector<std::string> ids(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules) out.push_back(r.ID);
  return out;
}

// A scratch folder removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so it needs a writable array and not a string
    // literal.
    char name[] = "/tmp/tw-deid-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty string, not as a failure of its own.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A workspace ready to preview, whose engine steps record what they get.
struct DeidWorkspace : WorkspaceFixture {
  // Supplies a scan, tags and an output but neither rule nor preset, so canPreview stays false
  // until a test adds one of them.
  DeidWorkspace() {
    workspaceScan s;
    s.ScanID = "scan-1";
    s.Sources = {"/data/ct"};
    s.Total = 1;
    s.Valid = 1;
    ws.imports.scan = s;
    ws.imports.tags = {kSequence, kName, kPatientID};
    ws.batch.output = "/out";
    ws.rulebook.profileChoices = {{"retain_safe_private", "保留安全私有标签", ""},
                                  {"retain_uids", "保留 UID", ""},
                                  {"clean_descriptors", "清理描述", ""}};
    // The lambda holds this fixture's address, so the fixture must not be copied or moved once
    // built. Its answer is the same for every request: one change, for file "f" and rule "r".
    ws.engineOps.preview = [this](const JobRequest& request, const jobControl&) -> PreviewResult {
      requests.push_back(request);
      return PreviewRecord{.changedFiles = 1, .changeCount = 1, .changes = {{.fileId = "f", .ruleId = "r"}}};
    };
  }
  // Draining is part of the step: the tests look at the preview only after the loop has run.
  void previewNow() {
    ws.runPreview();
    loop.drain();
  }
  // Requests are kept in the order they were made, so back() is the latest preview's.
  std::vector<JobRequest> requests;
};

// ---- The preset ------------------------------------------------------------------------

TEST(DeidPreset, TheProfileTravelsInTheRequestWithItsOptionsInTheEnginesOrder) {
  DeidWorkspace f;
  EXPECT_FALSE(f.ws.canPreview());  // no rule, no preset
  f.ws.rulebook.setProfileOption("retain_uids", true);  // chosen while off: kept, not sent
  EXPECT_EQ(f.ws.rulebook.profile(), "");
  f.ws.rulebook.setProfile(true);
  EXPECT_TRUE(f.ws.canPreview());  // the preset alone is something to preview
  f.ws.rulebook.setProfileOption("retain_safe_private", true);
  // retain_uids was switched on first, yet the text follows the order of profileChoices, with
  // "basic" in front.
  EXPECT_EQ(f.ws.rulebook.profile(), "basic,retain_safe_private,retain_uids");
  f.previewNow();
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].Profile, "basic,retain_safe_private,retain_uids");
  EXPECT_TRUE(f.requests[0].Rules.empty());
  ASSERT_TRUE(f.ws.batch.preview.has_value());

  // Any change of the preset drops the preview; an option of a preset that
  // is off changes no request and keeps it.
  f.ws.rulebook.setProfileOption("retain_uids", false);
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  f.previewNow();
  f.ws.rulebook.setProfile(false);
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  // With the preset off, a rule is needed again, or the next preview would have nothing to do.
  f.ws.rulebook.rules = {rule("r")};
  f.previewNow();
  EXPECT_EQ(f.requests.back().Profile, "");
  // The preset is off at this point, so the option is stored without touching the request, and the
  // preview just made must survive.
  f.ws.rulebook.setProfileOption("clean_descriptors", true);
  EXPECT_TRUE(f.ws.batch.preview.has_value());

  // Refused while work runs.
  f.ws.jobs.busy = "正在验证并预览修改";
  // profileOn was already false after setProfile(false), so a switch that got through would show
  // as true.
  f.ws.rulebook.setProfile(true);
  EXPECT_FALSE(f.ws.rulebook.profileOn);
}

// The engine's record is written by hand and passed through fromEngine, which must carry over the
// place, the review mark and the leftovers that the window shows.
TEST(DeidPreset, PreviewRowsCarryTheirPlaceTheReviewMarkAndLeftoversWithoutValues) {
  PreviewRecord record;
  record.changes = {{.fileId = "f", .ruleId = "r", .tag = 0x00321060, .location = "(0040,0275)[0].(0032,1060)",
                     .review = true}};
  // A leftover names the file, its output, the place and the kind; the value that was found is not
  // among them.
  record.leftovers = {{"f", "a/b.dcm", "(0008,1030)", std::string(kLeftoverPatientName)}};
  const workspacePreview preview = fromEngine(record);
  ASSERT_EQ(preview.Changes.size(), 1u);
  EXPECT_EQ(preview.Changes[0].Location, "(0040,0275)[0].(0032,1060)");
  EXPECT_TRUE(preview.Changes[0].Review);
  ASSERT_EQ(preview.Leftovers.size(), 1u);
  EXPECT_EQ(preview.Leftovers[0].Output, "a/b.dcm");
  EXPECT_EQ(preview.Leftovers[0].Location, "(0008,1030)");

  // The last pair covers a kind without a label, which must come back as its own text and not as
  // an empty cell.
  const std::pair<std::string_view, std::string_view> kinds[] = {{kLeftoverPatientName, "姓名"},
                                                                  {kLeftoverPatientId, "患者 ID"},
                                                                  {kLeftoverBirthDate, "出生日期"},
                                                                  {kLeftoverAccessionNumber, "检查号"},
                                                                  {"other", "other"}};
  for (const auto& [kind, label] : kinds) EXPECT_EQ(leftoverKindLabel(kind), label) << kind;

  // The search finds a change by its place and by its review mark.
  DeidWorkspace f;
  // The converted preview is planted directly, since changeRows only needs one to be present.
  f.ws.batch.preview = preview;
  f.ws.query = "(0040,0275)[0]";
  EXPECT_EQ(f.ws.changeRows().size(), 1u);
  // This text appears nowhere in the record, so the row is found only if the search covers the
  // label of the review mark.
  f.ws.query = "需复核";
  EXPECT_EQ(f.ws.changeRows().size(), 1u);
}

// ---- Rule targets ------------------------------------------------------------------------

TEST(DeidTargets, TheDialogComposesEachKindOfTargetAndReadsItBack) {
  // The scope, tag, path and pattern are what the user enters; target and keyword are what the
  // saved rule must hold.
  struct Case {
    std::string_view scope;
    std::string tag, path, pattern;
    std::string target, keyword;
  };
  // Blanks around a typed path are dropped. The keyword comes out as PatientID for a path ending
  // in (0010,0020), a tag the fixture lists, and empty for (0032,1060), which it does not list.
  // Pattern rows use the text after the dot as keyword: "**.uids" gives "uids".
  const Case cases[] = {
      {"顶层 Tag", tagChoice(kName), "", "", "00100010", "PatientName"},
      {"所有层级", tagChoice(kPatientID), "", "", "**.(0010,0020)", "PatientID"},
      // A tag read-only at the top level may be reached at every depth.
      {"所有层级", tagChoice(kSequence), "", "", "**.(0040,0275)", "RequestAttributesSequence"},
      {"指定路径", "", "  (0040,0275)[*].(0032,1060) ", "", "(0040,0275)[*].(0032,1060)", ""},
      {"指定路径", "", "(0040,0275)[0].(0010,0020)", "", "(0040,0275)[0].(0010,0020)", "PatientID"},
      {"按类别", "", "", "全部私有 Tag · private", "**.private", "private"},
      {"按类别", "", "", "私有 Tag（保留安全列表） · private-except-safe", "**.private-except-safe",
       "private-except-safe"},
      {"按类别", "", "", "叠加图像数据 · (60xx,3000)", "**.(60xx,3000)", "(60xx,3000)"},
      {"按类别", "", "", "全部实例 UID · uids", "**.uids", "uids"},
  };
  for (const Case& c : cases) {
    DeidWorkspace f;
    std::vector<Rule> checked;
    f.ws.rulebook.validate = [&](const Rule& r) -> Status {
      checked.push_back(r);
      return {};
    };
    f.ws.rulebook.openRule(-1);
    // The reference stays good through the whole case because openRule(0) refills the same draft,
    // so the checks at the end read the reopened dialog.
    ruleDraft& draft = f.ws.rulebook.draft;
    draft.scope = std::string(c.scope);
    draft.tag = c.tag;
    draft.path = c.path;
    draft.pattern = c.pattern;
    // The draft holds the label shown in the dialog, not the engine's action name, so the name is
    // translated first.
    draft.action = std::string(actionLabel("remove"));
    f.ws.rulebook.saveRule();
    ASSERT_EQ(f.ws.rulebook.ruleError, "") << c.target;
    ASSERT_EQ(f.ws.rulebook.rules.size(), 1u) << c.target;
    const Rule& saved = f.ws.rulebook.rules[0];
    EXPECT_EQ(saved.TargetTag, c.target);
    EXPECT_EQ(saved.TargetKeyword, c.keyword) << c.target;
    ASSERT_EQ(checked.size(), 1u);  // validated through the workspace's operation
    EXPECT_EQ(checked[0].TargetTag, c.target);
    // Only a top-level target may carry a VR here. A target such as "**.private" can match
    // elements of different VRs, so none may be stored with it.
    if (c.scope != "顶层 Tag") {
      EXPECT_FALSE(saved.VR.has_value()) << c.target;
    }

    // Editing opens the dialog on the same kind of target.
    f.ws.rulebook.openRule(0);
    EXPECT_EQ(draft.scope, c.scope) << c.target;
    EXPECT_EQ(draft.tag, c.tag) << c.target;
    // The reopened path is compared with the saved target and not with the typed text, because the
    // blanks are gone by then.
    EXPECT_EQ(draft.path, c.scope == "指定路径" ? c.target : "") << c.target;
    EXPECT_EQ(draft.pattern, c.pattern) << c.target;
  }
}

TEST(DeidTargets, AnIncompleteTargetIsRefusedBeforeValidationAndTheEnginesMessageIsShown) {
  struct Case {
    std::string_view scope;
    std::string tag, path;
    std::string_view error;
  };
  // The first row picks a sequence, which cannot be edited at the top level. The second holds a
  // well-formed tag that was typed and not chosen from the list, and the third a path of blanks
  // only.
  const Case cases[] = {
      {"顶层 Tag", tagChoice(kSequence), "", "请从列表选择一个可编辑的 Tag。"},
      {"所有层级", "(0010,0020)", "", "请从列表选择一个 Tag。"},
      {"指定路径", "", "   ", "请输入目标路径，例如 (0040,0275)[*].(0032,1060)。"},
      {"按类别", "", "", "请选择要处理的类别。"},
  };
  for (const Case& c : cases) {
    DeidWorkspace f;
    // The count must stay at zero: the dialog refuses these inputs itself, before the validation
    // operation is asked.
    int validations = 0;
    f.ws.rulebook.validate = [&](const Rule&) -> Status {
      ++validations;
      return {};
    };
    f.ws.rulebook.openRule(-1);
    f.ws.rulebook.draft.scope = std::string(c.scope);
    f.ws.rulebook.draft.tag = c.tag;
    f.ws.rulebook.draft.path = c.path;
    f.ws.rulebook.saveRule();
    EXPECT_EQ(f.ws.rulebook.ruleError, c.error) << c.scope;
    EXPECT_EQ(validations, 0) << c.scope;
    // The dialog stays open after a refusal, so the input can be corrected.
    EXPECT_TRUE(f.ws.rulebook.ruleOpen);
    EXPECT_TRUE(f.ws.rulebook.rules.empty());
  }
  // The engine's own message for a path it does not take.
  DeidWorkspace f;
  // The dialog does not judge the syntax of a path. "[x]" is passed on, and the text of the error
  // that comes back is what the user sees.
  f.ws.rulebook.validate = [](const Rule&) -> Status { return std::unexpected(Error{ErrorCode::RuleTagFormat}); };
  f.ws.rulebook.openRule(-1);
  f.ws.rulebook.draft.scope = "指定路径";
  f.ws.rulebook.draft.path = "(0040,0275)[x]";
  f.ws.rulebook.saveRule();
  EXPECT_EQ(f.ws.rulebook.ruleError, "标签格式无效");
  EXPECT_TRUE(f.ws.rulebook.rules.empty());
}

TEST(DeidTargets, ScopeOfTargetTexts) {
  // Both spellings lead to the same text, so applying the function twice does no harm.
  EXPECT_EQ(parenthesisedTag("00100010"), "(0010,0010)");
  EXPECT_EQ(parenthesisedTag("(0010,0010)"), "(0010,0010)");
  EXPECT_EQ(targetScopeOf("(0010,0010)").scope, TargetScope::TopLevel);
  EXPECT_EQ(targetScopeOf("0010,0010").scope, TargetScope::TopLevel);
  // The depth prefix and the punctuation are stripped, which leaves the eight digits by which the
  // tag list knows a tag.
  EXPECT_EQ(targetScopeOf("**.(0010,0010)").tag, "00100010");
  EXPECT_EQ(targetScopeOf("(60xx,3000)").scope, TargetScope::Pattern);
  EXPECT_EQ(targetScopeOf("private").pattern, "private");
  // Any other selector is shown as a path.
  EXPECT_EQ(targetScopeOf("**.(0040,0275)[*].(0010,0020)").scope, TargetScope::Path);
  EXPECT_EQ(targetScopeOf("(0008,1115)[0].(0008,114A)[*].(0008,1155)").scope, TargetScope::Path);
}

// ---- Reordering and undoing a deletion ------------------------------------------------------

TEST(DeidRuleList, RulesMoveOnePlaceAndMovesPastTheEndsAreIgnored) {
  DeidWorkspace f;
  f.ws.rulebook.rules = {rule("a"), rule("b"), rule("c")};
  f.previewNow();
  // Moving index 2 up swaps c with b and gives a, c, b; moving index 0 down then swaps a with c
  // and gives c, a, b.
  f.ws.rulebook.moveRule(2, -1);
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_FALSE(f.ws.batch.preview.has_value());  // the order is part of the request
  f.ws.rulebook.moveRule(0, +1);
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"c", "a", "b"}));
  f.previewNow();
  // The first two pairs push an end rule outwards, the next two name indexes outside the list, and
  // the last moves a valid rule by nothing. None may change the order or drop the preview.
  for (auto [index, delta] : {std::pair{0, -1}, {2, +1}, {3, -1}, {-1, +1}, {1, 0}}) {
    f.ws.rulebook.moveRule(index, delta);
    EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"c", "a", "b"})) << index << " " << delta;
  }
  EXPECT_TRUE(f.ws.batch.preview.has_value());
  f.ws.jobs.busy = "正在验证并预览修改";
  // This move would be valid when idle, so only the busy state can be what stops it.
  f.ws.rulebook.moveRule(1, -1);
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(DeidRuleList, UndoBringsTheLastDeletedRuleBackWhereItWas) {
  DeidWorkspace f;
  EXPECT_FALSE(f.ws.rulebook.canUndoDelete());
  // Undo must tolerate an empty history, even if the caller did not ask canUndoDelete first.
  f.ws.rulebook.undoDelete();  // nothing to undo
  f.ws.rulebook.rules = {rule("a"), rule("b"), rule("c")};
  // The rule is disabled before its deletion to show that the whole rule returns, not a fresh one
  // with the same id.
  f.ws.rulebook.rules[1].Enabled = false;
  f.ws.rulebook.deleteRule(1);
  ASSERT_TRUE(f.ws.rulebook.canUndoDelete());
  EXPECT_EQ(f.ws.rulebook.lastDeleted()->ID, "b");
  // The deletion has already dropped any preview, so a new one is made to show that undo drops it
  // as well.
  f.previewNow();
  f.ws.rulebook.undoDelete();
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(f.ws.rulebook.rules[1].Enabled);  // as it was
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.rulebook.canUndoDelete());  // once

  // Only the last deletion is kept; a list that got shorter takes it at the end.
  f.ws.rulebook.deleteRule(2);
  // From a, b, c these deletions remove c, then a, then b. Each replaces the one remembered
  // before, so a single undo restores b alone.
  f.ws.rulebook.deleteRule(0);
  f.ws.rulebook.deleteRule(0);
  EXPECT_TRUE(f.ws.rulebook.rules.empty());
  f.ws.rulebook.undoDelete();
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"b"}));
  f.ws.rulebook.rules = {rule("x"), rule("y"), rule("z")};
  f.ws.rulebook.deleteRule(2);
  // z was deleted from index 2, which lies past the end of the new one-rule list, so undo appends
  // it. Assigning rules directly keeps the remembered deletion; replaceRules, used below, discards
  // it.
  f.ws.rulebook.rules = {rule("v")};
  f.ws.rulebook.undoDelete();
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"v", "z"}));

  // A loaded rule set leaves nothing to undo.
  f.ws.rulebook.deleteRule(0);
  f.ws.rulebook.replaceRules({rule("y")});
  EXPECT_FALSE(f.ws.rulebook.canUndoDelete());
}

// ---- Rule sets -------------------------------------------------------------------------------

TEST(DeidRuleSets, ASavedSetIsTheCliRulesJsonAndLoadsBackTheSame) {
  TempDir dir;
  DeidWorkspace f;
  // This rule has a selector as target, no value and is disabled, so the file has to preserve all
  // three for the comparison below to hold.
  Rule every = rule("rule-2", "**.(0010,0020)");
  every.Action = "remove";
  every.Value.reset();
  every.Enabled = false;
  f.ws.rulebook.rules = {rule("rule-1"), every};
  // Loading checks every rule as the engine would; selectors pass it.
  f.ws.rulebook.validate = [](const Rule&) -> Status { return {}; };
  const fs::path path = dir.path / "set.json";
  std::vector<SaveDialogOptions> asked;
  f.ws.saveDialog = [&](const SaveDialogOptions& options) -> AppResult<std::string> {
    asked.push_back(options);
    return path.string();
  };
  ASSERT_TRUE(f.ws.canSaveRuleSet());
  f.ws.saveRuleSet();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].suggested, "tagwright-rules.json");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file is what "apply --rules" reads.
  auto parsed = rulesFromJsonText(readText(path));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, f.ws.rulebook.rules);

  // Saving again never replaces the file.
  f.ws.rulebook.rules.pop_back();
  f.ws.saveRuleSet();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "无法保存规则集：该文件已存在，未覆盖");
  EXPECT_EQ(*rulesFromJsonText(readText(path)), *parsed);

  // Loading replaces the list with the file's rules.
  f.ws.openDialog = [&](const OpenDialogOptions&) -> AppResult<std::vector<std::string>> {
    return std::vector<std::string>{path.string()};
  };
  f.previewNow();
  f.ws.loadRuleSet();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "");
  // One rule was left in the list while the file holds two, so equality shows that the list was
  // really replaced.
  EXPECT_EQ(f.ws.rulebook.rules, *parsed);
  EXPECT_FALSE(f.ws.batch.preview.has_value());
}

TEST(DeidRuleSets, ARefusedSetChangesNothingAndSaysWhy) {
  TempDir dir;
  // Every refusal must leave this list exactly as it is, including when the set's first rule was
  // acceptable.
  const std::vector<Rule> before = {rule("keep")};
  struct Case {
    const char* name;
    std::string text;  // empty: no file at all
    std::string err, where;
  };
  Rule bad = rule("b");
  bad.Action = "generate_uid";  // on a PN tag
  nlohmann::json badSet = nlohmann::json::array();
  // A good rule comes first, so the reported position, counted from one, has to be 2.
  badSet.push_back(rule("a"));
  badSet.push_back(bad);
  const Case cases[] = {
      {"missing", "", "无法读取文件", ""},
      {"not json", "{", "规则格式无效", ""},
      {"not an array of rules", "[1]", "规则格式无效", ""},
      {"a rule the engine refuses", badSet.dump(), "仅 UI 类型标签支持生成 UID", "规则集第 2 条规则"},
  };
  for (const Case& c : cases) {
    DeidWorkspace f;
    f.ws.rulebook.rules = before;
    const fs::path path = dir.path / (std::string(c.name) + ".json");
    // The stream is a temporary, so the text is flushed and the file closed before the load below
    // opens it.
    if (!c.text.empty()) std::ofstream(path, std::ios::binary) << c.text;
    f.ws.openDialog = [&](const OpenDialogOptions&) -> AppResult<std::vector<std::string>> {
      return std::vector<std::string>{path.string()};
    };
    f.ws.loadRuleSet();
    f.loop.drain();
    EXPECT_EQ(f.ws.err, c.err) << c.name;
    EXPECT_EQ(f.ws.errLine(), c.where) << c.name;
    EXPECT_EQ(f.ws.rulebook.rules, before) << c.name;
  }
  // A hand-written set without ids, or with one id twice, gets ids of its
  // own, so its rows and change records stay apart.
  DeidWorkspace f;
  const fs::path path = dir.path / "hand.json";
  // The raw strings carry the delimiter "js" because the JSON itself contains a parenthesis
  // followed by a quote, which would end a plain raw string too early.
  std::ofstream(path, std::ios::binary)
      << R"js([{"targetTag":"(0010,0010)","action":"clear"},{"id":"x","targetTag":"(0010,0020)","action":"clear"},)js"
      << R"js({"id":"x","targetTag":"(0010,0010)","action":"remove"}])js";
  f.ws.openDialog = [&](const OpenDialogOptions&) -> AppResult<std::vector<std::string>> {
    return std::vector<std::string>{path.string()};
  };
  f.ws.loadRuleSet();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "");
  // The first rule has no id and takes one from its position. The second keeps "x", and the third
  // repeats it, so it becomes rule-set-3.
  EXPECT_EQ(ids(f.ws.rulebook.rules), (std::vector<std::string>{"rule-set-1", "x", "rule-set-3"}));
}

// ---- Projects and output names -------------------------------------------------------------

TEST(DeidProjects, ChoosingAndCreatingGoThroughTheEngineWithTheSourcesAndOutput) {
  DeidWorkspace f;
  std::vector<std::string> calls;
  auto fake = [&](std::string verb) {
    // The verb is captured by value because the parameter of fake is gone once it returns; calls
    // outlives every use and is shared by reference.
    return [&calls, verb](const std::string& dir, const std::vector<std::string>& sources,
                          const std::string& output) -> Result<std::string> {
      calls.push_back(verb + " " + dir + " " + sources.at(0) + " " + output);
      if (dir == "/data/ct/p") return std::unexpected(Error{ErrorCode::ProjectInsideSource});
      // The prefix makes the answer differ from the picked folder, which shows that the workspace
      // stores what the engine returns and not what the dialog gave.
      return "/canonical" + dir;
    };
  };
  f.ws.engineOps.openProject = fake("open");
  f.ws.engineOps.createProject = fake("create");
  // Both dialogs read this variable by reference, so changing it decides what the next one
  // returns; empty stands for a cancelled dialog.
  std::string picked = "/projects/cohort";
  f.ws.openDialog = [&](const OpenDialogOptions& options) -> AppResult<std::vector<std::string>> {
    EXPECT_TRUE(options.directories);
    return std::vector<std::string>{picked};
  };
  f.ws.saveDialog = [&](const SaveDialogOptions&) -> AppResult<std::string> { return picked; };

  f.ws.rulebook.rules = {rule("r")};
  f.previewNow();
  f.ws.chooseProject();
  f.loop.drain();
  EXPECT_EQ(f.ws.batch.projectDir, "/canonical/projects/cohort");
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  f.previewNow();
  EXPECT_EQ(f.requests.back().Project, "/canonical/projects/cohort");

  // A refusal keeps the project in force and shows the engine's message.
  picked = "/data/ct/p";
  f.ws.createProject();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "项目文件夹不能位于源文件夹内，也不能包含源文件夹");
  EXPECT_EQ(f.ws.batch.projectDir, "/canonical/projects/cohort");
  EXPECT_TRUE(f.ws.batch.preview.has_value());
  // The refused call is recorded too, and both show that the scan's source and the chosen output
  // are handed over with the folder.
  EXPECT_EQ(calls, (std::vector<std::string>{"open /projects/cohort /data/ct /out", "create /data/ct/p /data/ct /out"}));

  // A cancelled dialog changes nothing.
  picked.clear();
  f.ws.chooseProject();
  f.loop.drain();
  EXPECT_EQ(f.ws.batch.projectDir, "/canonical/projects/cohort");
  EXPECT_EQ(calls.size(), 2u);

  f.ws.clearProject();
  EXPECT_EQ(f.ws.batch.projectDir, "");
  EXPECT_FALSE(f.ws.batch.preview.has_value());

  // Naming by UID is part of the request; the demonstration changes neither.
  f.ws.setNameByUid(true);
  f.previewNow();
  EXPECT_EQ(f.requests.back().NameBy, "uid");
  f.ws.setNameByUid(false);
  EXPECT_EQ(f.ws.batch.nameBy, "");
  f.ws.imports.demo = true;
  f.ws.setNameByUid(true);
  f.ws.chooseProject();
  EXPECT_EQ(f.ws.batch.nameBy, "");
  EXPECT_EQ(f.ws.batch.projectDir, "");
}

TEST(DeidProjects, TheRealOperationsCreateAPrivateFolderAndRefuseWhatABatchWould) {
  TempDir dir;
  const EngineOperations ops = bindEngine(std::make_shared<Engine>());
  const std::string sources = (dir.path / "src").string();
  const std::string output = (dir.path / "out").string();
  fs::create_directories(sources);
  fs::create_directories(output);
  // The parent "projects" does not exist yet, so creating the project has to make both levels.
  const std::string fresh = (dir.path / "projects" / "cohort").string();

  auto made = ops.createProject(fresh, {sources}, output);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(*made, fresh);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // Only the owner may enter, list or change the new folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto opened = ops.openProject(fresh, {sources}, output);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, fresh);

  struct Case {
    const char* name;
    std::string dir;
    bool create;
    ErrorCode code;
  };
  // The folder around the output also contains the source, and the source error is the one
  // expected. The path with ".." leads to the plain file written just below, next to src.
  const Case cases[] = {
      {"create where a project is", fresh, true, ErrorCode::ProjectExists},
      {"create inside a source", sources + "/p", true, ErrorCode::ProjectInsideSource},
      {"open around the output", dir.path.string(), false, ErrorCode::ProjectInsideSource},
      {"create inside the output", output + "/p", true, ErrorCode::ProjectInsideOutput},
      {"open a file", sources + "/../file", false, ErrorCode::ProjectNotFolder},
      {"open what is not there", (dir.path / "none").string(), false, ErrorCode::ProjectMissing},
  };
  // The table above holds only paths, so the file may be written this late, as long as it exists
  // before the loop.
  std::ofstream(dir.path / "file") << "x";
  for (const Case& c : cases) {
    auto answer = c.create ? ops.createProject(c.dir, {sources}, output) : ops.openProject(c.dir, {sources}, output);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name;
  }
  EXPECT_EQ(Error{ErrorCode::ProjectExists}.text(), "所选位置已存在；新建项目请输入一个新的文件夹名称");

  // A folder others may write is refused when chosen, not at the first preview.
  const std::string open = (dir.path / "shared").string();
  // The umask can strip write permission for others from a newly made folder, so the mode is set
  // explicitly afterwards.
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  auto unsafe = ops.openProject(open, {sources}, output);
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().code, ErrorCode::ProjectFolderUnsafe);
}

}  // namespace
}  // namespace tw::app
