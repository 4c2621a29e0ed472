// The batch rules, the rules page's rows and the rule dialog's draft.
// A change of the rules changes what a preview was based on, so every
// change calls `changed` (the Workspace drops its derived results there).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/dialog_key.h"
#include "app/workspace/import_model.h"
#include "app/workspace/job.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/rules.h"

namespace tw::app {

// Where a rule reaches, as the dialog offers it. The rule keeps only the
// composed target text; the scope is read back from it when a rule is
// edited (targetScopeOf).
enum class TargetScope { TopLevel, Path, EveryDepth, Pattern };

struct targetScopeChoice {
  TargetScope scope;
  std::string_view label;
};

// In the order the dialog lists them.
inline constexpr std::array<targetScopeChoice, 4> kTargetScopes{{
    {TargetScope::TopLevel, "顶层 Tag"},
    {TargetScope::Path, "指定路径"},
    {TargetScope::EveryDepth, "所有层级"},
    {TargetScope::Pattern, "按类别"},
}};

struct targetPatternChoice {
  std::string_view code;  // the last step of the target, after "**."
  std::string_view label;
};

// The categories a rule may target; always at every depth, as the preset
// uses them, so a private element inside an item is reached too.
inline constexpr std::array<targetPatternChoice, 6> kTargetPatterns{{
    {"private", "全部私有 Tag · private"},
    {"private-except-safe", "私有 Tag（保留安全列表） · private-except-safe"},
    {"(50xx,xxxx)", "曲线数据 · (50xx,xxxx)"},
    {"(60xx,3000)", "叠加图像数据 · (60xx,3000)"},
    {"(60xx,4000)", "叠加注释 · (60xx,4000)"},
    {"uids", "全部实例 UID · uids"},
}};

// The prefix of a target that reaches every depth.
inline constexpr std::string_view kEveryDepth = "**.";

// "(gggg,eeee)" of a tag written as "GGGGEEEE" (or any form tagIdentity
// accepts); the text unchanged when it is not eight hexadecimal digits.
std::string parenthesisedTag(std::string_view tag);

// The scope of a rule's target text, and its parts: the tag of a top-level
// or every-depth target ("GGGGEEEE"), the path text, or the pattern code.
struct targetParts {
  TargetScope scope = TargetScope::TopLevel;
  std::string tag;
  std::string path;
  std::string pattern;
};
targetParts targetScopeOf(std::string_view targetTag);

// A de-identification preset option, as the engine's profile lists it.
struct profileChoice {
  std::string name;  // the option's code: "retain_uids"
  std::string label;
  std::string description;
};

// The rule dialog's editable state: texts as the controls show them.
struct ruleDraft {
  int index = -1;  // position in `rules`; -1 = a new rule
  std::string scope;  // a kTargetScopes label
  std::string tag;  // the target's choice text
  std::string path;  // the target path, for "指定路径"
  std::string pattern;  // a kTargetPatterns label, for "按类别"
  std::string action;  // an action label
  std::string source;  // for "copy": the source's choice text
  std::string value;
  std::string search;
  std::string replacement;
  std::string missing;  // a missing-tag label
};

// The accessible label of a rule row's control: the verb ("启用", "编辑",
// "删除"), the rule's 1-based position and its target keyword, as
// "编辑 第 2 条 PatientID". The position keeps two rules on one tag apart.
std::string ruleControlLabel(std::string_view verb, std::size_t index, std::string_view keyword);

class Rules {
 public:
  // `imports` gives the common tags the rules target; `jobs` says whether
  // work runs (the rules stay as they are meanwhile).
  Rules(const Import& imports, const Jobs& jobs) : imports_(imports), jobs_(jobs) {}

  std::vector<Rule> rules;  // applied in list order
  ruleDraft draft;
  bool ruleOpen = false;
  std::string ruleError;
  // Called after every change of `rules` or of the preset.
  std::function<void()> changed;
  // Checks a rule before it enters the list (the engine's Validate).
  std::function<Status(const Rule&)> validate = [](const Rule& rule) { return Validate(rule); };

  // The de-identification preset: on or off, and the options chosen, by
  // name. It runs before the rules.
  bool profileOn = false;
  std::vector<std::string> profileOptionsOn;
  // The options the engine's profile offers, in its order; set by
  // NewWorkspace.
  std::vector<profileChoice> profileChoices;

  int activeRules() const;
  // Enabled rules, or the preset: something a preview would apply.
  bool hasWork() const { return activeRules() > 0 || profileOn; }
  // The request's profile text: "" when off, else "basic" and the chosen
  // options in the order of profileChoices ("basic,retain_uids").
  std::string profile() const;
  bool profileOption(std::string_view name) const;
  void setProfile(bool on);
  void setProfileOption(std::string_view name, bool on);

  // Rules page.
  bool canAddRule() const;  // "添加规则"
  void toggleRule(int index, bool enabled);
  void deleteRule(int index);
  // Moves the rule at `index` one place up (delta -1) or down (+1).
  void moveRule(int index, int delta);
  // The last deleted rule goes back where it was ("撤销删除"); the others
  // keep their order.
  bool canUndoDelete() const { return deleted_.has_value() && jobs_.busy.empty(); }
  void undoDelete();
  // The rule "撤销删除" would bring back; null when none.
  const Rule* lastDeleted() const { return deleted_ ? &deleted_->rule : nullptr; }
  // Replaces the whole list (a loaded rule set); nothing is left to undo.
  void replaceRules(std::vector<Rule> next);
  std::string ruleName(const Rule& rule) const;          // display name
  std::string ruleCurrentValue(const Rule& rule) const;  // the tag's sample, "空值" or "不存在"
  std::string ruleNewValue(const Rule& rule) const;      // the value of "set", else the action label

  // Rule dialog.
  void openRule(int index);
  void saveRule();
  void closeRule() { ruleOpen = false; }
  // A key pressed while the dialog is open. `innerOpen`: one of its
  // drop-down lists was open when the key came, and takes the key itself
  // (Escape closes that list, Enter picks from it); the draft stays.
  // Otherwise Escape closes without saving and Enter saves (a draft that
  // does not validate stays open with its message).
  void ruleDialogKey(DialogKey key, bool innerOpen);
  std::vector<std::string> targetChoices() const;  // editable scan tags
  std::vector<std::string> sourceChoices() const;  // every scan tag
  // The scope the draft's label names; top level when it names none.
  TargetScope draftScope() const;
  // The line under the tag field: VR, "   原值示例：" and the sample; empty
  // when draft.tag is not a choice.
  std::string draftSampleLine() const;

 private:
  void notifyChanged() {
    if (changed) changed();
  }
  // The target text, keyword and VR the draft composes; sets ruleError and
  // returns false when the draft names no target.
  bool draftTarget(Rule& rule);

  const Import& imports_;
  const Jobs& jobs_;
  struct deletedRule {
    Rule rule;
    std::size_t index = 0;
  };
  std::optional<deletedRule> deleted_;
};

}  // namespace tw::app
