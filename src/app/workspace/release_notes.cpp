/*
 * Turns change-log text into display lines in one pass: it cuts at newlines, trims, drops blank
 * lines, strips heading marks and swaps a leading dash for a bullet.
 */
#include "app/workspace/release_notes.h"

namespace tw::app {
namespace {

// The result is a view into the caller's text, so nothing is copied here.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<releaseNoteLine> releaseNoteLines(std::string_view changeLog) {
  std::vector<releaseNoteLine> lines;
  std::size_t start = 0;
  while (start <= changeLog.size()) {
    const std::size_t end = changeLog.find('\n', start);
    std::string_view line =
        trimmed(changeLog.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // After the last line, start goes past size() to end the loop. For "a\n" one more empty line
    // is cut at the end and dropped.
    start = end == std::string_view::npos ? changeLog.size() + 1 : end + 1;
    if (line.empty()) continue;
    releaseNoteLine out;
    if (line.front() == '#') {
      out.heading = true;
      while (!line.empty() && line.front() == '#') line.remove_prefix(1);
      line = trimmed(line);
    }
    // This runs for headings too, so "## - x" becomes a heading reading "• x".
    if (line.starts_with("- ")) {
      out.text = "• " + std::string(line.substr(2));
    } else {
      out.text = std::string(line);
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

}  // namespace tw::app
