// Page 3: the outcome of the last write, or the output tag view.
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/page_parts.h"
#include "app/ui/view.h"
#include "app/ui/viewers.h"

namespace tw::app {
namespace {

// Toolbar: "结果概要" and "查看输出文件 Tag" at the left while there are
// output files; "打开输出目录" and "清空结果" at the right. Returns where the
// content under it starts.
float resultToolbar(Workspace& ws, ImVec2 origin, float width, float y) {
  const bool outputs = ws.viewers.canInspectOutput();
  float x = origin.x;
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  if (outputs) {
    if (actionButton("结果概要", doneIcon, !ws.viewers.outputTags.visible, false)) ws.viewers.hideOutputTags();
    x += actionButtonWidth("结果概要", doneIcon) + 10;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (actionButton("查看输出文件 Tag", compareIcon, ws.viewers.outputTags.visible, false)) ws.viewers.showOutputTags();
  }
  float right = origin.x + width - actionButtonWidth("清空结果", refreshIcon);
  ImGui::SetCursorScreenPos(ImVec2(right, y));
  if (actionButton("清空结果", refreshIcon, false, !ws.canImportSources())) ws.clearResults();
  if (outputs) {
    right -= 10 + actionButtonWidth("打开输出目录", folderIcon);
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    if (actionButton("打开输出目录", folderIcon, false, !ws.jobs.busy.empty())) ws.openResultDirectory();
  }
  return y + kActionButtonHeight + kPageGap;
}

// Summary headline: the status icon, the headline and the counts; for a
// cancelled write, what became of the files. Returns where the details start.
float resultHeadline(const workspaceResult& result, ImDrawList* list, ImVec2 top) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  float sy = top.y;
  const char* headline = "文件已写入";
  ImU32 colour = c.successColor;
  if (result.Failed > 0) {
    headline = "处理结束，部分文件失败";
    colour = theme.warning;
  } else if (result.Cancelled) {
    headline = "写入已取消";
    colour = theme.warning;
  } else if (result.Succeeded == 0) {
    headline = "没有文件写入";
    colour = c.mutedColor;
  }
  // The headline and the counts in their line boxes, the icon centred on both.
  const float headlineBox = lineHeight(23, Weight::Bold);
  const float countsBox = lineHeight(13);
  const float column = headlineBox + 7 + countsBox;
  const float textX = top.x + kResultIconSize + 14;
  drawIcon(list, doneIcon, ImVec2(top.x, sy + (column - kResultIconSize) / 2), kResultIconSize, colour);
  drawText(list, ImVec2(textX, sy + (headlineBox - 23) / 2), headline, textStyle(23, colour, Weight::Bold));
  drawText(list, ImVec2(textX, sy + headlineBox + 7 + (countsBox - 13) / 2),
           fmt("%d 个成功 · %d 个跳过 · %d 个失败", result.Succeeded, result.Skipped, result.Failed),
           textStyle(13, c.mutedColor));
  sy += column;
  if (result.Cancelled) {
    // A cancelled write is said plainly: what is there is verified, the rest was not written.
    sy += 10;
    drawText(list, ImVec2(textX, sy), fmt("已写入的 %d 个文件均已校验并保留；其余文件未写入。", result.Succeeded),
             textStyle(13, theme.warning));
    sy += 13 + 6;
  }
  return sy + 24;
}

// Summary details: five label and value rows, then one line per failure and
// per warning. Returns where the summary ends.
float resultDetails(const workspaceResult& result, ImDrawList* list, ImVec2 top, float inner, float sy) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  const std::pair<const char*, std::string> details[] = {
      {"输出目录", result.OutputDir},
      {"源文件完整性", result.SourceIntegrityVerified ? "验证通过" : "未通过验证"},
      {"像素数据校验", fmt("%d 个文件通过", result.PixelDataVerified)},
      {"处理耗时", fmt("%.1f 秒", result.ElapsedMS / 1000)},
      {"处理报告", result.ReportPath},
  };
  const float valueX = top.x + kResultLabelWidth + 24;
  const float valueWidth = std::max(100.0f, top.x + inner - valueX);
  for (const auto& [label, value] : details) {
    const TextStyle valueStyle = textStyle(13, c.textColor);
    const float h = drawWrapped(list, ImVec2(valueX, sy + 12), valueWidth, value, valueStyle, 1.45f, false, true);
    drawText(list, ImVec2(top.x, sy + 12 + 2), label, textStyle(13, c.mutedColor));
    drawWrapped(list, ImVec2(valueX, sy + 12), valueWidth, value, valueStyle, 1.45f);
    sy += 12 + std::max(h, 17.0f) + 12;
    list->AddLine(ImVec2(top.x, sy - 0.5f), ImVec2(top.x + inner, sy - 0.5f), c.lineColor);
  }
  sy += 24;

  for (const workspaceFailure& failure : result.Failures) {
    sy += drawWrapped(list, ImVec2(top.x, sy), inner, failure.FileName + "：" + failure.Reason,
                      textStyle(13, theme.danger), 1.45f) + 6;
  }
  for (const std::string& warning : result.Warnings) {
    sy += drawWrapped(list, ImVec2(top.x, sy), inner, warning, textStyle(13, theme.warning), 1.45f) + 6;
  }
  return sy;
}

}  // namespace

void resultPage(Workspace& ws) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;

  // Title.
  sectionTitle("YOUR OUTPUT", "处理结果", "清空保留文件、规则与输出目录；同名文件不会覆盖。");
  float y = origin.y + sectionTitleHeight() + kTitleGap;

  // Nothing yet: how a result comes about (never in the demonstration).
  if (!ws.batch.result) {
    emptyPage("没有结果", ImVec2(origin.x, y), ImVec2(width, std::max(kMinPanelHeight, bottom - y - 2)), checkIcon,
              "完成后，在这里查看结果",
              ws.imports.demo ? "合成演示不会写入文件，因此不生成处理结果。" : "核对修改预览后，点击「安全写入」生成输出副本。");
    return;
  }
  const workspaceResult& result = *ws.batch.result;
  const bool outputs = ws.viewers.canInspectOutput();
  y = resultToolbar(ws, origin, width, y);
  if (!ws.batch.result) return;  // "清空结果" was clicked

  // The output tag view, or the summary.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  if (ws.viewers.outputTags.visible && outputs) {
    ImGui::BeginChild("输出文件 Tag", ImVec2(width, std::max(kMinListHeight, bottom - y - 2)), false,
                      ImGuiWindowFlags_NoBackground);
    outputTagView(ws);
    ImGui::EndChild();
    return;
  }
  ImGui::BeginChild("结果概要", ImVec2(width, std::max(kMinListHeight, bottom - y - 2)), false,
                    ImGuiWindowFlags_NoBackground);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float inner = ImGui::GetContentRegionAvail().x - 4;
  float sy = resultHeadline(result, list, top);
  sy = resultDetails(result, list, top, inner, sy);
  ImGui::Dummy(ImVec2(inner, sy - top.y));
  ImGui::EndChild();
}

}  // namespace tw::app
