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
#include "dicomcore/rules/selector.h"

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
  // Fails with `refused` (tagged) when the VR is not taken. An empty VR
  // (the target is a kind of element, judged per element) passes.
  Status check(Tag tag, std::string_view vr) const;
};

// Which elements an action may change.
enum class Reach {
  // Editable ones only (editable(tag, dictionary VR)): text values of the
  // public groups 0008-0026; a target may still be a path or at "**.",
  // but not a kind of element.
  Editable,
  // Every element but group 0002 and the top-level pixel data (7FE0,0008,
  // 0009, 0010), at any depth, whatever its VR; an element stored as UN is
  // taken by its dictionary VR. The de-identification actions, which must
  // reach everything a file can carry.
  Any,
};

// What an action makes of its target in one file.
struct Edit {
  enum class Kind {
    Keep,    // nothing changes and no change row is made
    Write,   // `value` is written (then trimmed and checked)
    Remove,  // the element is removed
    // `value` is the encoded VALUE bytes, written with the element's VR
    // (the dictionary's for a UN-stored one) without any text check: a
    // binary value, or the items of a sequence.
    Raw,
  };
  Kind kind = Kind::Keep;
  std::string value;
  // Raw only: what the change row shows as the new value (the text the
  // bytes were made from); empty shows a summary of the bytes.
  std::string shown;
};

// One rule on one element, as an action's apply function sees it. `old` is
// the target's value before this rule (its text for a text VR, a short
// description otherwise), or nullopt when the file lacks it.
struct ActionStep {
  Document& document;
  const Rule& rule;
  Tag tag;
  // The element's VR: the dictionary's for a plain target or a UN-stored
  // element, else as stored.
  std::string_view vr;
  const std::optional<std::string>& old;
  const ApplyContext& context;
  UidMap& uids;
  Mappings& maps;
  // The Patient ID the file came with, whatever an earlier rule made of
  // it; nullopt when the file has none.
  const std::optional<std::string>& patientId;
  // The element's value bytes as they are (empty when the file lacks it),
  // and whether it is a sequence (SQ, or UN of undefined length).
  ByteView bytes = {};
  bool sequence = false;
  // The target is one top-level tag (the only kind of rule that may add an
  // element the file lacks).
  bool plain = true;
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
  Reach reach;
  // The action's own checks, run by Validate after those every rule gets
  // (tag, editability, VR, condition, missing behaviour). Each checks
  // `targets` itself, where its order of failures puts it.
  Status (*validate)(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr);
  // The new value; an error fails the file.
  Result<Edit> (*apply)(const ActionStep& step);
};

// "dummy" writes a placeholder valid for the element's VR, repeated to the
// smallest count the tag's value multiplicity allows:
//   AE CS LO LT PN SH ST UC UR UT   "ANONYMOUS"
//   AS "000Y"   DA "19000101"   DT "19000101000000"   TM "000000"
//   DS IS "0"
//   UI  a new UID, mapped from the old one as "generate_uid" maps it
//   AT FL OF SL UL OL               four zero bytes per value
//   FD OD SV UV OV                  eight zero bytes per value
//   SS US OW                        two zero bytes per value
//   OB UN (unknown tag)             two zero bytes
//   SQ                              unchanged (its items are walked on their own)
// Every value is replaced, an empty one too; a UI element is left alone as
// "generate_uid" leaves it (well-known, already new, or empty at depth).
std::string_view dummyText(std::string_view vr) noexcept;

namespace detail {
// Validate with the rule's target already parsed (parseSelector of its
// TargetTag), so a caller that needs the target too parses it once.
Status validateTarget(const Rule& rule, const Result<Selector>& target);
}  // namespace detail

// Every action, in the order the rule dialog lists them.
std::span<const RuleAction> ruleActions() noexcept;

// The action with this code; nullptr when there is none.
const RuleAction* findRuleAction(std::string_view code) noexcept;

}  // namespace tw
