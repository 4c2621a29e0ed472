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
float ruleRowHeight() {
  return kRuleRowInset + lineHeight(17, Weight::Bold) + 10 + lineHeight(14) + 10 + lineHeight(11) + kRuleRowInset;
}

// A rule row's text column at `columnX`: name and tag, current and new
// value, and the footer with the action and the keyword.
void ruleText(Workspace& ws, const Rule& rule, ImDrawList* rows, float columnX, float columnWidth, float top) {
  const NamedColours& c = colours();
  float ty = top + kRuleRowInset;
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
  const float currentWidth = std::min(kRuleCurrentValueWidth, measureText(current, currentStyle).x);
  drawText(rows, ImVec2(columnX, ty), current, currentStyle, kRuleCurrentValueWidth);
  const float arrowX = columnX + currentWidth + 16;
  drawIcon(rows, arrowIcon, ImVec2(arrowX, ty + 1), 15, c.mutedColor);
  const float newX = arrowX + 15 + 16;
  drawText(rows, ImVec2(newX, ty), ws.rulebook.ruleNewValue(rule), textStyle(14, c.accentColor),
           std::max(40.0f, columnX + columnWidth - newX));
  ty += 14 + (valueBox - 14) / 2 + 10 + (lineHeight(11) - 11) / 2;
  drawText(rows, ImVec2(columnX, ty), actionLabel(rule.Action) + "  ·  " + rule.TargetKeyword,
           textStyle(11, c.mutedColor), columnWidth);
}

// One rule row at `p`: position, text column, and at the right the switch,
// "编辑" and "删除". Sets `remove` to the row's index when "删除" is clicked.
void ruleRow(Workspace& ws, int i, ImVec2 p, float rowWidth, float rowHeight, int& remove) {
  const NamedColours& c = colours();
  ImDrawList* rows = ImGui::GetWindowDrawList();
  Rule& rule = ws.rulebook.rules[std::size_t(i)];
  ImGui::PushID(rule.ID.c_str());
  const float mid = p.y + rowHeight / 2;
  const std::string keyword = rule.TargetKeyword;

  // Position.
  drawText(rows, ImVec2(p.x, mid - 7), fmt("%02d", i + 1), textStyle(12, c.mutedColor, Weight::Mono));

  // Switch and buttons at the right, so the middle column knows its width.
  const float buttonsX = p.x + rowWidth - kIconButtonSize - 4 - kIconButtonSize;
  const float switchX = buttonsX - 18 - kSwitchWidth;
  const float columnX = p.x + kRulePositionWidth + 18;
  const float columnWidth = std::max(120.0f, switchX - 18 - columnX);
  ruleText(ws, rule, rows, columnX, columnWidth, p.y);

  ImGui::SetCursorScreenPos(ImVec2(switchX, mid - kSwitchHeight / 2));
  bool enabled = rule.Enabled;
  const std::string switchLabel = ruleControlLabel("启用", std::size_t(i), keyword);
  if (toggleSwitch(switchLabel.c_str(), enabled, !ws.jobs.busy.empty())) ws.rulebook.toggleRule(i, enabled);
  ImGui::SetCursorScreenPos(ImVec2(buttonsX, mid - kIconButtonSize / 2));
  const std::string editLabel = ruleControlLabel("编辑", std::size_t(i), keyword);
  if (smallIconButton(editLabel.c_str(), editIcon, !ws.jobs.busy.empty())) ws.rulebook.openRule(i);
  ImGui::SetCursorScreenPos(ImVec2(buttonsX + kIconButtonSize + 4, mid - kIconButtonSize / 2));
  const std::string deleteLabel = ruleControlLabel("删除", std::size_t(i), keyword);
  if (smallIconButton(deleteLabel.c_str(), deleteIcon, !ws.jobs.busy.empty())) remove = i;

  rows->AddLine(ImVec2(p.x, p.y + rowHeight - 0.5f), ImVec2(p.x + rowWidth, p.y + rowHeight - 0.5f), c.lineColor);
  ImGui::PopID();
}

}  // namespace

void rulesPage(Workspace& ws) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;

  // Header: the section title, and "添加规则" level with its title line.
  sectionTitle("EDIT WITH INTENTION", "编辑规则", "按顺序应用规则，写入前验证每一项修改。");
  const float addWidth = actionButtonWidth("添加规则", plusIcon);
  const float titleMid = origin.y + lineHeight(10) + 7 + lineHeight(27, Weight::Bold) / 2;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - addWidth, titleMid - kActionButtonHeight / 2));
  if (actionButton("添加规则", plusIcon, true, !ws.rulebook.canAddRule())) ws.rulebook.openRule(-1);
  float y = origin.y + sectionTitleHeight() + kTitleGap;

  // The footer note sits at the bottom of the page.
  const float footerY = bottom - 20;
  if (ws.rulebook.rules.empty()) {
    // Nothing yet: where the first rule comes from.
    emptyPage("没有规则", ImVec2(origin.x, y), ImVec2(width, std::max(kMinPanelHeight, footerY - kPageGap - y)),
              rulesIcon, "让批量修改变得简单", "从文件中的 Tag 列表开始，添加第一条规则。");
    return;
  }

  // The rule list, under a line.
  int remove = -1;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  list->AddLine(ImVec2(origin.x, y - 0.5f), ImVec2(origin.x + width, y - 0.5f), c.lineColor);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float rowHeight = ruleRowHeight();
  ImGui::BeginChild("规则列表", ImVec2(width, std::max(kMinListHeight, footerY - kPageGap - y)), false,
                    ImGuiWindowFlags_NoBackground);
  fixedHeightRows(int(ws.rulebook.rules.size()), rowHeight,
                  [&](int i, ImVec2 p, float rowWidth) { ruleRow(ws, i, p, rowWidth, rowHeight, remove); });
  ImGui::EndChild();
  ImGui::PopStyleVar();

  // Deleting happens after the list is drawn, so no row moves under the
  // toolkit while it is drawn.
  if (remove >= 0) ws.rulebook.deleteRule(remove);

  // Footer: rules touch only the copies.
  drawIcon(list, shieldIcon, ImVec2(origin.x, footerY), 16, c.mutedColor);
  drawText(list, ImVec2(origin.x + 16 + 9, footerY + 1), "规则只作用于输出副本。更改规则后，需要重新预览。",
           textStyle(12, c.mutedColor));
}

}  // namespace tw::app
