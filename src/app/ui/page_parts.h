// Pieces the four pages and the rule dialog share: formatting, table
// headers and cells, row separators.
#pragma once

#include <imgui.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace tw::app {

// printf into a std::string.
inline std::string fmt(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// The colours of the selected table row.
inline constexpr const char* kSelectedRow = "#edf3fe";

// Column titles at 12 pt in the muted colour over a 1 px line; call right
// after BeginTable and TableSetupColumn, with ScrollY tables frozen at one
// row.
void tableHeaders(std::initializer_list<const char*> names);

// A table row's selectable area spanning every column, `height` high,
// recorded under `label`. Returns true when clicked.
bool tableRow(const char* label, bool selected, float height, std::string_view text = {});

// Top left of the current cell and its width.
ImVec2 cellOrigin();
float cellWidth();

// Draws a 1 px line under the last item, the width of the content region.
void rowDivider(float y);

// The switch of a rule row, 36 × 20; recorded as a toggle. Returns true
// when the user flipped it (the value is already flipped then).
bool toggleSwitch(const char* label, bool& value, bool disabled);

}  // namespace tw::app
