// Rule targets (selectors): one top-level tag, a path through sequence
// items, every depth of the dataset, or a kind of element.
//
//   (0010,0020)                          one top-level element
//   (0040,0275)[*].(0032,1060)           inside every item of a sequence
//   (0008,1115)[0].(0008,114A)[*].(0008,1155)
//   **.(0010,0020)                       at the top level and inside every item
//   (60xx,3000), **.(50xx,xxxx)          "x" is a wildcard hexadecimal digit
//   **.private                           every private element, creators included
//   **.private-except-safe               private, less the safe private attributes
//   **.uids                              every instance UID (see uidSelected)
//
// Every text parseTag accepts still names one top-level element, so rule
// files written before selectors existed keep their meaning.
//
// Pure functions; the safe private table is immutable after first use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/document/document.h"

namespace tw {

// One sequence on the way to the target, and which of its items.
struct SelectorStep {
  static constexpr std::uint32_t kEveryItem = 0xFFFFFFFF;
  Tag tag = 0;
  std::uint32_t item = kEveryItem;  // 0-based, or kEveryItem for [*]

  friend bool operator==(const SelectorStep&, const SelectorStep&) = default;
};

enum class SelectorKind : std::uint8_t {
  Tag,                // `tag` exactly
  Mask,               // tags equal to `tag` on the bits of `mask`
  Private,            // odd groups from 0009
  PrivateExceptSafe,  // Private, less the safe list and the creators of its blocks
  Uids,               // instance UIDs
};

struct Selector {
  bool anyDepth = false;            // "**.": the path may start at any depth
  std::vector<SelectorStep> path;   // the sequences leading to the last step
  SelectorKind kind = SelectorKind::Tag;
  Tag tag = 0;                      // Tag, Mask
  Tag mask = 0xFFFFFFFF;            // Mask: a 0 nibble is a wildcard digit

  // One top-level element, as every rule was before selectors.
  bool plain() const noexcept { return !anyDepth && path.empty() && kind == SelectorKind::Tag; }
  // The last step names one tag (a path may still lead to it).
  bool exact() const noexcept { return kind == SelectorKind::Tag; }

  friend bool operator==(const Selector&, const Selector&) = default;
};

// Parses a target. Text parseTag accepts gives a plain selector; anything
// else must be the canonical grammar above (hexadecimal digits in either
// case, item indices in decimal without leading zeros). Fails with
// RuleSelectorFormat.
Result<Selector> parseSelector(std::string_view text);

// The canonical text: upper-case hexadecimal, lower-case "x" wildcards.
// parseSelector(printSelector(s)) == s.
std::string printSelector(const Selector& selector);

// Whether the location matches the selector's path (the whole path from the
// top level, or its end when anyDepth). The last step is matched apart.
bool pathMatches(const Selector& selector, std::span<const SelectorStep> location) noexcept;

// Whether `tag` fits the last step of a Tag or Mask selector.
inline bool tagMatches(const Selector& s, Tag tag) noexcept {
  return s.kind == SelectorKind::Tag ? tag == s.tag : (tag & s.mask) == (s.tag & s.mask);
}

// Private elements: odd groups from 0009 on.
constexpr bool isPrivateTag(Tag tag) noexcept { return (groupOf(tag) & 1) == 1 && groupOf(tag) >= 0x0009; }
// Private creator elements (gggg,0010-00FF).
constexpr bool isPrivateCreator(Tag tag) noexcept {
  return isPrivateTag(tag) && elementOf(tag) >= 0x0010 && elementOf(tag) <= 0x00FF;
}

// Whether a private element of this group, block creator and element byte
// (the low eight bits of its element number) is one of the standard's safe
// private attributes (data/deid/safe_private.csv). Creators are compared
// with trailing spaces removed.
bool safePrivate(std::uint16_t group, std::string_view creator, std::uint8_t elementByte) noexcept;

// Whether a UI element is an instance UID the `uids` kind selects: not in
// group 0002, not a tag whose keyword ends in "ClassUID", and its value not
// under the standard's own root 1.2.840.10008.
bool uidSelected(Tag tag, std::string_view value) noexcept;

// Whether a UID is under the standard's root (a well-known UID: transfer
// syntaxes, SOP classes, coding schemes); such UIDs are never replaced.
bool wellKnownUid(std::string_view uid) noexcept;

// Printed path of a concrete location, "(0040,0275)[0].(0032,1060)"; empty at
// top level.
std::string locationText(std::span<const SelectorStep> location, Tag tag);

}  // namespace tw
