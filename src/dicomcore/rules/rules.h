// Edit rules: the Rule record, its validation, the value checks per VR, and
// rule application on a parsed document.
//
// Validate, validateValue and validVM are pure functions of their inputs and
// the data dictionary; they may run on any number of threads at once.
// applyRules changes the document and UID map it is given and takes no lock:
// the caller must not touch either from another thread during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/base/random.h"
#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/change_row.h"

namespace tw {

// One edit rule on the elements its target selects (selector.h). "Optional"
// fields distinguish absent (std::nullopt, JSON null) from the empty string.
struct Rule {
  std::string ID;                             // "id"; not checked
  bool Enabled = true;                        // "enabled"
  std::string TargetTag;                      // "targetTag"; a selector (selector.h)
  std::string TargetKeyword;                  // "targetKeyword"; display only
  std::string Action;                         // "action"; a code of the action table (actions.h)
  std::optional<std::string> Value;           // "value"; set / prefix / suffix
  std::optional<std::string> SecondaryValue;  // "secondaryValue"; reserved: kept in the JSON form, never read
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
inline constexpr std::string_view kActionPseudonymize = "pseudonymize";
inline constexpr std::string_view kActionShiftDate = "shift_date";
inline constexpr std::string_view kActionDummy = "dummy";

inline constexpr std::string_view kMissingAdd = "add";
inline constexpr std::string_view kMissingSkip = "skip";
inline constexpr std::string_view kMissingError = "error";

// JSON form: the keys "id", "enabled", "targetTag", "targetKeyword",
// "action", "value", "secondaryValue", "sourceTag", "search", "replace",
// "regex", "vr", "condition", "missingBehavior", in that order when the JSON
// type keeps insertion order (nlohmann::ordered_json); absent optionals are
// null. The approval fingerprint hashes this form less "secondaryValue",
// which nothing reads.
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

// The deepest nesting of arrays and objects a rules text may have. The
// rules themselves need three levels (the list, a rule, a condition's
// value); the limit keeps the library's recursive copies and destruction of
// a parsed value far from the stack's end.
inline constexpr int kMaxRulesJsonDepth = 64;

// Parses the text of a rules file (a JSON array of rules, UTF-8) and decodes
// it with rulesFromJson. Text that is not JSON, or nests arrays and objects
// deeper than kMaxRulesJsonDepth, fails with RuleJson before any value is
// built.
Result<std::vector<Rule>> rulesFromJsonText(std::string_view text);

// Checks one rule on its own, without looking at any file: the target
// parses (RuleSelectorFormat for text written with a selector's syntax:
// ".", "[", "]", "*", a wildcard "x" or a kind's name; else RuleTagFormat) and lies within the action's reach (actions.h), VR as
// the dictionary says, no condition, missing behaviour and action known and
// complete, and for "set" the value itself. Returns the first failure.
Status Validate(const Rule& rule);

// Checks a value (UTF-8, as it would be stored) against the rules of `vr`
// (the tag's dictionary VR) and the tag's dictionary VM. Returns the first
// failure. An empty value is always valid.
Status validateValue(Tag tag, std::string_view vr, std::string_view value);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF), as validateValue requires of every value.
bool validUtf8(std::string_view text);

// Whether `count` values satisfy a dictionary value multiplicity such as
// "1", "1-3", "1-n", "2-2n".
bool validVM(std::string_view vm, std::size_t count) noexcept;

// New UIDs for "generate_uid" (and "dummy" on a UI element), keyed by the
// OLD UID alone: one old UID gets one new UID whatever tag, depth or file it
// is met in, so references between instances stay consistent. A file that
// lacks the target or holds it empty gets a UID of its own, keyed
// "%08X::<fileId>" (no UID contains ':'). Every UID handed out is noted in
// `given` and never mapped again, so a second rule, a second reference or a
// file written by an earlier batch does not replace a new UID once more.
// The preview owns one map for all its files and execution passes the same
// map again, so both write the same UIDs.
struct UidMap {
  std::map<std::string, std::string> byOld;
  std::set<std::string> given;
};

// The source of fresh UIDs; newUID unless a caller (a test) supplies another.
using UidSource = std::function<Result<std::string>()>;

// ---- De-identification mappings ------------------------------------------------

class KeyedDerivation;  // keyed.h

// "pseudonymize" writes `Value` (the prefix) followed by the number it
// allocates, zero-padded to this many digits ("SUBJ-000001"); numbers past
// 999999 simply grow wider.
inline constexpr int kPseudonymDigits = 6;

// "shift_date" accepts offsets within this many days either way.
inline constexpr std::int64_t kShiftDateLimit = 100000;

// The days of a "shift_date" value "MIN,MAX" (spaces around each number
// allowed, MIN <= MAX, both within kShiftDateLimit); nullopt when malformed.
std::optional<std::pair<std::int64_t, std::int64_t>> parseDayRange(std::string_view value);

// Every date of a DA or DT value (backslash-separated values) moved by
// `days`. DT keeps its time and offset parts. Fails with the VR's value
// check message when a value is not a valid date, when a shifted date leaves
// the years 0001-9999, and with ApplyDateImprecise for a DT without a day.
Result<std::string> shiftDates(Tag tag, std::string_view vr, std::string_view value, std::int64_t days);

// Read-only access to mappings kept across batches (a de-identification
// project). applyRules only looks things up through it; what it allocates
// stays in Mappings until the caller stores it.
class MappingLookup {
 public:
  virtual ~MappingLookup() = default;
  // The new UID of an old UID, keyed by the old UID alone.
  virtual Result<std::optional<std::string>> uid(std::string_view old) const = 0;
  // Whether the project gave this UID out as a new one.
  virtual Result<bool> uidGiven(std::string_view uid) const = 0;
  // The pseudonym of a trimmed old value of a tag.
  virtual Result<std::optional<std::string>> pseudonym(Tag tag, std::string_view old) const = 0;
  // Whether a pseudonym is already given to some value of the tag.
  virtual Result<bool> pseudonymTaken(Tag tag, std::string_view value) const = 0;
  // The highest number allocated for the tag so far; 0 when none.
  virtual Result<std::uint64_t> lastNumber(Tag tag) const = 0;
  // The date offset in days of a patient, keyed by the original Patient ID.
  virtual Result<std::optional<std::int64_t>> dateOffset(std::string_view patientId) const = 0;
};

// What one batch looked up and allocated for "generate_uid" (with a
// project), "pseudonymize" and "shift_date". A preview fills it; execution
// re-applies the rules with the same object, so both write the same values.
// Entries marked `fresh` were allocated by this batch and are not yet stored.
struct Mappings {
  template <class T>
  struct Entry {
    T value;
    bool fresh = false;
  };
  // Consulted on a miss; null without a project, and while re-applying.
  const MappingLookup* project = nullptr;
  // With a project "generate_uid" remembers its pairs here (to store the
  // fresh ones), without one in the UidMap; both key on the old UID alone.
  bool keyUidsByValue = false;
  std::map<std::string, Entry<std::string>> uids;
  std::set<std::string> givenUids;  // the new UIDs of `uids`
  std::map<std::pair<Tag, std::string>, Entry<std::string>> pseudonyms;
  std::set<std::pair<Tag, std::string>> takenPseudonyms;  // new values given in this batch
  std::map<Tag, std::uint64_t> lastNumber;               // per tag, once allocated in this batch
  std::map<std::string, Entry<std::int64_t>> offsets;    // by original Patient ID
  // Draws an offset from [low, high]; the cryptographic source unless a
  // test supplies another.
  std::function<Result<std::int64_t>(std::int64_t low, std::int64_t high)> drawOffset;
  // A keyed project (keyed.h): new UIDs, pseudonyms and offsets are derived
  // from its key, never drawn or numbered; null otherwise.
  std::shared_ptr<const KeyedDerivation> keyed;
  // With a key: by a file's path, what names that file alike in every run
  // and on every machine (its source's position and its path below it),
  // for the UID of a target the file lacks. A path not listed stands for
  // itself.
  std::map<std::string, std::string, std::less<>> fileKeys;
};

// What applyRules needs besides the document and the rules: the names of
// the file for its change rows, where new UIDs and mappings are kept, and
// where it says which rule failed. The views must outlive the call.
struct ApplyContext {
  std::string_view fileId;
  std::string_view fileName;
  std::string_view path;
  // New UIDs for "generate_uid" (see UidMap); a map local to the call when
  // null. A batch passes one map for all its files.
  UidMap* uids = nullptr;
  // What "pseudonymize" and "shift_date" give out, and "generate_uid" when
  // it keys UIDs by value; a map local to the call when null.
  Mappings* mappings = nullptr;
  // The source of fresh UIDs; newUID when empty.
  UidSource uidSource;
  // Set on error: the index in the rules of the rule that failed.
  std::optional<std::size_t> failedRule;
};

// Applies the enabled rules, in order, and returns one change row per
// effective change. What each action does is its row of the action table
// (actions.h).
//
// A rule whose target is one top-level tag finds that element and handles
// a missing one by its missing behaviour, one rule after the other. A run
// of consecutive rules with any other target is applied in ONE walk of the
// dataset at every depth: per element, the matching rules of the run in
// rule order; rows come in walk order. Such rules never add an element;
// "error" fails the file when the rule matched nothing. Only the sequences
// along changed paths are encoded again (selector edits keep the file's
// encoding; edited items keep their length form and get their group
// lengths recomputed); untouched sequences keep their bytes. Group 0002 and
// the top-level pixel data are never walked, except that a new SOP Instance
// UID (0008,0018) is written to (0002,0003) as well.
//
// On error no record is returned, `context.failedRule` names the failing
// rule, and the document may already hold the changes of earlier rules: the
// caller must discard it. New UIDs and mappings given out stay in the
// context's maps even when the call fails.
Result<std::vector<ChangeRow>> applyRules(Document& document, std::span<const Rule> rules, ApplyContext& context);

}  // namespace tw
