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

nlohmann::json optionalJson(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

}  // namespace

Result<std::vector<nlohmann::json>> applyRules(Document& document, std::span<const Rule> rules, UidMap& uids,
                                               std::string_view fileId, std::string_view fileName,
                                               std::string_view path, const UidSource& uidSource) {
  std::vector<nlohmann::json> changes;
  for (const Rule& rule : rules) {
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
    } else if (rule.Action == kActionClear || rule.Action == kActionRemove) {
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

    nlohmann::json change = nlohmann::json::object();
    change["id"] = std::string(fileId) + ":" + rule.ID;
    change["fileId"] = std::string(fileId);
    change["fileName"] = std::string(fileName);
    change["path"] = std::string(path);
    change["ruleId"] = rule.ID;
    change["tag"] = tagText(tag);
    change["keyword"] = std::string(info.keyword);
    change["before"] = optionalJson(old);
    change["after"] = optionalJson(next);
    change["status"] = "changed";
    change["sensitive"] = groupOf(tag) == 0x0010;
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace tw
