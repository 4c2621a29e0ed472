/*
 * Builds the shared pieces of the pages: scrolling list tables, the empty-page panel and small
 * painted controls. A table goes through beginListTable, then a tableRow for each entry with the
 * cells drawn over it, then endListTable. The switch, the check box and the chevron each let an
 * invisible hit area handle input and paint their look into the window's draw list afterwards. The
 * switch and check box change the caller's value in place and return true in the frame of the
 * click.
 */
#include "app/ui/page_parts.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace tw::app {

namespace {

// Column titles at 12 pt in the muted colour over a 1 px line.
void tableHeaders(std::initializer_list<ListColumn> columns) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kTableHeaderHeight);
  const TextStyle style = textStyle(12, colours().mutedColor);
  ImDrawList* list = ImGui::GetWindowDrawList();
  int index = 0;
  for (const ListColumn& column : columns) {
    ImGui::TableSetColumnIndex(index++);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    drawText(list, ImVec2(pos.x, pos.y + (kTableHeaderHeight - 12) / 2.0f - 2), column.title, style);
    // Reserves the title's height in the layout, less the cell padding the table adds above and
    // below.
    ImGui::Dummy(ImVec2(1, kTableHeaderHeight - 2 * ImGui::GetStyle().CellPadding.y));
  }
  // The line under the titles spans the whole table.
  ImGuiTable* table = ImGui::GetCurrentTable();
  if (table != nullptr) {
    const float y = table->RowPosY2 - 0.5f;
    // The current clip rectangle belongs to the last column's cell; passing false replaces it
    // instead of intersecting, or the line would show under that column only.
    list->PushClipRect(ImVec2(table->OuterRect.Min.x, y - 1), ImVec2(table->OuterRect.Max.x, y + 1), false);
    list->AddLine(ImVec2(table->OuterRect.Min.x, y), ImVec2(table->OuterRect.Max.x, y), colours().lineColor);
    list->PopClipRect();
  }
}

}  // namespace

// The four colours and three style variables stay pushed even when this returns false, because the
// rows need them until the end. The caller must therefore call endListTable with the result in
// either case.
bool beginListTable(const char* id, std::initializer_list<ListColumn> columns, ImVec2 size, const ListTableLook& look) {
  ImGui::PushStyleColor(ImGuiCol_Header, look.selected);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, look.hovered);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, look.pressed);
  ImGui::PushStyleColor(ImGuiCol_TableBorderLight, colours().lineColor);
  // With no vertical padding or item spacing, a row comes out at the height asked for.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(look.cellPadding, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // A long list keeps a scroll thumb large enough to grab.
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, kScrollGrabMinSize);
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit;
  if (!ImGui::BeginTable(id, int(columns.size()), flags, size)) return false;
  // Keeps the title row in place while the rows scroll beneath it.
  ImGui::TableSetupScrollFreeze(0, 1);
  for (const ListColumn& column : columns) {
    ImGui::TableSetupColumn(column.title,
                            column.stretch ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed,
                            column.width);
  }
  tableHeaders(columns);
  return true;
}

void endListTable(bool began) {
  if (began) ImGui::EndTable();
  // These counts must match the pushes in beginListTable, whether or not the table began.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(4);
}

void emptyPage(const char* id, ImVec2 pos, ImVec2 size, LineIcon icon, std::string_view title, std::string_view text) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoBackground);
  emptyPanel(icon, title, text);
  // The toolkit requires EndChild whatever BeginChild returned.
  ImGui::EndChild();
}

// The clickable area is laid down first across all columns and allows overlap, so buttons placed
// in the cells later can still take the mouse. Its id is the same for each row, so the caller has
// to push a distinct id around every row.
bool tableRow(const char* label, bool selected, float height, std::string_view text) {
  ImGui::TableNextRow(0, height);
  ImGui::TableSetColumnIndex(0);
  const float pad = ImGui::GetStyle().CellPadding.y;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##row", selected,
                                         ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                                         ImVec2(0, height - 2 * pad));
  ImGuiTable* table = ImGui::GetCurrentTable();
  const float right = table != nullptr ? table->WorkRect.Max.x : ImGui::GetItemRectMax().x;
  recordWidget(label, ImVec2(pos.x, pos.y), ImVec2(right, pos.y + height - 2 * pad), true, text, WidgetKind::Row);
  // Goes back to the start of the first cell so that its content is drawn over the clickable area
  // instead of below it.
  ImGui::SetCursorScreenPos(pos);
  return clicked && !uiDisabled();
}

ImVec2 cellOrigin() { return ImGui::GetCursorScreenPos(); }

float cellWidth() { return ImGui::GetContentRegionAvail().x; }

void rowDivider(float y) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, y - 0.5f), ImVec2(pos.x + width, y - 0.5f), colours().lineColor);
}

bool toggleSwitch(const char* label, bool& value, bool disabled) {
  const Theme& theme = currentTheme();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(kSwitchWidth, kSwitchHeight);
  ImGui::BeginDisabled(disabled);
  // Read inside the BeginDisabled scope so that the switch's own disabled flag can count too.
  const bool off = uiDisabled();
  const bool clicked = ImGui::InvisibleButton(label, size) && !off;
  const bool hovered = ImGui::IsItemHovered();
  // Records the state from before a click, as the value flips only below; the painting that
  // follows already shows the new state.
  recordLastItem(label, !off, value ? "开" : "关", WidgetKind::Toggle);
  ImGui::EndDisabled();
  if (clicked) value = !value;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float alpha = off ? kDisabledAlpha : 1.0f;
  const ImU32 track = value ? (hovered ? theme.accentHover : theme.accent) : (hovered ? kSwitchOffHover : kSwitchOff);
  list->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), fade(track, alpha), size.y / 2);
  // The knob's centre sits half the height from either end: with a 36 x 20 switch that is 10 px
  // from the left when off and 26 px when on.
  const float knobX = value ? pos.x + size.x - size.y / 2 : pos.x + size.y / 2;
  list->AddCircleFilled(ImVec2(knobX, pos.y + size.y / 2), size.y / 2 - 2.5f, fade(IM_COL32_WHITE, alpha), 20);
  return clicked;
}

float checkBoxWidth(const char* label) { return kCheckBoxSize + 8 + measureText(label, textStyle(13)).x; }

bool checkBox(const char* label, bool& value, bool disabled, std::string_view tooltip) {
  const Theme& theme = currentTheme();
  const NamedColours& c = colours();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float height = std::max(kCheckBoxSize, lineHeight(13));
  ImGui::BeginDisabled(disabled);
  const bool off = uiDisabled();
  // The hit area includes the label, so clicking the text toggles the box as well.
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(checkBoxWidth(label), height)) && !off;
  const bool hovered = ImGui::IsItemHovered();
  recordLastItem(label, !off, value ? "开" : "关", WidgetKind::Toggle);
  ImGui::EndDisabled();
  if (clicked) value = !value;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float alpha = off ? kDisabledAlpha : 1.0f;
  const ImVec2 box(pos.x, pos.y + (height - kCheckBoxSize) / 2);
  const ImVec2 boxEnd(box.x + kCheckBoxSize, box.y + kCheckBoxSize);
  if (value) {
    list->AddRectFilled(box, boxEnd, fade(hovered ? theme.accentHover : theme.accent, alpha), 4);
    // The tick's points are fixed offsets for a 16 px box and do not follow kCheckBoxSize if it
    // changes.
    list->AddPolyline(std::array<ImVec2, 3>{ImVec2(box.x + 4, box.y + 8.5f), ImVec2(box.x + 7, box.y + 11.5f),
                                            ImVec2(box.x + 12.5f, box.y + 5)}
                          .data(),
                      3, fade(IM_COL32_WHITE, alpha), 0, 1.8f);
  } else {
    list->AddRectFilled(box, boxEnd, fade(IM_COL32_WHITE, alpha), 4);
    list->AddRect(box, boxEnd, fade(hovered ? c.mutedColor : theme.border, alpha), 4, 0, 1.2f);
  }
  drawText(list, ImVec2(box.x + kCheckBoxSize + 8, pos.y + (height - 13) / 2 - 1), label,
           textStyle(13, fade(c.textColor, alpha)));
  // The copy supplies the terminating null that a string_view does not guarantee.
  if (hovered && !tooltip.empty()) itemTooltip(std::string(tooltip).c_str());
  return clicked;
}

bool chevronButton(const char* label, bool up, bool disabled) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ButtonState b = hitButton(label, pos, ImVec2(kIconButtonSize, kIconButtonSize), disabled);
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (b.hovered && !b.disabled) {
    list->AddRectFilled(pos, ImVec2(pos.x + kIconButtonSize, pos.y + kIconButtonSize), kIconButtonHover, 6);
    itemTooltip(label);
  }
  const ImU32 colour = fade(colours().mutedColor, b.disabled ? kDisabledAlpha : 1.0f);
  const ImVec2 m(pos.x + kIconButtonSize / 2, pos.y + kIconButtonSize / 2);
  // The sign mirrors the two strokes vertically: with 1 the middle point lies 2.5 px below the
  // centre and the ends 2.5 px above, which points down; -1 swaps them.
  const float d = up ? -1.0f : 1.0f;
  list->AddLine(ImVec2(m.x - 5, m.y - 2.5f * d), ImVec2(m.x, m.y + 2.5f * d), colour, 1.6f);
  list->AddLine(ImVec2(m.x, m.y + 2.5f * d), ImVec2(m.x + 5, m.y - 2.5f * d), colour, 1.6f);
  return b.clicked;
}

}  // namespace tw::app
