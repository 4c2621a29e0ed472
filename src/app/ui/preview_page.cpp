// Page 2: every change of the dry run, original value beside new value, in a
// virtualised table with a search field.
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/page_parts.h"
#include "app/ui/view.h"

namespace tw::app {
namespace {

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
    wrappedItemText(shown, textStyle(13), 520);
    ImGui::EndTooltip();
  }
}

// Summary row: how many files and tags change, and whether the preview
// found errors; a line under it. Returns where the next block starts.
float previewSummary(const workspacePreview& preview, ImVec2 origin, float width, float y) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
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
  return y + kPageGap;
}

// The preview's warnings, at most three lines. Returns where the next block
// starts.
float previewWarnings(const workspacePreview& preview, ImVec2 origin, float width, float y) {
  if (preview.Warnings.empty()) return y;
  ImDrawList* list = ImGui::GetWindowDrawList();
  std::string joined;
  for (std::size_t i = 0; i < preview.Warnings.size() && i < 3; ++i) {
    if (i > 0) joined += "\n";
    joined += preview.Warnings[i];
  }
  const TextStyle style = textStyle(12, currentTheme().warning);
  for (std::size_t i = 0, start = 0; i < 3 && start <= joined.size(); ++i) {
    std::size_t nl = joined.find('\n', start);
    if (nl == std::string::npos) nl = joined.size();
    drawText(list, ImVec2(origin.x, y), std::string_view(joined).substr(start, nl - start), style, width);
    y += 17;
    start = nl + 1;
  }
  return y + 6;
}

// Identifying values the preview found still in outputs: where and what
// kind (never the value), at most three lines and how many more. Returns
// where the next block starts.
float previewLeftovers(const workspacePreview& preview, ImVec2 origin, float width, float y) {
  if (preview.Leftovers.empty()) return y;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Theme& theme = currentTheme();
  drawIcon(list, warningIcon, ImVec2(origin.x, y), 14, theme.warning);
  drawText(list, ImVec2(origin.x + 14 + 8, y),
           fmt("输出中仍有 %d 处可能的身份信息，请核对（不显示原值）：", int(preview.Leftovers.size())),
           textStyle(12, theme.warning, Weight::Bold), width - 22);
  y += 19;
  const TextStyle style = textStyle(12, theme.warning);
  constexpr std::size_t kShown = 3;
  for (std::size_t i = 0; i < preview.Leftovers.size() && i < kShown; ++i) {
    const workspaceLeftover& left = preview.Leftovers[i];
    const std::string line = std::string(leftoverKindLabel(left.Kind)) + " · " + left.Location + " · " + left.Output;
    drawText(list, ImVec2(origin.x + 14 + 8, y), line, style, width - 22);
    y += 17;
  }
  if (preview.Leftovers.size() > kShown) {
    drawText(list, ImVec2(origin.x + 14 + 8, y), fmt("…另有 %d 处", int(preview.Leftovers.size() - kShown)), style);
    y += 17;
  }
  return y + 6;
}

// The status cell of a change: its word in its colour, and the change's
// message as its tooltip.
void changeStatusCell(ImDrawList* cells, const workspaceChange& change, float mid) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  const ImVec2 p = cellOrigin();
  const char* status = "将修改";
  ImU32 colour = c.accentColor;
  if (change.Review) {
    // A cleaned free text or structured content: the new value is the
    // rule's guess, and a person decides.
    status = "需复核";
    colour = theme.warning;
  } else if (change.Status == "skipped") {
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
}

// The filtered changes: subject, original value, new value and status.
void changeTable(const workspacePreview& preview, const std::vector<int>& rows, ImVec2 pos, float width,
                 float height) {
  const NamedColours& c = colours();
  ImGui::SetCursorScreenPos(pos);
  recordWidget("原值与修改值对照", pos, ImVec2(pos.x + width, pos.y + height), true, {}, WidgetKind::Row);
  const bool began = beginListTable("原值与修改值对照",
                                    {{"文件 / Tag", kChangeSubjectColumnWidth},
                                     {"原始值", kChangeValueColumnWidth, true},
                                     {"修改后的值", kChangeValueColumnWidth, true},
                                     {"状态", kChangeStatusColumnWidth}},
                                    ImVec2(width, height),
                                    {kChangeCellPadding, kTransparent, kChangeRowHover, kChangeRowPressed});
  if (began) {
    ImDrawList* cells = ImGui::GetWindowDrawList();
    forEachVisibleRow(int(rows.size()), kChangeRowHeight, [&](int row) {
      const workspaceChange& change = preview.Changes[std::size_t(rows[std::size_t(row)])];
      ImGui::PushID(row);
      tableRow(change.Keyword.c_str(), false, kChangeRowHeight, change.Keyword);
      const ImVec2 p = cellOrigin();
      const float mid = p.y + kChangeRowHeight / 2;
      drawText(cells, ImVec2(p.x, p.y + 10 - 1), change.Keyword, textStyle(14, c.textColor, Weight::Bold), cellWidth());
      // Inside a sequence the place comes after the tag; a summary of a
      // pattern rule's removals names the pattern alone.
      const std::string where = change.Location.empty() ? change.Tag + " · " + change.FileName
                                : change.Count > 0    ? "匹配 " + change.Location + " · " + change.FileName
                                                      : change.Tag + " · 位于 " + change.Location + " · " + change.FileName;
      drawText(cells, ImVec2(p.x, p.y + 10 + 14 + 6), where, textStyle(10, c.mutedColor), cellWidth());
      ImGui::TableSetColumnIndex(1);
      valueCell(cells, valueText(change.Before), c.mutedColor, mid);
      ImGui::TableSetColumnIndex(2);
      valueCell(cells, valueText(change.After), c.accentColor, mid);
      ImGui::TableSetColumnIndex(3);
      changeStatusCell(cells, change, mid);
      ImGui::PopID();
    });
  }
  endListTable(began);
}

}  // namespace

void previewPage(Workspace& ws) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;

  // Title.
  sectionTitle("BEFORE YOU WRITE", "每一处修改，一目了然", "并排核对原始值与修改后的值。");
  float y = origin.y + sectionTitleHeight() + kTitleGap;

  // Nothing yet: what to do to get a preview.
  if (!ws.batch.preview) {
    emptyPage("没有预览", ImVec2(origin.x, y), ImVec2(width, std::max(kMinPanelHeight, bottom - y - 2)), compareIcon,
              "先看看会发生什么", "设置好规则和输出目录，点击下方「修改预览」。");
    return;
  }
  const workspacePreview& preview = *ws.batch.preview;
  y = previewSummary(preview, origin, width, y);
  y = previewWarnings(preview, origin, width, y);
  y = previewLeftovers(preview, origin, width, y);

  // Search over the changes.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  searchInput(ws.query, "搜索修改记录", "搜索 Tag、原值、修改值或文件名", std::min(kChangeSearchWidth, width));
  y += kSearchRowHeight + kPageGap;

  changeTable(preview, ws.changeRows(), ImVec2(origin.x, y), width, std::max(kMinListHeight, bottom - y - 2));
}

}  // namespace tw::app
