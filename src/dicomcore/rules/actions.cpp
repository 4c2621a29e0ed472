// The action table: each action's checks and what it makes of a value.
#include "dicomcore/rules/actions.h"

#include <array>
#include <string>

#include "dicomcore/base/random.h"
#include "dicomcore/charset/charset.h"
#include "dicomcore/rules/keyed.h"
#include "dicomcore/rules/profile.h"
#include "dicomcore/rules/regex.h"
#include "dicomcore/rules/selector.h"

namespace tw {
namespace {

// ---- Target VRs --------------------------------------------------------------------

constexpr std::array<std::string_view, 0> kNoVrs{};
// Kinds of value whose syntax text cannot be put before or after.
constexpr std::array<std::string_view, 5> kNoAffixVrs{"UI", "DA", "TM", "DT", "AS"};
// Kinds of value a prefix and a number can never form.
constexpr std::array<std::string_view, 7> kNoPseudonymVrs{"UI", "DA", "TM", "DT", "AS", "DS", "IS"};
constexpr std::array<std::string_view, 1> kUidVrs{"UI"};
constexpr std::array<std::string_view, 2> kDateVrs{"DA", "DT"};

constexpr TargetVrs kAnyTextVr{false, kNoVrs};

// ---- Checks --------------------------------------------------------------------------

Status validateNothing(const RuleAction&, const Rule&, Tag, std::string_view) { return {}; }

Status validateSet(const RuleAction&, const Rule& rule, Tag tag, std::string_view vr) {
  if (!rule.Value) return fail(ErrorCode::RuleValueRequired, 0, tag);
  return validateValue(tag, vr, *rule.Value);
}

Status validateAffix(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr) {
  if (!rule.Value) return fail(ErrorCode::RuleAffixRequired, 0, tag);
  return self.targets.check(tag, vr);
}

Status validateCopy(const RuleAction&, const Rule& rule, Tag tag, std::string_view) {
  if (!rule.SourceTag) return fail(ErrorCode::RuleSourceTagRequired, 0, tag);
  auto source = parseTag(*rule.SourceTag);
  if (!source) return fail(ErrorCode::RuleSourceTagRequired, 0, tag);
  // The source need not be editable itself, only text.
  if (!isTextVr(tagInfo(*source).vr)) return fail(ErrorCode::RuleSourceNotText, 0, tag);
  return {};
}

Status validateReplace(const RuleAction&, const Rule& rule, Tag tag, std::string_view) {
  if (!rule.Search || rule.Search->empty()) return fail(ErrorCode::RuleSearchRequired, 0, tag);
  if (rule.Regex && !detail::regexCompiles(*rule.Search)) return fail(ErrorCode::RuleRegexInvalid, 0, tag);
  return {};
}

Status validateTargetOnly(const RuleAction& self, const Rule&, Tag tag, std::string_view vr) {
  return self.targets.check(tag, vr);
}

Status validatePseudonym(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr) {
  if (auto st = self.targets.check(tag, vr); !st) return st;
  if (!rule.Value || rule.Value->empty()) return fail(ErrorCode::RulePseudonymPrefix, 0, tag);
  return {};
}

Status validateShiftDate(const RuleAction& self, const Rule& rule, Tag tag, std::string_view vr) {
  if (auto st = self.targets.check(tag, vr); !st) return st;
  if (!rule.Value || !parseDayRange(*rule.Value)) return fail(ErrorCode::RuleShiftDateRange, 0, tag);
  return {};
}

// ---- Mappings ------------------------------------------------------------------------

// Whether a UID was handed out as a new one, by this batch or the project.
Result<bool> givenOut(const UidMap& uids, const Mappings& maps, std::string_view uid) {
  const std::string key(uid);
  if (uids.given.contains(key) || maps.givenUids.contains(key)) return true;
  if (maps.project) return maps.project->uidGiven(uid);
  return false;
}

// The new UID for `key`: the batch's, else the project's (old UIDs only),
// else fresh.
Result<std::string> mappedUid(UidMap& uids, Mappings& maps, const std::string& key, bool oldUid,
                              const UidSource& uidSource, Tag tag) {
  // With a project the pairs are kept where the project store finds them.
  if (maps.keyUidsByValue && oldUid) {
    auto it = maps.uids.find(key);
    if (it == maps.uids.end()) {
      std::optional<std::string> known;
      if (maps.project) {
        auto found = maps.project->uid(key);
        if (!found) return std::unexpected(found.error());
        known = std::move(*found);
      }
      const bool fresh = !known;
      if (fresh) {
        auto made = maps.keyed ? maps.keyed->uid(key) : uidSource ? uidSource() : newUID();
        if (!made) return fail(ErrorCode::ApplyUidFailed, 0, tag);
        known = std::move(*made);
      }
      it = maps.uids.emplace(key, Mappings::Entry<std::string>{std::move(*known), fresh}).first;
      maps.givenUids.insert(it->second.value);
    }
    return it->second.value;
  }
  auto it = uids.byOld.find(key);
  if (it == uids.byOld.end()) {
    auto made = maps.keyed ? maps.keyed->uid(key) : uidSource ? uidSource() : newUID();
    if (!made) return fail(ErrorCode::ApplyUidFailed, 0, tag);
    it = uids.byOld.emplace(key, std::move(*made)).first;
    uids.given.insert(it->second);
  }
  return it->second;
}

// What keys a file's own UID: its identifier, random per run; with a key
// what every run calls the file (Mappings::fileKeys).
std::string fileKey(const ActionStep& s) {
  if (!s.maps.keyed) return std::string(s.context.fileId);
  auto it = s.maps.fileKeys.find(s.context.path);
  return it != s.maps.fileKeys.end() ? it->second : std::string(s.context.path);
}

// "generate_uid" on one element: the old UID's new UID. A well-known UID,
// and a UID already handed out as new, stay. A plain target the file lacks
// or holds empty gets a UID of its own for this file; an empty UID met by
// any other target stays empty.
Result<Edit> replaceUid(const ActionStep& s) {
  const bool hasOld = s.old && !s.old->empty();
  if (hasOld) {
    if (wellKnownUid(*s.old)) return Edit{};
    auto given = givenOut(s.uids, s.maps, *s.old);
    if (!given) return std::unexpected(given.error());
    if (*given) return Edit{};
  } else if (!s.plain) {
    return Edit{};
  }
  const std::string key = hasOld ? *s.old : tagText(s.tag) + "::" + fileKey(s);
  auto uid = mappedUid(s.uids, s.maps, key, hasOld, s.context.uidSource, s.tag);
  if (!uid) return std::unexpected(uid.error());
  return Edit{Edit::Kind::Write, std::move(*uid)};
}

// The pseudonym of a trimmed, non-empty old value: the batch's, the
// project's, or the next free number of the tag after the prefix.
Result<std::string> mappedPseudonym(Mappings& maps, Tag tag, std::string_view vr, std::string_view key,
                                    std::string_view prefix) {
  auto k = std::pair{tag, std::string(key)};
  auto it = maps.pseudonyms.find(k);
  if (it != maps.pseudonyms.end()) return it->second.value;
  if (maps.project) {
    auto found = maps.project->pseudonym(tag, key);
    if (!found) return std::unexpected(found.error());
    if (*found) return maps.pseudonyms.emplace(std::move(k), Mappings::Entry<std::string>{**found, false}).first->second.value;
  }
  if (maps.keyed) return detail::keyedPseudonym(maps, tag, vr, key, prefix);
  auto last = maps.lastNumber.find(tag);
  std::uint64_t n = 0;
  if (last != maps.lastNumber.end()) {
    n = last->second;
  } else if (maps.project) {
    auto stored = maps.project->lastNumber(tag);
    if (!stored) return std::unexpected(stored.error());
    n = *stored;
  }
  std::string candidate;
  for (;;) {
    std::string number = std::to_string(++n);
    if (number.size() < kPseudonymDigits) number.insert(0, kPseudonymDigits - number.size(), '0');
    candidate = std::string(prefix) + number;
    if (maps.takenPseudonyms.contains({tag, candidate})) continue;
    if (maps.project) {
      auto taken = maps.project->pseudonymTaken(tag, candidate);
      if (!taken) return std::unexpected(taken.error());
      if (*taken) continue;
    }
    break;
  }
  maps.lastNumber[tag] = n;
  maps.takenPseudonyms.insert({tag, candidate});
  maps.pseudonyms.emplace(std::move(k), Mappings::Entry<std::string>{candidate, true});
  return candidate;
}

// The patient's offset in days: the batch's, the project's, or drawn once.
Result<std::int64_t> mappedOffset(Mappings& maps, const std::string& patientId, std::string_view range) {
  auto it = maps.offsets.find(patientId);
  if (it != maps.offsets.end()) return it->second.value;
  if (maps.project) {
    auto found = maps.project->dateOffset(patientId);
    if (!found) return std::unexpected(found.error());
    if (*found) return maps.offsets.emplace(patientId, Mappings::Entry<std::int64_t>{**found, false}).first->second.value;
  }
  auto days = parseDayRange(range);
  if (!days) return fail(ErrorCode::RuleShiftDateRange);  // Validate already refused this
  auto drawn = maps.keyed       ? maps.keyed->dateOffset(patientId, days->first, days->second)
               : maps.drawOffset ? maps.drawOffset(days->first, days->second)
                                 : randomInRange(days->first, days->second);
  if (!drawn) return std::unexpected(drawn.error());
  maps.offsets.emplace(patientId, Mappings::Entry<std::int64_t>{*drawn, true});
  return *drawn;
}

// ---- New values ------------------------------------------------------------------------

Edit write(std::string value) { return Edit{Edit::Kind::Write, std::move(value)}; }

std::string replaceLiteral(std::string_view text, std::string_view search, std::string_view replacement) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = text.find(search, start);
    if (p == std::string_view::npos) break;
    out.append(text.substr(start, p - start));
    out.append(replacement);
    start = p + search.size();
  }
  out.append(text.substr(start));
  return out;
}

Result<Edit> applySet(const ActionStep& s) { return write(s.rule.Value.value_or(std::string())); }

Result<Edit> applyClear(const ActionStep&) { return write(std::string()); }

Result<Edit> applyRemove(const ActionStep&) { return Edit{Edit::Kind::Remove, {}}; }

Result<Edit> applyPrefix(const ActionStep& s) {
  return write(s.rule.Value.value_or(std::string()) + std::string(s.oldText()));
}

Result<Edit> applySuffix(const ActionStep& s) {
  return write(std::string(s.oldText()) + s.rule.Value.value_or(std::string()));
}

Result<Edit> applyCopy(const ActionStep& s) {
  auto source = parseTag(s.rule.SourceTag.value_or(std::string()));
  if (!source) return fail(ErrorCode::RuleSourceTagRequired, 0, s.tag);  // Validate already refused this
  // Read as earlier rules left it.
  const Element* el = s.document.find(*source);
  if (el == nullptr || !isTextVr(el->vr.text())) return fail(ErrorCode::ApplyCopySource, 0, s.tag);
  return write(editableText(s.document.value(*source), el->vr.text(), s.document.charset));
}

Result<Edit> applyReplace(const ActionStep& s) {
  const std::string replacement = s.rule.Replace.value_or(std::string());
  if (!s.rule.Regex) return write(replaceLiteral(s.oldText(), *s.rule.Search, replacement));
  auto replaced = detail::regexReplaceAll(*s.rule.Search, replacement, s.oldText());
  if (!replaced) return std::unexpected(replaced.error());
  return write(std::move(*replaced));
}

Result<Edit> applyGenerateUid(const ActionStep& s) { return replaceUid(s); }

// The smallest number of values the tag's multiplicity allows (1 when the
// dictionary does not say).
std::size_t fewestValues(Tag tag) {
  std::string_view vm = tagVM(tag);
  std::size_t n = 0;
  for (char c : vm) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > 16) break;
  }
  return n == 0 || n > 16 ? 1 : n;
}

// Zero bytes per value of a binary VR; 0 for a text VR and SQ.
std::size_t binaryWidth(std::string_view vr) {
  for (std::string_view v : {"AT", "FL", "OF", "SL", "UL", "OL"})
    if (vr == v) return 4;
  for (std::string_view v : {"FD", "OD", "SV", "UV", "OV"})
    if (vr == v) return 8;
  for (std::string_view v : {"SS", "US", "OW", "OB", "UN"})
    if (vr == v) return 2;
  return 0;
}

Result<Edit> applyDummy(const ActionStep& s) {
  if (s.sequence) return Edit{};
  if (s.vr == "UI") return replaceUid(s);
  const std::size_t count = fewestValues(s.tag);
  if (std::string_view text = dummyText(s.vr); !text.empty()) {
    std::string value(text);
    for (std::size_t i = 1; i < count; ++i) value.append("\\").append(text);
    return Edit{Edit::Kind::Write, std::move(value)};
  }
  const std::size_t width = binaryWidth(s.vr);
  if (width == 0) return Edit{};
  const bool bytes = s.vr == "OB" || s.vr == "UN";
  return Edit{Edit::Kind::Raw, std::string(bytes ? width : width * count, '\0')};
}

Result<Edit> applyPseudonymize(const ActionStep& s) {
  // An empty value names nobody and stays empty.
  const std::string_view key = trimSpaces(s.oldText());
  if (key.empty()) return Edit{};
  auto pseudonym = mappedPseudonym(s.maps, s.tag, s.vr, key, s.rule.Value.value_or(std::string()));
  if (!pseudonym) return std::unexpected(pseudonym.error());
  return write(std::move(*pseudonym));
}

Result<Edit> applyShiftDate(const ActionStep& s) {
  if (s.oldText().empty()) return Edit{};
  if (!s.patientId || s.patientId->empty()) return fail(ErrorCode::ApplyNoPatientId, 0, s.tag);
  auto days = mappedOffset(s.maps, *s.patientId, s.rule.Value.value_or(std::string()));
  if (!days) return std::unexpected(days.error());
  auto shifted = shiftDates(s.tag, s.vr, s.oldText(), *days);
  if (!shifted) return std::unexpected(shifted.error());
  return write(std::move(*shifted));
}

// ---- The table ---------------------------------------------------------------------------

constexpr std::array<RuleAction, 13> kActions{{
    // A missing tag is added with the value.
    {kActionSet, "设置为新值", "将所选 Tag 的值统一设置为输入内容。", ActionField::Value, kAnyTextVr,
     WhenMissing::Create, Reach::Editable, validateSet, applySet},
    // A missing tag is added with the replacement of nothing: empty.
    {kActionReplace, "查找并替换", "仅替换原值中匹配的文本，其余部分保持不变。", ActionField::SearchReplace,
     kAnyTextVr, WhenMissing::Create, Reach::Editable, validateReplace, applyReplace},
    // A missing tag is added with the prefix alone.
    {kActionPrefix, "添加前缀", "在原值前添加文本，最终值在预览时再次校验。", ActionField::Value,
     {false, kNoAffixVrs, ErrorCode::RuleAffixUnsupportedVr}, WhenMissing::Create, Reach::Editable, validateAffix,
     applyPrefix},
    // A missing tag is added with the suffix alone.
    {kActionSuffix, "添加后缀", "在原值后添加文本，最终值在预览时再次校验。", ActionField::Value,
     {false, kNoAffixVrs, ErrorCode::RuleAffixUnsupportedVr}, WhenMissing::Create, Reach::Editable, validateAffix,
     applySuffix},
    // A missing tag stays missing: there is no value to empty.
    {kActionClear, "清空值", "保留 Tag，将值置空；必需字段可能不允许为空。", ActionField::None, kAnyTextVr,
     WhenMissing::Nothing, Reach::Any, validateNothing, applyClear},
    // A missing tag stays missing: it is already gone.
    {kActionRemove, "移除 Tag", "从输出副本移除 Tag；保护字段不允许删除。", ActionField::None, kAnyTextVr,
     WhenMissing::Nothing, Reach::Any, validateNothing, applyRemove},
    // A missing tag is added with the source's value; a missing source
    // fails the file whatever the target.
    {kActionCopy, "复制其他 Tag 的值", "读取同一文件中的来源 Tag，复制到目标 Tag。", ActionField::SourceTag,
     kAnyTextVr, WhenMissing::Create, Reach::Editable, validateCopy, applyCopy},
    // A missing tag is added with a UID of its own for that file.
    {kActionGenerateUid, "重新生成 UID", "生成新 UID，相同原始 UID 保持映射一致。", ActionField::None,
     {true, kUidVrs, ErrorCode::RuleUidVrRequired}, WhenMissing::Create, Reach::Any, validateTargetOnly,
     applyGenerateUid},
    // A missing tag stays missing, as does an empty value: neither names anyone.
    {kActionPseudonymize, "假名化", "以前缀加编号替换原值，相同原值得到相同假名。", ActionField::Prefix,
     {false, kNoPseudonymVrs, ErrorCode::RulePseudonymVr}, WhenMissing::Nothing, Reach::Editable,
     validatePseudonym, applyPseudonymize},
    // A missing tag stays missing, as does an empty value: there is no date to move.
    {kActionShiftDate, "平移日期", "同一患者的日期平移相同的随机天数，间隔保持不变。", ActionField::DayRange,
     {true, kDateVrs, ErrorCode::RuleShiftDateVr}, WhenMissing::Nothing, Reach::Any, validateShiftDate,
     applyShiftDate},
    // A missing tag stays missing: there is nothing to stand in for.
    {kActionDummy, "替换为占位值", "按 VR 写入不含身份信息的占位值；UID 换为一一对应的新 UID。", ActionField::None,
     kAnyTextVr, WhenMissing::Nothing, Reach::Any, validateNothing, applyDummy},
    // A missing stamp is added: it says what was done to the file.
    {kActionStamp, "写入去标识化标记", "记录文件已去标识化及所用配置和选项。", ActionField::Value, kAnyTextVr,
     WhenMissing::Create, Reach::Any, detail::validateStamp, detail::applyStamp},
    // A missing tag stays missing: there is no text to clean.
    {kActionClean, "清理文本", "保留文本，移除其中的患者姓名、ID、出生日期和检查号；结果需人工复核。",
     ActionField::None, kAnyTextVr, WhenMissing::Nothing, Reach::Any, detail::validateClean, detail::applyClean},
}};

}  // namespace

bool TargetVrs::accepts(std::string_view vr) const noexcept {
  bool listedHere = false;
  for (std::string_view v : listed) listedHere = listedHere || v == vr;
  return listedHere == only;
}

Status TargetVrs::check(Tag tag, std::string_view vr) const {
  if (!vr.empty() && !accepts(vr)) return fail(refused, 0, tag);
  return {};
}

std::string_view dummyText(std::string_view vr) noexcept {
  struct Row {
    std::string_view vr, text;
  };
  static constexpr Row kRows[] = {
      {"AE", "ANONYMOUS"}, {"CS", "ANONYMOUS"}, {"LO", "ANONYMOUS"}, {"LT", "ANONYMOUS"}, {"PN", "ANONYMOUS"},
      {"SH", "ANONYMOUS"}, {"ST", "ANONYMOUS"}, {"UC", "ANONYMOUS"}, {"UR", "ANONYMOUS"}, {"UT", "ANONYMOUS"},
      {"AS", "000Y"},      {"DA", "19000101"},  {"DT", "19000101000000"}, {"TM", "000000"}, {"DS", "0"},
      {"IS", "0"},
  };
  for (const Row& row : kRows)
    if (row.vr == vr) return row.text;
  return {};
}

std::span<const RuleAction> ruleActions() noexcept { return kActions; }

const RuleAction* findRuleAction(std::string_view code) noexcept {
  for (const RuleAction& action : kActions)
    if (action.code == code) return &action;
  return nullptr;
}

}  // namespace tw
