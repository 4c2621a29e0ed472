// Pieces the four pages and the rule dialog share: formatting, clipped
// lists and tables, table cells, row separators.
#pragma once

#include <imgui.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/ui/layout.h"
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

// ---- Clipped lists ----------------------------------------------------------------
//
// Lists and tables draw only the rows the window shows (ImGuiListClipper), so
// a scan of many thousand files costs no more per frame than a screenful.

// Calls drawRow(i) for the rows of [0, count) in view, in order, each
// `rowHeight` high (negative: the clipper measures the first row). Inside a
// table, call it between BeginTable and EndTable.
template <class DrawRow>
void forEachVisibleRow(int count, float rowHeight, DrawRow&& drawRow) {
  ImGuiListClipper clipper;
  clipper.Begin(count, rowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) drawRow(i);
  }
}

// Rows stacked in the current child window exactly `rowHeight` apart, as the
// clipper counts them: drawRow(i, pos, width) draws row i with its top left
// at `pos`, the list's width wide; the cursor then moves to the next row
// whatever the row drew.
template <class DrawRow>
void fixedHeightRows(int count, float rowHeight, DrawRow&& drawRow) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  forEachVisibleRow(count, rowHeight, [&](int i) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    drawRow(i, pos, width);
    ImGui::SetCursorScreenPos(pos);
    ImGui::Dummy(ImVec2(width, rowHeight));
  });
  ImGui::PopStyleVar();
}

// A column of a list table: its title, and its width (the least width of a
// stretching column).
struct ListColumn {
  const char* title;
  float width;
  bool stretch = false;
};

// The look of a list table's rows: the horizontal cell padding and the row
// backgrounds when selected, hovered and pressed.
struct ListTableLook {
  float cellPadding;
  ImU32 selected;
  ImU32 hovered;
  ImU32 pressed;
};

// A scrolling table `size` big, with thin lines between rows and the column
// titles (12 pt, muted, over a 1 px line) frozen at the top. Returns false
// when the toolkit skips the table; call endListTable with that answer either
// way.
bool beginListTable(const char* id, std::initializer_list<ListColumn> columns, ImVec2 size, const ListTableLook& look);
void endListTable(bool began);

// A page's empty state: emptyPanel(icon, title, text) in a child window
// named `id`, `size` big at `pos`.
void emptyPage(const char* id, ImVec2 pos, ImVec2 size, LineIcon icon, std::string_view title, std::string_view text);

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

// A check box 16 × 16 and its label at 13 pt, at the cursor, recorded as a
// toggle under the label; `tooltip` shows on hover when not empty. Returns
// true when the user flipped it (the value is already flipped then).
bool checkBox(const char* label, bool& value, bool disabled, std::string_view tooltip = {});
float checkBoxWidth(const char* label);

// An icon-sized button (30 × 30) with a thin chevron pointing up or down,
// recorded under `label`, which is also its tooltip.
bool chevronButton(const char* label, bool up, bool disabled);

}  // namespace tw::app
