// The Rules model: the rules page's rows and commands and the rule
// dialog's draft.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/workspace/rules_model.h"

#include "app/workspace/text.h"
#include "dicomcore/rules/actions.h"
#include "app/workspace/workspace.h"

namespace tw::app {
namespace {

std::string trimSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // The text has at least one other character here, so this search cannot fail. For "  a b " first
  // is 2 and last is 4, which gives the 3 characters "a b".
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// ---- Tables ------------------------------------------------------------------------

std::string actionLabel(std::string_view code) {
  if (const RuleAction* action = findRuleAction(code)) return std::string(action->label);
  // An unknown code is shown as it stands, so a rule with an unfamiliar action still has a label.
  return std::string(code);
}

std::string_view actionDescription(std::string_view label) {
  for (const RuleAction& action : ruleActions()) {
    if (action.label == label) return action.description;
  }
  return {};
}

// The way back from actionLabel: the draft holds the label and saveRule needs the code. The first
// matching label wins, and an unknown label gives an empty code.
std::string_view actionCode(std::string_view label) {
  for (const RuleAction& action : ruleActions()) {
    if (action.label == label) return action.code;
  }
  return {};
}

std::string parenthesisedTag(std::string_view tag) {
  const std::string id = tagIdentity(tag);
  // Only eight upper-case hex digits are reformatted, as in "00100010" to "(0010,0010)". Other
  // text is returned as the caller wrote it.
  if (id.size() != 8 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::string(tag);
  return "(" + id.substr(0, 4) + "," + id.substr(4) + ")";
}

targetParts targetScopeOf(std::string_view targetTag) {
  targetParts parts;
  std::string_view rest = targetTag;
  const bool everyDepth = rest.starts_with(kEveryDepth);
  if (everyDepth) rest.remove_prefix(kEveryDepth.size());
  // Pattern codes are tested first, with or without the every-depth prefix; later tests could
  // otherwise take one for a tag or a path.
  for (const targetPatternChoice& pattern : kTargetPatterns) {
    if (rest == pattern.code) {
      parts.scope = TargetScope::Pattern;
      parts.pattern = std::string(pattern.code);
      return parts;
    }
  }
  // The prefix followed by a single tag is the every-depth form. A '.' or '[' after the prefix
  // means steps through items, which falls through to the path case.
  if (everyDepth && rest.find('.') == std::string_view::npos && rest.find('[') == std::string_view::npos) {
    parts.scope = TargetScope::EveryDepth;
    parts.tag = tagIdentity(rest);
    return parts;
  }
  // Steps through items, or any other form the engine takes; the path
  // field shows it as it is.
  if (everyDepth || rest.find('[') != std::string_view::npos || rest.find('.') != std::string_view::npos ||
      rest.find('x') != std::string_view::npos) {
    parts.scope = TargetScope::Path;
    // The whole target is kept, prefix included, because the path field shows it and saveRule
    // stores that field back as the target.
    parts.path = std::string(targetTag);
    return parts;
  }
  parts.tag = std::string(targetTag);
  return parts;
}

std::string ruleControlLabel(std::string_view verb, std::size_t index, std::string_view keyword) {
  // Index counts from 0 and the label from 1: "删除", 0 and "PatientName" give "删除 第 1 条
  // PatientName".
  return std::string(verb) + " 第 " + std::to_string(index + 1) + " 条 " + std::string(keyword);
}

// ---- Rules page ----------------------------------------------------------------------------

int Rules::activeRules() const {
  int count = 0;
  for (const Rule& rule : rules) count += rule.Enabled ? 1 : 0;
  return count;
}

// The dialog offers its tags from the scan, so without tags there is nothing to choose from.
bool Rules::canAddRule() const { return jobs_.busy.empty() && !imports_.tags.empty(); }

void Rules::toggleRule(int index, bool enabled) {
  if (!jobs_.busy.empty() || index < 0 || index >= int(rules.size())) return;
  Rule& rule = rules[std::size_t(index)];
  // Setting the state a rule already has must not announce a change.
  if (rule.Enabled == enabled) return;
  rule.Enabled = enabled;
  notifyChanged();
}

void Rules::deleteRule(int index) {
  if (!jobs_.busy.empty() || index < 0 || index >= int(rules.size())) return;
  // The rule is moved out before its slot is erased. There is one undo place, so a second deletion
  // replaces the first.
  deleted_ = deletedRule{std::move(rules[std::size_t(index)]), std::size_t(index)};
  rules.erase(rules.begin() + index);
  notifyChanged();
}

void Rules::moveRule(int index, int delta) {
  const int to = index + delta;
  if (!jobs_.busy.empty() || index < 0 || index >= int(rules.size()) || to < 0 || to >= int(rules.size()) ||
      delta == 0)
    return;
  // One place at a time: the rules between keep their order.
  const int step = delta < 0 ? -1 : 1;
  // Moving index 0 by 2 in A, B, C, D swaps twice and gives B, C, A, D; one direct swap of the
  // ends would give C, B, A, D.
  for (int i = index; i != to; i += step) std::swap(rules[std::size_t(i)], rules[std::size_t(i + step)]);
  notifyChanged();
}

void Rules::undoDelete() {
  if (!canUndoDelete()) return;
  // The rules may have moved or gone since; the rule goes back to its old
  // position, or to the end when the list is now shorter.
  const std::size_t at = std::min(deleted_->index, rules.size());
  rules.insert(rules.begin() + std::ptrdiff_t(at), std::move(deleted_->rule));
  // Clearing the slot keeps a second undo from inserting the same rule again.
  deleted_.reset();
  notifyChanged();
}

void Rules::replaceRules(std::vector<Rule> next) {
  rules = std::move(next);
  // A pending undo remembers a position in the old list, which means nothing in the new one.
  deleted_.reset();
  notifyChanged();
}

std::string Rules::profile() const {
  if (!profileOn) return {};
  std::string text = "basic";
  // Options follow the order of profileChoices, not the order they were switched on, so the same
  // selection gives the same text. With none on, the text is just "basic".
  for (const profileChoice& choice : profileChoices) {
    if (profileOption(choice.name)) text += "," + choice.name;
  }
  return text;
}

bool Rules::profileOption(std::string_view name) const {
  return std::find(profileOptionsOn.begin(), profileOptionsOn.end(), name) != profileOptionsOn.end();
}

void Rules::setProfile(bool on) {
  if (!jobs_.busy.empty() || on == profileOn) return;
  profileOn = on;
  notifyChanged();
}

void Rules::setProfileOption(std::string_view name, bool on) {
  // Since the options are a plain list, this test is what keeps a name from being added twice.
  if (!jobs_.busy.empty() || profileOption(name) == on) return;
  if (on) {
    profileOptionsOn.emplace_back(name);
  } else {
    std::erase(profileOptionsOn, name);
  }
  // An option of a preset that is off changes no request.
  if (profileOn) notifyChanged();
}

std::string Rules::ruleName(const Rule& rule) const {
  const targetParts target = targetScopeOf(rule.TargetTag);
  switch (target.scope) {
    case TargetScope::TopLevel:
      // The scan's name for the tag comes first; the keyword stored in the rule serves when the
      // current scan lacks that tag.
      if (auto tag = imports_.tagByID(rule.TargetTag)) return tag->Name;
      return rule.TargetKeyword;
    case TargetScope::EveryDepth:
      if (auto tag = imports_.tagByID(target.tag)) return tag->Name + "（所有层级）";
      return (rule.TargetKeyword.empty() ? parenthesisedTag(target.tag) : rule.TargetKeyword) + "（所有层级）";
    case TargetScope::Path:
      return rule.TargetKeyword.empty() ? std::string("指定路径") : rule.TargetKeyword + "（指定路径）";
    case TargetScope::Pattern:
      for (const targetPatternChoice& pattern : kTargetPatterns) {
        if (pattern.code == target.pattern) {
          const std::string_view label = pattern.label;
          // The part of the label before " · " is used, so "A · B" shows as "A". A label without
          // the separator is shown whole.
          return std::string(label.substr(0, label.find(" · ")));
        }
      }
      break;
  }
  return rule.TargetKeyword;
}

std::string Rules::ruleCurrentValue(const Rule& rule) const {
  // Other scopes can match many places with different values, so a fixed phrase stands in for a
  // sample.
  if (targetScopeOf(rule.TargetTag).scope != TargetScope::TopLevel) return "各处的原值";
  if (auto tag = imports_.tagByID(rule.TargetTag)) return shortValue(tag->Sample);
  return "不存在";
}

std::string Rules::ruleNewValue(const Rule& rule) const {
  // For the set action the new value itself is shown; the other actions are described by their
  // label.
  if (rule.Action == kActionSet) return rule.Value ? shortValue(*rule.Value) : std::string("不存在");
  return actionLabel(rule.Action);
}

// ---- Rule dialog -----------------------------------------------------------------------------

std::vector<std::string> Rules::targetChoices() const {
  std::vector<std::string> choices;
  for (const workspaceTag& tag : imports_.tags) {
    // A top-level target must be editable, while sourceChoices lists read-only tags too, because a
    // source is only read.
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

TargetScope Rules::draftScope() const {
  for (const targetScopeChoice& choice : kTargetScopes) {
    if (choice.label == draft.scope) return choice.scope;
  }
  // The draft stores the scope as its label. Text that matches no label counts as top level.
  return TargetScope::TopLevel;
}

std::string Rules::draftSampleLine() const {
  if (draftScope() != TargetScope::TopLevel) return {};
  auto tag = imports_.tagOfChoice(draft.tag);
  if (!tag) return {};
  return tag->VR + "   原值示例：" + shortValue(tag->Sample);
}

void Rules::openRule(int index) {
  // Starting from a fresh draft keeps fields of the previously opened rule from leaking into this
  // one.
  draft = ruleDraft{};
  draft.index = index;
  draft.scope = std::string(kTargetScopes[0].label);
  draft.action = std::string(ruleActions().front().label);
  draft.missing = std::string(kMissingChoices[0].label);
  ruleError.clear();
  ruleOpen = true;
  if (index < 0 || index >= int(rules.size())) {
    // An index outside the list means a new rule, whatever number was passed; the defaults set
    // above are then the whole draft.
    draft.index = -1;
    return;
  }
  const Rule& rule = rules[std::size_t(index)];
  draft.action = actionLabel(rule.Action);
  const targetParts target = targetScopeOf(rule.TargetTag);
  for (const targetScopeChoice& choice : kTargetScopes) {
    if (choice.scope == target.scope) draft.scope = std::string(choice.label);
  }
  // Path and pattern targets leave target.tag empty, and the second test keeps such a target from
  // selecting a tag. If the scan lacks the tag, the draft's tag also stays empty.
  if (auto tag = imports_.tagByID(target.tag); tag && !target.tag.empty()) draft.tag = tagChoice(*tag);
  draft.path = target.path;
  for (const targetPatternChoice& pattern : kTargetPatterns) {
    if (pattern.code == target.pattern) draft.pattern = std::string(pattern.label);
  }
  draft.value = rule.Value.value_or("");
  draft.search = rule.Search.value_or("");
  draft.replacement = rule.Replace.value_or("");
  if (rule.SourceTag) {
    if (auto tag = imports_.tagByID(*rule.SourceTag)) draft.source = tagChoice(*tag);
  }
  // Choice 0, set above, remains for every other value. The positions must agree with saveRule,
  // which maps 0 to add, 1 to skip and 2 to error.
  if (rule.MissingBehavior == kMissingSkip) {
    draft.missing = std::string(kMissingChoices[1].label);
  } else if (rule.MissingBehavior == kMissingError) {
    draft.missing = std::string(kMissingChoices[2].label);
  }
}

// Fills in the target fields of the rule from the draft. On bad input it sets ruleError and
// returns false before it has written to the rule.
bool Rules::draftTarget(Rule& rule) {
  switch (draftScope()) {
    case TargetScope::TopLevel: {
      const workspaceTag* target = nullptr;
      for (const workspaceTag& tag : imports_.tags) {
        // Editability is tested again because draft.tag is shared with the every-depth scope,
        // where a read-only tag may have been chosen before the scope was switched.
        if (tag.Editable && tagChoice(tag) == draft.tag) {
          target = &tag;
          break;
        }
      }
      if (target == nullptr) {
        ruleError = "请从列表选择一个可编辑的 Tag。";
        return false;
      }
      rule.TargetTag = target->Tag;
      rule.TargetKeyword = target->Keyword;
      rule.VR = target->VR;
      return true;
    }
    case TargetScope::EveryDepth: {
      // Any tag of the scan: inside items a tag that is read-only at the top
      // level (a sequence) may still be removed or cleared.
      auto tag = imports_.tagOfChoice(draft.tag);
      if (!tag || draft.tag.empty()) {
        ruleError = "请从列表选择一个 Tag。";
        return false;
      }
      // Tag "00100010" becomes the prefix plus "(0010,0010)", a form targetScopeOf reads back as
      // every depth.
      rule.TargetTag = std::string(kEveryDepth) + parenthesisedTag(tag->Tag);
      rule.TargetKeyword = tag->Keyword;
      return true;
    }
    case TargetScope::Path: {
      const std::string path = trimSpace(draft.path);
      if (path.empty()) {
        ruleError = "请输入目标路径，例如 (0040,0275)[*].(0032,1060)。";
        return false;
      }
      rule.TargetTag = path;
      // The keyword of the last step, when the scan knows that tag.
      if (const std::size_t open = path.rfind('('); open != std::string::npos) {
        // For "(0040,0275)[*].(0032,1060)" the last '(' is at 15, so "(0032,1060)" is looked up.
        // When nothing is found the keyword stays empty and ruleName shows a general phrase.
        if (auto tag = imports_.tagByID(path.substr(open))) rule.TargetKeyword = tag->Keyword;
      }
      return true;
    }
    case TargetScope::Pattern:
      for (const targetPatternChoice& pattern : kTargetPatterns) {
        if (pattern.label != draft.pattern) continue;
        rule.TargetTag = std::string(kEveryDepth) + std::string(pattern.code);
        rule.TargetKeyword = std::string(pattern.code);
        return true;
      }
      ruleError = "请选择要处理的类别。";
      return false;
  }
  return false;
}

// Builds a complete rule from the draft and validates it before touching the list. A failed save
// therefore leaves the rules as they were and the dialog open with ruleError set.
void Rules::saveRule() {
  Rule rule;
  if (!draftTarget(rule)) return;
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
  // These three are stored even when empty and whatever the action is, so they are present but
  // blank rather than absent.
  rule.Value = draft.value;
  rule.Search = draft.search;
  rule.Replace = draft.replacement;
  rule.Action = std::string(actionCode(draft.action));
  // A source that matches no tag of the scan is left unset, and validation below sees the rule
  // without one.
  if (auto source = imports_.tagOfChoice(draft.source)) rule.SourceTag = source->Tag;
  if (draft.missing == kMissingChoices[1].label) {
    rule.MissingBehavior = std::string(kMissingSkip);
  } else if (draft.missing == kMissingChoices[2].label) {
    rule.MissingBehavior = std::string(kMissingError);
  } else {
    rule.MissingBehavior = std::string(kMissingAdd);
  }
  rule.Regex = false;
  // The range is checked against the list as it is now; an index that no longer fits makes the
  // save add a rule instead of overwriting one.
  const bool editing = draft.index >= 0 && draft.index < int(rules.size());
  if (editing) {
    // An edited rule keeps its ID, to which change records refer, and its on/off state, which the
    // draft does not carry.
    rule.ID = rules[std::size_t(draft.index)].ID;
    rule.Enabled = rules[std::size_t(draft.index)].Enabled;
  }
  // When the validate member is set it takes the place of the engine's Validate; the two are not
  // both run.
  if (auto valid = validate ? validate(rule) : Validate(rule); !valid) {
    ruleError = std::string(valid.error().message());
    return;
  }
  if (editing) {
    rules[std::size_t(draft.index)] = std::move(rule);
  } else {
    rules.push_back(std::move(rule));
  }
  ruleOpen = false;
  // Sent last, so listeners see the new list and the closed dialog together.
  notifyChanged();
}

void Rules::ruleDialogKey(DialogKey key, bool innerOpen) {
  // While something inside the dialog is open the key is ignored here, so Escape does not also
  // discard the draft.
  if (!ruleOpen || innerOpen) return;
  if (key == DialogKey::Escape) {
    closeRule();
  } else {
    // Any key other than Escape saves, so a new DialogKey value would land here too.
    saveRule();
  }
}

}  // namespace tw::app
