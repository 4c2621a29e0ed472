#include "app/ui/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

namespace tw::app {
namespace {

#include "app/ui_glyphs.inc"

constexpr const char* kRegularFiles[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
};
constexpr const char* kBoldFiles[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Bold.ttc",
};
// Face indices inside the collections.
constexpr int kSansSC = 2;
constexpr int kMonoSC = 7;

struct CodeRange {
  unsigned first;
  unsigned last;
};

// Fonts for the scripts of names the CJK collection does not draw (or not
// all of), by the blocks they take. A block they "claim" is drawn from them
// alone, so the letters of one word never come from two designs; a block
// they "fill" keeps the CJK face's glyphs and takes only what it lacks.
struct SupplementFiles {
  const char* regular;
  const char* bold;
  CodeRange claims[6];  // unused entries stay {0, 0}, which no data character is
  CodeRange fills[3];
};

constexpr const char* kNotoCore = "/usr/share/fonts/truetype/noto/";

const SupplementFiles kSupplements[] = {
    // Greek (with its accented letters) and the whole Cyrillic block; Latin
    // letters beyond the CJK face's (Polish, Vietnamese...).
    {"NotoSans-Regular.ttf",
     "NotoSans-Bold.ttf",
     {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}, {0x0400, 0x052F}, {0x1C80, 0x1C8F}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F}},
     {{0x0100, 0x02AF}, {0x0300, 0x036F}, {0x1E00, 0x1EFF}}},
    {"NotoSansHebrew-Regular.ttf", "NotoSansHebrew-Bold.ttf", {{0x0590, 0x05FF}, {0xFB1D, 0xFB4F}}, {}},
    // The presentation forms are what the joined text is drawn with.
    {"NotoSansArabic-Regular.ttf",
     "NotoSansArabic-Bold.ttf",
     {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFE}},
     {}},
    {"NotoSansThai-Regular.ttf", "NotoSansThai-Bold.ttf", {{0x0E00, 0x0E7F}}, {}},
};

bool within(std::span<const CodeRange> ranges, unsigned c) {
  for (const CodeRange& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

bool readFirst(std::span<const char* const> paths, std::vector<unsigned char>& out) {
  for (const char* path : paths) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) continue;
    const std::streamoff size = in.tellg();
    if (size <= 0) continue;
    out.resize(std::size_t(size));
    in.seekg(0);
    if (in.read(reinterpret_cast<char*>(out.data()), size)) return true;
  }
  return false;
}

// The font builder sizes a face by its ascender-to-descender height, while
// every size in the design is an em size (a CJK character at N points is N
// pixels wide, as in CSS and the desktop toolkits). This is the factor
// between the two for one face of a collection; 1 when FreeType cannot tell.
float emToBuilderHeight(const std::vector<unsigned char>& data, int faceIndex) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 1.0f;
  float factor = 1.0f;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, data.data(), FT_Long(data.size()), faceIndex, &face) == 0) {
    if (face->units_per_EM > 0 && face->ascender > face->descender) {
      factor = float(face->ascender - face->descender) / float(face->units_per_EM);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return factor;
}

}  // namespace

// The supplement that claims `c`, or -1.
int claimedBy(unsigned c) {
  for (std::size_t i = 0; i < std::size(kSupplements); ++i) {
    if (within(kSupplements[i].claims, c)) return int(i);
  }
  return -1;
}

FontSet& fonts() {
  static FontSet set;
  return set;
}

AppStatus FontSet::load() {
  if (!readFirst(kRegularFiles, regular_)) {
    return std::unexpected(std::string("cannot read the Noto Sans CJK font (fonts-noto-cjk)"));
  }
  if (!readFirst(kBoldFiles, bold_)) bold_ = regular_;
  emFactor_[int(Weight::Regular)] = emToBuilderHeight(regular_, kSansSC);
  emFactor_[int(Weight::Bold)] = emToBuilderHeight(bold_, kSansSC);
  emFactor_[int(Weight::Mono)] = emToBuilderHeight(regular_, kMonoSC);
  // The sizes that show most data (file names, values) carry the common
  // Chinese set, so most data never needs a rebuild; the other faces hold
  // the program's own texts and the data characters noted so far. Baking
  // the common set into every face would cost most of a second at start.
  faces_ = {
      {15, Weight::Regular, false}, {10, Weight::Regular, false}, {11, Weight::Regular, false},
      {12, Weight::Regular, false}, {13, Weight::Regular, true}, {14, Weight::Regular, true},
      {17, Weight::Regular, false}, {21, Weight::Regular, false}, {23, Weight::Regular, false},
      {15, Weight::Bold, false}, {17, Weight::Bold, false}, {23, Weight::Bold, false},
      {27, Weight::Bold, false}, {31, Weight::Bold, false},
      {11, Weight::Mono, false}, {12, Weight::Mono, false},
  };
  supplements_.assign(std::size(kSupplements), Supplement{});
  return build();
}

void FontSet::readSupplement(std::size_t index) {
  Supplement& s = supplements_[index];
  if (s.read) return;
  s.read = true;
  const std::string regular = std::string(kNotoCore) + kSupplements[index].regular;
  const std::string bold = std::string(kNotoCore) + kSupplements[index].bold;
  const char* regularPath[] = {regular.c_str()};
  const char* boldPath[] = {bold.c_str()};
  if (!readFirst(regularPath, s.regular)) return;  // not installed: the CJK face draws what it can
  if (!readFirst(boldPath, s.bold)) s.bold.clear();
  s.emFactor[0] = emToBuilderHeight(s.regular, 0);
  s.emFactor[1] = s.bold.empty() ? s.emFactor[0] : emToBuilderHeight(s.bold, 0);
}

// The atlas copies font data it does not own for every face it adds: with
// 20 MB collections and sixteen faces that copy alone cost most of the
// start-up. So each face is added as "owned" (no copy) pointing at the one
// buffer, and the flag is turned back before the atlas would free it.
static void disownFontData(ImFontAtlas* atlas) {
  for (ImFontConfig& config : atlas->ConfigData) config.FontDataOwnedByAtlas = false;
}

AppStatus FontSet::build() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  disownFontData(atlas);
  atlas->Clear();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas->TexDesiredWidth = 4096;

  ImFontGlyphRangesBuilder heading;
  heading.AddRanges(atlas->GetGlyphRangesDefault());  // ASCII and Latin-1
  for (unsigned short c : kUiGlyphs) heading.AddChar(ImWchar(c));
  heading.AddChar(0x2026);  // "…" of cut values
  heading.AddChar(0xFFFD);
  // Data characters of a supplement's script go to the supplement, read
  // now if this is the first text in its script.
  std::vector<ImFontGlyphRangesBuilder> supplementChars(supplements_.size());
  std::vector<bool> supplementUsed(supplements_.size(), false);
  for (ImWchar c : extra_) {
    int owner = claimedBy(c);
    const bool claimed = owner >= 0;
    if (!claimed) {
      for (std::size_t i = 0; i < std::size(kSupplements) && owner < 0; ++i) {
        if (within(kSupplements[i].fills, c)) owner = int(i);
      }
    }
    if (owner >= 0) {
      readSupplement(std::size_t(owner));
      if (!supplements_[std::size_t(owner)].regular.empty()) {
        supplementChars[std::size_t(owner)].AddChar(c);
        supplementUsed[std::size_t(owner)] = true;
        if (claimed) continue;
      }
    }
    heading.AddChar(c);
  }
  for (std::size_t i = 0; i < supplements_.size(); ++i) {
    supplements_[i].ranges.clear();
    if (supplementUsed[i]) supplementChars[i].BuildRanges(&supplements_[i].ranges);
  }
  headingRanges_.clear();
  heading.BuildRanges(&headingRanges_);

  ImFontGlyphRangesBuilder body = heading;
  body.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
  bodyRanges_.clear();
  body.BuildRanges(&bodyRanges_);

  for (Face& face : faces_) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;  // see disownFontData
    config.FontNo = face.weight == Weight::Mono ? kMonoSC : kSansSC;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    config.GlyphRanges = face.commonChinese ? bodyRanges_.Data : headingRanges_.Data;
    std::vector<unsigned char>& data = face.weight == Weight::Bold ? bold_ : regular_;
    const float builderHeight = std::round(face.size * emFactor_[int(face.weight)]);
    face.font = atlas->AddFontFromMemoryTTF(data.data(), int(data.size()), builderHeight, &config);
    if (face.font == nullptr) {
      disownFontData(atlas);
      return std::unexpected(std::string("cannot load the Noto Sans CJK font"));
    }
    // Merged after the CJK face, so where both have a glyph the CJK one is
    // kept; each sized by its own em so its letters match the CJK ones.
    for (Supplement& supplement : supplements_) {
      if (supplement.ranges.empty()) continue;
      const bool bold = face.weight == Weight::Bold && !supplement.bold.empty();
      std::vector<unsigned char>& file = bold ? supplement.bold : supplement.regular;
      ImFontConfig merge;
      merge.FontDataOwnedByAtlas = true;  // see disownFontData
      merge.MergeMode = true;
      merge.OversampleH = 1;
      merge.OversampleV = 1;
      merge.PixelSnapH = true;
      merge.GlyphRanges = supplement.ranges.Data;
      const float height = std::round(face.size * supplement.emFactor[bold ? 1 : 0]);
      if (atlas->AddFontFromMemoryTTF(file.data(), int(file.size()), height, &merge) == nullptr) {
        disownFontData(atlas);
        return std::unexpected(std::string("cannot load a Noto Sans font"));
      }
    }
  }
  const bool built = atlas->Build();
  disownFontData(atlas);
  if (!built) return std::unexpected(std::string("cannot build the font atlas"));
  io.FontDefault = faces_.front().font;
  return {};
}

ImFont* FontSet::font(float size, Weight weight) const {
  ImFont* best = nullptr;
  float bestDistance = 1e9f;
  for (const Face& face : faces_) {
    if (face.weight != weight) continue;
    const float distance = std::fabs(face.size - size);
    if (distance < bestDistance) {
      best = face.font;
      bestDistance = distance;
    }
  }
  if (best == nullptr && !faces_.empty()) best = faces_.front().font;
  return best;
}

void FontSet::noteText(std::string_view text, ImFont* probe) {
  if (probe == nullptr) return;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    p += n;
    if (c < 0x80 || c > 0xFFFF) continue;  // ASCII is always there; the atlas holds 16-bit code points
    const ImWchar w = ImWchar(c);
    if (probe->FindGlyphNoFallback(w) != nullptr || tried_.count(w) != 0) continue;
    pending_.insert(w);
  }
}

bool FontSet::rebuildIfNeeded() {
  if (pending_.empty()) return false;
  for (ImWchar c : pending_) {
    extra_.insert(c);
    tried_.insert(c);  // a character the font itself lacks is asked for once
  }
  pending_.clear();
  return build().has_value();
}

}  // namespace tw::app
