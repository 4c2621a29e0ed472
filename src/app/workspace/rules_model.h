// The batch rules, the rules page's rows and the rule dialog's draft.
// A change of the rules changes what a preview was based on, so every
// change calls `changed` (the Workspace drops its derived results there).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/dialog_key.h"
#include "app/workspace/import_model.h"
#include "app/workspace/job.h"
#include "dicomcore/rules/rules.h"

namespace tw::app {

// The rule dialog's editable state: texts as the controls show them.
struct ruleDraft {
  int index = -1;  // position in `rules`; -1 = a new rule
  std::string tag;  // the target's choice text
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
  // Called after every change of `rules`.
  std::function<void()> changed;

  int activeRules() const;

  // Rules page.
  bool canAddRule() const;  // "添加规则"
  void toggleRule(int index, bool enabled);
  void deleteRule(int index);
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
  // The line under the tag field: VR, "   原值示例：" and the sample; empty
  // when draft.tag is not a choice.
  std::string draftSampleLine() const;

 private:
  void notifyChanged() {
    if (changed) changed();
  }
  const Import& imports_;
  const Jobs& jobs_;
};

}  // namespace tw::app
