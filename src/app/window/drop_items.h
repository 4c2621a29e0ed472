// The items of a text drop. File managers and browsers may hand a dragged
// selection over as text in the text/uri-list form: one item a line, lines
// ending in CR LF, lines starting with "#" being comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

inline std::vector<std::string> dropTextItems(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') items.emplace_back(line);
    start = end + 1;
  }
  return items;
}

}  // namespace tw::app
