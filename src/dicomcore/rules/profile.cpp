// The confidentiality profile table turned into rules (see profile.h for
// what each code becomes and why).
#include "dicomcore/rules/profile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

namespace tw {
namespace {

constexpr std::string_view kBasicTable =
#include "embedded/basic_profile.inc"
    ;

constexpr std::string_view kCodeTable =
#include "embedded/cid7050.inc"
    ;

constexpr std::string_view kActionDummy = "dummy";

// The order carries meaning: entry o reads option column o of the basic table, a later chosen
// option can override an earlier one, and the method stamps follow the same sequence.
constexpr std::array<ProfileOption, 10> kOptions{{
    {"retain_safe_private", "保留安全私有标签", "保留标准列为安全的私有元素，其余私有元素仍移除。"},
    {"retain_uids", "保留 UID", "不重新生成 UID，实例、序列和检查 UID 保持原值。"},
    {"retain_device_identity", "保留设备身份", "保留设备名称、序列号等设备信息。"},
    {"retain_institution_identity", "保留机构身份", "保留机构名称、地址等机构信息。"},
    {"retain_patient_characteristics", "保留患者特征", "保留年龄、性别、身高、体重等患者特征。"},
    {"retain_long_full_dates", "保留完整日期", "日期和时间保持原值。"},
    {"retain_long_modified_dates", "平移日期",
     "同一患者的日期平移相同的随机天数（向前 1 至 365 天），时间保持不变，并标记为已修改。"},
    {"clean_descriptors", "清理描述文本", "保留描述文本，只移除其中的患者姓名、ID、出生日期和检查号。"},
    {"clean_structured_content", "清理结构化内容", "保留结构化内容序列，其中的元素仍按配置处理。"},
    {"clean_graphics", "清理图形", "保留图形注释和叠加层，移除其中文本里的患者身份信息。"},
}};

// Zero-based positions in kOptions of retain_long_full_dates and retain_long_modified_dates.
// Reordering the array means changing these and the literal 1 (retain_uids) in expandProfile.
constexpr std::size_t kFullDates = 5;
constexpr std::size_t kModifiedDates = 6;

// One line of a CSV file: fields split at commas, double quotes around a
// field (a doubled quote inside is one quote).
std::vector<std::string> csvFields(std::string_view line) {
  // Starting with one field means the result is never empty. The line a,"b,""c""" gives two
  // fields, a and b,"c".
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one, or the first of the pair would
      // end the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back().push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // The new field opens at the comma itself, so a trailing comma yields an empty last field
      // and columns keep their positions.
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// The data lines of an embedded table: comment lines and the header left out.
std::vector<std::vector<std::string>> csvRows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  bool header = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Lines are cut before quotes are looked at, so a quoted field cannot span two lines.
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // The header is the first line that is neither empty nor a comment, wherever it stands.
    if (header) {
      header = false;
      continue;
    }
    rows.push_back(csvFields(line));
  }
  return rows;
}

struct TableRow {
  std::string tag;  // as the table writes it: "0010,0010", "50xx,xxxx", "gggg,eeee"
  std::string keyword;
  std::string basic;
  std::array<std::string, kOptions.size()> options;
};

// Parsed once; the columns are those of kOptions, in order (a test pins
// the header).
const std::vector<TableRow>& table() {
  // A function-local static is initialised once even when threads race for it, and the rows are
  // only read afterwards.
  static const std::vector<TableRow> rows = [] {
    std::vector<TableRow> out;
    for (std::vector<std::string>& f : csvRows(kBasicTable)) {
      // Short rows are padded with empty fields so every index below exists, and an empty code
      // later means the column has no say. Field 2 of the table is not kept.
      f.resize(4 + kOptions.size());
      TableRow row{std::move(f[0]), std::move(f[1]), std::move(f[3]), {}};
      for (std::size_t o = 0; o < kOptions.size(); ++o) row.options[o] = std::move(f[4 + o]);
      out.push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

const std::vector<DeidentificationCode>& codes() {
  static const std::vector<DeidentificationCode> all = [] {
    std::vector<DeidentificationCode> out;
    for (std::vector<std::string>& f : csvRows(kCodeTable)) {
      f.resize(4);
      out.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3])});
    }
    return out;
  }();
  return all;
}

// The pointer goes into the static list and stays valid for the rest of the program; null when no
// row names the option.
const DeidentificationCode* codeOf(std::string_view option) {
  for (const DeidentificationCode& c : codes())
    if (c.option == option) return &c;
  return nullptr;
}

// Rules from the table skip a file that lacks the element, so applying the profile does not add
// it.
Rule profileRule(std::string id, std::string target, std::string_view keyword, std::string_view action) {
  Rule r;
  r.ID = "profile:" + std::move(id);
  r.TargetTag = std::move(target);
  r.TargetKeyword = std::string(keyword);
  r.Action = std::string(action);
  r.MissingBehavior = std::string(kMissingSkip);
  return r;
}

// Unlike a table rule, a stamp adds its element when missing, since it records what was done. For
// 0012,0062 the ID is "profile:stamp:0012,0062" and the target "(0012,0062)".
Rule stampRule(std::string_view tag, std::string_view keyword, std::string value) {
  Rule r;
  r.ID = "profile:stamp:" + std::string(tag);
  r.TargetTag = "(" + std::string(tag) + ")";
  r.TargetKeyword = std::string(keyword);
  r.Action = std::string(kActionStamp);
  r.Value = std::move(value);
  r.MissingBehavior = std::string(kMissingAdd);
  return r;
}

// The action of a basic or option code; empty for no rule.
std::string_view actionOf(std::string_view code) {
  // A compound code handled here takes its last alternative, which keeps the most of the element:
  // X/Z/D becomes a dummy value, X/Z an empty one.
  if (code == "D" || code == "X/D" || code == "Z/D" || code == "X/Z/D") return kActionDummy;
  if (code == "Z" || code == "X/Z") return kActionClear;
  if (code == "X") return kActionRemove;
  if (code == "U") return kActionGenerateUid;
  if (code == "C") return kActionClean;
  return {};  // K, X/Z/U*, blank
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII letters to lower case, every other byte as it is (what tolower does
// in the C locale the program runs in), without a library call per byte.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Finds the needle at or after `from`, ignoring the case of ASCII letters only; bytes of
// multi-byte characters must match exactly.
std::size_t findFolded(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from < haystack.size() ? from : std::string_view::npos;
  // `from` is checked first because the subtraction is unsigned and would wrap. This also keeps
  // `last` below from wrapping: 10 bytes and a needle of 4 give 6.
  if (from > haystack.size() || haystack.size() - from < needle.size()) return std::string_view::npos;
  // The preview searches every text and private value of every output:
  // most bytes are looked at once, against the needle's first byte in
  // either case, and only those candidates are compared in full.
  const char first = lower(needle[0]);
  // When the first byte is not a letter both candidates are the same byte, so digits and UTF-8
  // bytes need no separate path.
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t at = from; at <= last; ++at) {
    const char c = haystack[at];
    if (c != first && c != upper) continue;
    std::size_t k = 1;
    while (k < needle.size() && lower(haystack[at + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return at;
  }
  return std::string_view::npos;
}

// Counts every byte that does not continue a UTF-8 character, so a three-byte Chinese character
// counts as one.
std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::span<const ProfileOption> profileOptions() { return kOptions; }

std::span<const DeidentificationCode> deidentificationCodes() { return codes(); }

// Reads the comma-separated profile, settles one code per table row, turns it into a rule, then
// appends the UID rule and the stamps. The basic profile must come first; options may follow in
// any order, and repeating one changes nothing because only a flag is set. An unknown word,
// including the empty one after a trailing comma, fails before any rule is built.
Result<std::vector<Rule>> expandProfile(std::string_view profile) {
  std::array<bool, kOptions.size()> chosen{};
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = profile.find(',', start);
    std::string_view word = trimmed(profile.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (first) {
      if (word != kProfileBasic) return std::unexpected(Error{.code = ErrorCode::ProfileUnknown, .subject = std::string(word)});
      first = false;
    } else {
      auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const ProfileOption& o) { return o.name == word; });
      if (it == kOptions.end())
        return std::unexpected(Error{.code = ErrorCode::ProfileUnknown, .subject = std::string(word)});
      chosen[static_cast<std::size_t>(it - kOptions.begin())] = true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Both options govern the same dates, one keeping them and the other moving them, so no single
  // result could honour both.
  if (chosen[kFullDates] && chosen[kModifiedDates]) return fail(ErrorCode::ProfileConflict);

  std::vector<Rule> rules;
  bool shifted = false;
  for (const TableRow& row : table()) {
    // Groups 0000 and 0002 are the command set and the file meta information, not part of the data
    // set these rules describe.
    if (row.tag.starts_with("0000,") || row.tag.starts_with("0002,")) continue;
    std::string code = row.basic;
    std::optional<std::size_t> by;  // the option whose code decided
    for (std::size_t o = 0; o < kOptions.size(); ++o) {
      const std::string& c = row.options[o];
      if (!chosen[o] || c.empty()) continue;
      // Only a K set by an option is final; a K from the basic column can still be replaced. C
      // then K gives K, K then C stays K, and C then X gives X.
      if (by && code == "K") continue;  // keeping wins over cleaning
      code = c;
      by = o;
    }
    if (row.tag == "gggg,eeee") {
      // This row stands for all private elements: K leaves them without a rule, C from an option
      // spares those listed as safe, and anything else removes them all.
      if (code == "K") continue;
      const bool safe = by && code == "C";
      rules.push_back(profileRule(row.tag, safe ? "**.private-except-safe" : "**.private", row.keyword, kActionRemove));
      continue;
    }
    const std::string target = "**.(" + row.tag + ")";
    // An empty `by` equals no index, so this branch runs only when the date option itself had the
    // last word on the row.
    if (by == kModifiedDates && code == "C") {
      auto tag = parseTag(row.tag);
      // A tag that does not parse leaves the VR empty, which falls through to the basic code
      // below.
      const std::string_view vr = tag ? tagInfo(*tag).vr : std::string_view();
      if (vr == "DA" || vr == "DT") {
        Rule r = profileRule(row.tag, target, row.keyword, kActionShiftDate);
        r.Value = std::string(kProfileShiftRange);
        rules.push_back(std::move(r));
        // Remembered so that the "MODIFIED" stamp goes out only if at least one shift rule was
        // made.
        shifted = true;
        continue;
      }
      // Dates move by whole days, so a time of day stays true and needs no rule.
      if (vr == "TM") continue;
      code = row.basic;  // nothing to move: treated as the basic profile treats it
    }
    const std::string_view action = actionOf(code);
    if (action.empty()) continue;
    rules.push_back(profileRule(row.tag, target, row.keyword, action));
  }
  // Index 1 is retain_uids. Without it, one rule over the whole kind of element follows the rows
  // and does not depend on the table naming each UID.
  if (!chosen[1]) rules.push_back(profileRule("uids", "**.uids", {}, kActionGenerateUid));

  // The stamps: the profile first, then each option in the table's order.
  std::string words, values;
  // Meanings and codes grow in step, joined by the backslash that separates DICOM values, so the
  // nth meaning belongs to the nth code. Basic plus two options gives three entries and two
  // backslashes.
  auto add = [&](std::string_view option) {
    const DeidentificationCode* c = codeOf(option);
    if (c == nullptr) return;  // every option has a code; a test pins it
    if (!values.empty()) {
      words.push_back('\\');
      values.push_back('\\');
    }
    words += c->meaning;
    values += c->value;
  };
  add(kProfileBasic);
  for (std::size_t o = 0; o < kOptions.size(); ++o)
    if (chosen[o]) add(kOptions[o].name);
  rules.push_back(stampRule("0012,0062", "PatientIdentityRemoved", "YES"));
  rules.push_back(stampRule("0012,0063", "DeidentificationMethod", std::move(words)));
  rules.push_back(stampRule("0012,0064", "DeidentificationMethodCodeSequence", std::move(values)));
  // Decided by the rules made, not by any file: it is stamped even on a file that holds no date to
  // shift.
  if (shifted) rules.push_back(stampRule("0028,0303", "LongitudinalTemporalInformationModified", "MODIFIED"));
  return rules;
}

// Reads Patient's Name, Patient ID, birth date and Accession Number as they stand in the document
// at the call, without trailing padding. The initialiser is positional, so the order must follow
// the struct's fields.
IdentifyingValues identifyingValues(const Document& document) {
  auto text = [&](Tag tag) { return std::string(trimTrailingSpaceNul(document.value(tag))); };
  return {text(0x00100010), text(0x00100020), text(0x00100030), text(0x00080050)};
}

// Splits the values into the separate texts to search for, each with its kind.
std::vector<IdentifyingText> identifyingTexts(const IdentifyingValues& values) {
  std::vector<IdentifyingText> out;
  auto add = [&](std::string_view text, std::string_view kind) {
    text = trimmed(text);
    // A single character would match almost anywhere, so it is dropped, as are empty parts:
    // "Doe^J^^" yields only "Doe".
    if (codePoints(text) < 2) return;
    // Duplicates are dropped within a kind only; an ID equal to a name part is listed under both
    // kinds.
    for (const IdentifyingText& have : out)
      if (have.kind == kind && have.text == text) return;
    out.push_back({std::string(text), kind});
  };
  std::string_view name = values.patientName;
  std::size_t start = 0;
  for (;;) {
    // In a person name ^ separates components and = separates the alphabetic, ideographic and
    // phonetic groups, so each part is searched for by itself.
    std::size_t end = name.find_first_of("^=", start);
    add(name.substr(start, end == std::string_view::npos ? end : end - start), kIdentifyingPatientName);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  add(values.patientId, kIdentifyingPatientId);
  add(values.birthDate, kIdentifyingBirthDate);
  add(values.accessionNumber, kIdentifyingAccessionNumber);
  return out;
}

// The empty needle is ruled out here because findFolded would report it as found in any text that
// is not empty.
bool containsIdentifying(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && findFolded(haystack, needle, 0) != std::string_view::npos;
}

// Cuts every occurrence of each text, one needle after another, and trims what remains.
std::string removeIdentifying(std::string_view text, std::span<const IdentifyingText> needles) {
  std::vector<std::string_view> order;
  for (const IdentifyingText& n : needles)
    if (!n.text.empty()) order.push_back(n.text);
  // Longest first: with "Ann" and "Annabel", removing "Ann" first would leave "abel" behind. The
  // views point into `needles`, so sorting moves no text.
  std::stable_sort(order.begin(), order.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out(text);
  for (std::string_view needle : order) {
    std::string next;
    std::size_t from = 0;
    // Each pass copies the stretch before a match and resumes after it, so the output is rebuilt
    // once per needle rather than shifted at every match.
    for (std::size_t at; (at = findFolded(out, needle, from)) != std::string_view::npos; from = at + needle.size())
      next.append(out, from, at - from);
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return std::string(trimSpaces(out));
}

}  // namespace tw
