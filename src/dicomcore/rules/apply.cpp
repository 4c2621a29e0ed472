// Rule application on one parsed document.
#include <string>

#include "dicomcore/rules/regex.h"
#include "dicomcore/rules/rules.h"

namespace tw {
namespace {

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

constexpr Tag kPatientId = 0x00100020;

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

// applyRules, with `at` left at the index of the rule in hand when it fails.
Result<std::vector<ChangeRow>> applyEach(Document& document, std::span<const Rule> rules, UidMap& uids,
                                              std::string_view fileId, std::string_view fileName,
                                              std::string_view path, const UidSource& uidSource,
                                              Mappings* mappings, std::size_t& at) {
  std::vector<ChangeRow> changes;
  Mappings local;
  Mappings& maps = mappings ? *mappings : local;
  // Offsets are keyed by the Patient ID the file came with, whatever an
  // earlier rule makes of it.
  std::optional<std::string> patientId;
  for (const Rule& rule : rules) {
    if (!rule.Enabled || rule.Action != kActionShiftDate) continue;
    patientId = document.find(kPatientId) ? std::string(document.value(kPatientId)) : std::string();
    break;
  }
  for (const Rule& rule : rules) {
    at = static_cast<std::size_t>(&rule - rules.data());
    if (!rule.Enabled) continue;
    if (auto st = Validate(rule); !st) return std::unexpected(st.error());

    auto parsed = parseTag(rule.TargetTag);
    if (!parsed) return fail(ErrorCode::RuleTagFormat);  // Validate already refused this
    const Tag tag = *parsed;
    const TagInfo info = tagInfo(tag);

    // The old value is copied: the edits below replace the buffer it views.
    std::optional<std::string> old;
    if (const Element* found = document.find(tag)) {
      if (found->vr != info.vr) return fail(ErrorCode::ApplyVrMismatch, 0, tag);
      old = std::string(document.value(tag));
    } else if (rule.MissingBehavior == kMissingSkip) {
      continue;
    } else if (rule.MissingBehavior == kMissingError) {
      return fail(ErrorCode::ApplyTagMissing, 0, tag);
    } else if (rule.Action == kActionClear || rule.Action == kActionRemove || rule.Action == kActionPseudonymize ||
               rule.Action == kActionShiftDate) {
      continue;
    }
    const std::string oldText = old.value_or(std::string());

    std::optional<std::string> next;
    if (rule.Action == kActionSet) {
      next = rule.Value.value_or(std::string());
    } else if (rule.Action == kActionClear) {
      next = std::string();
    } else if (rule.Action == kActionRemove) {
      next.reset();
    } else if (rule.Action == kActionPrefix) {
      next = rule.Value.value_or(std::string()) + oldText;
    } else if (rule.Action == kActionSuffix) {
      next = oldText + rule.Value.value_or(std::string());
    } else if (rule.Action == kActionCopy) {
      auto source = parseTag(rule.SourceTag.value_or(std::string()));
      if (!source) return fail(ErrorCode::RuleSourceTagRequired, 0, tag);
      const Element* el = document.find(*source);
      if (el == nullptr || !isTextVr(el->vr.text())) return fail(ErrorCode::ApplyCopySource, 0, tag);
      next = std::string(document.value(*source));
    } else if (rule.Action == kActionReplace) {
      const std::string replacement = rule.Replace.value_or(std::string());
      if (rule.Regex) {
        auto replaced = detail::regexReplaceAll(*rule.Search, replacement, oldText);
        if (!replaced) return std::unexpected(replaced.error());
        next = std::move(*replaced);
      } else {
        next = replaceLiteral(oldText, *rule.Search, replacement);
      }
    } else if (rule.Action == kActionGenerateUid && maps.keyUidsByValue && old && !old->empty()) {
      auto uid = mappedUid(maps, *old, uidSource, tag);
      if (!uid) return std::unexpected(uid.error());
      next = std::move(*uid);
    } else if (rule.Action == kActionPseudonymize) {
      // An empty value names nobody and stays empty.
      const std::string_view key = trimSpaces(oldText);
      if (key.empty()) continue;
      auto pseudonym = mappedPseudonym(maps, tag, key, rule.Value.value_or(std::string()));
      if (!pseudonym) return std::unexpected(pseudonym.error());
      next = std::move(*pseudonym);
    } else if (rule.Action == kActionShiftDate) {
      if (oldText.empty()) continue;
      if (!patientId || patientId->empty()) return fail(ErrorCode::ApplyNoPatientId, 0, tag);
      auto days = mappedOffset(maps, *patientId, rule.Value.value_or(std::string()));
      if (!days) return std::unexpected(days.error());
      auto shifted = shiftDates(tag, info.vr, oldText, *days);
      if (!shifted) return std::unexpected(shifted.error());
      next = std::move(*shifted);
    } else if (rule.Action == kActionGenerateUid) {
      std::string key = tagText(tag) + (old && !old->empty() ? ":" + *old : "::" + std::string(fileId));
      auto it = uids.find(key);
      if (it == uids.end()) {
        auto fresh = uidSource ? uidSource() : newUID();
        if (!fresh) return fail(ErrorCode::ApplyUidFailed, 0, tag);
        it = uids.emplace(std::move(key), std::move(*fresh)).first;
      }
      next = it->second;
    } else {
      return fail(ErrorCode::RuleUnknownAction, 0, tag);  // Validate already refused this
    }

    // Compared before trimming, so "set" to the old value plus a space
    // still rewrites the element (and its padding) and says so.
    if (old && next && *next == *old) continue;

    if (next) {
      std::size_t end = next->find_last_not_of(' ');
      next->erase(end == std::string::npos ? 0 : end + 1);
      if (auto st = validateValue(tag, info.vr, *next); !st) return std::unexpected(st.error());
      if (document.charset != kUtf8Charset && hasNonAscii(*next)) return fail(ErrorCode::ApplyNonAscii, 0, tag);
      if (auto st = document.setElement(tag, Vr::of(info.vr), asBytes(*next)); !st)
        return std::unexpected(st.error());
    } else if (old) {
      document.removeElement(tag);
    }

    changes.push_back(ChangeRow{.fileId = std::string(fileId),
                                .fileName = std::string(fileName),
                                .path = std::string(path),
                                .ruleId = rule.ID,
                                .tag = tag,
                                .keyword = std::string(info.keyword),
                                .before = std::move(old),
                                .after = std::move(next),
                                .sensitive = groupOf(tag) == 0x0010});
  }
  return changes;
}

}  // namespace

Result<std::vector<ChangeRow>> applyRules(Document& document, std::span<const Rule> rules, UidMap& uids,
                                               std::string_view fileId, std::string_view fileName,
                                               std::string_view path, const UidSource& uidSource,
                                               Mappings* mappings, std::size_t* failedRule) {
  std::size_t at = 0;
  auto changes = applyEach(document, rules, uids, fileId, fileName, path, uidSource, mappings, at);
  if (!changes && failedRule != nullptr) *failedRule = at;
  return changes;
}

}  // namespace tw
