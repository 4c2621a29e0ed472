// The action table: each action's checks and what it makes of a value.
#include "dicomcore/rules/actions.h"

#include <array>
#include <string>

#include "dicomcore/base/random.h"
#include "dicomcore/rules/profile.h"
#include "dicomcore/rules/regex.h"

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

// The new UID of a non-empty old UID, keyed by the old UID alone: from the
// batch, else from the project, else fresh.
Result<std::string> mappedUid(Mappings& maps, const std::string& old, const UidSource& uidSource, Tag tag) {
  auto it = maps.uids.find(old);
  if (it == maps.uids.end()) {
    std::optional<std::string> known;
    if (maps.project) {
      auto found = maps.project->uid(old);
      if (!found) return std::unexpected(found.error());
      known = std::move(*found);
    }
    if (known) {
      it = maps.uids.emplace(old, Mappings::Entry<std::string>{std::move(*known), false}).first;
    } else {
      auto fresh = uidSource ? uidSource() : newUID();
      if (!fresh) return fail(ErrorCode::ApplyUidFailed, 0, tag);
      it = maps.uids.emplace(old, Mappings::Entry<std::string>{std::move(*fresh), true}).first;
    }
  }
  return it->second.value;
}

// The pseudonym of a trimmed, non-empty old value: the batch's, the
// project's, or the next free number of the tag after the prefix.
Result<std::string> mappedPseudonym(Mappings& maps, Tag tag, std::string_view key, std::string_view prefix) {
  auto k = std::pair{tag, std::string(key)};
  auto it = maps.pseudonyms.find(k);
  if (it != maps.pseudonyms.end()) return it->second.value;
  if (maps.project) {
    auto found = maps.project->pseudonym(tag, key);
    if (!found) return std::unexpected(found.error());
    if (*found) return maps.pseudonyms.emplace(std::move(k), Mappings::Entry<std::string>{**found, false}).first->second.value;
  }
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
  auto drawn = maps.drawOffset ? maps.drawOffset(days->first, days->second) : randomInRange(days->first, days->second);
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
  return write(std::string(s.document.value(*source)));
}

Result<Edit> applyReplace(const ActionStep& s) {
  const std::string replacement = s.rule.Replace.value_or(std::string());
  if (!s.rule.Regex) return write(replaceLiteral(s.oldText(), *s.rule.Search, replacement));
  auto replaced = detail::regexReplaceAll(*s.rule.Search, replacement, s.oldText());
  if (!replaced) return std::unexpected(replaced.error());
  return write(std::move(*replaced));
}

Result<Edit> applyGenerateUid(const ActionStep& s) {
  const bool hasOld = s.old && !s.old->empty();
  if (s.maps.keyUidsByValue && hasOld) {
    auto uid = mappedUid(s.maps, *s.old, s.context.uidSource, s.tag);
    if (!uid) return std::unexpected(uid.error());
    return write(std::move(*uid));
  }
  // Files without a value each get their own UID.
  std::string key = tagText(s.tag) + (hasOld ? ":" + *s.old : "::" + std::string(s.context.fileId));
  auto it = s.uids.find(key);
  if (it == s.uids.end()) {
    auto fresh = s.context.uidSource ? s.context.uidSource() : newUID();
    if (!fresh) return fail(ErrorCode::ApplyUidFailed, 0, s.tag);
    it = s.uids.emplace(std::move(key), std::move(*fresh)).first;
  }
  return write(it->second);
}

Result<Edit> applyPseudonymize(const ActionStep& s) {
  // An empty value names nobody and stays empty.
  const std::string_view key = trimSpaces(s.oldText());
  if (key.empty()) return Edit{};
  auto pseudonym = mappedPseudonym(s.maps, s.tag, key, s.rule.Value.value_or(std::string()));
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

constexpr std::array<RuleAction, 12> kActions{{
    // A missing tag is added with the value.
    {kActionSet, "设置为新值", "将所选 Tag 的值统一设置为输入内容。", ActionField::Value, kAnyTextVr,
     WhenMissing::Create, validateSet, applySet},
    // A missing tag is added with the replacement of nothing: empty.
    {kActionReplace, "查找并替换", "仅替换原值中匹配的文本，其余部分保持不变。", ActionField::SearchReplace,
     kAnyTextVr, WhenMissing::Create, validateReplace, applyReplace},
    // A missing tag is added with the prefix alone.
    {kActionPrefix, "添加前缀", "在原值前添加文本，最终值在预览时再次校验。", ActionField::Value,
     {false, kNoAffixVrs, ErrorCode::RuleAffixUnsupportedVr}, WhenMissing::Create, validateAffix, applyPrefix},
    // A missing tag is added with the suffix alone.
    {kActionSuffix, "添加后缀", "在原值后添加文本，最终值在预览时再次校验。", ActionField::Value,
     {false, kNoAffixVrs, ErrorCode::RuleAffixUnsupportedVr}, WhenMissing::Create, validateAffix, applySuffix},
    // A missing tag stays missing: there is no value to empty.
    {kActionClear, "清空值", "保留 Tag，将值置空；必需字段可能不允许为空。", ActionField::None, kAnyTextVr,
     WhenMissing::Nothing, validateNothing, applyClear},
    // A missing tag stays missing: it is already gone.
    {kActionRemove, "移除 Tag", "从输出副本移除 Tag；保护字段不允许删除。", ActionField::None, kAnyTextVr,
     WhenMissing::Nothing, validateNothing, applyRemove},
    // A missing tag is added with the source's value; a missing source
    // fails the file whatever the target.
    {kActionCopy, "复制其他 Tag 的值", "读取同一文件中的来源 Tag，复制到目标 Tag。", ActionField::SourceTag,
     kAnyTextVr, WhenMissing::Create, validateCopy, applyCopy},
    // A missing tag is added with a UID of its own for that file.
    {kActionGenerateUid, "重新生成 UID", "生成新 UID，相同原始 UID 保持映射一致。", ActionField::None,
     {true, kUidVrs, ErrorCode::RuleUidVrRequired}, WhenMissing::Create, validateTargetOnly, applyGenerateUid},
    // A missing tag stays missing, as does an empty value: neither names anyone.
    {kActionPseudonymize, "假名化", "以前缀加编号替换原值，相同原值得到相同假名。", ActionField::Prefix,
     {false, kNoPseudonymVrs, ErrorCode::RulePseudonymVr}, WhenMissing::Nothing, validatePseudonym,
     applyPseudonymize},
    // A missing tag stays missing, as does an empty value: there is no date to move.
    {kActionShiftDate, "平移日期", "同一患者的日期平移相同的随机天数，间隔保持不变。", ActionField::DayRange,
     {true, kDateVrs, ErrorCode::RuleShiftDateVr}, WhenMissing::Nothing, validateShiftDate, applyShiftDate},
    // A missing stamp is added: it says what was done to the file.
    {kActionStamp, "写入去标识化标记", "记录文件已去标识化及所用配置和选项。", ActionField::Value, kAnyTextVr,
     WhenMissing::Create, detail::validateStamp, detail::applyStamp},
    // A missing tag stays missing: there is no text to clean.
    {kActionClean, "清理文本", "保留文本，移除其中的患者姓名、ID、出生日期和检查号；结果需人工复核。",
     ActionField::None, kAnyTextVr, WhenMissing::Nothing, detail::validateClean, detail::applyClean},
}};

}  // namespace

bool TargetVrs::accepts(std::string_view vr) const noexcept {
  bool listedHere = false;
  for (std::string_view v : listed) listedHere = listedHere || v == vr;
  return listedHere == only;
}

Status TargetVrs::check(Tag tag, std::string_view vr) const {
  if (!accepts(vr)) return fail(refused, 0, tag);
  return {};
}

std::span<const RuleAction> ruleActions() noexcept { return kActions; }

const RuleAction* findRuleAction(std::string_view code) noexcept {
  for (const RuleAction& action : kActions)
    if (action.code == code) return &action;
  return nullptr;
}

}  // namespace tw
