// Small text helpers shared by the pages; pure, so they are tested without
// a window.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tw::app {

// The text, or "空值" when it is empty.
std::string shortValue(std::string_view text);

// "%d B" below 1 KiB, "%.0f KB" below 1 MiB, otherwise "%.1f MB".
std::string readableBytes(std::int64_t count);

// Whether the query, trimmed of surrounding white space and lower-cased,
// occurs in the lower-cased fields joined by one space. An empty query
// matches everything. Lower-casing is ASCII only, so Chinese text matches
// itself byte for byte.
bool matches(std::string_view query, std::initializer_list<std::string_view> fields);
// The same test in two parts, for filtering many rows: the query trimmed and
// lower-cased, and the text a row is searched in (its fields lower-cased and
// joined by spaces); a row matches when its text contains the needle.
std::string searchNeedle(std::string_view query);
std::string searchText(std::initializer_list<std::string_view> fields);

// Last path element: trailing slashes ignored, "/" for the root,
// "." for an empty path.
std::string lastPathElement(std::string_view path);

}  // namespace tw::app
