// Rule targets: parsing, printing and the kinds' membership tests.
#include "dicomcore/rules/selector.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

// Turns rule target text into a Selector and back, and tests elements and their locations against
// one. Parsing works on a shrinking view: each helper checks one token at the front and advances
// past it, and parseSelector loops over the steps until a kind name or a last tag ends the text.
// The safe private test searches a sorted table that is built from the embedded rows on first use,
// with the same tag parser, and only read afterwards.
constexpr std::string_view kAnyDepth = "**.";
constexpr std::string_view kPrivate = "private";
constexpr std::string_view kPrivateExceptSafe = "private-except-safe";
constexpr std::string_view kUids = "uids";

constexpr std::string_view kSafePrivateCsv =
#include "embedded/safe_private.inc"
    ;

std::unexpected<Error> bad() { return fail(ErrorCode::RuleSelectorFormat); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "(gggg,eeee)" at the front of `text`, "x" digits allowed when
// `wildcards`; advances past it.
bool parseStepTag(std::string_view& text, bool wildcards, Tag& tag, Tag& mask) {
  // The length test comes first because the fixed offsets below are read without further checks.
  if (text.size() < 11 || text[0] != '(' || text[5] != ',' || text[10] != ')') return false;
  tag = 0;
  mask = 0;
  // The positions skip the parentheses and the comma. A wildcard leaves a zero nibble in both
  // results: "(60xx,3000)" gives tag 0x60003000 and mask 0xFF00FFFF.
  for (std::size_t i : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u}) {
    tag <<= 4;
    mask <<= 4;
    if (text[i] == 'x' && wildcards) continue;
    int d = hexDigit(text[i]);
    if (d < 0) return false;
    tag |= static_cast<Tag>(d);
    mask |= 0xF;
  }
  text.remove_prefix(11);
  return true;
}

// "[n]" or "[*]" at the front of `text`; advances past it.
bool parseIndex(std::string_view& text, std::uint32_t& item) {
  std::size_t close = text.find(']');
  if (text.empty() || text[0] != '[' || close == std::string_view::npos) return false;
  std::string_view digits = text.substr(1, close - 1);
  // The view moves before the digits are checked, so after a false return the caller must give up
  // on the text.
  text.remove_prefix(close + 1);
  if (digits == "*") {
    item = SelectorStep::kEveryItem;
    return true;
  }
  // Five digits at most keep the number within 32 bits, so the from_chars result needs no check.
  // Refusing leading zeros leaves one spelling per index: "[0]" passes, "[00]" does not.
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  std::from_chars(digits.data(), digits.data() + digits.size(), item);
  return item < kMaxItems;
}

void putTag(std::string& out, Tag tag, Tag mask) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('(');
  for (int nibble = 7; nibble >= 0; --nibble) {
    const unsigned shift = static_cast<unsigned>(nibble) * 4;
    // A nibble prints as "x" only when all four of its mask bits are clear. Nibble 7 is the
    // highest, so the comma after nibble 4 falls between group and element.
    out.push_back(((mask >> shift) & 0xF) == 0 ? 'x' : kHex[(tag >> shift) & 0xF]);
    if (nibble == 4) out.push_back(',');
  }
  out.push_back(')');
}

// ---- The safe private table ---------------------------------------------------------

struct SafeKey {
  std::uint16_t group;
  std::uint8_t element;
  std::string creator;
  // Compares in member order: group, element, creator. The search in safePrivate relies on this
  // order, so the members can't be rearranged freely.
  auto operator<=>(const SafeKey&) const = default;
};

// Rows "gggg,xxee",creator after a comment line and a header; a creator
// with a comma is quoted.
std::vector<SafeKey> loadSafeList() {
  std::vector<SafeKey> keys;
  std::string_view text = kSafePrivateCsv;
  bool header = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes all the remaining text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    // "gggg,xxee",creator
    if (line.size() < 13 || line[0] != '"' || line[10] != '"' || line[11] != ',') continue;
    Tag tag = 0, mask = 0;
    // Puts the nine characters between the quotes into the form parseStepTag expects. The "xx"
    // block digits come out as zero, and only the low element byte is kept, since a creator's
    // block may sit anywhere in the group.
    std::string tagText = "(" + std::string(line.substr(1, 9)) + ")";
    std::string_view t = tagText;
    if (!parseStepTag(t, true, tag, mask)) continue;
    std::string_view creator = line.substr(12);
    if (creator.size() >= 2 && creator.front() == '"' && creator.back() == '"')
      creator = creator.substr(1, creator.size() - 2);
    keys.push_back({groupOf(tag), static_cast<std::uint8_t>(tag & 0xFF), std::string(creator)});
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

const std::vector<SafeKey>& safeList() {
  // Built by the first call; the language makes the initialization of a local static happen once
  // even when threads race to it.
  static const std::vector<SafeKey> keys = loadSafeList();
  return keys;
}

}  // namespace

Result<Selector> parseSelector(std::string_view text) {
  Selector s;
  // Every selector but a plain tag starts with "**.", a kind or "(" and
  // holds a "." or no digit; parseTag is tried on the rest.
  if (!text.starts_with(kAnyDepth) && text.find('.') == std::string_view::npos) {
    if (auto tag = parseTag(text)) {
      s.tag = *tag;
      return s;
    }
  }
  if (text.starts_with(kAnyDepth)) {
    s.anyDepth = true;
    text.remove_prefix(kAnyDepth.size());
  }
  for (;;) {
    // Compared with all the text that is left, so a kind can only be the last step, though a path
    // may lead to it.
    if (text == kPrivate || text == kPrivateExceptSafe || text == kUids) {
      s.kind = text == kPrivate ? SelectorKind::Private
               : text == kUids  ? SelectorKind::Uids
                                : SelectorKind::PrivateExceptSafe;
      s.mask = 0xFFFFFFFF;
      return s;
    }
    Tag tag = 0, mask = 0;
    if (!parseStepTag(text, true, tag, mask)) return bad();
    if (text.empty()) {
      s.tag = tag;
      s.mask = mask;
      // Without a wildcard the result is kind Tag, even after a path or "**.". One form per
      // meaning keeps a parsed selector equal to itself after printing and parsing again.
      s.kind = mask == 0xFFFFFFFF ? SelectorKind::Tag : SelectorKind::Mask;
      return s;
    }
    // A sequence on the way: a whole tag, an index, then the next step.
    SelectorStep step{tag, SelectorStep::kEveryItem};
    // The step parser lets wildcards through, but a sequence on the way must be one whole tag, so
    // "(60xx,3000)[0]." is refused here.
    if (mask != 0xFFFFFFFF || !parseIndex(text, step.item)) return bad();
    if (!text.starts_with('.')) return bad();
    text.remove_prefix(1);
    s.path.push_back(step);
  }
}

std::string printSelector(const Selector& s) {
  std::string out;
  if (s.anyDepth) out.append(kAnyDepth);
  for (const SelectorStep& step : s.path) {
    putTag(out, step.tag, 0xFFFFFFFF);
    out.append(step.item == SelectorStep::kEveryItem ? "[*]" : "[" + std::to_string(step.item) + "]");
    out.push_back('.');
  }
  switch (s.kind) {
    case SelectorKind::Tag: putTag(out, s.tag, 0xFFFFFFFF); break;
    case SelectorKind::Mask: putTag(out, s.tag, s.mask); break;
    case SelectorKind::Private: out.append(kPrivate); break;
    case SelectorKind::PrivateExceptSafe: out.append(kPrivateExceptSafe); break;
    case SelectorKind::Uids: out.append(kUids); break;
  }
  return out;
}

bool pathMatches(const Selector& s, std::span<const SelectorStep> location) noexcept {
  // Must come before the subtraction below, which is unsigned and would wrap for a path longer
  // than the location.
  if (s.path.size() > location.size()) return false;
  if (!s.anyDepth && s.path.size() != location.size()) return false;
  // Lines the path up with the end of the location: one step against three starts at index 2.
  // Without anyDepth the sizes are equal and this is 0. An empty path with anyDepth fits every
  // location.
  const std::size_t start = location.size() - s.path.size();
  for (std::size_t i = 0; i < s.path.size(); ++i) {
    const SelectorStep& want = s.path[i];
    const SelectorStep& have = location[start + i];
    if (want.tag != have.tag) return false;
    if (want.item != SelectorStep::kEveryItem && want.item != have.item) return false;
  }
  return true;
}

bool safePrivate(std::uint16_t group, std::string_view creator, std::uint8_t elementByte) noexcept {
  creator = trimTrailingSpaceNul(creator);
  const auto& keys = safeList();
  // The search ignores the creator and lands on the first row with this group and element byte;
  // the loop then walks the run of such rows, which may differ only in creator.
  auto it = std::lower_bound(keys.begin(), keys.end(), std::pair{group, elementByte},
                             [&](const SafeKey& k, const std::pair<std::uint16_t, std::uint8_t>& want) {
                               return std::pair{k.group, k.element} < want;
                             });
  for (; it != keys.end() && it->group == group && it->element == elementByte; ++it)
    if (it->creator == creator) return true;
  return false;
}

bool wellKnownUid(std::string_view uid) noexcept {
  constexpr std::string_view kRoot = "1.2.840.10008";
  // The dot keeps out longer arcs that merely begin with the same characters, such as
  // "1.2.840.100081.5".
  return uid == kRoot || (uid.starts_with(kRoot) && uid.size() > kRoot.size() && uid[kRoot.size()] == '.');
}

bool uidSelected(Tag tag, std::string_view value) noexcept {
  if (groupOf(tag) == 0x0002) return false;
  if (tagInfo(tag).keyword.ends_with("ClassUID")) return false;
  return !wellKnownUid(value);
}

std::string locationText(std::span<const SelectorStep> location, Tag tag) {
  if (location.empty()) return {};
  std::string out;
  for (const SelectorStep& step : location) {
    putTag(out, step.tag, 0xFFFFFFFF);
    out.append("[" + std::to_string(step.item) + "].");
  }
  putTag(out, tag, 0xFFFFFFFF);
  return out;
}

}  // namespace tw
