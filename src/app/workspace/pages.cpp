// The models of the files, rules and preview pages and of the rule dialog:
// what the pages show and the commands their controls call.
#include <chrono>
#include <cstdio>

#include "app/workspace/text.h"
#include "app/workspace/workspace.h"
#include "dicomcore/rules/actions.h"

namespace tw::app {

// ---- Tables ------------------------------------------------------------------------

std::string actionLabel(std::string_view code) {
  // A code missing from the table is shown as it stands, so a rule carrying one still has a text.
  if (const RuleAction* action = findRuleAction(code)) return std::string(action->label);
  return std::string(code);
}

std::string_view actionDescription(std::string_view label) {
  for (const RuleAction& action : ruleActions()) {
    if (action.label == label) return action.description;
  }
  return {};
}

// The way back from the dialog's label to the stored code. An unknown label gives an empty code,
// which saveRule puts in the rule and leaves to Validate.
std::string_view actionCode(std::string_view label) {
  for (const RuleAction& action : ruleActions()) {
    if (action.label == label) return action.code;
  }
  return {};
}

std::string ruleControlLabel(std::string_view verb, std::size_t index, std::string_view keyword) {
  // `index` counts from 0 and the label from 1: index 0 reads "第 1 条".
  return std::string(verb) + " 第 " + std::to_string(index + 1) + " 条 " + std::string(keyword);
}

// This text also serves as a key: the rule draft holds it instead of the tag, and tagOfChoice and
// saveRule find the tag by building the text again and comparing it whole.
std::string tagChoice(const workspaceTag& tag) { return tag.Name + " · " + tag.Keyword + "  (" + tag.Tag + ")"; }

// ---- Files and preview pages ---------------------------------------------------------

namespace {

// The filtered rows of one list, remembered until the list or the query
// changes. Each row's search text is made once per list, so a keystroke only
// searches those texts; and when the new query contains the previous one,
// every row it keeps was kept before, so only those rows are tested again.
template <class Cache, class Item, class Text>
const std::vector<int>& filterRows(Cache& cache, const std::vector<Item>* items, std::string key,
                                   const std::string& query, Text textOf) {
  // The data() of an empty vector may be null too, so the tests below ask `items`, not `data`,
  // whether there is a list.
  const void* data = items ? static_cast<const void*>(items->data()) : nullptr;
  const std::size_t size = items ? items->size() : 0;
  // Address and size alone can't tell two lists apart when a buffer is reused, so the caller's key
  // must agree as well.
  const bool sameList = cache.valid && cache.data == data && cache.size == size && cache.key == key;
  if (sameList && cache.query == query) return cache.rows;
  // The texts depend on the list and not on the query, so a changed query alone keeps them.
  if (!sameList) cache.texts.clear();
  const std::string needle = searchNeedle(query);
  // An empty needle matches without any text, so building waits for the first real search.
  if (items != nullptr && !needle.empty() && cache.texts.size() != size) {
    cache.texts.clear();
    cache.texts.reserve(size);
    for (const Item& item : *items) cache.texts.push_back(textOf(item));
  }
  // The empty test must come first: with an empty needle `texts` may not have been built, and
  // texts[i] would be out of range.
  const auto keep = [&](std::size_t i) { return needle.empty() || cache.texts[i].find(needle) != std::string::npos; };
  if (items == nullptr) {
    cache.rows.clear();
  } else if (sameList && needle.find(searchNeedle(cache.query)) != std::string::npos) {
    // Compares needles, not raw queries. After "ct" the needle "ct h" tests only the rows kept for
    // "ct"; after an empty query that is the whole list, since every string contains the empty
    // one.
    std::erase_if(cache.rows, [&](int i) { return !keep(std::size_t(i)); });
  } else {
    // A new list, or a needle that doesn't contain the old one, can bring rows back, so every item
    // is tested. Walking upwards keeps the rows in list order.
    cache.rows.clear();
    cache.rows.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      if (keep(i)) cache.rows.push_back(int(i));
    }
  }
  // The old query was needed until here to decide between narrowing and a full pass.
  cache.valid = true;
  cache.data = data;
  cache.size = size;
  cache.query = query;
  cache.key = std::move(key);
  // The reference is to the cache itself, so the next call with another query or list changes what
  // the caller sees.
  return cache.rows;
}

}  // namespace

const std::vector<int>& Workspace::fileRows() {
  const std::vector<workspaceFile>* files = scan ? &scan->Files : nullptr;
  std::string key = scan ? scan->ScanID : std::string();
  return filterRows(fileCache, files, std::move(key), query, [](const workspaceFile& f) {
    return searchText({f.FileName, f.PatientID, f.PatientName, f.Modality, f.SeriesDescription});
  });
}

void Workspace::syncFileSelection() {
  // The selection is a row of the filtered list, not a file: a search that
  // leaves fewer rows than the index clears it, otherwise the same row
  // selects whichever file now stands there.
  if (fileIndex >= int(fileRows().size())) fileIndex = -1;
}

const workspaceFile* Workspace::selectedFile() {
  const std::vector<int>& rows = fileRows();
  // Also covers the case of no scan: the rows are then empty and `scan` is never dereferenced.
  if (fileIndex < 0 || fileIndex >= int(rows.size())) return nullptr;
  return &scan->Files[std::size_t(rows[std::size_t(fileIndex)])];
}

namespace {

// Tests for presence, not emptiness: an empty string still goes to shortValue. changeRows searches
// this text, so a query is matched against the shortened value and not the raw one.
std::string changeText(const std::optional<std::string>& value) {
  if (!value) return "不存在";
  return shortValue(*value);
}

}  // namespace

const std::vector<int>& Workspace::changeRows() {
  const std::vector<workspaceChange>* changes = preview ? &preview->Changes : nullptr;
  // The buffer of a new preview may reuse the old one's address.
  std::string key = changes == nullptr || changes->empty() ? std::string()
                                                           : changes->front().ID + "\n" + changes->back().ID;
  // The first and last change IDs stand for the preview in the cache key, joined by a line break.
  return filterRows(changeCache, changes, std::move(key), query,
                    [](const workspaceChange& c) {
                      return searchText({c.Tag, c.Keyword, c.FileName, changeText(c.Before), changeText(c.After)});
                    });
}

// ---- Rules page ----------------------------------------------------------------------------

bool Workspace::canAddRule() const { return busy.empty() && !tags.empty(); }

void Workspace::toggleRule(int index, bool enabled) {
  if (!busy.empty() || index < 0 || index >= int(rules.size())) return;
  Rule& rule = rules[std::size_t(index)];
  // Setting the state a rule already has must not reach invalidate().
  if (rule.Enabled == enabled) return;
  rule.Enabled = enabled;
  invalidate();
}

void Workspace::deleteRule(int index) {
  if (!busy.empty() || index < 0 || index >= int(rules.size())) return;
  // Later rules move down by one, so an index taken before the deletion may name another rule
  // afterwards.
  rules.erase(rules.begin() + index);
  invalidate();
}

std::string Workspace::ruleName(const Rule& rule) const {
  // The name comes from the current import; when that lacks the tag, the keyword stored in the
  // rule stands in.
  if (auto tag = tagByID(rule.TargetTag)) return tag->Name;
  return rule.TargetKeyword;
}

std::string Workspace::ruleCurrentValue(const Rule& rule) const {
  if (auto tag = tagByID(rule.TargetTag)) return shortValue(tag->Sample);
  return "不存在";
}

std::string Workspace::ruleNewValue(const Rule& rule) const {
  // Only the set action has a value to show beforehand; the others show their label.
  if (rule.Action == kActionSet) return rule.Value ? shortValue(*rule.Value) : std::string("不存在");
  return actionLabel(rule.Action);
}

// ---- Rule dialog -----------------------------------------------------------------------------

std::optional<workspaceTag> Workspace::tagOfChoice(std::string_view choice) const {
  for (const workspaceTag& tag : tags) {
    if (tagChoice(tag) == choice) return tag;
  }
  return std::nullopt;
}

std::vector<std::string> Workspace::targetChoices() const {
  std::vector<std::string> choices;
  for (const workspaceTag& tag : tags) {
    // A target must be editable because the rule writes to it; sourceChoices offers all tags, as a
    // source is only read.
    if (tag.Editable) choices.push_back(tagChoice(tag));
  }
  return choices;
}

std::vector<std::string> Workspace::sourceChoices() const {
  std::vector<std::string> choices;
  choices.reserve(tags.size());
  for (const workspaceTag& tag : tags) choices.push_back(tagChoice(tag));
  return choices;
}

std::string Workspace::draftSampleLine() const {
  auto tag = tagOfChoice(draft.tag);
  if (!tag) return {};
  return tag->VR + "   原值示例：" + shortValue(tag->Sample);
}

void Workspace::openRule(int index) {
  // Starts from a fresh draft so nothing typed for an earlier rule remains, then sets the defaults
  // a new rule keeps.
  draft = ruleDraft{};
  draft.index = index;
  draft.action = std::string(ruleActions().front().label);
  draft.missing = std::string(kMissingChoices[0].label);
  ruleError.clear();
  ruleOpen = true;
  // An index outside the list means a new rule, and -1 tells saveRule to append.
  if (index < 0 || index >= int(rules.size())) {
    draft.index = -1;
    return;
  }
  const Rule& rule = rules[std::size_t(index)];
  draft.action = actionLabel(rule.Action);
  // When the current import lacks the target, draft.tag stays empty and saveRule asks for a tag.
  if (auto tag = tagByID(rule.TargetTag)) draft.tag = tagChoice(*tag);
  draft.value = rule.Value.value_or("");
  draft.search = rule.Search.value_or("");
  draft.replacement = rule.Replace.value_or("");
  if (rule.SourceTag) {
    if (auto tag = tagByID(*rule.SourceTag)) draft.source = tagChoice(*tag);
  }
  // Any other behaviour keeps the first choice set above, which saveRule stores as kMissingAdd.
  if (rule.MissingBehavior == kMissingSkip) {
    draft.missing = std::string(kMissingChoices[1].label);
  } else if (rule.MissingBehavior == kMissingError) {
    draft.missing = std::string(kMissingChoices[2].label);
  }
}

// Builds the rule aside and changes `rules` only once it is valid, so a failure leaves the list as
// it was and the dialog open with ruleError set.
void Workspace::saveRule() {
  const workspaceTag* target = nullptr;
  for (const workspaceTag& tag : tags) {
    // Editable is checked again because openRule can put a tag in the draft that targetChoices
    // doesn't offer.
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
  // If "rule-100" is taken, the loop above moves on to "rule-101".
  rule.ID = "rule-" + std::to_string(stamp);
  rule.Enabled = true;
  rule.TargetTag = target->Tag;
  rule.TargetKeyword = target->Keyword;
  rule.VR = target->VR;
  // These three are stored whatever the action is, and an empty field becomes an empty string, not
  // an absent value.
  rule.Value = draft.value;
  rule.Search = draft.search;
  rule.Replace = draft.replacement;
  rule.Action = std::string(actionCode(draft.action));
  if (auto source = tagOfChoice(draft.source)) rule.SourceTag = source->Tag;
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
    // An edited rule keeps its ID, replacing the one made above, and its on/off state, which the
    // dialog doesn't hold.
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
  invalidate();
}

void Workspace::ruleDialogKey(DialogKey key, bool innerOpen) {
  // While something inside the dialog is open, the key must neither close the dialog nor save the
  // rule.
  if (!ruleOpen || innerOpen) return;
  if (key == DialogKey::Escape) {
    closeRule();
  } else {
    saveRule();
  }
}

}  // namespace tw::app
