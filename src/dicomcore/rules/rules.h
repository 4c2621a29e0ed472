// Edit rules: the Rule record, its validation, the value checks per VR, and
// rule application on a parsed document.
//
// Validate, validateValue and validVM are pure functions of their inputs and
// the data dictionary; they may run on any number of threads at once.
// applyRules changes the document and UID map it is given and takes no lock:
// the caller must not touch either from another thread during the call.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/uid.h"

namespace tw {

// One edit rule on one top-level tag. "Optional" fields distinguish absent
// (std::nullopt, JSON null) from the empty string.
struct Rule {
  std::string ID;                             // "id"; not checked
  bool Enabled = true;                        // "enabled"
  std::string TargetTag;                      // "targetTag"; parseTag syntax
  std::string TargetKeyword;                  // "targetKeyword"; display only
  std::string Action;                         // "action"; see the kAction* codes
  std::optional<std::string> Value;           // "value"; set / prefix / suffix
  std::optional<std::string> SecondaryValue;  // "secondaryValue"; reserved, never read
  std::optional<std::string> SourceTag;       // "sourceTag"; copy
  std::optional<std::string> Search;          // "search"; replace
  std::optional<std::string> Replace;         // "replace"; replace, absent = empty
  bool Regex = false;                         // "regex"; Search is an RE2 pattern
  std::optional<std::string> VR;              // "vr"; when non-empty, must equal the dictionary VR
  nlohmann::json Condition;                   // "condition"; anything but null is refused
  std::string MissingBehavior;                // "missingBehavior"; "", "add", "skip", "error"

  friend bool operator==(const Rule&, const Rule&) = default;
};

inline constexpr std::string_view kActionSet = "set";
inline constexpr std::string_view kActionClear = "clear";
inline constexpr std::string_view kActionRemove = "remove";
inline constexpr std::string_view kActionPrefix = "prefix";
inline constexpr std::string_view kActionSuffix = "suffix";
inline constexpr std::string_view kActionCopy = "copy";
inline constexpr std::string_view kActionReplace = "replace";
inline constexpr std::string_view kActionGenerateUid = "generate_uid";

inline constexpr std::string_view kMissingAdd = "add";
inline constexpr std::string_view kMissingSkip = "skip";
inline constexpr std::string_view kMissingError = "error";

// The one Specific Character Set whose files may receive non-ASCII text: no
// character-set conversion is ever made when writing.
inline constexpr std::string_view kUtf8Charset = "ISO_IR 192";

inline bool hasNonAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7F) return true;
  return false;
}

// JSON form: the keys "id", "enabled", "targetTag", "targetKeyword",
// "action", "value", "secondaryValue", "sourceTag", "search", "replace",
// "regex", "vr", "condition", "missingBehavior", in that order when the JSON
// type keeps insertion order (nlohmann::ordered_json); absent optionals are
// null. The approval fingerprint hashes this form.
//
// from_json is lenient about absence, so hand-written rule files stay short:
// an absent or null "enabled" means true, any other absent or null key its
// empty or absent value. A key of the wrong type throws nlohmann's
// type_error (the library's contract); ruleFromJson is the non-throwing form.
void to_json(nlohmann::json& j, const Rule& rule);
void to_json(nlohmann::ordered_json& j, const Rule& rule);
void from_json(const nlohmann::json& j, Rule& rule);
void from_json(const nlohmann::ordered_json& j, Rule& rule);

// Decodes one rule (see from_json); anything but an object, or a key of the
// wrong type, fails with RuleJson.
Result<Rule> ruleFromJson(const nlohmann::json& j);
// Decodes a JSON array of rules; fails with RuleJson.
Result<std::vector<Rule>> rulesFromJson(const nlohmann::json& j);

// Checks one rule on its own, without looking at any file: target tag known
// and editable, VR as the dictionary says, no condition, missing behaviour
// and action known and complete, and for "set" the value itself. Returns
// the first failure.
Status Validate(const Rule& rule);

// Checks a value (UTF-8, as it would be stored) against the rules of `vr`
// (the tag's dictionary VR) and the tag's dictionary VM. Returns the first
// failure. An empty value is always valid.
Status validateValue(Tag tag, std::string_view vr, std::string_view value);

// Whether `count` values satisfy a dictionary value multiplicity such as
// "1", "1-3", "1-n", "2-2n".
bool validVM(std::string_view vm, std::size_t count) noexcept;

// New UIDs for "generate_uid", keyed by "%08X:<old value>", or
// "%08X::<fileId>" when the file lacks the tag or its value is empty. The
// preview owns one map for all its files and execution passes the same map
// again, so both write the same UIDs.
using UidMap = std::map<std::string, std::string>;

// The source of fresh UIDs; newUID unless a caller (a test) supplies another.
using UidSource = std::function<Result<std::string>()>;

// Applies the enabled rules, in order, to the document's top-level elements
// and returns one change record per effective change, in rule order. Each
// record is a JSON object with exactly the keys "id" (fileId + ":" + rule
// ID), "fileId", "fileName", "path", "ruleId", "tag" ("%08X"), "keyword",
// "before" (text, or null when the file lacked the tag), "after" (text, or
// null when removed), "status" ("changed") and "sensitive" (patient group).
//
// On error no record is returned and the document may already hold the
// changes of earlier rules: the caller must discard it. New UIDs are drawn
// through `uids` (see UidMap) and stay in it even when the call fails.
Result<std::vector<nlohmann::json>> applyRules(Document& document, std::span<const Rule> rules, UidMap& uids,
                                               std::string_view fileId, std::string_view fileName,
                                               std::string_view path, const UidSource& uidSource = {});

}  // namespace tw
