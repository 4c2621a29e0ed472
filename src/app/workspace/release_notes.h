// The change log as the release-notes dialog shows it: one element per
// non-empty line, headings ("#" at any level) and body lines, "- " items
// shown with "• ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

struct releaseNoteLine {
  std::string text;
  bool heading = false;
};

std::vector<releaseNoteLine> releaseNoteLines(std::string_view changeLog);

}  // namespace tw::app
