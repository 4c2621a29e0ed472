// Validate: one rule checked on its own.
#include <functional>
#include <vector>

#include "rules_test_support.h"

namespace tw::test {
namespace {

// Runs Validate over a table of single rules, one row per expected verdict. A row carries a
// function that builds its rule, mostly through the shared rule helper, with the less common
// fields filled in by an edit passed to with. The Table test calls that function, validates the
// result and compares it with the row's code and message. Rows with two faults also fix the order
// of the checks, since Validate reports one error.
struct Case {
  const char* name;
  // Called when the row runs, so each check gets a newly built rule and no row can change the
  // input of another.
  std::function<Rule()> make;
  ErrorCode code;  // None: valid
  // Compared only when code is not None; in valid rows the empty text is a filler.
  const char* message;
};

// Takes the rule by value, lets edit change that copy and returns it. It reaches the fields the
// rule helper has no parameter for: VR, Condition, MissingBehavior, SourceTag, Search and Regex.
// It lets a row stay one expression.
Rule with(Rule r, const std::function<void(Rule&)>& edit) {
  edit(r);
  return r;
}

// The same target can pass or fail by action. 00100002 is read-only for set but may be removed,
// and 00080018 refuses set yet accepts generate_uid. Absent and empty values differ too: set
// without a value fails with RuleValueRequired, while set with an empty text is valid and clears
// the way for blank dates.
const std::vector<Case>& cases() {
  // Built once, on the first call. When adding a row with two faults, expect the error of the
  // earlier check: action frobnicate with VR LO on the PN tag 00100010 gives RuleVrMismatch, not
  // RuleUnknownAction. A false Condition still counts as present, so presence is tested and not
  // truth.
  static const std::vector<Case> k{
      // Target tag.
      {"plain tag", [] { return rule("00100010", "set", "Doe^John"); }, ErrorCode::None, ""},
      {"parenthesised tag", [] { return rule("(0010,0010)", "set", "Doe^John"); }, ErrorCode::None, ""},
      {"lower-case hex", [] { return rule("0020000d", "generate_uid"); }, ErrorCode::None, ""},
      {"seven digits", [] { return rule("0010,001", "set", "X"); }, ErrorCode::RuleTagFormat, "标签格式无效"},
      {"empty tag", [] { return rule("", "set", "X"); }, ErrorCode::RuleTagFormat, "标签格式无效"},
      {"private tag", [] { return rule("00091001", "set", "X"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"group 0028", [] { return rule("00280010", "set", "1"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"pixel data", [] { return rule("7FE00010", "clear"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"specific character set", [] { return rule("00080005", "set", "ISO_IR 192"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"SOP instance UID by set", [] { return rule("00080018", "set", "1.2.3"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"sequence by set", [] { return rule("00081110", "set", "X"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"unlisted even tag by set", [] { return rule("00100002", "set", "X"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      // The de-identification actions reach every element but group 0002
      // and the top-level pixel data.
      {"SOP instance UID by generate_uid", [] { return rule("00080018", "generate_uid"); }, ErrorCode::None, ""},
      {"sequence cleared", [] { return rule("00081110", "clear"); }, ErrorCode::None, ""},
      {"unlisted even tag removed", [] { return rule("00100002", "remove"); }, ErrorCode::None, ""},
      {"private tag removed", [] { return rule("00091001", "remove"); }, ErrorCode::None, ""},
      {"group 0028 dummy", [] { return rule("00280010", "dummy"); }, ErrorCode::None, ""},
      {"meta group", [] { return rule("00020003", "generate_uid"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"pixel data removed", [] { return rule("7FE00010", "remove"); }, ErrorCode::RuleReadOnlyTag,
       "此标签只读；像素、序列、文件元信息及图像结构标签不可修改"},
      {"private tag UID", [] { return rule("00091001", "generate_uid"); }, ErrorCode::RuleUidVrRequired,
       "仅 UI 类型标签支持生成 UID"},
      // VR, condition, missing behaviour, in that order.
      {"empty VR ignored", [] { return with(rule("00100010", "clear"), [](Rule& r) { r.VR = ""; }); },
       ErrorCode::None, ""},
      {"matching VR", [] { return with(rule("00100010", "clear"), [](Rule& r) { r.VR = "PN"; }); },
       ErrorCode::None, ""},
      {"LO on a PN tag", [] { return with(rule("00100010", "clear"), [](Rule& r) { r.VR = "LO"; }); },
       ErrorCode::RuleVrMismatch, "VR 与标准标签字典不一致"},
      {"condition",
       [] { return with(rule("00100010", "clear"), [](Rule& r) { r.Condition = {{"tag", "00080060"}}; }); },
       ErrorCode::RuleConditionUnsupported, "当前版本暂不支持条件规则，请移除条件后重试"},
      {"condition false is still a condition",
       [] { return with(rule("00100010", "clear"), [](Rule& r) { r.Condition = false; }); },
       ErrorCode::RuleConditionUnsupported, "当前版本暂不支持条件规则，请移除条件后重试"},
      {"missing Skip", [] { return with(rule("00100010", "clear"), [](Rule& r) { r.MissingBehavior = "Skip"; }); },
       ErrorCode::RuleMissingBehavior, "缺失标签处理方式无效"},
      {"missing error", [] { return with(rule("00100010", "clear"), [](Rule& r) { r.MissingBehavior = "error"; }); },
       ErrorCode::None, ""},
      {"VR checked before action",
       [] { return with(rule("00100010", "frobnicate"), [](Rule& r) { r.VR = "LO"; }); },
       ErrorCode::RuleVrMismatch, "VR 与标准标签字典不一致"},
      // set
      {"set empty", [] { return rule("00080020", "set", ""); }, ErrorCode::None, ""},
      {"set absent", [] { return rule("00100010", "set"); }, ErrorCode::RuleValueRequired, "请输入修改后的值"},
      {"set checks value", [] { return rule("00080020", "set", "20240230"); }, ErrorCode::ValueDA,
       "DA 必须为有效日期 YYYYMMDD"},
      // copy
      {"copy", [] { return with(rule("00100020", "copy"), [](Rule& r) { r.SourceTag = "(0008,0050)"; }); },
       ErrorCode::None, ""},
      {"copy from read-only text tag",
       [] { return with(rule("00081030", "copy"), [](Rule& r) { r.SourceTag = "00080018"; }); }, ErrorCode::None,
       ""},
      {"copy without source", [] { return rule("00100020", "copy"); }, ErrorCode::RuleSourceTagRequired,
       "请选择复制来源标签"},
      {"copy bad source", [] { return with(rule("00100020", "copy"), [](Rule& r) { r.SourceTag = "0008"; }); },
       ErrorCode::RuleSourceTagRequired, "请选择复制来源标签"},
      {"copy from unknown", [] { return with(rule("00100020", "copy"), [](Rule& r) { r.SourceTag = "00091001"; }); },
       ErrorCode::RuleSourceNotText, "仅支持从文本标签复制"},
      {"copy from binary", [] { return with(rule("00100020", "copy"), [](Rule& r) { r.SourceTag = "00280010"; }); },
       ErrorCode::RuleSourceNotText, "仅支持从文本标签复制"},
      // clear / remove
      {"clear", [] { return rule("00100010", "clear"); }, ErrorCode::None, ""},
      {"remove", [] { return rule("00100010", "remove"); }, ErrorCode::None, ""},
      // prefix / suffix
      {"prefix empty on LO", [] { return rule("00100020", "prefix", ""); }, ErrorCode::None, ""},
      {"suffix absent", [] { return rule("00100020", "suffix"); }, ErrorCode::RuleAffixRequired, "请输入前缀或后缀"},
      {"prefix on DA", [] { return rule("00080020", "prefix", "X"); }, ErrorCode::RuleAffixUnsupportedVr,
       "此 VR 不支持添加前后缀"},
      {"suffix on UI", [] { return rule("0020000D", "suffix", ".1"); }, ErrorCode::RuleAffixUnsupportedVr,
       "此 VR 不支持添加前后缀"},
      {"prefix text not checked", [] { return rule("00100020", "prefix", "\n"); }, ErrorCode::None, ""},
      // replace
      {"replace literal paren",
       [] { return with(rule("00100020", "replace"), [](Rule& r) { r.Search = "("; }); }, ErrorCode::None, ""},
      {"replace regex paren",
       [] {
         // Pairs with the literal row before it. The same search text is valid there because it is
         // never compiled as a pattern.
         return with(rule("00100020", "replace"), [](Rule& r) {
           r.Search = "(";
           // With the flag set, the lone parenthesis opens a group that is not closed, so
           // compiling it fails while the rule is validated, before any document is touched.
           r.Regex = true;
         });
       },
       ErrorCode::RuleRegexInvalid, "正则表达式无效"},
      {"replace back-reference is not RE2",
       [] {
         // A pattern that many backtracking engines accept. RE2 has no back-references, so
         // Validate has to refuse it.
         return with(rule("00100020", "replace"), [](Rule& r) {
           // The doubled backslash is C++ escaping; the pattern itself is (a)\1.
           r.Search = "(a)\\1";
           // Needed to get the pattern compiled at all; as plain search text the backslash and
           // digit would be ordinary characters.
           r.Regex = true;
         });
       },
       ErrorCode::RuleRegexInvalid, "正则表达式无效"},
      {"replace empty search",
       [] { return with(rule("00100020", "replace"), [](Rule& r) { r.Search = ""; }); },
       ErrorCode::RuleSearchRequired, "请输入查找值"},
      {"replace absent search", [] { return rule("00100020", "replace"); }, ErrorCode::RuleSearchRequired,
       "请输入查找值"},
      // generate_uid
      {"uid on UI", [] { return rule("0020000E", "generate_uid"); }, ErrorCode::None, ""},
      {"uid on LO", [] { return rule("00100020", "generate_uid"); }, ErrorCode::RuleUidVrRequired,
       "仅 UI 类型标签支持生成 UID"},
      // unknown action
      {"unknown action", [] { return rule("00100010", "Set", "X"); }, ErrorCode::RuleUnknownAction,
       "不支持的编辑动作"},
  };
  // A reference to the static table, valid until the program ends, so callers can loop over it
  // without a copy.
  return k;
}

// Failures are reported with EXPECT, so one wrong row does not hide the results of the rows after
// it.
TEST(ValidateRule, Table) {
  for (const Case& c : cases()) {
    // Adds the row name to a failure, which would otherwise point at the same line for the whole
    // table.
    SCOPED_TRACE(c.name);
    auto st = Validate(c.make());
    // A valid row needs only success. In its failure text error() is read only after st is found
    // to hold one, since a successful result has no error to read.
    if (c.code == ErrorCode::None)
      EXPECT_TRUE(st) << (st ? "" : std::string(st.error().message()));
    else
      EXPECT_TRUE(failsWith(st, c.code, c.message));
  }
}

}  // namespace
}  // namespace tw::test
