// Rule validation (the checks every rule gets; each action adds its own,
// see actions.h) and the value checks per VR, one row per VR.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "dicomcore/rules/actions.h"
#include "dicomcore/rules/profile.h"
#include "dicomcore/rules/regex.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/rules/selector.h"

namespace tw {
namespace {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). False when the text is not valid UTF-8.
bool decodeUtf8(std::string_view s, std::vector<char32_t>& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += n;
  }
  return true;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Unicode White_Space, as a user's editor may leave it around a number.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimSpace(std::string_view s) {
  std::vector<char32_t> cps;
  // Values reaching here were already decoded once; decode per end instead
  // of keeping offsets around.
  auto leadWidth = [&](std::string_view t) -> std::size_t {
    for (std::size_t w = 1; w <= 4 && w <= t.size(); ++w)
      if (decodeUtf8(t.substr(0, w), cps) && cps.size() == 1) return isSpace(cps[0]) ? w : 0;
    return 0;
  };
  auto trailWidth = [&](std::string_view t) -> std::size_t {
    for (std::size_t w = 1; w <= 4 && w <= t.size(); ++w)
      if (decodeUtf8(t.substr(t.size() - w), cps) && cps.size() == 1) return isSpace(cps[0]) ? w : 0;
    return 0;
  };
  while (std::size_t w = leadWidth(s)) s.remove_prefix(w);
  while (std::size_t w = trailWidth(s)) s.remove_suffix(w);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int twoDigits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool realDate(std::string_view yyyymmdd) {
  if (yyyymmdd.size() != 8 || !allDigits(yyyymmdd)) return false;
  int year = twoDigits(yyyymmdd, 0) * 100 + twoDigits(yyyymmdd, 2);
  int month = twoDigits(yyyymmdd, 4);
  int day = twoDigits(yyyymmdd, 6);
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

Status checkDT(std::string_view v) {
  if (!detail::matchesPattern(detail::Pattern::DT, v)) return fail(ErrorCode::ValueDTFormat);
  std::size_t n = v.find_first_of(".+-");
  if (n == std::string_view::npos) n = v.size();
  if (v.find('.') != std::string_view::npos && n != 14) return fail(ErrorCode::ValueDTFraction);
  if (n >= 6) {
    int month = twoDigits(v, 4);
    if (month < 1 || month > 12) return fail(ErrorCode::ValueDTMonth);
  }
  std::size_t sign = v.find_first_of("+-");
  if (sign != std::string_view::npos) {
    int hours = twoDigits(v, sign + 1);
    int minutes = twoDigits(v, sign + 3);
    int bound = v[sign] == '-' ? 12 : 14;
    if (minutes > 59 || hours > bound || (hours == bound && minutes != 0) || v.substr(sign) == "-0000")
      return fail(ErrorCode::ValueDTOffset);
  }
  if (n >= 8 && !realDate(v.substr(0, 8))) return fail(ErrorCode::ValueDTDate);
  if (n >= 10 && twoDigits(v, 8) > 23) return fail(ErrorCode::ValueDTHour);
  if (n >= 12 && twoDigits(v, 10) > 59) return fail(ErrorCode::ValueDTMinute);
  if (n == 14 && twoDigits(v, 12) > 60) return fail(ErrorCode::ValueDTSecond);
  return {};
}

Status checkUI(std::string_view v) {
  if (!detail::matchesPattern(detail::Pattern::UI, v)) return fail(ErrorCode::ValueUIChars);
  auto arcs = split(v, '.');
  for (auto arc : arcs)
    if (arc.size() > 1 && arc[0] == '0') return fail(ErrorCode::ValueUILeadingZero);
  if (arcs.size() < 2 || (arcs[0] != "0" && arcs[0] != "1" && arcs[0] != "2")) return fail(ErrorCode::ValueUIRoot);
  // Arcs have no leading zeros here, so more than two digits means > 39.
  if (arcs[0] != "2") {
    int second = 0;
    for (char c : arcs[1].substr(0, 3)) second = second * 10 + (c - '0');
    if (arcs[1].size() > 2 || second > 39) return fail(ErrorCode::ValueUISecondArc);
  }
  return {};
}

Status checkAE(std::string_view v) {
  for (char c : v)
    if (static_cast<unsigned char>(c) > 0x7E) return fail(ErrorCode::ValueAE);
  return {};
}

Status checkAS(std::string_view v) {
  if (v.size() != 4 || std::string_view("DWMY").find(v[3]) == std::string_view::npos)
    return fail(ErrorCode::ValueASFormat);
  if (!allDigits(v.substr(0, 3))) return fail(ErrorCode::ValueASDigits);
  return {};
}

Status checkCS(std::string_view v) {
  if (!detail::matchesPattern(detail::Pattern::CS, v)) return fail(ErrorCode::ValueCS);
  return {};
}

Status checkDA(std::string_view v) {
  if (!realDate(v)) return fail(ErrorCode::ValueDA);
  return {};
}

Status checkDS(std::string_view v) {
  if (!detail::matchesPattern(detail::Pattern::DS, trimSpace(v))) return fail(ErrorCode::ValueDS);
  return {};
}

Status checkIS(std::string_view v) {
  std::string_view t = trimSpace(v);
  if (!detail::matchesPattern(detail::Pattern::IS, t)) return fail(ErrorCode::ValueISFormat);
  if (t[0] == '+') t.remove_prefix(1);
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return fail(ErrorCode::ValueISRange);
  return {};
}

Status checkPN(std::string_view v) {
  auto groups = split(v, '=');
  if (groups.size() > 3) return fail(ErrorCode::ValuePNGroups);
  for (auto g : groups)
    if (codePoints(g) > 64 || split(g, '^').size() > 5) return fail(ErrorCode::ValuePNStructure);
  return {};
}

Status checkTM(std::string_view v) {
  if (!detail::matchesPattern(detail::Pattern::TM, v)) return fail(ErrorCode::ValueTM);
  return {};
}

// The value checks of one VR.
struct VrRule {
  std::string_view vr;
  // The longest one value may be; 0 when the VR has no limit here.
  std::size_t maxLength = 0;
  bool countsCharacters = false;  // code points rather than bytes
  ErrorCode tooLong{};            // read only when maxLength is set
  // A backslash is ordinary text: the whole value is one value.
  bool oneValue = false;
  // TAB, LF, FF and CR are text here, not control characters.
  bool allowsFormatting = false;
  // The VR's own rule for one value, after the length; null when there is none.
  Status (*check)(std::string_view value) = nullptr;
};

constexpr std::array<VrRule, 17> kVrRules{{
    {.vr = "AE", .maxLength = 16, .tooLong = ErrorCode::ValueLengthAE, .check = checkAE},
    {.vr = "AS", .maxLength = 4, .tooLong = ErrorCode::ValueLengthAS, .check = checkAS},
    {.vr = "CS", .maxLength = 16, .tooLong = ErrorCode::ValueLengthCS, .check = checkCS},
    {.vr = "DA", .maxLength = 8, .tooLong = ErrorCode::ValueLengthDA, .check = checkDA},
    {.vr = "DS", .maxLength = 16, .tooLong = ErrorCode::ValueLengthDS, .check = checkDS},
    {.vr = "DT", .maxLength = 26, .tooLong = ErrorCode::ValueLengthDT, .check = checkDT},
    {.vr = "IS", .maxLength = 12, .tooLong = ErrorCode::ValueLengthIS, .check = checkIS},
    {.vr = "LO", .maxLength = 64, .countsCharacters = true, .tooLong = ErrorCode::ValueLengthLO},
    {.vr = "LT", .maxLength = 10240, .countsCharacters = true, .tooLong = ErrorCode::ValueLengthLT,
     .oneValue = true, .allowsFormatting = true},
    // PN is limited per name group, by its own rule.
    {.vr = "PN", .check = checkPN},
    {.vr = "SH", .maxLength = 16, .countsCharacters = true, .tooLong = ErrorCode::ValueLengthSH},
    {.vr = "ST", .maxLength = 1024, .countsCharacters = true, .tooLong = ErrorCode::ValueLengthST,
     .oneValue = true, .allowsFormatting = true},
    // TM is limited by its pattern.
    {.vr = "TM", .check = checkTM},
    {.vr = "UC"},
    {.vr = "UI", .maxLength = 64, .tooLong = ErrorCode::ValueLengthUI, .check = checkUI},
    {.vr = "UR", .oneValue = true},
    {.vr = "UT", .oneValue = true, .allowsFormatting = true},
}};

// The checks of a VR; a VR outside the text VRs gets none of its own.
const VrRule& vrRule(std::string_view vr) {
  static constexpr VrRule kNone{};
  for (const VrRule& r : kVrRules)
    if (r.vr == vr) return r;
  return kNone;
}

// Checks one of the values of a (possibly multi-valued) text.
Status checkOne(const VrRule& rule, std::string_view v) {
  if (rule.maxLength != 0) {
    std::size_t length = rule.countsCharacters ? codePoints(v) : v.size();
    if (length > rule.maxLength) return fail(rule.tooLong);
  }
  return rule.check != nullptr ? rule.check(v) : Status{};
}

bool parseCount(std::string_view s, std::size_t& out) {
  if (!allDigits(s) || s.size() > 9) return false;
  out = 0;
  for (char c : s) out = out * 10 + static_cast<std::size_t>(c - '0');
  return true;
}

}  // namespace

bool validVM(std::string_view vm, std::size_t count) noexcept {
  std::size_t n = 0;
  if (parseCount(vm, n)) return count == n;
  auto parts = split(vm, '-');
  if (parts.size() != 2) return false;
  std::size_t low = 0;
  if (!parseCount(parts[0], low) || low > count) return false;
  std::string_view high = parts[1];
  if (high == "n") return true;
  if (high.ends_with('n')) {
    std::size_t step = 0;
    if (!parseCount(high.substr(0, high.size() - 1), step) || step == 0) return false;
    return count % step == 0;
  }
  std::size_t top = 0;
  return parseCount(high, top) && top >= count;
}

bool validUtf8(std::string_view text) {
  std::vector<char32_t> points;
  return decodeUtf8(text, points);
}

Status validateValue(Tag tag, std::string_view vr, std::string_view value) {
  const VrRule& rule = vrRule(vr);
  std::vector<char32_t> cps;
  if (!decodeUtf8(value, cps)) return fail(ErrorCode::ValueUtf8, 0, tag);
  for (char32_t c : cps) {
    if (c == 0x7F) return fail(ErrorCode::ValueControlChar, 0, tag);
    if (c < 0x20 && !(rule.allowsFormatting && (c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D)))
      return fail(ErrorCode::ValueControlChar, 0, tag);
  }
  if (value.empty()) return {};
  std::vector<std::string_view> values;
  if (rule.oneValue)
    values.push_back(value);
  else
    values = split(value, '\\');
  std::string_view vm = tagVM(tag);
  if (tagInfo(tag).keyword != "Unknown" && vm != "unknown" && !validVM(vm, values.size()))
    return fail(ErrorCode::ValueVM, 0, tag);
  for (auto v : values) {
    auto st = checkOne(rule, v);
    if (!st) {
      Error e = st.error();
      e.tag = tag;
      return std::unexpected(e);
    }
  }
  return {};
}

namespace {

// Text written as a selector beyond one tag: a path, "**", a wildcard
// digit or a kind's name. Anything else was meant as a tag and keeps the
// tag's message.
bool selectorSyntax(std::string_view text) {
  if (text.find_first_of(".[]*x") != std::string_view::npos) return true;
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

bool topLevelPixel(Tag tag) { return tag == 0x7FE00008 || tag == 0x7FE00009 || tag == kPixelData; }

// Whether the target lies within the action's reach (actions.h).
Status checkReach(const Selector& target, Reach reach, std::string_view dictionaryVr, std::string_view keyword) {
  if (reach == Reach::Editable) {
    if (!target.exact()) return fail(ErrorCode::RulePatternAction, 0, target.tag);
    if (keyword == "Unknown" || !editable(target.tag, dictionaryVr))
      return fail(ErrorCode::RuleReadOnlyTag, 0, target.tag);
    return {};
  }
  if (!target.exact()) return {};
  const std::uint16_t group = groupOf(target.tag);
  if (group == 0x0002 || group == 0xFFFE || (target.plain() && topLevelPixel(target.tag)))
    return fail(ErrorCode::RuleReadOnlyTag, 0, target.tag);
  return {};
}

}  // namespace

Status Validate(const Rule& rule) { return detail::validateTarget(rule, parseSelector(rule.TargetTag)); }

Status detail::validateTarget(const Rule& rule, const Result<Selector>& target) {
  if (!target)
    return fail(selectorSyntax(rule.TargetTag) ? ErrorCode::RuleSelectorFormat : ErrorCode::RuleTagFormat);
  const Tag tag = target->exact() ? target->tag : 0;
  const TagInfo info = target->exact() ? tagInfo(tag) : TagInfo{"", ""};
  const RuleAction* action = findRuleAction(rule.Action);
  // An unknown action is refused below, after the checks every rule gets;
  // until then it is held to the narrow reach.
  if (auto st = checkReach(*target, action ? action->reach : Reach::Editable, info.vr, info.keyword); !st) return st;
  if (action && action->code == kActionCopy && !target->plain()) return fail(ErrorCode::RuleCopyTopLevel, 0, tag);
  if (target->exact() && rule.VR && !rule.VR->empty() && *rule.VR != info.vr)
    return fail(ErrorCode::RuleVrMismatch, 0, tag);
  if (!rule.Condition.is_null()) return fail(ErrorCode::RuleConditionUnsupported, 0, tag);
  const std::string& mb = rule.MissingBehavior;
  if (!mb.empty() && mb != kMissingAdd && mb != kMissingSkip && mb != kMissingError)
    return fail(ErrorCode::RuleMissingBehavior, 0, tag);

  if (action == nullptr) return fail(ErrorCode::RuleUnknownAction, 0, tag);
  // A kind of element has no one VR: the action's VR list is applied to
  // each element it meets instead.
  return action->validate(*action, rule, tag, info.vr);
}

}  // namespace tw
