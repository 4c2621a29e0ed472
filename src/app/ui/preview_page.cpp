// Page 2: every change of the dry run, original value beside new value, in a
// virtualised table with a search field.
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/page_parts.h"
#include "app/ui/view.h"

namespace tw::app {
namespace {

constexpr float kChangeRowHeight = 10 + 14 + 6 + 10 + 10 + 2;

std::string valueText(const std::optional<std::string>& value) {
  if (!value) return "不存在";
  if (value->empty()) return "空值";
  return *value;
}

// A value cell: the value wrapped onto at most two lines, the second cut
// with "…" when the value is longer (rows keep one height so the table
// stays virtualised); the whole value is the tooltip of a cut cell.
void valueCell(ImDrawList* list, const std::string& text, ImU32 colour, float mid) {
  const ImVec2 p = cellOrigin();
  const float w = cellWidth();
  const TextStyle style = textStyle(14, colour);
  ImFont* font = fonts().font(14);
  recordText(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* cut = font->CalcWordWrapPositionA(wrapScale(style, font), begin, end, w);
  if (cut == begin && begin < end) {
    unsigned int c = 0;
    cut = begin + std::max(1, ImTextCharFromUtf8(&c, begin, end));
  }
  bool shortened = false;
  if (cut >= end) {
    drawText(list, ImVec2(p.x, mid - 8), text, style, w);
  } else {
    const char* rest = cut;
    while (rest < end && *rest == ' ') ++rest;
    const std::string_view second(rest, std::size_t(end - rest));
    drawText(list, ImVec2(p.x, mid - 19), std::string_view(begin, std::size_t(cut - begin)), style, w);
    drawText(list, ImVec2(p.x, mid + 1), second, style, w);
    shortened = measureText(second, style).x > w;
  }
  if (shortened && ImGui::IsMouseHoveringRect(ImVec2(p.x, mid - 22), ImVec2(p.x + w, mid + 22)) &&
      ImGui::IsWindowHovered()) {
    const std::string shown = text.size() > 2000 ? text.substr(0, 2000) + "…" : text;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    fonts().noteText(shown, fonts().font(13));
    ImGui::PushFont(fonts().font(13));
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

}  // namespace

void previewPage(Workspace& ws) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;

  // 1. Title.
  sectionTitle("BEFORE YOU WRITE", "每一处修改，一目了然", "并排核对原始值与修改后的值。");
  float y = origin.y + sectionTitleHeight() + 20;

  // 2. Nothing yet.
  if (!ws.batch.preview) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
    ImGui::BeginChild("没有预览", ImVec2(width, std::max(40.0f, bottom - y - 2)), false, ImGuiWindowFlags_NoBackground);
    emptyPanel(compareIcon, "先看看会发生什么", "设置好规则和输出目录，点击下方「修改预览」。");
    ImGui::EndChild();
    return;
  }
  const workspacePreview& preview = *ws.batch.preview;

  // 3. Summary row.
  {
    const std::string files = fmt("%d 个文件将被修改", preview.ChangedFiles);
    const TextStyle filesStyle = textStyle(14, c.textColor);
    drawText(list, ImVec2(origin.x, y), files, filesStyle);
    const float x = origin.x + measureText(files, filesStyle).x + 12;
    drawText(list, ImVec2(x, y + 1), fmt("·  %d 处 Tag 修改", preview.ChangeCount), textStyle(13, c.mutedColor));
    const std::string state = preview.FailedFiles <= 0 ? std::string("预览完成 · 尚未写入")
                                                       : fmt("%d 个错误", preview.FailedFiles);
    const TextStyle stateStyle = textStyle(12, preview.FailedFiles <= 0 ? c.successColor : theme.danger);
    drawText(list, ImVec2(origin.x + width - measureText(state, stateStyle).x, y + 2), state, stateStyle);
    y += 16 + 16;
    list->AddLine(ImVec2(origin.x, y - 0.5f), ImVec2(origin.x + width, y - 0.5f), c.lineColor);
    y += 14;
  }

  // 4. Warnings, at most three lines.
  if (!preview.Warnings.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < preview.Warnings.size() && i < 3; ++i) {
      if (i > 0) joined += "\n";
      joined += preview.Warnings[i];
    }
    const TextStyle style = textStyle(12, theme.warning);
    for (std::size_t i = 0, start = 0; i < 3 && start <= joined.size(); ++i) {
      std::size_t nl = joined.find('\n', start);
      if (nl == std::string::npos) nl = joined.size();
      drawText(list, ImVec2(origin.x, y), std::string_view(joined).substr(start, nl - start), style, width);
      y += 17;
      start = nl + 1;
    }
    y += 6;
  }

  // 5. Search.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  searchInput(ws.query, "搜索修改记录", "搜索 Tag、原值、修改值或文件名", std::min(370.0f, width));
  y += 36 + 14;

  // 6-7. The filtered changes.
  const std::vector<int>& rows = ws.changeRows();
  const float height = std::max(60.0f, bottom - y - 2);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  recordWidget("原值与修改值对照", ImVec2(origin.x, y), ImVec2(origin.x + width, y + height), true, {}, WidgetKind::Row);
  ImGui::PushStyleColor(ImGuiCol_TableBorderLight, c.lineColor);
  ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, decodeColour("#f7f9fc"));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, decodeColour("#f2f5fa"));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // A long list keeps a scroll thumb large enough to grab.
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 28);
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit;
  if (ImGui::BeginTable("原值与修改值对照", 4, flags, ImVec2(width, height))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("文件 / Tag", ImGuiTableColumnFlags_WidthFixed, 275);
    ImGui::TableSetupColumn("原始值", ImGuiTableColumnFlags_WidthStretch, 170);
    ImGui::TableSetupColumn("修改后的值", ImGuiTableColumnFlags_WidthStretch, 170);
    ImGui::TableSetupColumn("状态", ImGuiTableColumnFlags_WidthFixed, 95);
    tableHeaders({"文件 / Tag", "原始值", "修改后的值", "状态"});
    ImDrawList* cells = ImGui::GetWindowDrawList();
    ImGuiListClipper clipper;
    clipper.Begin(int(rows.size()), kChangeRowHeight);
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const workspaceChange& change = preview.Changes[std::size_t(rows[std::size_t(row)])];
        ImGui::PushID(row);
        tableRow(change.Keyword.c_str(), false, kChangeRowHeight, change.Keyword);
        ImVec2 p = cellOrigin();
        const float mid = p.y + kChangeRowHeight / 2;
        drawText(cells, ImVec2(p.x, p.y + 10 - 1), change.Keyword, textStyle(14, c.textColor, Weight::Bold), cellWidth());
        drawText(cells, ImVec2(p.x, p.y + 10 + 14 + 6), change.Tag + " · " + change.FileName,
                 textStyle(10, c.mutedColor), cellWidth());
        ImGui::TableSetColumnIndex(1);
        valueCell(cells, valueText(change.Before), c.mutedColor, mid);
        ImGui::TableSetColumnIndex(2);
        valueCell(cells, valueText(change.After), c.accentColor, mid);
        ImGui::TableSetColumnIndex(3);
        p = cellOrigin();
        const char* status = "将修改";
        ImU32 colour = c.accentColor;
        if (change.Status == "skipped") {
          status = "已跳过";
          colour = c.mutedColor;
        } else if (change.Status == "error") {
          status = "错误";
          colour = theme.danger;
        } else if (change.Status == "warning") {
          status = "需留意";
          colour = theme.warning;
        }
        drawText(cells, ImVec2(p.x, mid - 7), status, textStyle(12, colour));
        if (!change.Message.empty() &&
            ImGui::IsMouseHoveringRect(ImVec2(p.x, mid - 10), ImVec2(p.x + cellWidth(), mid + 10))) {
          itemTooltip(change.Message.c_str());
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(4);
}

}  // namespace tw::app
