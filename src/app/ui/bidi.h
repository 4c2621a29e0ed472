// Right-to-left text for a toolkit that draws every line left to right.
//
// Hebrew and Arabic are stored and searched in logical order (the order in
// which they are read and typed). The toolkit places glyphs strictly left
// to right and knows nothing of Arabic joining, so a drawn line must first
// be put in visual order, with each Arabic letter replaced by the
// presentation form its neighbours call for. Only drawn, read-only text
// goes through here, one line at a time after wrapping: text fields,
// searches and stored values stay logical.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::app {

// Whether `text` (UTF-8) holds a character of a right-to-left script or a
// right-to-left mark, i.e. whether its visual order may differ from its
// logical one.
bool hasRightToLeft(std::string_view text);

// The visual form of one line of logical UTF-8 text: characters in display
// order (Unicode bidirectional algorithm; the paragraph is left to right
// when the line holds any left-to-right letter, as the window's own texts
// do, and right to left otherwise), Arabic letters in their joined presentation
// forms, mirrored brackets inside right-to-left runs, and the invisible
// bidirectional and joining controls left out. Invalid UTF-8 bytes become
// U+FFFD.
std::string visualOrder(std::string_view logical);

// visualOrder() behind a cache, for drawing code that runs every frame.
// A line without right-to-left text is returned as it is: the same
// characters at the same address, not a copy. Otherwise the view points
// into the cache and stays valid until the next call.
class VisualLines {
 public:
  explicit VisualLines(std::size_t capacity = 4096) : capacity_(capacity) {}
  std::string_view operator()(std::string_view logical);
  std::size_t size() const { return cache_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_map<std::string, std::string> cache_;
};

// The cache every drawing helper shares (UI thread only).
std::string_view visualLine(std::string_view logical);

}  // namespace tw::app
