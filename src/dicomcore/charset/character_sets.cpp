// The defined terms of (0008,0005) and the ISO 2022 code extensions. This
// is the one place that knows escape sequences and which set is designated
// where; the byte tables themselves are ICU's (charset_icu.cpp).
#include "dicomcore/charset/character_sets.h"

#include <array>
#include <cstdint>

namespace tw::detail {
namespace {

constexpr char kEsc = '\x1B';

using TC = TableCharset;

// Every set of the standard's three tables of defined terms. The 96-character
// sets go to G1 with ESC 02/13 F; JIS X 0201 puts its katakana in G1 and its
// romaji in G0; the multi-byte sets are JIS X 0208 and 0212 in G0 and
// KS X 1001 and GB 2312 in G1.
constexpr std::array kSets{
    CodedSet{"ISO_IR 6", "ISO 2022 IR 6", "(B", false, false, false, std::nullopt},
    CodedSet{"ISO_IR 100", "ISO 2022 IR 100", "-A", true, false, false, TC::Latin1},
    CodedSet{"ISO_IR 101", "ISO 2022 IR 101", "-B", true, false, false, TC::Latin2},
    CodedSet{"ISO_IR 109", "ISO 2022 IR 109", "-C", true, false, false, TC::Latin3},
    CodedSet{"ISO_IR 110", "ISO 2022 IR 110", "-D", true, false, false, TC::Latin4},
    CodedSet{"ISO_IR 144", "ISO 2022 IR 144", "-L", true, false, false, TC::Cyrillic},
    CodedSet{"ISO_IR 127", "ISO 2022 IR 127", "-G", true, false, false, TC::Arabic},
    CodedSet{"ISO_IR 126", "ISO 2022 IR 126", "-F", true, false, false, TC::Greek},
    CodedSet{"ISO_IR 138", "ISO 2022 IR 138", "-H", true, false, false, TC::Hebrew},
    CodedSet{"ISO_IR 148", "ISO 2022 IR 148", "-M", true, false, false, TC::Latin5},
    CodedSet{"ISO_IR 203", "ISO 2022 IR 203", "-b", true, false, false, TC::Latin9},
    CodedSet{"ISO_IR 166", "ISO 2022 IR 166", "-T", true, false, false, TC::Thai},
    CodedSet{"ISO_IR 13", "ISO 2022 IR 13", ")I", true, false, false, TC::Katakana},
    CodedSet{"", "ISO 2022 IR 87", "$B", false, true, false, TC::EucJp},
    CodedSet{"", "ISO 2022 IR 159", "$(D", false, true, true, TC::EucJp},
    CodedSet{"", "ISO 2022 IR 149", "$)C", true, true, false, TC::EucKr},
    CodedSet{"", "ISO 2022 IR 58", "$)A", true, true, false, TC::EucCn},
};
constexpr const CodedSet* kAscii = &kSets[0];
constexpr const CodedSet* kKatakana = &kSets[12];
// JIS X 0201 romaji, G0 of ISO_IR 13. It differs from ISO 646 only in
// 05/12 and 07/14 (yen sign and overline); they are read as ASCII, since
// 05/12 is the value delimiter in every set.
constexpr CodedSet kRomaji{"", "", "(J", false, false, false, std::nullopt};

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

const CodedSet* setNamed(std::string_view term, bool extended) {
  for (const CodedSet& set : kSets)
    if ((extended ? set.extended : set.plain) == term && !term.empty()) return &set;
  return nullptr;
}

struct State {
  const CodedSet* g0;
  const CodedSet* g1;
};

// The set an escape sequence at `rest` (after ESC) designates, and its
// length; only ISO 646 and the declared sets may be designated.
const CodedSet* designated(const CharacterSets& sets, std::string_view rest, std::size_t& length) {
  auto matches = [&](const CodedSet* set) {
    if (!rest.starts_with(set->escape)) return false;
    length = set->escape.size();
    return true;
  };
  if (matches(kAscii)) return kAscii;
  for (const CodedSet* set : sets.declared) {
    if (set == kKatakana && matches(&kRomaji)) return &kRomaji;
    if (set != kAscii && matches(set)) return set;
  }
  return nullptr;
}

// The EUC bytes of `count` characters of a multi-byte set held in the
// stream as `bytes`.
std::string toEuc(const CodedSet& set, std::string_view bytes) {
  std::string euc;
  euc.reserve(bytes.size() / 2 * 3);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (set.jisX0212) euc.push_back('\x8F');
    euc.push_back(static_cast<char>(bytes[i] | 0x80));
    euc.push_back(static_cast<char>(bytes[i + 1] | 0x80));
  }
  return euc;
}

// Decodes one run of a set's bytes and checks that it encodes back to the
// same bytes.
bool decodeRun(const CodedSet& set, std::string_view run, std::string& out, ExtensionFailure& failure) {
  const std::string euc = set.multiByte && !set.g1 ? toEuc(set, run) : std::string(run);
  auto text = decodeCharset(*set.table, euc);
  if (!text) {
    failure = ExtensionFailure::Undecodable;
    return false;
  }
  auto back = encodeCharset(*set.table, *text);
  if (!back || *back != euc) {
    failure = ExtensionFailure::Lossy;
    return false;
  }
  out.append(*text);
  return true;
}

bool isLineControl(unsigned char c) { return c < 0x20 && c != 0x1B; }

// The bytes of one character in `set` as the stream holds them, or empty
// when the set lacks it.
std::string encodeChar(const CodedSet& set, std::string_view utf8) {
  auto bytes = encodeCharset(*set.table, utf8);
  if (!bytes || bytes->empty()) return {};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
  if (!set.multiByte) {
    if (bytes->size() != 1) return {};
    if (set.table == TableCharset::Katakana) return byte(0) >= 0xA1 && byte(0) <= 0xDF ? *bytes : std::string();
    return byte(0) >= 0xA0 ? *bytes : std::string();
  }
  if (set.jisX0212) {
    if (bytes->size() != 3 || byte(0) != 0x8F || byte(1) < 0xA1 || byte(2) < 0xA1) return {};
    return {static_cast<char>(byte(1) & 0x7F), static_cast<char>(byte(2) & 0x7F)};
  }
  if (bytes->size() != 2 || byte(0) < 0xA1 || byte(0) == 0xFF || byte(1) < 0xA1 || byte(1) == 0xFF) return {};
  if (set.g1) return *bytes;
  return {static_cast<char>(byte(0) & 0x7F), static_cast<char>(byte(1) & 0x7F)};
}

// The length of the UTF-8 sequence that starts with `lead`; 0 when invalid.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

CharacterSets characterSets(std::string_view value) {
  CharacterSets sets;
  value = trimSpaces(value);
  std::vector<std::string_view> terms;
  for (std::size_t from = 0;;) {
    std::size_t at = value.find('\\', from);
    terms.push_back(trimSpaces(value.substr(from, at == std::string_view::npos ? at : at - from)));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }

  if (terms.size() == 1) {
    const std::string_view term = terms.front();
    if (term.empty() || term == "ISO_IR 6" || term == "ISO 2022 IR 6") return sets;
    if (term == "ISO_IR 192") {
      sets.kind = CharacterSets::Kind::Utf8;
      return sets;
    }
    if (term == "GB18030" || term == "GBK") {
      sets.kind = CharacterSets::Kind::Table;
      sets.table = term == "GBK" ? TableCharset::GBK : TableCharset::GB18030;
      return sets;
    }
    // A single-byte set without extensions reads as its whole table, as
    // ISO 8859 does; JIS X 0201 is no part of a larger table and keeps to
    // its own two halves.
    if (const CodedSet* set = setNamed(term, false); set && set != kKatakana) {
      sets.kind = CharacterSets::Kind::Table;
      sets.table = *set->table;
      return sets;
    }
    if (!setNamed(term, true) && term != "ISO_IR 13") {
      sets.kind = CharacterSets::Kind::Unsupported;
      return sets;
    }
  }

  // Code extensions. Value 1 may be empty (ISO 646); a term written
  // without its "ISO 2022" prefix is taken for it, as files do.
  sets.kind = CharacterSets::Kind::Extensions;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const CodedSet* set = terms[i].empty() && i == 0 ? kAscii : setNamed(terms[i], true);
    if (!set) set = setNamed(terms[i], false);
    if (!set) {
      sets.kind = CharacterSets::Kind::Unsupported;
      sets.declared.clear();
      return sets;
    }
    sets.declared.push_back(set);
  }
  const CodedSet* first = sets.declared.front();
  sets.initialG0 = first == kKatakana ? &kRomaji : kAscii;
  sets.initialG1 = first->g1 ? first : nullptr;
  return sets;
}

std::optional<std::string> decodeExtensions(const CharacterSets& sets, std::string_view bytes,
                                            std::string_view delimiters, ExtensionFailure& failure) {
  failure = ExtensionFailure::None;
  const State initial{sets.initialG0, sets.initialG1};
  State state = initial;
  std::string out;
  out.reserve(bytes.size());
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = at(i);
    if (c == 0x1B) {
      std::size_t length = 0;
      const CodedSet* set = designated(sets, bytes.substr(i + 1), length);
      if (!set) {
        failure = ExtensionFailure::Undecodable;
        return std::nullopt;
      }
      (set->g1 ? state.g1 : state.g0) = set;
      i += 1 + length;
      continue;
    }
    if (isLineControl(c) || c == 0x7F) {
      out.push_back(static_cast<char>(c));
      state = initial;
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (state.g0->multiByte && c != 0x20) {
        std::size_t end = i;
        while (end < bytes.size() && at(end) > 0x20 && at(end) < 0x7F) ++end;
        if ((end - i) % 2 != 0) {
          failure = ExtensionFailure::Undecodable;
          return std::nullopt;
        }
        if (!decodeRun(*state.g0, bytes.substr(i, end - i), out, failure)) return std::nullopt;
        i = end;
        continue;
      }
      out.push_back(static_cast<char>(c));
      if (delimiters.find(static_cast<char>(c)) != std::string_view::npos) state = initial;
      ++i;
      continue;
    }
    // The right half: the G1 set, if one is designated; C1 controls never.
    const CodedSet* g1 = state.g1;
    const unsigned char low = g1 && g1 == kKatakana ? 0xA1 : g1 && g1->multiByte ? 0xA1 : 0xA0;
    const unsigned char high = g1 && g1 == kKatakana ? 0xDF : g1 && g1->multiByte ? 0xFE : 0xFF;
    std::size_t end = i;
    while (end < bytes.size() && at(end) >= low && at(end) <= high) ++end;
    if (!g1 || end == i || (g1->multiByte && (end - i) % 2 != 0)) {
      failure = ExtensionFailure::Undecodable;
      return std::nullopt;
    }
    if (!decodeRun(*g1, bytes.substr(i, end - i), out, failure)) return std::nullopt;
    i = end;
  }
  return out;
}

std::optional<std::string> encodeExtensions(const CharacterSets& sets, std::string_view utf8,
                                            std::string_view delimiters) {
  const State initial{sets.initialG0, sets.initialG1};
  State state = initial;
  std::string out;
  out.reserve(utf8.size() + 8);
  auto designate = [&](const CodedSet* set) {
    out.push_back(kEsc);
    out.append(set->escape);
    (set->g1 ? state.g1 : state.g0) = set;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      // An escape in the text would change the sets under the reader.
      if (c == 0x1B) return std::nullopt;
      const bool delimiter = isLineControl(c) || c == 0x7F || delimiters.find(static_cast<char>(c)) != std::string_view::npos;
      if (state.g0 != initial.g0 && (delimiter || state.g0->multiByte))
        designate(initial.g0->multiByte ? kAscii : initial.g0);
      out.push_back(static_cast<char>(c));
      if (delimiter) state = initial;
      ++i;
      continue;
    }
    const std::size_t length = sequenceLength(c);
    if (length == 0 || i + length > utf8.size()) return std::nullopt;
    const std::string_view character = utf8.substr(i, length);
    // Value 1's set first, then the others in the order they are declared.
    const CodedSet* chosen = nullptr;
    std::string bytes;
    for (const CodedSet* set : sets.declared) {
      if (!set->table) continue;
      bytes = encodeChar(*set, character);
      if (!bytes.empty()) {
        chosen = set;
        break;
      }
    }
    if (!chosen) return std::nullopt;
    if ((chosen->g1 ? state.g1 : state.g0) != chosen) designate(chosen);
    out.append(bytes);
    i += length;
  }
  if (state.g0 != initial.g0) designate(initial.g0->multiByte ? kAscii : initial.g0);
  return out;
}

}  // namespace tw::detail
