// The output settings dialog: the de-identification project that keeps
// UIDs, pseudonyms and date offsets the same across batches, and whether
// outputs are named by their UIDs.
#include "app/ui/modal_panel.h"
#include "app/ui/page_parts.h"
#include "app/ui/view.h"

namespace tw::app {
namespace {

// A section's title and the help under it, broken into lines by "\n"
// (the texts mix Chinese and ASCII words, which wrap only at spaces).
// Returns the next y.
float sectionHead(ImDrawList* list, ImVec2 p, float width, const char* title, std::string_view help) {
  const NamedColours& c = colours();
  drawText(list, p, title, textStyle(15, c.textColor, Weight::Bold));
  const float titleBox = lineHeight(15, Weight::Bold);
  const float h = drawWrapped(list, ImVec2(p.x, p.y + titleBox + 4), width, help, textStyle(12, c.mutedColor), 1.4f);
  return p.y + titleBox + 4 + h + 10;
}

}  // namespace

void outputSettingsDialog(Workspace& ws) {
  if (!beginModalPanel("输出设置", ws.outputSettingsOpen, {kOutputSettingsWidth, 0, kViewerDialogInset})) return;
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (modalHeader("输出设置", width - 40, "关闭输出设置", false)) ws.closeOutputSettings();
  float y = p.y + kIconButtonSize + 18;
  const bool locked = !ws.canChangeOutputSettings();

  // The project.
  y = sectionHead(list, ImVec2(p.x, y), width, "去标识化项目",
                  "项目文件夹保存 UID、假名与日期偏移的对应关系，让多个批次得到一致的结果。\n"
                  "项目只对你开放，且须在源目录与输出目录之外。");
  const float boxHeight = 40;
  list->AddRectFilled(ImVec2(p.x, y), ImVec2(p.x + width, y + boxHeight), kInfoStrip, 8);
  drawIcon(list, folderIcon, ImVec2(p.x + 12, y + (boxHeight - 16) / 2), 16, c.mutedColor);
  const bool none = ws.batch.projectDir.empty();
  drawText(list, ImVec2(p.x + 12 + 16 + 10, y + (boxHeight - 13) / 2 - 1), none ? "未使用项目" : ws.batch.projectDir,
           textStyle(13, none ? c.mutedColor : c.textColor), width - 12 - 16 - 10 - 12);
  y += boxHeight + 12;
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  if (rowButton("选择已有项目", folderIcon, locked || !ws.openDialog)) ws.chooseProject();
  ImGui::SetCursorScreenPos(ImVec2(p.x + rowButtonWidth("选择已有项目", folderIcon) + 10, y));
  if (rowButton("新建项目", plusIcon, locked || !ws.saveDialog)) ws.createProject();
  const float clearWidth = rowButtonWidth("不使用项目", closeIcon);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - clearWidth, y));
  if (rowButton("不使用项目", closeIcon, locked || none)) ws.clearProject();
  y += kRowButtonHeight + 20;
  list->AddLine(ImVec2(p.x, y - 0.5f), ImVec2(p.x + width, y - 0.5f), c.lineColor);
  y += 20;

  // The names of the outputs.
  y = sectionHead(list, ImVec2(p.x, y), width, "输出文件命名",
                  "按规则应用后的 UID 命名：研究 UID/序列 UID/实例 UID.dcm。\n"
                  "不沿用源文件夹结构和文件名，文件名中不会留下患者信息。");
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  bool byUid = ws.nameByUid();
  if (checkBox("按 UID 命名输出文件", byUid, locked)) ws.setNameByUid(byUid);
  y += lineHeight(13) + 22;

  // Done.
  const float doneWidth = actionButtonWidth("完成", checkIcon);
  if (!ws.jobs.busy.empty()) {
    drawText(list, ImVec2(p.x, y + (kActionButtonHeight - 12) / 2), ws.jobs.busy, textStyle(12, c.mutedColor),
             width - doneWidth - 16);
  } else if (!ws.err.empty()) {
    // A refused project is said here too: the strip under the tabs is
    // behind the dialog.
    drawText(list, ImVec2(p.x, y + (kActionButtonHeight - 13) / 2), ws.err, textStyle(13, theme.danger),
             width - doneWidth - 16);
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - doneWidth, y));
  if (actionButton("完成", checkIcon, true, false)) ws.closeOutputSettings();
  ImGui::SetCursorScreenPos(ImVec2(p.x, y + kActionButtonHeight));
  ImGui::Dummy(ImVec2(width, 0));
  if (escapePressed() || backdropClicked()) ws.closeOutputSettings();
  endModalPanel(ws.outputSettingsOpen);
}

}  // namespace tw::app
