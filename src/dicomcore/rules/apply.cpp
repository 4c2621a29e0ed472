// Rule application on one parsed document; what each action does is its
// row of the action table.
#include <algorithm>
#include <string>

#include "dicomcore/rules/actions.h"
#include "dicomcore/rules/profile.h"
#include "dicomcore/rules/rules.h"

namespace tw {
namespace {

constexpr Tag kPatientId = 0x00100020;

// The change row of one effective change.
ChangeRow changeRow(const ApplyContext& context, const Rule& rule, Tag tag, std::string_view keyword,
                    std::optional<std::string> before, std::optional<std::string> after) {
  return ChangeRow{.fileId = std::string(context.fileId),
                   .fileName = std::string(context.fileName),
                   .path = std::string(context.path),
                   .ruleId = rule.ID,
                   .tag = tag,
                   .keyword = std::string(keyword),
                   .before = std::move(before),
                   .after = std::move(after),
                   .sensitive = groupOf(tag) == 0x0010,
                   .review = rule.Action == kActionClean};
}

// Writes or removes the target as the action decided; nullopt = removed.
Status store(Document& document, Tag tag, std::string_view vr, const std::optional<std::string>& old,
             std::optional<std::string>& next) {
  if (!next) {
    if (old) document.removeElement(tag);
    return {};
  }
  std::size_t end = next->find_last_not_of(' ');
  next->erase(end == std::string::npos ? 0 : end + 1);
  if (auto st = validateValue(tag, vr, *next); !st) return st;
  if (document.charset != kUtf8Charset && hasNonAscii(*next)) return fail(ErrorCode::ApplyNonAscii, 0, tag);
  return document.setElement(tag, Vr::of(vr), asBytes(*next));
}

// applyRules, with `at` left at the index of the rule in hand when it fails.
Result<std::vector<ChangeRow>> applyEach(Document& document, std::span<const Rule> rules, const ApplyContext& context,
                                         std::size_t& at) {
  std::vector<ChangeRow> changes;
  UidMap localUids;
  UidMap& uids = context.uids ? *context.uids : localUids;
  Mappings localMaps;
  Mappings& maps = context.mappings ? *context.mappings : localMaps;
  // Date offsets are keyed by the Patient ID the file came with, whatever
  // an earlier rule makes of it.
  std::optional<std::string> patientId;
  if (document.find(kPatientId)) patientId = std::string(document.value(kPatientId));
  const IdentifyingValues identity = identifyingValues(document);

  for (const Rule& rule : rules) {
    at = static_cast<std::size_t>(&rule - rules.data());
    if (!rule.Enabled) continue;
    if (auto st = Validate(rule); !st) return std::unexpected(st.error());

    auto parsed = parseTag(rule.TargetTag);
    if (!parsed) return fail(ErrorCode::RuleTagFormat);  // Validate already refused this
    const Tag tag = *parsed;
    const TagInfo info = tagInfo(tag);
    const RuleAction* action = findRuleAction(rule.Action);
    if (action == nullptr) return fail(ErrorCode::RuleUnknownAction, 0, tag);  // Validate already refused this

    // The old value is copied: the edits below replace the buffer it views.
    std::optional<std::string> old;
    if (const Element* found = document.find(tag)) {
      if (found->vr != info.vr) return fail(ErrorCode::ApplyVrMismatch, 0, tag);
      old = std::string(document.value(tag));
    } else if (rule.MissingBehavior == kMissingSkip) {
      continue;
    } else if (rule.MissingBehavior == kMissingError) {
      return fail(ErrorCode::ApplyTagMissing, 0, tag);
    } else if (action->whenMissing == WhenMissing::Nothing) {
      continue;
    }

    const ActionStep step{document, rule, tag, info.vr, old, context, uids, maps, patientId, &identity};
    Result<Edit> edit = action->apply(step);
    if (!edit) return std::unexpected(edit.error());
    if (edit->kind == Edit::Kind::Keep) continue;
    if (edit->kind == Edit::Kind::Raw) {
      // Bytes the action encoded itself (a sequence): no text checks. The
      // row shows the rule's value, what the bytes were made from.
      const ByteView bytes = asBytes(edit->value);
      auto had = document.rawValue(tag);
      if (had && std::ranges::equal(*had, bytes)) continue;
      if (auto st = document.setElement(tag, Vr::of(info.vr), bytes); !st) return std::unexpected(st.error());
      changes.push_back(changeRow(context, rule, tag, info.keyword, std::move(old), rule.Value.value_or(std::string())));
      continue;
    }
    std::optional<std::string> next;
    if (edit->kind == Edit::Kind::Write) next = std::move(edit->value);

    // Compared before trimming, so "set" to the old value plus a space
    // still rewrites the element (and its padding) and says so.
    if (old && next && *next == *old) continue;
    if (auto st = store(document, tag, info.vr, old, next); !st) return std::unexpected(st.error());
    changes.push_back(changeRow(context, rule, tag, info.keyword, std::move(old), std::move(next)));
  }
  return changes;
}

}  // namespace

Result<std::vector<ChangeRow>> applyRules(Document& document, std::span<const Rule> rules, ApplyContext& context) {
  std::size_t at = 0;
  context.failedRule.reset();
  auto changes = applyEach(document, rules, context, at);
  if (!changes) context.failedRule = at;
  return changes;
}

}  // namespace tw
