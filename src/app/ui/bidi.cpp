// The one place that calls FriBidi.
#include "app/ui/bidi.h"

#include <fribidi.h>

#include <vector>

namespace tw::app {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[at]; an invalid or cut sequence is
// one byte of U+FFFD.
char32_t decodeAt(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + std::size_t(extra) >= text.size()) {  // cut short
    ++at;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(at + std::size_t(i));
    if ((next & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += std::size_t(extra) + 1;
  return c;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool rightToLeft(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF)     // Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic
         || (c >= 0xFB1D && c <= 0xFDFF)  // Hebrew and Arabic presentation forms A
         || (c >= 0xFE70 && c <= 0xFEFE)  // Arabic presentation forms B
         || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF)  // historic scripts
         || c == 0x200F || c == 0x202B || c == 0x202E || c == 0x2067;         // RLM, RLE, RLO, RLI
}

// Characters the reordering has used up and the font has no glyph for:
// directional marks, embeddings, isolates, joiners, the byte order mark
// and the filler that a lam-alef ligature leaves behind.
bool invisibleControl(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

}  // namespace

bool hasRightToLeft(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    if (rightToLeft(decodeAt(text, at))) return true;
  }
  return false;
}

std::string visualOrder(std::string_view logical) {
  std::vector<FriBidiChar> chars;
  chars.reserve(logical.size());
  for (std::size_t at = 0; at < logical.size();) chars.push_back(decodeAt(logical, at));
  const auto length = FriBidiStrIndex(chars.size());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size());
  std::vector<FriBidiArabicProp> joining(chars.size());
  fribidi_get_bidi_types(chars.data(), length, types.data());
  fribidi_get_bracket_types(chars.data(), length, types.data(), brackets.data());
  // The window reads left to right, and a drawn line is often the
  // program's own composition around a name ("00100010 · 3_כהן.dcm") or a
  // file name with its extension: such a line keeps the window's direction
  // and only its right-to-left runs turn. A line with no left-to-right
  // letter at all (a name, a description, one with numbers) is a
  // right-to-left paragraph: its numbers and cut mark then sit where its
  // readers expect them.
  bool leftToRight = false;
  for (FriBidiCharType type : types) leftToRight = leftToRight || type == FRIBIDI_TYPE_LTR;
  FriBidiParType direction = leftToRight ? FRIBIDI_PAR_LTR : FRIBIDI_PAR_RTL;
  const bool levelled = length > 0 && fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length,
                                                                          &direction, levels.data()) != 0;
  if (levelled) {
    // Joining and shaping look at logical neighbours, so they come before
    // the reordering; mirroring needs the levels.
    const FriBidiFlags flags = FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAG_REORDER_NSM | FRIBIDI_FLAG_SHAPE_ARAB_PRES |
                               FRIBIDI_FLAG_SHAPE_ARAB_LIGA;
    fribidi_get_joining_types(chars.data(), length, joining.data());
    fribidi_join_arabic(types.data(), length, levels.data(), joining.data());
    fribidi_shape(flags, levels.data(), length, joining.data(), chars.data());
    // Zero only when FriBidi runs out of memory: the line is then drawn as
    // it is stored, which is still every character.
    if (fribidi_reorder_line(flags, types.data(), length, 0, direction, levels.data(), chars.data(), nullptr) == 0) {
      return std::string(logical);
    }
  }
  std::string out;
  out.reserve(logical.size());
  for (FriBidiChar c : chars) {
    if (!invisibleControl(c)) encode(c, out);
  }
  return out;
}

std::string_view VisualLines::operator()(std::string_view logical) {
  if (!hasRightToLeft(logical)) return logical;
  std::string key(logical);
  if (auto found = cache_.find(key); found != cache_.end()) return found->second;
  // Names on screen change slowly; dropping everything now and then is
  // cheaper than keeping an order of use for every lookup.
  if (cache_.size() >= capacity_) cache_.clear();
  std::string visual = visualOrder(logical);
  return cache_.emplace(std::move(key), std::move(visual)).first->second;
}

std::string_view visualLine(std::string_view logical) {
  static VisualLines lines;
  return lines(logical);
}

}  // namespace tw::app
