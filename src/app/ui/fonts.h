// The font atlas: Noto Sans CJK SC, regular and bold, baked at every size
// the pages use (the toolkit draws only what its atlas holds).
//
// The glyph set is every character of the program's own texts, ASCII and
// Latin-1, and a common simplified-Chinese set at the body sizes. Data
// brings other characters (a patient name, a folder name): every text drawn
// through noteText() is checked, and missing characters are added by
// rebuilding the atlas before the next frame, so no "?" box stays on screen.
//
// The CJK collection has no Hebrew, Arabic or Thai, and only the basic
// Greek and Cyrillic letters (no accented Greek, no Ukrainian letters).
// Those scripts come from the Noto Sans faces of their own, merged into
// every face of the atlas only once a text in them has been seen, and then
// only with the characters seen: a Chinese or Latin user's start-up and
// atlas stay as they were.
#pragma once

#include <imgui.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/records.h"

namespace tw::app {

enum class Weight { Regular, Bold, Mono };

class FontSet {
 public:
  // Reads the font files and builds the first atlas. Fails when no
  // Noto Sans CJK face can be read.
  AppStatus load();

  // The baked face nearest to `size` points in that weight.
  ImFont* font(float size, Weight weight = Weight::Regular) const;

  // The toolkit's size for text of `em` points: the faces are sized by their
  // line height (ascender to descender), the design by the em.
  float pixelSize(float em, Weight weight = Weight::Regular) const { return std::round(em * emFactor_[int(weight)]); }

  // Records the characters of `text` that `font` lacks.
  void noteText(std::string_view text, ImFont* font);

  // Rebuilds the atlas when noted characters are missing. Returns true when
  // it did; the renderer must then upload the new texture. Only between frames.
  bool rebuildIfNeeded();
  bool hasPending() const { return !pending_.empty(); }

 private:
  struct Face {
    float size;
    Weight weight;
    bool commonChinese;
    ImFont* font = nullptr;
  };
  // A font for a script the CJK collection lacks or covers only in part.
  struct Supplement {
    bool read = false;  // its files were looked for (found or not)
    std::vector<unsigned char> regular;
    std::vector<unsigned char> bold;   // empty: the regular face stands in
    float emFactor[2] = {1.0f, 1.0f};  // builder height per em, regular and bold
    ImVector<ImWchar> ranges;          // the characters it gives the atlas now
  };
  AppStatus build();
  // Reads the supplement's files the first time text in its script is seen.
  void readSupplement(std::size_t index);

  std::vector<unsigned char> regular_;
  std::vector<unsigned char> bold_;
  std::vector<Face> faces_;
  float emFactor_[3] = {1.0f, 1.0f, 1.0f};  // builder height per em, by Weight
  std::set<ImWchar> extra_;                 // data characters added so far
  std::set<ImWchar> pending_;               // missing characters noted since the last build
  std::set<ImWchar> tried_;                 // characters no face has; never retried
  ImVector<ImWchar> bodyRanges_;
  ImVector<ImWchar> headingRanges_;
  std::vector<Supplement> supplements_;
};

FontSet& fonts();

}  // namespace tw::app
