/*
 * Answers what a tag or VR string means and whether an element may be edited, from constant tables
 * with no state that changes. Tag queries go through one lookup, which tries exact entries, then
 * repeating ranges, then the generic group length, and the public functions turn a miss into their
 * own fallback text. VR queries test bitmaps built at compile time, while transfer syntaxes are
 * searched linearly in a short list.
 */
#include <algorithm>
#include <array>

#include "dicomcore/document/document.h"

namespace tw {
namespace {

struct DictEntry {
  std::uint32_t tag;
  const char* keyword;
  const char* vr;
  const char* vm;
};

struct DictRange {
  std::uint16_t groupLo, groupHi;
  int groupRestrict;  // 0 every number in range, 1 even only, 2 odd only
  std::uint16_t elemLo, elemHi;
  int elemRestrict;
  const char* keyword;
  const char* vr;
  const char* vm;
};

#include "dictionary_table.inc"

// Both bounds are inclusive and parity is tested on the number itself: with lo 0x6000, hi 0x60FF
// and restrict 1, 0x6002 matches and 0x6003 does not.
bool inRange(unsigned v, unsigned lo, unsigned hi, int restrict) {
  if (v < lo || v > hi) return false;
  if (restrict == 1) return v % 2 == 0;
  if (restrict == 2) return v % 2 == 1;
  return true;
}

struct Found {
  const char* keyword;
  const char* vr;
  const char* vm;
};

std::optional<Found> lookup(Tag tag) {
  // The binary search needs kDictionary sorted by ascending tag. It yields the first entry not
  // below the tag, so equality still has to be checked.
  auto it = std::lower_bound(std::begin(kDictionary), std::end(kDictionary), tag,
                             [](const DictEntry& e, Tag t) { return e.tag < t; });
  if (it != std::end(kDictionary) && it->tag == tag) return Found{it->keyword, it->vr, it->vm};
  std::uint16_t g = groupOf(tag), e = elementOf(tag);
  // Private groups never match a public repeating-group entry.
  if (g % 2 == 1) return std::nullopt;
  // The first matching range wins, so the order of overlapping ranges matters.
  for (const auto& r : kDictionaryRanges)
    if (inRange(g, r.groupLo, r.groupHi, r.groupRestrict) && inRange(e, r.elemLo, r.elemHi, r.elemRestrict))
      return Found{r.keyword, r.vr, r.vm};
  if (e == 0) return Found{"GenericGroupLength", "UL", "1"};
  return std::nullopt;
}

constexpr std::array<std::string_view, 17> kTextVrs = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                                        "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
// UC, UR and UT are in the text list too, so a VR can be both text and long.
constexpr std::array<std::string_view, 13> kLongVrs = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                       "UC", "UR", "UT", "UN", "SV", "UV"};
constexpr std::array<std::string_view, 13> kSyntaxes = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.50",
    "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80",
    "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92",
    "1.2.840.10008.1.2.4.93"};

template <class A>
bool contains(const A& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// VR sets as bitmaps over the two upper-case letters (26 x 26 bits): the
// reader asks once per element header, so this stays off the profile.
struct VrSet {
  std::array<std::uint64_t, 11> bits{};
  template <class A>
  constexpr explicit VrSet(const A& list) {
    for (std::string_view v : list) {
      // The list must hold two upper-case letters per entry, as nothing is checked here. UN gives
      // 20 * 26 + 13 = 533, which is bit 21 of word 8.
      unsigned i = static_cast<unsigned>(v[0] - 'A') * 26u + static_cast<unsigned>(v[1] - 'A');
      bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  constexpr bool has(std::string_view v) const {
    // Explicit VR bytes can come unchecked from a file, so this test must precede the index
    // arithmetic to keep it inside the array.
    if (v.size() != 2 || v[0] < 'A' || v[0] > 'Z' || v[1] < 'A' || v[1] > 'Z') return false;
    unsigned i = static_cast<unsigned>(v[0] - 'A') * 26u + static_cast<unsigned>(v[1] - 'A');
    return (bits[i / 64] >> (i % 64)) & 1u;
  }
};
constexpr VrSet kTextVrSet(kTextVrs);
constexpr VrSet kLongVrSet(kLongVrs);

}  // namespace

TagInfo tagInfo(Tag tag) noexcept {
  auto f = lookup(tag);
  // An entry with an empty VR loses its keyword here as well, though tagVM still returns its
  // multiplicity.
  if (!f || f->vr[0] == '\0') return {"Unknown", "UN"};
  return {f->keyword, f->vr};
}

std::string_view tagVM(Tag tag) noexcept {
  auto f = lookup(tag);
  return f ? std::string_view(f->vm) : std::string_view("unknown");
}

bool isTextVr(std::string_view vr) noexcept { return kTextVrSet.has(vr); }
bool isLongLengthVr(std::string_view vr) noexcept { return kLongVrSet.has(vr); }
bool isAcceptedSyntax(std::string_view uid) noexcept { return contains(kSyntaxes, uid); }
bool isEncapsulatedSyntax(std::string_view uid) noexcept {
  // A UID outside the accepted list gives false, so false does not imply native pixel data.
  return isAcceptedSyntax(uid) && uid != kImplicitVRLittleEndian && uid != kExplicitVRLittleEndian;
}

bool editable(Tag tag, std::string_view vr) noexcept {
  std::uint16_t g = groupOf(tag), e = elementOf(tag);
  // Leaves even groups 0008 to 0026, without their group lengths.
  if (g < 0x0008 || g % 2 == 1 || g >= 0x0028 || e == 0x0000) return false;
  if (!isTextVr(vr)) return false;
  switch (tag) {
    case 0x00080001:  // Length to End
    case 0x00080005:  // Specific Character Set
    case 0x00080016:  // SOP Class UID
    case 0x00080018:  // SOP Instance UID
      return false;
    default:
      return true;
  }
}

}  // namespace tw
