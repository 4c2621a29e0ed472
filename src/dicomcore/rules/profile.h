// The de-identification profile: the confidentiality profile table
// (data/deid/basic_profile.csv, compiled in) turned into ordinary rules, the
// audit stamps that say what was done, and the identifying values of a file
// that "clean" takes out of text and the preview looks for afterwards.
//
// expandProfile("basic[,OPTION...]") gives, in this order:
//   1. one rule per row of the table that does something, in the table's
//      order, target "**.(gggg,eeee)" as the table writes the tag, id
//      "profile:gggg,eeee", missing behaviour "skip" (a profile never adds an
//      element the file lacks);
//   2. unless retain_uids, "**.uids" generate_uid (id "profile:uids"), which
//      remaps every instance UID reference the table does not name;
//   3. the stamps (action "stamp", top level, missing behaviour "add"):
//      (0012,0062) "YES"; (0012,0063) the profile and each option in words,
//      one value each; (0012,0064) the CID 7050 codes of the profile and each
//      option; (0028,0303) "MODIFIED" only when dates are shifted.
//
// A row's code is the basic column's, overridden by the column of each
// chosen option that has one. Where two chosen options both speak, keeping
// (K) wins over cleaning (C): the user asked to keep it. The two date
// options exclude each other (ProfileConflict).
//
// Codes to actions:
//   | Code   | Action        | Why |
//   |--------|---------------|-----|
//   | D      | dummy         | |
//   | Z      | clear         | |
//   | X      | remove        | |
//   | K      | (no rule)     | |
//   | U      | generate_uid  | |
//   | C      | clean         | see below; with retain_long_modified_dates see dates |
//   | X/Z    | clear         | the attribute may be Type 2: present and empty stays valid |
//   | X/D    | dummy         | the attribute may be Type 1: it must keep a value |
//   | Z/D    | dummy         | may be Type 1 |
//   | X/Z/D  | dummy         | may be Type 1; on a sequence the items stay and the
//   |        |               | table's own rows (at every depth) clean inside them |
//   | X/Z/U* | (no rule)     | only ever on a sequence of references: the items stay,
//   |        |               | and "**.uids" remaps the UIDs inside them |
// The private row "gggg,eeee" becomes "**.private" remove, or with
// retain_safe_private "**.private-except-safe" remove. Rows of group 0000
// (never stored in a file) and 0002 (the writer keeps (0002,0003) equal to
// (0008,0018)) make no rule.
//
// Dates. retain_long_full_dates keeps them (its K). With
// retain_long_modified_dates every DA and DT the option marks is moved by
// "shift_date" over kProfileShiftRange (one offset per patient, as the
// action always keeps), TM values are kept (a shift by whole days leaves a
// time of day as it was), and any other VR it marks (offsets, timestamps
// held as numbers or bytes) gets the basic code, since it cannot be moved.
//
// Clean ("clean", C of the clean_* options): on a text value it removes
// every occurrence (ASCII case ignored) of the file's identifying values as
// they were before any rule (identifyingValues below); on a sequence it
// keeps the items, which the rules at every depth reach on their own; any
// other value (overlay and curve bits) is kept as it is, since no text can
// be taken out of it. Every change row it makes is marked for review.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/actions.h"
#include "dicomcore/rules/rules.h"

namespace tw {

inline constexpr std::string_view kActionStamp = "stamp";
inline constexpr std::string_view kActionClean = "clean";

// The profile's one name, the first word of a profile text.
inline constexpr std::string_view kProfileBasic = "basic";

// The days "shift_date" draws an offset from under
// retain_long_modified_dates: at most a year back, never zero (an offset of
// zero would leave the dates as they were while the file says "MODIFIED").
inline constexpr std::string_view kProfileShiftRange = "-365,-1";

// One option column of the table.
struct ProfileOption {
  std::string_view name;         // the column's name, as the profile text writes it
  std::string_view label;        // the name the window lists it under
  std::string_view description;  // one line on what it keeps or cleans
};

// Every option column of the table, in the table's order.
std::span<const ProfileOption> profileOptions();

// The rules of "basic[,OPTION...]" (see the file comment). Spaces around
// the words are ignored and an option named twice counts once. Fails with
// ProfileUnknown naming the first word that is not the profile or one of
// its options (the Error's subject), or ProfileConflict for both date
// options together. The table is parsed once, on first use.
Result<std::vector<Rule>> expandProfile(std::string_view profile);

// One code of CID 7050 "De-identification Method" (data/deid/cid7050.csv).
struct DeidentificationCode {
  std::string value;    // "113100"
  std::string scheme;   // "DCM"
  std::string meaning;  // "Basic Application Confidentiality Profile"
  std::string option;   // the option it stands for; "basic" for the profile itself
};
std::span<const DeidentificationCode> deidentificationCodes();

// The values that identify the patient of one file, as its top level holds
// them (trailing spaces removed); empty when absent.
struct IdentifyingValues {
  std::string patientName;      // (0010,0010)
  std::string patientId;        // (0010,0020)
  std::string birthDate;        // (0010,0030)
  std::string accessionNumber;  // (0008,0050)
};
IdentifyingValues identifyingValues(const Document& document);

// One text to look for: a piece of an identifying value and its kind
// (kLeftoverPatientName, ... of the engine's records; the same words).
struct IdentifyingText {
  std::string text;
  std::string_view kind;
};
inline constexpr std::string_view kIdentifyingPatientName = "patientName";
inline constexpr std::string_view kIdentifyingPatientId = "patientId";
inline constexpr std::string_view kIdentifyingBirthDate = "birthDate";
inline constexpr std::string_view kIdentifyingAccessionNumber = "accessionNumber";

// The texts to look for: each component of the patient name (split at "^"
// and "=", spaces trimmed), the Patient ID, the birth date and the
// accession number. Texts shorter than two characters are left out: one
// letter or digit is found in nearly any value.
std::vector<IdentifyingText> identifyingTexts(const IdentifyingValues& values);

// Whether `haystack` holds `needle`, ASCII letters compared without case.
bool containsIdentifying(std::string_view haystack, std::string_view needle);

// `text` with every occurrence of each needle removed (ASCII case ignored),
// longest needles first, and spaces left at either end trimmed.
std::string removeIdentifying(std::string_view text, std::span<const IdentifyingText> needles);

namespace detail {
// The rows of "stamp" and "clean" in the action table (actions.cpp).
Status validateStamp(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr);
Result<Edit> applyStamp(const ActionStep& step);
Status validateClean(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr);
Result<Edit> applyClean(const ActionStep& step);
// The value bytes of a De-identification Method Code Sequence holding one
// item per code, elements encoded as `implicit` says. Fails with
// RuleStampValue for a code CID 7050 does not have.
Result<ByteBuffer> deidentificationCodeItems(std::string_view codes, bool implicit);
}  // namespace detail

}  // namespace tw
