// The rule actions as one table. Each row says what an action is called,
// which target VRs it takes, which field of the rule it reads, what it does
// when a file lacks the target, how it is checked and how it computes the
// new value. Validate and applyRules dispatch through the table, and the
// rule dialog lists its actions from it, so an action added here reaches
// the CLI and the window alike.
//
// The table is immutable; its functions are as thread-safe as Validate and
// applyRules (rules.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dicomcore/rules/rules.h"

namespace tw {

struct IdentifyingValues;  // profile.h

// The field of a rule, besides its target, that an action reads and the
// rule dialog asks for.
enum class ActionField {
  None,           // nothing more
  Value,          // `Value`: the new value, or the text to add
  SearchReplace,  // `Search`, `Replace` and `Regex`
  SourceTag,      // `SourceTag`
  Prefix,         // `Value`: the pseudonym prefix
  DayRange,       // `Value`: the days "MIN,MAX"
};

// What an action does to a file that lacks its target tag when the rule's
// missing behaviour is "add" (or empty). "skip" and "error" mean the same
// for every action.
enum class WhenMissing {
  Create,   // runs on an empty old value and adds the element
  Nothing,  // the rule does nothing for that file
};

// The target VRs an action takes, among the text VRs (only those are ever
// editable): every one but `listed`, or only `listed`.
struct TargetVrs {
  bool only = false;
  std::span<const std::string_view> listed;
  ErrorCode refused{};  // the failure for any other VR; unused when none is refused

  bool accepts(std::string_view vr) const noexcept;
  // Fails with `refused` (tagged) when the VR is not taken.
  Status check(Tag tag, std::string_view vr) const;
};

// What an action makes of its target in one file.
struct Edit {
  enum class Kind {
    Keep,    // nothing changes and no change row is made
    Write,   // `value` is written (then trimmed and checked)
    Remove,  // the element is removed
    Raw,     // `value` holds the encoded value bytes, written with the dictionary VR without text checks
  };
  Kind kind = Kind::Keep;
  std::string value;
};

// One rule on one file, as an action's apply function sees it. `old` is
// the target's value before this rule, or nullopt when the file lacks it.
struct ActionStep {
  Document& document;
  const Rule& rule;
  Tag tag;
  std::string_view vr;  // the target's dictionary VR
  const std::optional<std::string>& old;
  const ApplyContext& context;
  UidMap& uids;
  Mappings& maps;
  // The Patient ID the file came with, whatever an earlier rule made of
  // it; nullopt when the file has none.
  const std::optional<std::string>& patientId;
  // The file's identifying values as they were before any rule ("clean"
  // takes them out of text); null when the caller has none.
  const IdentifyingValues* identity = nullptr;

  std::string_view oldText() const { return old ? std::string_view(*old) : std::string_view(); }
};

struct RuleAction {
  std::string_view code;         // what a rule's "action" holds
  std::string_view label;        // the name the rule dialog lists it under
  std::string_view description;  // the line the dialog shows under it
  ActionField field;
  TargetVrs targets;
  WhenMissing whenMissing;
  // The action's own checks, run by Validate after those every rule gets
  // (tag, editability, VR, condition, missing behaviour). Each checks
  // `targets` itself, where its order of failures puts it.
  Status (*validate)(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr);
  // The new value; an error fails the file.
  Result<Edit> (*apply)(const ActionStep& step);
};

// Every action, in the order the rule dialog lists them.
std::span<const RuleAction> ruleActions() noexcept;

// The action with this code; nullptr when there is none.
const RuleAction* findRuleAction(std::string_view code) noexcept;

}  // namespace tw
