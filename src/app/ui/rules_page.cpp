// Page 1: the ordered rule list with a switch, an edit and a delete button
// per rule, and "添加规则".
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/page_parts.h"
#include "app/ui/view.h"

namespace tw::app {
namespace {

// Name, values and footer lines stacked in their line boxes (17, 14 and
// 11 pt), 10 apart, inside 24 above and below.
float ruleRowHeight() { return 24 + lineHeight(17, Weight::Bold) + 10 + lineHeight(14) + 10 + lineHeight(11) + 24; }

}  // namespace

void rulesPage(Workspace& ws) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;

  // 1. Header.
  sectionTitle("EDIT WITH INTENTION", "编辑规则", "按顺序应用规则，写入前验证每一项修改。");
  const float addWidth = actionButtonWidth("添加规则", plusIcon);
  // Level with the title line.
  const float titleMid = origin.y + lineHeight(10) + 7 + lineHeight(27, Weight::Bold) / 2;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - addWidth, titleMid - 20));
  if (actionButton("添加规则", plusIcon, true, !ws.rulebook.canAddRule())) ws.rulebook.openRule(-1);
  float y = origin.y + sectionTitleHeight() + 20;

  // 5. The footer note sits at the bottom of the page.
  const float footerY = bottom - 20;
  if (ws.rulebook.rules.empty()) {
    // 2. Nothing yet.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
    ImGui::BeginChild("没有规则", ImVec2(width, std::max(40.0f, footerY - 14 - y)), false, ImGuiWindowFlags_NoBackground);
    emptyPanel(rulesIcon, "让批量修改变得简单", "从文件中的 Tag 列表开始，添加第一条规则。");
    ImGui::EndChild();
    return;
  }

  // 3. The rule list.
  int remove = -1;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  list->AddLine(ImVec2(origin.x, y - 0.5f), ImVec2(origin.x + width, y - 0.5f), c.lineColor);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float rowHeight = ruleRowHeight();
  ImGui::BeginChild("规则列表", ImVec2(width, std::max(60.0f, footerY - 14 - y)), false, ImGuiWindowFlags_NoBackground);
  {
    ImDrawList* rows = ImGui::GetWindowDrawList();
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    ImGuiListClipper clipper;
    clipper.Begin(int(ws.rulebook.rules.size()), rowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        Rule& rule = ws.rulebook.rules[std::size_t(i)];
        ImGui::PushID(rule.ID.c_str());
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float mid = p.y + rowHeight / 2;
        const std::string keyword = rule.TargetKeyword;

        // a. Position.
        drawText(rows, ImVec2(p.x, mid - 7), fmt("%02d", i + 1), textStyle(12, c.mutedColor, Weight::Mono));

        // c-e. Switch and buttons at the right, so the middle column knows its width.
        const float buttonsX = p.x + rowWidth - 30 - 4 - 30;
        const float switchX = buttonsX - 18 - 36;
        const float columnX = p.x + 28 + 18;
        const float columnWidth = std::max(120.0f, switchX - 18 - columnX);

        // b. Name and tag, current and new value, footer.
        float ty = p.y + 24;
        const float nameBox = lineHeight(17, Weight::Bold);
        const std::string name = ws.rulebook.ruleName(rule);
        const TextStyle nameStyle = textStyle(17, c.textColor, Weight::Bold);
        const float nameWidth = std::min(measureText(name, nameStyle).x, columnWidth - 90);
        drawText(rows, ImVec2(columnX, ty + (nameBox - 17) / 2), name, nameStyle, columnWidth - 90);
        drawText(rows, ImVec2(columnX + nameWidth + 10, ty + (nameBox - 17) / 2 + 5), rule.TargetTag,
                 textStyle(11, c.mutedColor, Weight::Mono));
        ty += nameBox + 10;
        const float valueBox = lineHeight(14);
        ty += (valueBox - 14) / 2;
        const std::string current = ws.rulebook.ruleCurrentValue(rule);
        const TextStyle currentStyle = textStyle(14, c.mutedColor);
        const float currentWidth = std::min(260.0f, measureText(current, currentStyle).x);
        drawText(rows, ImVec2(columnX, ty), current, currentStyle, 260);
        const float arrowX = columnX + currentWidth + 16;
        drawIcon(rows, arrowIcon, ImVec2(arrowX, ty + 1), 15, c.mutedColor);
        const float newX = arrowX + 15 + 16;
        drawText(rows, ImVec2(newX, ty), ws.rulebook.ruleNewValue(rule), textStyle(14, c.accentColor),
                 std::max(40.0f, columnX + columnWidth - newX));
        ty += 14 + (valueBox - 14) / 2 + 10 + (lineHeight(11) - 11) / 2;
        drawText(rows, ImVec2(columnX, ty), actionLabel(rule.Action) + "  ·  " + keyword, textStyle(11, c.mutedColor),
                 columnWidth);

        ImGui::SetCursorScreenPos(ImVec2(switchX, mid - 10));
        bool enabled = rule.Enabled;
        const std::string switchLabel = ruleControlLabel("启用", std::size_t(i), keyword);
        if (toggleSwitch(switchLabel.c_str(), enabled, !ws.jobs.busy.empty())) ws.rulebook.toggleRule(i, enabled);
        ImGui::SetCursorScreenPos(ImVec2(buttonsX, mid - 15));
        const std::string editLabel = ruleControlLabel("编辑", std::size_t(i), keyword);
        if (smallIconButton(editLabel.c_str(), editIcon, !ws.jobs.busy.empty())) ws.rulebook.openRule(i);
        ImGui::SetCursorScreenPos(ImVec2(buttonsX + 30 + 4, mid - 15));
        const std::string deleteLabel = ruleControlLabel("删除", std::size_t(i), keyword);
        if (smallIconButton(deleteLabel.c_str(), deleteIcon, !ws.jobs.busy.empty())) remove = i;

        rows->AddLine(ImVec2(p.x, p.y + rowHeight - 0.5f), ImVec2(p.x + rowWidth, p.y + rowHeight - 0.5f),
                      c.lineColor);
        ImGui::SetCursorScreenPos(p);
        ImGui::Dummy(ImVec2(rowWidth, rowHeight));
        ImGui::PopID();
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();

  // 4. Deleting happens after the list is drawn.
  if (remove >= 0) ws.rulebook.deleteRule(remove);

  // 5. Footer.
  drawIcon(list, shieldIcon, ImVec2(origin.x, footerY), 16, c.mutedColor);
  drawText(list, ImVec2(origin.x + 16 + 9, footerY + 1), "规则只作用于输出副本。更改规则后，需要重新预览。",
           textStyle(12, c.mutedColor));
}

}  // namespace tw::app
