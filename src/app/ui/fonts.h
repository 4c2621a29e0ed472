// The font atlas: Noto Sans CJK SC, regular and bold, baked at every size
// the pages use (the toolkit draws only what its atlas holds).
//
// The glyph set is every character of the program's own texts, ASCII and
// Latin-1, and a common simplified-Chinese set at the body sizes. Data
// brings other characters (a patient name, a folder name): every text drawn
// through noteText() is checked, and missing characters are added by
// rebuilding the atlas before the next frame, so no "?" box stays on screen.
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
  AppStatus build();

  std::vector<unsigned char> regular_;
  std::vector<unsigned char> bold_;
  std::vector<Face> faces_;
  float emFactor_[3] = {1.0f, 1.0f, 1.0f};  // builder height per em, by Weight
  std::set<ImWchar> extra_;     // data characters added so far
  std::set<ImWchar> pending_;   // missing characters noted since the last build
  std::set<ImWchar> tried_;     // characters no face has; never retried
  ImVector<ImWchar> bodyRanges_;
  ImVector<ImWchar> headingRanges_;
};

FontSet& fonts();

}  // namespace tw::app
