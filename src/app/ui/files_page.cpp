// Page 0: the scanned files in a virtualised table, a search field, and the
// inspector column of the selected file.
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/page_parts.h"
#include "app/ui/view.h"
#include "app/ui/viewers.h"
#include "app/workspace/text.h"

namespace tw::app {
namespace {

// One row of the file table: icon, name over series description, type, size
// and status.
void fileRowCells(ImDrawList* list, const workspaceFile& file) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  // 文件名: icon, then the name over the series description.
  ImVec2 p = cellOrigin();
  float w = cellWidth();
  drawIcon(list, fileIcon, ImVec2(p.x, p.y + (kFileRowHeight - 18) / 2), 18, c.mutedColor);
  const float textX = p.x + 18 + 10;
  const float top = p.y + (kFileRowHeight - (13 + 5 + 10)) / 2 - 1;
  drawText(list, ImVec2(textX, top), file.FileName, textStyle(13, c.textColor), w - 28);
  drawText(list, ImVec2(textX, top + 13 + 5), file.SeriesDescription, textStyle(10, c.mutedColor), w - 28);

  const float mid = p.y + (kFileRowHeight - 12) / 2 - 1;
  ImGui::TableSetColumnIndex(1);
  p = cellOrigin();
  drawText(list, ImVec2(p.x, mid), file.Modality, textStyle(12, c.mutedColor), cellWidth());
  ImGui::TableSetColumnIndex(2);
  p = cellOrigin();
  drawText(list, ImVec2(p.x, mid), readableBytes(file.Size), textStyle(12, c.mutedColor), cellWidth());
  ImGui::TableSetColumnIndex(3);
  p = cellOrigin();
  if (!file.Valid) {
    drawText(list, ImVec2(p.x, mid), "无效", textStyle(12, theme.danger));
  } else if (file.Status == "warning") {
    drawText(list, ImVec2(p.x, mid), "需留意", textStyle(12, theme.warning));
  } else {
    drawText(list, ImVec2(p.x, mid), "可处理", textStyle(12, c.successColor));
  }
}

void fileTable(Workspace& ws, const std::vector<int>& rows, float width, float height) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  recordWidget("DICOM 文件列表", origin, ImVec2(origin.x + width, origin.y + height), true, {}, WidgetKind::Row);
  ImGui::BeginDisabled(ws.editor.state.active());
  const bool began = beginListTable("DICOM 文件列表",
                                    {{"文件名", kFileNameColumnWidth, true},
                                     {"类型", kFileTypeColumnWidth},
                                     {"大小", kFileSizeColumnWidth},
                                     {"状态", kFileStatusColumnWidth}},
                                    ImVec2(width, height),
                                    {kFileCellPadding, kSelectedRow, kFileRowHover, kFileRowPressed});
  if (began) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    forEachVisibleRow(int(rows.size()), kFileRowHeight, [&](int row) {
      const workspaceFile& file = ws.imports.scan->Files[std::size_t(rows[std::size_t(row)])];
      ImGui::PushID(file.ID.c_str());
      const bool selected = row == ws.imports.fileIndex;
      if (tableRow(file.FileName.c_str(), selected, kFileRowHeight, file.FileName)) ws.imports.fileIndex = row;
      fileRowCells(list, file);
      ImGui::PopID();
    });
  }
  endListTable(began);
  ImGui::EndDisabled();
}

// Header: "文件工作区" over the counts, and "设置编辑规则" level with the
// pair. Returns where the toolbar starts.
float filesHeader(Workspace& ws, ImVec2 origin, float width) {
  const NamedColours& c = colours();
  const workspaceScan& scan = *ws.imports.scan;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The title and the counts stacked in their line boxes; the button level
  // with the pair.
  const float titleBox = lineHeight(23, Weight::Bold);
  const float countsBox = lineHeight(12);
  drawText(list, ImVec2(origin.x, origin.y + (titleBox - 23) / 2), "文件工作区", textStyle(23, c.textColor, Weight::Bold));
  drawText(list, ImVec2(origin.x, origin.y + titleBox + (countsBox - 12) / 2),
           fmt("%d 个文件 · %d 项检查 · %d 个序列", scan.Total, scan.Studies, scan.Series), textStyle(12, c.mutedColor));
  const float buttonWidth = actionButtonWidth("设置编辑规则", arrowIcon);
  ImGui::SetCursorScreenPos(
      ImVec2(origin.x + width - buttonWidth, origin.y + (titleBox + countsBox - kActionButtonHeight) / 2));
  if (actionButton("设置编辑规则", arrowIcon, false, !ws.jobs.busy.empty() || ws.editor.state.active())) {
    ws.selectPage(Page::Rules);
  }
  return origin.y + std::max(kActionButtonHeight, titleBox + countsBox) + kPageGap;
}

// Toolbar, right of the search field: "移除无法读取的文件", which leaves
// them out of the session only (the files stay on disk). `x` is its right
// edge; returns its left edge.
float removeUnreadableButton(Workspace& ws, float x, float mid) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const char* label = "移除无法读取的文件";
  const TextStyle style = textStyle(12, c.textColor);
  const float w = 10 + 14 + 6 + measureText(label, style).x + 10;
  x -= w;
  const ImVec2 pos(x, mid - 15);
  const ButtonState b = hitButton(label, pos, ImVec2(w, 30), !ws.canRemoveUnreadable(), label);
  const ImVec2 end(pos.x + w, pos.y + 30);
  if (b.hovered && !b.disabled) list->AddRectFilled(pos, end, b.held ? theme.surfacePressed : theme.surfaceHover, 8);
  list->AddRect(pos, end, theme.border, 8);
  const ImU32 ink = fade(c.textColor, b.disabled ? kDisabledAlpha : 1.0f);
  drawIcon(list, deleteIcon, ImVec2(pos.x + 10, mid - 7), 14, fade(theme.danger, b.disabled ? kDisabledAlpha : 1.0f));
  drawText(list, ImVec2(pos.x + 10 + 14 + 6, mid - 7), label, textStyle(12, ink));
  if (b.clicked) ws.removeUnreadable();
  return x;
}

// Toolbar: the search field, and at the right, from right to left, the
// sample note, the unreadable files and the processable count. Returns
// where the body starts.
float filesToolbar(Workspace& ws, ImVec2 origin, float width, float y) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  const workspaceScan& scan = *ws.imports.scan;
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  searchInput(ws.query, "搜索文件", "搜索文件、患者编号或序列", std::clamp(width * 0.4f, 180.0f, 430.0f));
  float x = origin.x + width;
  const float mid = y + kSearchRowHeight / 2;
  if (ws.imports.demo) {
    const TextStyle style = textStyle(12, c.mutedColor);
    x -= measureText("合成样本", style).x;
    drawText(list, ImVec2(x, mid - 7), "合成样本", style);
    x -= 14;
  }
  if (scan.Unreadable > 0 && !ws.imports.demo) x = removeUnreadableButton(ws, x, mid) - 12;
  if (scan.Unreadable > 0) {
    const std::string text = fmt("  ·  %d 个无法读取", scan.Unreadable);
    const TextStyle style = textStyle(13, theme.danger);
    x -= measureText(text, style).x;
    drawText(list, ImVec2(x, mid - 8), text, style);
  }
  if (scan.Excluded > 0) {
    const std::string text = fmt("  ·  已移除 %d 个无法读取", scan.Excluded);
    const TextStyle style = textStyle(13, c.mutedColor);
    x -= measureText(text, style).x;
    drawText(list, ImVec2(x, mid - 8), text, style);
  }
  const std::string valid = fmt("%d 个可处理", scan.Valid);
  const TextStyle style = textStyle(13, c.successColor);
  x -= measureText(valid, style).x;
  drawText(list, ImVec2(x, mid - 8), valid, style);
  x -= 9 + 16;
  drawIcon(list, doneIcon, ImVec2(x, mid - 8), 16, c.successColor);
  y += kSearchRowHeight + 12;
  list->AddLine(ImVec2(origin.x, y - 0.5f), ImVec2(origin.x + width, y - 0.5f), c.lineColor);
  return y + kPageGap;
}

}  // namespace

void filesPage(Workspace& ws) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  float y = filesHeader(ws, origin, width);
  y = filesToolbar(ws, origin, width, y);

  // The filter, and the selection kept within it.
  ws.syncFileSelection();
  const std::vector<int>& rows = ws.fileRows();
  const workspaceFile* selected = ws.selectedFile();

  // Body: the table and the inspector of the selected file.
  const float height = std::max(kMinListHeight, ImGui::GetWindowPos().y + ImGui::GetWindowSize().y - y - 2);
  // The inspector is 340 wide at the smallest window and grows with it, so
  // the file names keep their column there.
  const float inspectorWidth = std::clamp(width * 0.42f, kInspectorMinWidth, kInspectorMaxWidth);
  const float tableWidth =
      selected != nullptr ? std::max(kMinFileTableWidth, width - kInspectorGap - inspectorWidth) : width;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  fileTable(ws, rows, tableWidth, height);
  if (selected != nullptr) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + tableWidth + kInspectorGap, y));
    ImGui::BeginChild("文件检查", ImVec2(width - tableWidth - kInspectorGap, height), false,
                      ImGuiWindowFlags_NoBackground);
    ImGui::BeginDisabled(ws.editor.state.active());
    fileInspector(ws);
    ImGui::EndDisabled();
    ImGui::EndChild();
  }
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y + height));
}

}  // namespace tw::app
