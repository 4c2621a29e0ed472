#include "app/ui/page_parts.h"

#include <imgui_internal.h>

#include <algorithm>

namespace tw::app {

void tableHeaders(std::initializer_list<const char*> names) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 30);
  const TextStyle style = textStyle(12, colours().mutedColor);
  ImDrawList* list = ImGui::GetWindowDrawList();
  int column = 0;
  for (const char* name : names) {
    ImGui::TableSetColumnIndex(column++);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    drawText(list, ImVec2(pos.x, pos.y + (30 - 12) / 2.0f - 2), name, style);
    ImGui::Dummy(ImVec2(1, 30 - 2 * ImGui::GetStyle().CellPadding.y));
  }
  // The line under the titles spans the whole table.
  ImGuiTable* table = ImGui::GetCurrentTable();
  if (table != nullptr) {
    const float y = table->RowPosY2 - 0.5f;
    list->PushClipRect(ImVec2(table->OuterRect.Min.x, y - 1), ImVec2(table->OuterRect.Max.x, y + 1), false);
    list->AddLine(ImVec2(table->OuterRect.Min.x, y), ImVec2(table->OuterRect.Max.x, y), colours().lineColor);
    list->PopClipRect();
  }
}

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
  const ImVec2 size(36, 20);
  ImGui::BeginDisabled(disabled);
  const bool off = uiDisabled();
  const bool clicked = ImGui::InvisibleButton(label, size) && !off;
  const bool hovered = ImGui::IsItemHovered();
  recordLastItem(label, !off, value ? "开" : "关", WidgetKind::Toggle);
  ImGui::EndDisabled();
  if (clicked) value = !value;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float alpha = off ? 0.45f : 1.0f;
  const ImU32 track = value ? (hovered ? theme.accentHover : theme.accent) : decodeColour(hovered ? "#b3bcca" : "#c3cad6");
  list->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), fade(track, alpha), size.y / 2);
  const float knobX = value ? pos.x + size.x - size.y / 2 : pos.x + size.y / 2;
  list->AddCircleFilled(ImVec2(knobX, pos.y + size.y / 2), size.y / 2 - 2.5f, fade(IM_COL32_WHITE, alpha), 20);
  return clicked;
}

}  // namespace tw::app
