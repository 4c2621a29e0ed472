// Page 1: the de-identification preset, the ordered rule list with a
// switch, move, edit and delete buttons per rule, "添加规则", rule sets in
// files, and "撤销删除".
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
  drawText(rows, ImVec2(columnX, ty),
           actionLabel(rule.Action) + "  ·  " + (rule.TargetKeyword.empty() ? rule.TargetTag : rule.TargetKeyword),
           textStyle(11, c.mutedColor), columnWidth);
}

// A move asked for by a row's "上移" or "下移": the row and the direction.
struct RuleMove {
  int index = -1;
  int delta = 0;
};

// One rule row at `p`: position, text column, and at the right "上移",
// "下移", the switch, "编辑" and "删除". Sets `remove` to the row's index
// when "删除" is clicked, `move` when a move is.
void ruleRow(Workspace& ws, int i, ImVec2 p, float rowWidth, float rowHeight, int& remove, RuleMove& move) {
  const NamedColours& c = colours();
  ImDrawList* rows = ImGui::GetWindowDrawList();
  Rule& rule = ws.rulebook.rules[std::size_t(i)];
  ImGui::PushID(rule.ID.c_str());
  const float mid = p.y + rowHeight / 2;
  // A path's last step may name no tag the scan knows: its text stands in.
  const std::string keyword = rule.TargetKeyword.empty() ? rule.TargetTag : rule.TargetKeyword;

  // Position.
  drawText(rows, ImVec2(p.x, mid - 7), fmt("%02d", i + 1), textStyle(12, c.mutedColor, Weight::Mono));

  // Switch and buttons at the right, so the middle column knows its width.
  const float buttonsX = p.x + rowWidth - kIconButtonSize - 4 - kIconButtonSize;
  const float switchX = buttonsX - 18 - kSwitchWidth;
  const float downX = switchX - 14 - kIconButtonSize;
  const float upX = downX - 2 - kIconButtonSize;
  const float columnX = p.x + kRulePositionWidth + 18;
  const float columnWidth = std::max(120.0f, upX - 18 - columnX);
  ruleText(ws, rule, rows, columnX, columnWidth, p.y);

  const bool busy = !ws.jobs.busy.empty();
  const int count = int(ws.rulebook.rules.size());
  ImGui::SetCursorScreenPos(ImVec2(upX, mid - kIconButtonSize / 2));
  const std::string upLabel = ruleControlLabel("上移", std::size_t(i), keyword);
  if (chevronButton(upLabel.c_str(), true, busy || i == 0)) move = {i, -1};
  ImGui::SetCursorScreenPos(ImVec2(downX, mid - kIconButtonSize / 2));
  const std::string downLabel = ruleControlLabel("下移", std::size_t(i), keyword);
  if (chevronButton(downLabel.c_str(), false, busy || i + 1 >= count)) move = {i, +1};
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

// The de-identification preset: its switch, what it does, and when it is
// on a check box per option. Returns its height.
float presetPanel(Workspace& ws, ImVec2 pos, float width) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  Rules& rules = ws.rulebook;
  const bool busy = !ws.jobs.busy.empty();
  const float inner = width - 2 * kPresetInset;
  const int columns = std::max(1, std::min(3, int(inner / kPresetOptionMinWidth)));
  const int optionRows = rules.profileOn ? (int(rules.profileChoices.size()) + columns - 1) / columns : 0;
  const float titleBox = lineHeight(15, Weight::Bold);
  const float header = titleBox + 4 + lineHeight(12);
  const float height = kPresetInset + header + (optionRows > 0 ? 12 + optionRows * kPresetOptionRow - 6 : 0) +
                       kPresetInset;
  const ImVec2 end(pos.x + width, pos.y + height);
  list->AddRectFilled(pos, end, rules.profileOn ? kPresetOnBackground : IM_COL32_WHITE, 10);
  list->AddRect(pos, end, rules.profileOn ? kPresetOnBorder : theme.border, 10);

  const float x = pos.x + kPresetInset;
  float y = pos.y + kPresetInset;
  ImGui::SetCursorScreenPos(ImVec2(x, y + (titleBox - kSwitchHeight) / 2));
  bool on = rules.profileOn;
  if (toggleSwitch("基本去标识化配置", on, busy)) rules.setProfile(on);
  const float textX = x + kSwitchWidth + 12;
  drawText(list, ImVec2(textX, y + (titleBox - 15) / 2 - 1), "基本去标识化配置", textStyle(15, c.textColor, Weight::Bold));
  const char* state = rules.profileOn ? "已启用 · 在下列规则之前应用" : "未启用";
  const TextStyle stateStyle = textStyle(12, rules.profileOn ? c.accentColor : c.mutedColor);
  drawText(list, ImVec2(pos.x + width - kPresetInset - measureText(state, stateStyle).x, y + (titleBox - 12) / 2),
           state, stateStyle);
  drawText(list, ImVec2(textX, y + titleBox + 4),
           "按基本保密配置移除、清空或替换身份信息；勾选的选项保留相应内容。", textStyle(12, c.mutedColor),
           pos.x + width - kPresetInset - textX);
  y += header + 12;
  if (optionRows > 0) {
    const float columnWidth = inner / float(columns);
    for (std::size_t k = 0; k < rules.profileChoices.size(); ++k) {
      const profileChoice& choice = rules.profileChoices[k];
      const int row = int(k) / columns;
      const int column = int(k) % columns;
      ImGui::SetCursorScreenPos(ImVec2(x + float(column) * columnWidth, y + float(row) * kPresetOptionRow));
      bool chosen = rules.profileOption(choice.name);
      ImGui::PushID(choice.name.c_str());
      if (checkBox(choice.label.c_str(), chosen, busy, choice.description)) rules.setProfileOption(choice.name, chosen);
      ImGui::PopID();
    }
  }
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(width, height));
  return height;
}

// The footer at `y`: the note on the left, and after a deletion "撤销删除"
// at the right with the deleted rule's name before it.
void rulesFooter(Workspace& ws, ImVec2 origin, float width, float footerY) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  drawIcon(list, shieldIcon, ImVec2(origin.x, footerY), 16, c.mutedColor);
  drawText(list, ImVec2(origin.x + 16 + 9, footerY + 1), "规则只作用于输出副本。更改规则后，需要重新预览。",
           textStyle(12, c.mutedColor));
  const Rule* deleted = ws.rulebook.lastDeleted();
  if (deleted == nullptr) return;
  const float undoWidth = rowButtonWidth("撤销删除", refreshIcon);
  const float undoX = origin.x + width - undoWidth;
  ImGui::SetCursorScreenPos(ImVec2(undoX, footerY + 8 - kRowButtonHeight / 2));
  if (rowButton("撤销删除", refreshIcon, !ws.rulebook.canUndoDelete())) ws.rulebook.undoDelete();
  const std::string what = "已删除：" + ws.rulebook.ruleName(*deleted);
  const TextStyle style = textStyle(12, c.mutedColor);
  const float whatWidth = std::min(220.0f, measureText(what, style).x);
  drawText(list, ImVec2(undoX - 10 - whatWidth, footerY + 1), what, style, 220);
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
  // Rule sets in files, then "添加规则", at the right.
  const float addWidth = actionButtonWidth("添加规则", plusIcon);
  const float saveWidth = actionButtonWidth("保存规则集", exportIcon);
  const float loadWidth = actionButtonWidth("载入规则集", folderIcon);
  const float titleMid = origin.y + lineHeight(10) + 7 + lineHeight(27, Weight::Bold) / 2;
  const float buttonY = titleMid - kActionButtonHeight / 2;
  const float addX = origin.x + width - addWidth;
  const float saveX = addX - 10 - saveWidth;
  const float loadX = saveX - 10 - loadWidth;
  ImGui::SetCursorScreenPos(ImVec2(loadX, buttonY));
  if (actionButton("载入规则集", folderIcon, false, !ws.canLoadRuleSet())) ws.loadRuleSet();
  ImGui::SetCursorScreenPos(ImVec2(saveX, buttonY));
  if (actionButton("保存规则集", exportIcon, false, !ws.canSaveRuleSet())) ws.saveRuleSet();
  ImGui::SetCursorScreenPos(ImVec2(addX, buttonY));
  if (actionButton("添加规则", plusIcon, true, !ws.rulebook.canAddRule())) ws.rulebook.openRule(-1);
  float y = origin.y + sectionTitleHeight() + kTitleGap;

  // The preset comes first: it runs before the rules.
  y += presetPanel(ws, ImVec2(origin.x, y), width) + kPageGap;

  // The footer note sits at the bottom of the page.
  const float footerY = bottom - 20;
  if (ws.rulebook.rules.empty()) {
    // Nothing yet: where the first rule comes from.
    emptyPage("没有规则", ImVec2(origin.x, y), ImVec2(width, std::max(kMinPanelHeight, footerY - kPageGap - y)),
              rulesIcon, "让批量修改变得简单", "从文件中的 Tag 列表开始，添加第一条规则。");
    // A rule deleted last can still come back.
    if (ws.rulebook.lastDeleted() != nullptr) rulesFooter(ws, origin, width, footerY);
    return;
  }

  // The rule list, under a line.
  int remove = -1;
  RuleMove move;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  list->AddLine(ImVec2(origin.x, y - 0.5f), ImVec2(origin.x + width, y - 0.5f), c.lineColor);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float rowHeight = ruleRowHeight();
  ImGui::BeginChild("规则列表", ImVec2(width, std::max(kMinListHeight, footerY - kPageGap - y)), false,
                    ImGuiWindowFlags_NoBackground);
  fixedHeightRows(int(ws.rulebook.rules.size()), rowHeight,
                  [&](int i, ImVec2 p, float rowWidth) { ruleRow(ws, i, p, rowWidth, rowHeight, remove, move); });
  ImGui::EndChild();
  ImGui::PopStyleVar();

  // Deleting happens after the list is drawn, so no row moves under the
  // toolkit while it is drawn.
  if (remove >= 0) ws.rulebook.deleteRule(remove);
  if (move.index >= 0) ws.rulebook.moveRule(move.index, move.delta);

  // Footer: rules touch only the copies.
  rulesFooter(ws, origin, width, footerY);
}

}  // namespace tw::app
