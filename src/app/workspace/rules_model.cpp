// The Rules model: the rules page's rows and commands and the rule
// dialog's draft.
#include <chrono>
#include <cstdio>

#include "app/workspace/rules_model.h"

#include "app/workspace/text.h"
#include "dicomcore/rules/actions.h"
#include "app/workspace/workspace.h"

namespace tw::app {

// ---- Tables ------------------------------------------------------------------------

std::string actionLabel(std::string_view code) {
  if (const RuleAction* action = findRuleAction(code)) return std::string(action->label);
  return std::string(code);
}

std::string_view actionDescription(std::string_view label) {
  for (const RuleAction& action : ruleActions()) {
    if (action.label == label) return action.description;
  }
  return {};
}

std::string_view actionCode(std::string_view label) {
  for (const RuleAction& action : ruleActions()) {
    if (action.label == label) return action.code;
  }
  return {};
}

std::string ruleControlLabel(std::string_view verb, std::size_t index, std::string_view keyword) {
  return std::string(verb) + " 第 " + std::to_string(index + 1) + " 条 " + std::string(keyword);
}

// ---- Rules page ----------------------------------------------------------------------------

int Rules::activeRules() const {
  int count = 0;
  for (const Rule& rule : rules) count += rule.Enabled ? 1 : 0;
  return count;
}

bool Rules::canAddRule() const { return jobs_.busy.empty() && !imports_.tags.empty(); }

void Rules::toggleRule(int index, bool enabled) {
  if (!jobs_.busy.empty() || index < 0 || index >= int(rules.size())) return;
  Rule& rule = rules[std::size_t(index)];
  if (rule.Enabled == enabled) return;
  rule.Enabled = enabled;
  notifyChanged();
}

void Rules::deleteRule(int index) {
  if (!jobs_.busy.empty() || index < 0 || index >= int(rules.size())) return;
  rules.erase(rules.begin() + index);
  notifyChanged();
}

std::string Rules::ruleName(const Rule& rule) const {
  if (auto tag = imports_.tagByID(rule.TargetTag)) return tag->Name;
  return rule.TargetKeyword;
}

std::string Rules::ruleCurrentValue(const Rule& rule) const {
  if (auto tag = imports_.tagByID(rule.TargetTag)) return shortValue(tag->Sample);
  return "不存在";
}

std::string Rules::ruleNewValue(const Rule& rule) const {
  if (rule.Action == kActionSet) return rule.Value ? shortValue(*rule.Value) : std::string("不存在");
  return actionLabel(rule.Action);
}

// ---- Rule dialog -----------------------------------------------------------------------------

std::vector<std::string> Rules::targetChoices() const {
  std::vector<std::string> choices;
  for (const workspaceTag& tag : imports_.tags) {
    if (tag.Editable) choices.push_back(tagChoice(tag));
  }
  return choices;
}

std::vector<std::string> Rules::sourceChoices() const {
  std::vector<std::string> choices;
  choices.reserve(imports_.tags.size());
  for (const workspaceTag& tag : imports_.tags) choices.push_back(tagChoice(tag));
  return choices;
}

std::string Rules::draftSampleLine() const {
  auto tag = imports_.tagOfChoice(draft.tag);
  if (!tag) return {};
  return tag->VR + "   原值示例：" + shortValue(tag->Sample);
}

void Rules::openRule(int index) {
  draft = ruleDraft{};
  draft.index = index;
  draft.action = std::string(ruleActions().front().label);
  draft.missing = std::string(kMissingChoices[0].label);
  ruleError.clear();
  ruleOpen = true;
  if (index < 0 || index >= int(rules.size())) {
    draft.index = -1;
    return;
  }
  const Rule& rule = rules[std::size_t(index)];
  draft.action = actionLabel(rule.Action);
  if (auto tag = imports_.tagByID(rule.TargetTag)) draft.tag = tagChoice(*tag);
  draft.value = rule.Value.value_or("");
  draft.search = rule.Search.value_or("");
  draft.replacement = rule.Replace.value_or("");
  if (rule.SourceTag) {
    if (auto tag = imports_.tagByID(*rule.SourceTag)) draft.source = tagChoice(*tag);
  }
  if (rule.MissingBehavior == kMissingSkip) {
    draft.missing = std::string(kMissingChoices[1].label);
  } else if (rule.MissingBehavior == kMissingError) {
    draft.missing = std::string(kMissingChoices[2].label);
  }
}

void Rules::saveRule() {
  const workspaceTag* target = nullptr;
  for (const workspaceTag& tag : imports_.tags) {
    if (tag.Editable && tagChoice(tag) == draft.tag) {
      target = &tag;
      break;
    }
  }
  if (target == nullptr) {
    ruleError = "请从列表选择一个可编辑的 Tag。";
    return;
  }
  Rule rule;
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Change records are keyed by rule ID, so two rules saved within the
  // clock's resolution must not share one.
  auto stamp = nanoseconds.count();
  auto taken = [&](const std::string& id) {
    for (const Rule& other : rules) {
      if (other.ID == id) return true;
    }
    return false;
  };
  while (taken("rule-" + std::to_string(stamp))) ++stamp;
  rule.ID = "rule-" + std::to_string(stamp);
  rule.Enabled = true;
  rule.TargetTag = target->Tag;
  rule.TargetKeyword = target->Keyword;
  rule.VR = target->VR;
  rule.Value = draft.value;
  rule.Search = draft.search;
  rule.Replace = draft.replacement;
  rule.Action = std::string(actionCode(draft.action));
  if (auto source = imports_.tagOfChoice(draft.source)) rule.SourceTag = source->Tag;
  if (draft.missing == kMissingChoices[1].label) {
    rule.MissingBehavior = std::string(kMissingSkip);
  } else if (draft.missing == kMissingChoices[2].label) {
    rule.MissingBehavior = std::string(kMissingError);
  } else {
    rule.MissingBehavior = std::string(kMissingAdd);
  }
  rule.Regex = false;
  const bool editing = draft.index >= 0 && draft.index < int(rules.size());
  if (editing) {
    rule.ID = rules[std::size_t(draft.index)].ID;
    rule.Enabled = rules[std::size_t(draft.index)].Enabled;
  }
  if (auto valid = Validate(rule); !valid) {
    ruleError = std::string(valid.error().message());
    return;
  }
  if (editing) {
    rules[std::size_t(draft.index)] = std::move(rule);
  } else {
    rules.push_back(std::move(rule));
  }
  ruleOpen = false;
  notifyChanged();
}

void Rules::ruleDialogKey(DialogKey key, bool innerOpen) {
  if (!ruleOpen || innerOpen) return;
  if (key == DialogKey::Escape) {
    closeRule();
  } else {
    saveRule();
  }
}

}  // namespace tw::app
