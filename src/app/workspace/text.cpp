/*
 * Builds display strings and runs the pages' text search. matches passes the query through
 * searchNeedle and the fields through searchText, so both sides are lower-cased the same way
 * before a plain substring search. Nothing is shared between calls.
 */
#include "app/workspace/text.h"

#include <cstdio>

namespace tw::app {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string shortValue(std::string_view text) { return text.empty() ? std::string("空值") : std::string(text); }

std::string readableBytes(std::int64_t count) {
  char buffer[64];
  if (count < 1024) {
    // A small file (a structured report, a key-object note) would read
    // "0 KB" and look empty.
    std::snprintf(buffer, sizeof buffer, "%lld B", static_cast<long long>(count));
  } else if (count < 1048576) {
    std::snprintf(buffer, sizeof buffer, "%.0f KB", double(count) / 1024.0);
  } else {
    // 1572864 bytes print as "1.5 MB".
    std::snprintf(buffer, sizeof buffer, "%.1f MB", double(count) / 1048576.0);
  }
  return buffer;
}

std::string searchNeedle(std::string_view query) {
  while (!query.empty() && isSpace(query.front())) query.remove_prefix(1);
  while (!query.empty() && isSpace(query.back())) query.remove_suffix(1);
  std::string needle;
  needle.reserve(query.size());
  for (char c : query) needle.push_back(lower(c));
  return needle;
}

std::string searchText(std::initializer_list<std::string_view> fields) {
  std::string text;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) text.push_back(' ');
    first = false;
    for (char c : field) text.push_back(lower(c));
  }
  return text;
}

bool matches(std::string_view query, std::initializer_list<std::string_view> fields) {
  const std::string needle = searchNeedle(query);
  // An empty needle is accepted before the row text is built. The joining space lets a query span
  // fields: "id 42" is found in "Patient ID" followed by "42".
  return needle.empty() || searchText(fields).find(needle) != std::string::npos;
}

std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves at least one character, so "///" arrives here as "/", while "/a/b/" has
  // become "/a/b" and yields "b".
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace tw::app
