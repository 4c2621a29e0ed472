// The action table, row by row: the actions the dialog lists, the target
// VRs each takes and refuses, the fields each needs, and what each does to
// a file that lacks its target.
#include <functional>
#include <set>
#include <vector>

#include "dicomcore/rules/actions.h"
#include "rules_test_support.h"

namespace tw::test {
namespace {

// One editable tag of each text VR.
struct VrTag {
  // The VR the dictionary must give for the tag; the VR test confirms this before it relies on it.
  std::string_view vr;
  const char* tag;
};
// Has one row for each VR in kAllText. Extend both together: a VR listed there without a tag here
// would not be tried against the actions.
constexpr VrTag kVrTags[] = {
    {"AE", "00080054"},  // Retrieve AE Title
    {"AS", "00101010"},  // Patient's Age
    {"CS", "00080060"},  // Modality
    {"DA", "00080020"},  // Study Date
    {"DS", "00101020"},  // Patient's Size
    {"DT", "0008002A"},  // Acquisition DateTime
    {"IS", "00200011"},  // Series Number
    {"LO", "00100020"},  // Patient ID
    {"LT", "00104000"},  // Patient Comments
    {"PN", "00100010"},  // Patient's Name
    {"SH", "00080050"},  // Accession Number
    {"ST", "00080081"},  // Institution Address
    {"TM", "00080030"},  // Study Time
    {"UC", "00080119"},  // Long Code Value
    {"UI", "0020000D"},  // Study Instance UID
    {"UR", "00080120"},  // URN Code Value
    {"UT", "00100218"},  // Strain Additional Information
};

const std::set<std::string_view> kAllText{"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                          "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};

// States an accepted set by what it leaves out, so the case table shows the refusals.
std::set<std::string_view> allBut(std::set<std::string_view> refused) {
  std::set<std::string_view> out;
  for (std::string_view vr : kAllText)
    if (!refused.contains(vr)) out.insert(vr);
  return out;
}

// A rule of the action with every field it needs.
Rule complete(std::string_view code, std::string target) {
  Rule r = rule(std::move(target), std::string(code));
  // An empty value counts as present and is accepted for each VR in the table, dates and UIDs
  // included. It therefore cannot cause a refusal that the VR test would blame on the action.
  if (code == "set") r.Value = "";
  if (code == "prefix" || code == "suffix") r.Value = "X";
  // Patient's Name is present in fileWithoutTargets, so the copy has something to create its
  // target from.
  if (code == "copy") r.SourceTag = "00100010";
  if (code == "replace") r.Search = "x";
  if (code == "pseudonymize") r.Value = "S-";
  if (code == "shift_date") r.Value = "-1,1";
  // Fits (0012,0062), the target that the missing-tag test gives this action.
  if (code == "stamp") r.Value = "YES";
  return r;
}

TEST(RuleActionTable, ListsEveryActionInDialogOrderWithItsLabelAndField) {
  struct Row {
    std::string_view code;
    std::string_view label;
    ActionField field;
  };
  // The order is part of the check, as entries are compared by index.
  const Row expected[] = {
      {"set", "设置为新值", ActionField::Value},
      {"replace", "查找并替换", ActionField::SearchReplace},
      {"prefix", "添加前缀", ActionField::Value},
      {"suffix", "添加后缀", ActionField::Value},
      {"clear", "清空值", ActionField::None},
      {"remove", "移除 Tag", ActionField::None},
      {"copy", "复制其他 Tag 的值", ActionField::SourceTag},
      {"generate_uid", "重新生成 UID", ActionField::None},
      {"pseudonymize", "假名化", ActionField::Prefix},
      {"shift_date", "平移日期", ActionField::DayRange},
      {"dummy", "替换为占位值", ActionField::None},
      {"stamp", "写入去标识化标记", ActionField::Value},
      {"clean", "清理文本", ActionField::None},
  };
  const auto actions = ruleActions();
  // Stops before the loop could read past the end of expected when the table has grown.
  ASSERT_EQ(actions.size(), std::size(expected));
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].code, expected[i].code) << i;
    EXPECT_EQ(actions[i].label, expected[i].label) << expected[i].code;
    EXPECT_EQ(actions[i].field, expected[i].field) << expected[i].code;
    EXPECT_FALSE(actions[i].description.empty()) << expected[i].code;
    // Compares addresses: the lookup returns the entry of the table itself and not a copy.
    EXPECT_EQ(findRuleAction(expected[i].code), &actions[i]);
  }
  // Codes are matched with their case, and an unknown or empty one gives a null pointer that
  // callers must test for.
  EXPECT_EQ(findRuleAction("Set"), nullptr);
  EXPECT_EQ(findRuleAction(""), nullptr);
  EXPECT_TRUE(failsWith(Validate(rule("00100010", "shuffle", "X")), ErrorCode::RuleUnknownAction, "不支持的编辑动作"));
}

TEST(RuleActionTable, EachActionTakesItsTargetVrsAndRefusesTheOthers) {
  struct Case {
    std::string_view code;
    std::set<std::string_view> accepted;
    ErrorCode refused;
    std::string_view message;
  };
  // Rows that accept all text VRs carry None and an empty message, which are not read. Prefix and
  // suffix refuse the VRs with a fixed format; pseudonymize refuses the numeric DS and IS on top
  // of those.
  const Case cases[] = {
      {"set", kAllText, ErrorCode::None, ""},
      {"replace", kAllText, ErrorCode::None, ""},
      {"prefix", allBut({"UI", "DA", "TM", "DT", "AS"}), ErrorCode::RuleAffixUnsupportedVr, "此 VR 不支持添加前后缀"},
      {"suffix", allBut({"UI", "DA", "TM", "DT", "AS"}), ErrorCode::RuleAffixUnsupportedVr, "此 VR 不支持添加前后缀"},
      {"clear", kAllText, ErrorCode::None, ""},
      {"remove", kAllText, ErrorCode::None, ""},
      {"copy", kAllText, ErrorCode::None, ""},
      {"generate_uid", {"UI"}, ErrorCode::RuleUidVrRequired, "仅 UI 类型标签支持生成 UID"},
      {"pseudonymize", allBut({"UI", "DA", "TM", "DT", "AS", "DS", "IS"}), ErrorCode::RulePseudonymVr,
       "此 VR 不支持假名化"},
      {"shift_date", {"DA", "DT"}, ErrorCode::RuleShiftDateVr, "仅 DA 或 DT 类型标签支持日期平移"},
      {"dummy", kAllText, ErrorCode::None, ""},
      {"clean", kAllText, ErrorCode::None, ""},
  };
  // "stamp" takes four tags, whatever their VR (profile_test.cpp).
  ASSERT_EQ(std::size(cases), ruleActions().size() - 1);
  // A loop of its own, run first, so that a changed dictionary entry fails here and not as a wrong
  // answer from some action.
  for (const VrTag& t : kVrTags) {
    // The fixture's own premise: each tag has the VR it stands for and is editable.
    auto parsed = parseTag(t.tag);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(tagInfo(*parsed).vr, t.vr) << t.tag;
    ASSERT_TRUE(editable(*parsed, t.vr)) << t.tag;
  }
  for (const Case& c : cases) {
    const RuleAction* action = findRuleAction(c.code);
    ASSERT_NE(action, nullptr) << c.code;
    for (const VrTag& t : kVrTags) {
      // The rule has its fields filled in, so a failure comes from the target's VR.
      const Status st = Validate(complete(c.code, t.tag));
      if (c.accepted.contains(t.vr)) {
        EXPECT_TRUE(st) << c.code << " on " << t.vr << ": " << (st ? "" : st.error().message());
        // The table's own answer has to agree with Validate, for accepted VRs here and for refused
        // ones below.
        EXPECT_TRUE(action->targets.accepts(t.vr)) << c.code << " on " << t.vr;
      } else {
        EXPECT_TRUE(failsWith(st, c.refused, c.message)) << c.code << " on " << t.vr;
        EXPECT_FALSE(action->targets.accepts(t.vr)) << c.code << " on " << t.vr;
      }
    }
  }
}

TEST(RuleActionTable, ARequiredFieldMissingFailsWithItsMessage) {
  constexpr std::string_view kRange = "日期平移范围格式应为“最小天数,最大天数”，例如 -3650,-30，且最小值不大于最大值";
  struct Case {
    const char* name;
    std::string_view code;
    const char* target;
    // Takes the rule by reference and changes it in place, after the unchanged rule has passed.
    std::function<void(Rule&)> change;  // undoes one field of the complete rule
    ErrorCode error;
    std::string_view message;
  };
  // An empty search or prefix fails like an absent one, unlike the empty value of "set". "0010" is
  // too short for a tag and counts as no source. "1,-1" has the right form but its minimum is
  // above its maximum.
  const Case cases[] = {
      {"set: value", "set", "00100020", [](Rule& r) { r.Value.reset(); }, ErrorCode::RuleValueRequired, "请输入修改后的值"},
      {"replace: search", "replace", "00100020", [](Rule& r) { r.Search.reset(); }, ErrorCode::RuleSearchRequired,
       "请输入查找值"},
      {"replace: empty search", "replace", "00100020", [](Rule& r) { r.Search = ""; }, ErrorCode::RuleSearchRequired,
       "请输入查找值"},
      {"prefix: text", "prefix", "00100020", [](Rule& r) { r.Value.reset(); }, ErrorCode::RuleAffixRequired,
       "请输入前缀或后缀"},
      {"suffix: text", "suffix", "00100020", [](Rule& r) { r.Value.reset(); }, ErrorCode::RuleAffixRequired,
       "请输入前缀或后缀"},
      {"copy: source", "copy", "00100020", [](Rule& r) { r.SourceTag.reset(); }, ErrorCode::RuleSourceTagRequired,
       "请选择复制来源标签"},
      {"copy: unreadable source", "copy", "00100020", [](Rule& r) { r.SourceTag = "0010"; },
       ErrorCode::RuleSourceTagRequired, "请选择复制来源标签"},
      {"pseudonymize: prefix", "pseudonymize", "00100010", [](Rule& r) { r.Value.reset(); },
       ErrorCode::RulePseudonymPrefix, "请输入假名前缀"},
      {"pseudonymize: empty prefix", "pseudonymize", "00100010", [](Rule& r) { r.Value = ""; },
       ErrorCode::RulePseudonymPrefix, "请输入假名前缀"},
      {"shift_date: range", "shift_date", "00080020", [](Rule& r) { r.Value.reset(); },
       ErrorCode::RuleShiftDateRange, kRange},
      {"shift_date: reversed range", "shift_date", "00080020", [](Rule& r) { r.Value = "1,-1"; },
       ErrorCode::RuleShiftDateRange, kRange},
  };
  for (const Case& c : cases) {
    Rule r = complete(c.code, c.target);
    // Shows that the rule is valid before the change, so the error that follows can come from
    // nothing but the changed field.
    ASSERT_TRUE(Validate(r)) << c.name;
    c.change(r);
    EXPECT_TRUE(failsWith(Validate(r), c.error, c.message)) << c.name;
  }
  // The actions that need no field take a rule with none.
  for (std::string_view code : {"clear", "remove", "generate_uid"}) {
    // generate_uid is given a UI target because it refuses other VRs; the other two accept Patient
    // ID.
    Rule bare = rule(code == "generate_uid" ? "0020000E" : "00100020", std::string(code));
    EXPECT_TRUE(Validate(bare)) << code;
  }
}

// A file that lacks Study Description, Series Date and Series Instance UID,
// the targets below.
Bytes fileWithoutTargets() {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")                  // Specific Character Set
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
      .el(0x00080020, "DA", "20240101")                   // Study Date
      .el(0x00100010, "PN", "Doe^John")                   // Patient's Name
      .el(0x00100020, "LO", "P1")                         // Patient ID
      .el(0x0020000D, "UI", "1.2.3.100");                 // Study Instance UID
  return b.bytes();
}

TEST(RuleActionTable, WhatEachActionDoesWhenTheTagIsMissing) {
  struct Case {
    std::string_view code;
    const char* target;
    bool creates;  // under "add": the element is added (else nothing happens)
  };
  // The actions with true can produce a value without an old one. Those with false work on what is
  // there, so a missing element leaves them nothing to do.
  const Case cases[] = {
      {"set", "00081030", true},        {"replace", "00081030", true},      {"prefix", "00081030", true},
      {"suffix", "00081030", true},     {"clear", "00081030", false},       {"remove", "00081030", false},
      {"copy", "00081030", true},       {"generate_uid", "0020000E", true}, {"pseudonymize", "00081030", false},
      {"shift_date", "00080021", false}, {"dummy", "00081030", false},        {"stamp", "00120062", true},
      {"clean", "00081030", false},
  };
  ASSERT_EQ(std::size(cases), ruleActions().size());
  const Bytes bytes = fileWithoutTargets();
  for (const Case& c : cases) {
    const Tag tag = *parseTag(c.target);
    // The empty behavior is expected to act like "add".
    for (std::string behavior : {"", "add", "skip", "error"}) {
      Rule r = complete(c.code, c.target);
      r.MissingBehavior = behavior;
      // applyRules changes the document in place, so each round parses the bytes again; otherwise
      // an element created under "" would still be there for "add".
      Document doc = parse(bytes);
      ApplyContext context{.fileId = "f1", .fileName = "a.dcm", .path = "/src/a.dcm"};
      auto rows = applyRules(doc, std::vector<Rule>{r}, context);
      const std::string name = std::string(c.code) + " / \"" + behavior + "\"";
      // "error" comes before the question of creating: even "clear" and "remove", which would do
      // nothing, fail on a missing tag.
      if (behavior == "error") {
        EXPECT_TRUE(failsWith(rows, ErrorCode::ApplyTagMissing, "必需修改的标签不存在")) << name;
        // The list holds one rule, so the index of the failed rule is 0.
        EXPECT_EQ(context.failedRule, 0u) << name;
        continue;
      }
      ASSERT_TRUE(rows) << name << ": " << rows.error().message();
      // Traced for "set": "" and "add" create the element, "skip" does not. For "clear" the result
      // is false under all three.
      const bool created = behavior != "skip" && c.creates;
      EXPECT_EQ(doc.find(tag) != nullptr, created) << name;
      // A rule that does nothing leaves no row, so the row count and the presence of the element
      // must agree.
      ASSERT_EQ(rows->size(), created ? 1u : 0u) << name;
      if (created) {
        // An absent before tells a created element from one that existed with an empty value.
        EXPECT_FALSE(rows->front().before.has_value()) << name;
      }
      // The table entry must state the same thing that was just observed on the document.
      EXPECT_EQ(findRuleAction(c.code)->whenMissing == WhenMissing::Create, c.creates) << name;
    }
  }
}

TEST(RuleActionTable, TheFailedRuleIsNamedAndClearedOnSuccess) {
  Document doc = parse(fileWithoutTargets());
  ApplyContext context{.fileId = "f1", .fileName = "a.dcm", .path = "/src/a.dcm"};
  // The first rule is valid and the second lacks its source, so the index reported must be 1,
  // counted from zero.
  const std::vector<Rule> failing{rule("00100020", "set", "A"), rule("00100010", "copy")};
  EXPECT_TRUE(failsWith(applyRules(doc, failing, context), ErrorCode::RuleSourceTagRequired, "请选择复制来源标签"));
  EXPECT_EQ(context.failedRule, 1u);
  Document again = parse(fileWithoutTargets());
  // The same context is passed on purpose: it still holds index 1 from the failure, and a
  // successful run has to reset it. The document is a fresh one, so nothing from the failed run
  // carries over.
  EXPECT_TRUE(applyRules(again, std::vector<Rule>{rule("00100020", "set", "A")}, context));
  EXPECT_EQ(context.failedRule, std::nullopt);
}

}  // namespace
}  // namespace tw::test
