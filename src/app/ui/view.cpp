/*
 * Draws the whole window anew each frame in ImGui's immediate mode and passes clicks straight on
 * to the Workspace. View() runs the frame: it installs the theme, opens a root window over the
 * viewport, stores the screen rectangles gRoot and gMain, and calls the pieces, which place
 * themselves in absolute coordinates from those rectangles. Each rectangle must therefore be set
 * before the pieces that read it. Several helpers return the edge or height at which the next
 * piece goes on. What is enabled follows from the Workspace state, notably jobs.busy, which is
 * non-empty while a job runs.
 */
#include "app/ui/view.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/ui/layout.h"
#include "app/ui/theme.h"
#include "app/ui/viewers.h"
#include "app/ui/widgets.h"

namespace tw::app {
namespace {

// The rectangle a piece draws into, in screen coordinates.
struct Box {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

// The window's area below the menu bar. View() sets it each frame before sidebar() reads it.
Box gRoot;

}  // namespace

// ---- Sidebar --------------------------------------------------------------------

namespace {

// Sidebar: "导入文件夹", and under it the small "或选择单个 / 多个文件" text
// button. Returns where the section header starts.
float sidebarImportButtons(Workspace& ws, ImVec2 o, float y) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float pad = kSidebarInset;
  const float inner = kSidebarWidth - 2 * pad;
  {
    const ImVec2 pos(o.x + pad, y);
    // Hit area and painting are separate: hitButton() reports the state for this rectangle and the
    // lines below paint it by hand, so position and size must be kept the same in both.
    const ButtonState b = hitButton("导入文件夹", pos, ImVec2(inner, 42), !ws.jobs.busy.empty());
    // Held is tested first because a pressed button is normally hovered as well.
    const ImU32 bg = b.held ? theme.surfacePressed : b.hovered ? theme.surfaceHover : theme.surface;
    list->AddRectFilled(pos, ImVec2(pos.x + inner, y + 42), bg, 11);
    list->AddRect(pos, ImVec2(pos.x + inner, y + 42), theme.border, 11);
    const float alpha = b.disabled ? kDisabledAlpha : 1.0f;
    const TextStyle style = textStyle(15, fade(c.textColor, alpha));
    // Icon, gap and text are centred as one group: with inner = 200 and text 75 wide, w is 100 and
    // the group starts 50 in from the button's left edge.
    const float w = 17 + 8 + measureText("导入文件夹", style).x;
    const float x = pos.x + (inner - w) / 2;
    drawIcon(list, plusIcon, ImVec2(x, y + (42 - 17) / 2.0f), 17, fade(c.textColor, alpha));
    drawText(list, ImVec2(x + 17 + 8, y + (42 - 15) / 2.0f - 1), "导入文件夹", style);
    if (b.clicked) ws.importFolder();
    y += 42 + 8;
  }
  {
    const TextStyle style = textStyle(11, c.mutedColor);
    const char* text = "或选择单个 / 多个文件";
    // Measured before the button's state is known. The state later changes just the colour, not
    // the width, so the hit area still fits the text.
    const float w = measureText(text, style).x;
    const ImVec2 pos(o.x + pad + (inner - w) / 2, y);
    const ButtonState b = hitButton("选择 DICOM 文件", pos, ImVec2(w, 16), !ws.jobs.busy.empty());
    drawText(list, ImVec2(pos.x, y + 1), text,
             textStyle(11, b.disabled ? fade(c.mutedColor, 0.5f) : b.hovered ? c.accentColor : c.mutedColor));
    if (b.clicked) ws.importSources(false);
    // Together with the 50 of the first button, the block moves y down by 92.
    y += 16 + 26;
  }
  return y;
}

// Sidebar: the "工作区" header and the workspace row with its title (and
// "演示" in the demonstration). Returns where the navigation starts.
float sidebarWorkspace(Workspace& ws, ImVec2 o, float y) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float pad = kSidebarInset;
  const float inner = kSidebarWidth - 2 * pad;
  drawText(list, ImVec2(o.x + pad + 7, y), "工作区", textStyle(13, c.mutedColor));
  drawIcon(list, folderIcon, ImVec2(o.x + pad + inner - 7 - 15, y), 15, c.mutedColor);
  y += 13 + 10;

  const float rowH = 18 + 14;
  drawIcon(list, folderIcon, ImVec2(o.x + pad + 7, y + 7), 18, c.accentColor);
  // The limit for the title. The demonstration mark takes its own width plus 8 from it, so a long
  // title is held to the space before the mark.
  float right = o.x + pad + inner - 7;
  if (ws.imports.demo) {
    const TextStyle demoStyle = textStyle(10, c.mutedColor);
    const float w = measureText("演示", demoStyle).x;
    drawText(list, ImVec2(right - w, y + (rowH - 10) / 2), "演示", demoStyle);
    right -= w + 8;
  }
  const float x = o.x + pad + 7 + 18 + 8;
  drawText(list, ImVec2(x, y + (rowH - 15) / 2 - 1), ws.title(), textStyle(15, c.textColor), right - x);
  return y + rowH + 8;
}

// Sidebar: one navigation button per page, with its count. The navigation
// stays usable even while a job runs.
void sidebarNavigation(Workspace& ws, ImVec2 o, float y) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float pad = kSidebarInset;
  const float inner = kSidebarWidth - 2 * pad;
  const float h = kNavigationRowHeight;
  // i serves as the page number, as the index into names and icons and as the value cast to Page,
  // so these orders must match.
  for (int i = 0; i < 4; ++i) {
    const ImVec2 pos(o.x + pad, y);
    // The prefix keeps this id apart from the tab of the same page, which tabs() registers under
    // the bare page name in the same window.
    const std::string id = std::string("导航：") + kPageNames[i];
    const ButtonState b = hitButton(id.c_str(), pos, ImVec2(inner, h), false);
    if (int(ws.page) == i) {
      list->AddRectFilled(pos, ImVec2(pos.x + inner, y + h), kNavigationCurrent, 8);
    } else if (b.hovered) {
      list->AddRectFilled(pos, ImVec2(pos.x + inner, y + h), kNavigationHover, 8);
    }
    drawIcon(list, navigationIcons[std::size_t(i)], ImVec2(pos.x + 12, y + (h - 16) / 2.0f), 16, c.textColor);
    drawText(list, ImVec2(pos.x + 12 + 16 + 10, y + (h - 14) / 2.0f - 1), kPageNames[i], textStyle(14, c.textColor));
    // Stays empty, and no count is drawn, for the last two pages, before a scan exists and while
    // there are no rules.
    std::string count;
    if (i == 0 && ws.imports.scan) count = std::to_string(ws.imports.scan->Total);
    if (i == 1 && !ws.rulebook.rules.empty()) count = std::to_string(ws.rulebook.rules.size());
    if (!count.empty()) {
      const TextStyle countStyle = textStyle(12, c.mutedColor);
      const float w = measureText(count, countStyle).x;
      drawText(list, ImVec2(pos.x + inner - 12 - w, y + (h - 12) / 2.0f - 1), count, countStyle);
    }
    if (b.clicked) ws.selectPage(Page(i));
    y += h + 3;
  }
}

}  // namespace

// Paints from top to bottom, handing y from one helper to the next, while the note and the divider
// are placed from the bottom and right edges. View() calls it only while ws.collapsed is false;
// the collapse button sets that flag, and View() reads it again for gMain right afterwards.
void sidebar(Workspace& ws) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = gRoot.min;
  const float h = gRoot.height();
  const float pad = kSidebarInset;
  list->AddRectFilled(o, ImVec2(o.x + kSidebarWidth, o.y + h), c.sidebarColor);

  // Header row, as high as the top bar, with the collapse button at its right.
  ImGui::SetCursorScreenPos(
      ImVec2(o.x + kSidebarWidth - pad - kIconButtonSize + 6, o.y + (kTopBarHeight - kIconButtonSize) / 2));
  if (smallIconButton("收起侧栏", sidebarIcon, false)) ws.collapsed = true;

  // Brand row: the application icon and name.
  float y = o.y + kTopBarHeight + 2;
  // Without a texture the image is skipped, but its 36 pixels stay reserved and the name does not
  // move.
  if (ImTextureID icon = appIconTexture()) {
    list->AddImage(icon, ImVec2(o.x + pad, y), ImVec2(o.x + pad + 36, y + 36));
  }
  drawText(list, ImVec2(o.x + pad + 36 + 10, y + (36 - 23) / 2.0f - 2), "Tagwright",
           textStyle(23, c.textColor, Weight::Bold));
  y += 36 + 22;

  y = sidebarImportButtons(ws, o, y);
  y = sidebarWorkspace(ws, o, y);
  sidebarNavigation(ws, o, y);

  // The privacy note at the bottom.
  {
    // The block is 34 high and ends 24 above the bottom edge: with h = 800 it starts 742 below the
    // top.
    const float noteY = o.y + h - 24 - 34;
    drawIcon(list, shieldIcon, ImVec2(o.x + pad + 7, noteY + (34 - 17) / 2.0f), 17, c.mutedColor);
    const float x = o.x + pad + 7 + 17 + 9;
    drawText(list, ImVec2(x, noteY), "数据留在本机", textStyle(12, c.mutedColor));
    drawText(list, ImVec2(x, noteY + 12 + 6), "原路径保存前自动备份", textStyle(11, c.mutedColor));
  }

  // The divider that closes the sidebar.
  list->AddLine(ImVec2(o.x + kSidebarWidth - 0.5f, o.y), ImVec2(o.x + kSidebarWidth - 0.5f, o.y + h), c.lineColor);
}

// ---- Top bar -----------------------------------------------------------------------

namespace {
// Set by View() after the sidebar has run, since its left edge depends on whether the sidebar is
// shown. topbar(), tabs() and bottomBar() read it.
Box gMain;  // the main column
}

void topbar(Workspace& ws, const ViewContext& ctx) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Without the sidebar the bar begins at the window's left edge and must clear what the title bar
  // keeps there: an inset of 70 gives max(100, 85) = 100, an inset of 120 gives 135.
  const float left = ws.collapsed ? std::max(100.0f, ctx.titleBarLeftInset + 15) : kBarInset;
  const float right = std::max(28.0f, ctx.titleBarRightInset + 12);
  const float top = gMain.min.y;
  float x = gMain.min.x + left;
  const float mid = top + kTopBarHeight / 2;

  if (ws.collapsed) {
    ImGui::SetCursorScreenPos(ImVec2(x, mid - kIconButtonSize / 2));
    if (smallIconButton("展开侧栏", sidebarIcon, false)) ws.collapsed = false;
    x += kIconButtonSize + 13;
  }

  // Right side first, so the title knows how much room it has.
  const TextStyle notesStyle = textStyle(11, c.mutedColor);
  const std::string notesText = "v" + std::string(kAppVersion) + " · 更新说明";
  // The 18 is 9 on either side of the text, which is why the text is drawn at notesPos.x + 9.
  const float notesWidth = measureText(notesText, notesStyle).x + 18;
  const float notesX = gMain.max.x - right - notesWidth;
  const float updateX = notesX - 13 - kIconButtonSize;

  const std::string title = ws.title();
  const TextStyle titleStyle = textStyle(15, c.textColor, Weight::Bold);
  const TextStyle noteStyle = textStyle(12, c.mutedColor);
  const float noteWidth = 13 + 5 + measureText("批量处理保留原文件", noteStyle).x;
  // The room between x and the update button, less the note and a gap of 13 on either side of it.
  // With x = 300, updateX = 900 and noteWidth = 130 that is 444; the result is kept at 40 or more.
  const float titleMax = std::max(40.0f, updateX - 13 - noteWidth - 13 - x);
  // The width really taken, so the note follows closely after a short title and sits at the limit
  // after a long one.
  const float titleWidth = std::min(measureText(title, titleStyle).x, titleMax);
  drawText(list, ImVec2(x, mid - 15 / 2.0f - 1), title, titleStyle, titleMax);
  x += titleWidth + 13;
  drawIcon(list, shieldIcon, ImVec2(x, mid - 13 / 2.0f), 13, c.mutedColor);
  drawText(list, ImVec2(x + 13 + 5, mid - 6 - 1), "批量处理保留原文件", noteStyle);

  ImGui::SetCursorScreenPos(ImVec2(updateX, mid - kIconButtonSize / 2));
  if (smallIconButton("检查更新", exportIcon, false)) ws.notices.checkForUpdates();

  const ImVec2 notesPos(notesX, mid - (11 + 10) / 2.0f);
  const ButtonState b = hitButton("更新说明", notesPos, ImVec2(notesWidth, 11 + 10), false);
  if (b.hovered) {
    list->AddRectFilled(notesPos, ImVec2(notesPos.x + notesWidth, notesPos.y + 21), kIconButtonHover, 6);
    itemTooltip("查看版本更新说明");
  }
  drawText(list, ImVec2(notesPos.x + 9, notesPos.y + 5 - 1), notesText, notesStyle);
  if (b.clicked) ws.releaseNotesOpen = true;
}

// ---- Tabs -------------------------------------------------------------------------------

void tabs(Workspace& ws) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float top = gMain.min.y + kTopBarHeight;
  float x = gMain.min.x + kBarInset;
  for (int i = 0; i < 4; ++i) {
    // Both states use the same size and weight, so the widths, and with them the tab positions, do
    // not shift when the selection changes.
    const TextStyle style = textStyle(14, int(ws.page) == i ? c.accentColor : c.mutedColor);
    const float w = measureText(kPageNames[i], style).x;
    // Like the sidebar navigation, the tabs are not disabled by a running job.
    const ButtonState b = hitButton(kPageNames[i], ImVec2(x, top), ImVec2(w, kTabsHeight), false);
    drawText(list, ImVec2(x, top + (kTabsHeight - 14) / 2 - 1), kPageNames[i],
             b.hovered && int(ws.page) != i ? textStyle(14, c.textColor) : style);
    if (int(ws.page) == i) list->AddRectFilled(ImVec2(x, top + kTabsHeight - 2), ImVec2(x + w, top + kTabsHeight), c.accentColor);
    if (b.clicked) ws.selectPage(Page(i));
    x += w + kTabGap;
  }
  list->AddLine(ImVec2(gMain.min.x, top + kTabsHeight - 0.5f), ImVec2(gMain.max.x, top + kTabsHeight - 0.5f), c.lineColor);
}

// ---- Welcome ------------------------------------------------------------------------------

void welcome(Workspace& ws) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // This runs inside the page child that View() has opened, so origin and avail describe the page
  // area and not the window.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float cx = origin.x + avail.x / 2;

  const char* paragraph = "拖入 DICOM 文件或文件夹，设置编辑规则。\n先核对原值与新值，再将结果安全写入新目录。";
  const TextStyle paragraphStyle = textStyle(15, c.mutedColor);
  // This call, with the last flag set, is there for the height alone; the same text is drawn
  // further down without the flag. The height is needed first because it decides where the whole
  // block starts.
  const float paragraphHeight = drawWrapped(list, origin, avail.x, paragraph, paragraphStyle, 1.7f, true, true);
  const float gap = 18;
  // Lists the heights in the order in which y advances below, ending with 12 for the step labels,
  // so a distance changed there must be changed here too. The fixed parts add up to 347; with a
  // paragraph of 51 in an area 600 high, the block starts (600 - 398) / 2 = 101 below the top.
  const float height = 112 + gap + 12 + gap + 31 + gap + paragraphHeight + gap + 14 + 40 + gap + 36 + 12;
  // In an area lower than the block the difference is negative; the block then starts at the top
  // edge and not above it.
  float y = origin.y + std::max(0.0f, (avail.y - height) / 2);

  // The tile with the file icon.
  const ImVec2 tile(cx - 48, y);
  list->AddRectFilled(tile, ImVec2(tile.x + 96, y + 112), kWelcomeTile, 15);
  list->AddRect(tile, ImVec2(tile.x + 96, y + 112), kWelcomeTileBorder, 15);
  drawIcon(list, fileIcon, ImVec2(cx - 23, y + (112 - 46) / 2.0f), 46, c.accentColor);
  y += 112 + gap;

  // Eyebrow.
  const TextStyle eyebrow = textStyle(12, c.mutedColor, Weight::Regular, 2);
  const char* eyebrowText = "DICOM，井然有序";
  drawText(list, ImVec2(cx - measureText(eyebrowText, eyebrow).x / 2, y), eyebrowText, eyebrow);
  y += 12 + gap;

  // Heading.
  const TextStyle heading = textStyle(31, c.textColor, Weight::Bold);
  const char* headingText = "每一次修改，都清晰可见。";
  drawText(list, ImVec2(cx - measureText(headingText, heading).x / 2, y - 2), headingText, heading);
  y += 31 + gap;

  // What the program does, in two lines.
  drawWrapped(list, ImVec2(origin.x, y), avail.x, paragraph, paragraphStyle, 1.7f, true);
  y += paragraphHeight + gap + 14;

  // "选择 DICOM 文件夹" and "体验合成演示".
  const float w1 = actionButtonWidth("选择 DICOM 文件夹", folderIcon);
  const float w2 = actionButtonWidth("体验合成演示", arrowIcon);
  // Both widths are needed before the first button is placed, because the pair is centred as a
  // whole with 12 between.
  const float x0 = cx - (w1 + 12 + w2) / 2;
  ImGui::SetCursorScreenPos(ImVec2(x0, y));
  if (actionButton("选择 DICOM 文件夹", folderIcon, true, !ws.jobs.busy.empty())) ws.importSources(true);
  ImGui::SetCursorScreenPos(ImVec2(x0 + w1 + 12, y));
  if (actionButton("体验合成演示", arrowIcon, false, !ws.jobs.busy.empty())) ws.LoadDemo();
  y += 40 + gap + 36;

  // The three steps of a batch, numbered on screen, with lines between them.
  const TextStyle step = textStyle(12, c.mutedColor);
  const char* labels[3] = {"导入文件", "定义规则", "预览并写入"};
  std::string texts[3];
  float total = 0;
  for (int i = 0; i < 3; ++i) {
    char buffer[64];
    // The longest label takes 15 bytes in UTF-8 and fits easily with its number and two spaces;
    // snprintf would cut text that exceeds the buffer.
    std::snprintf(buffer, sizeof buffer, "%d  %s", i + 1, labels[i]);
    texts[i] = buffer;
    total += measureText(texts[i], step).x;
  }
  // Two connecting lines, each 34 long with a gap of 18 before and after, add 2 * (34 + 36) = 140.
  // The drawing loop below makes the same steps, so the row ends up centred.
  total += 2 * (34 + 2 * gap);
  float x = cx - total / 2;
  for (int i = 0; i < 3; ++i) {
    drawText(list, ImVec2(x, y - 1), texts[i], step);
    x += measureText(texts[i], step).x + gap;
    if (i < 2) {
      list->AddRectFilled(ImVec2(x, y + 6), ImVec2(x + 34, y + 7), c.lineColor);
      x += 34 + gap;
    }
  }
  // Shapes and text painted through the draw list take up no layout space, so a dummy item claims
  // the whole area from its origin.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(avail);
}

// ---- Bottom bar ----------------------------------------------------------------------------------

namespace {

// The conflict strategy: a caption over a drop-down of kConflictChoices.
void conflictChooser(Workspace& ws, ImVec2 pos) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  drawText(list, pos, "同名输出文件", textStyle(11, c.mutedColor));
  // Just the pointer is kept and ImGui reads it as a C string, so conflictLabel() has to supply
  // nul-terminated text that outlives this call.
  const char* current = conflictLabel(ws.batch.conflict).data();
  std::vector<std::string> labels;
  for (const conflictChoice& choice : kConflictChoices) labels.emplace_back(choice.label);
  ImFont* font = fonts().font(13);
  for (const std::string& label : labels) fonts().noteText(label, font);
  const bool disabled = !ws.jobs.busy.empty() || ws.imports.demo;
  // The frame starts 8 further left and is 8 wider. With the horizontal FramePadding of 8 pushed
  // below, the value lines up under the caption and the right edge stays at pos.x +
  // kConflictWidth.
  ImGui::SetCursorScreenPos(ImVec2(pos.x - 8, pos.y + 11 + 2));
  ImGui::SetNextItemWidth(kConflictWidth + 8);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  // applyTheme() sets WindowPadding to zero, which would leave the rows touching the top and
  // bottom of the opened list.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kTransparent);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme.surfaceHover);
  ImGui::PushStyleColor(ImGuiCol_Button, kTransparent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.surfaceHover);
  ImGui::BeginDisabled(disabled);
  // Receives text only in the frame in which a row is clicked. The choice is applied at the very
  // end, once the style, font and disabled stacks are back as they were.
  std::string picked;
  if (ImGui::BeginCombo("##输出冲突策略", current)) {
    for (const std::string& label : labels) {
      if (ImGui::Selectable(label.c_str(), label == current)) picked = label;
      recordLastItem(label, true, label, WidgetKind::Button);
    }
    // Belongs inside the branch: ImGui allows EndCombo() only after a BeginCombo() that returned
    // true.
    ImGui::EndCombo();
  }
  if (RecordedWidget* w = recordLastItem("输出冲突策略", !uiDisabled(), current, WidgetKind::Choice)) {
    // The stored callbacks can outlive this call, so the local labels are captured by copy. ws is
    // captured by reference and must live as long as the record is used.
    w->choices = [labels] { return labels; };
    // Selects by the visible label, and returns false without changing the strategy when the text
    // matches no choice.
    w->set = [&ws](const std::string& text) {
      for (const conflictChoice& choice : kConflictChoices) {
        if (choice.label != text) continue;
        ws.chooseConflict(choice.code);
        return true;
      }
      return false;
    };
  }
  ImGui::EndDisabled();
  // The counts must equal the pushes above, four colours and three variables, or the style of
  // later widgets is disturbed.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  for (const conflictChoice& choice : kConflictChoices) {
    if (choice.label == picked) ws.chooseConflict(choice.code);
  }
}

// Bottom bar, left of the preview button while a long scan, preview or write
// runs: phase, "done / total", a determinate bar and "取消". Returns the
// left edge of what it drew.
float progressBlock(Workspace& ws, float previewX, float mid) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float cancelWidth = actionButtonWidth("取消", std::nullopt);
  // Positions run leftwards from the preview button: a gap of 16, the cancel button, another 16,
  // then the bar.
  const float cancelX = previewX - 16 - cancelWidth;
  ImGui::SetCursorScreenPos(ImVec2(cancelX, mid - kActionButtonHeight / 2));
  if (actionButton("取消", std::nullopt, false, !ws.batch.canCancel())) ws.batch.cancelWork();
  const float barX = cancelX - 16 - kProgressBarWidth;
  const TextStyle phaseStyle = textStyle(12, c.mutedColor);
  const std::string counts = std::to_string(ws.batch.progress.done) + " / " + std::to_string(ws.batch.progress.total);
  const float countsWidth = measureText(counts, phaseStyle).x;
  // An empty phase falls back to the label of the running job, so the line above the bar has a
  // caption in both cases.
  const std::string& phase = ws.batch.progress.phase.empty() ? ws.jobs.busy : ws.batch.progress.phase;
  // The counts are right-aligned over the bar; the phase is limited to the rest of the bar's width
  // less a gap of 8, so the two do not overlap.
  drawText(list, ImVec2(barX, mid - 14), phase, phaseStyle, kProgressBarWidth - countsWidth - 8);
  drawText(list, ImVec2(barX + kProgressBarWidth - countsWidth, mid - 14), counts, phaseStyle);
  // A total of zero leaves the bar empty and avoids a division by zero. 30 of 120 gives 0.25, and
  // a done count beyond the total is capped at 1 so the fill stays inside the bar.
  const float fraction = ws.batch.progress.total > 0
                             ? std::min(1.0f, float(double(ws.batch.progress.done) / double(ws.batch.progress.total)))
                             : 0.0f;
  const ImVec2 barMin(barX, mid + 6);
  list->AddRectFilled(barMin, ImVec2(barX + kProgressBarWidth, mid + 12), c.lineColor, 3);
  if (fraction > 0) {
    list->AddRectFilled(barMin, ImVec2(barX + kProgressBarWidth * fraction, mid + 12), c.accentColor, 3);
  }
  // The bar is painted and is no ImGui item, so it is recorded by its rectangle, with phase and
  // counts as its text.
  recordWidget("进度", barMin, ImVec2(barX + kProgressBarWidth, mid + 12), true, phase + " " + counts);
  return barX;
}

// Bottom bar, left of the preview button: the progress while it is shown,
// else the busy label, else "预览已就绪" when a preview exists. Returns the
// left edge of what it drew (previewX when nothing).
float bottomBarStatus(Workspace& ws, float previewX, float mid) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // showProgress() gets the current time and decides whether the running job is shown with the
  // full progress block; while it declines, the plain busy label below is used.
  if (!ws.jobs.busy.empty() && ws.batch.showProgress(std::chrono::steady_clock::now())) return progressBlock(ws, previewX, mid);
  if (!ws.jobs.busy.empty()) {
    const TextStyle style = textStyle(12, c.mutedColor);
    // The same limit is applied here and in drawText(), so the left edge returned matches the
    // space the label is given.
    const float w = std::min(kBusyLabelMaxWidth, measureText(ws.jobs.busy, style).x);
    const float x = previewX - 16 - w;
    drawText(list, ImVec2(x, mid - 7), ws.jobs.busy, style, kBusyLabelMaxWidth);
    return x;
  }
  if (ws.batch.preview) {
    const TextStyle style = textStyle(12, c.successColor);
    const float x = previewX - 16 - measureText("预览已就绪", style).x;
    drawText(list, ImVec2(x, mid - 7), "预览已就绪", style);
    return x;
  }
  // With no status the chooser, placed from this edge by bottomBar(), moves up to the preview
  // button itself.
  return previewX;
}

// Bottom bar: the output directory button, from `left` up to `right`.
void outputDirectoryButton(Workspace& ws, float left, float right, float mid) {
  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  drawIcon(list, folderIcon, ImVec2(left, mid - 21 / 2.0f), 21, c.mutedColor);
  const float buttonX = left + 21 + 16;
  // When the pieces on the right leave no room, the width is held at zero and just the 8 extra
  // pixels of the hit area remain.
  const float buttonWidth = std::max(0.0f, right - buttonX);
  const ImVec2 buttonPos(buttonX - 8, mid - 24);
  const ButtonState b = hitButton("选择输出目录", buttonPos, ImVec2(buttonWidth + 8, 48), !ws.jobs.busy.empty() || ws.imports.demo);
  if (b.hovered && !b.disabled) {
    list->AddRectFilled(buttonPos, ImVec2(buttonPos.x + buttonWidth + 8, buttonPos.y + 48),
                        b.held ? theme.surfacePressed : theme.surfaceHover, theme.cornerRadius);
  }
  // A caption of 11, a gap of 5 and a value of 13 make 29, so the pair starts 14.5 above mid.
  // bottomBar() gives conflictChooser() the same offset, which keeps the two captions on one line.
  const float contentTop = mid - (11 + 5 + 13) / 2.0f;
  // The settings that change what lands there are named beside the caption.
  std::string caption = "输出目录 · 自动记住";
  if (!ws.batch.projectDir.empty()) caption += " · 使用项目";
  if (ws.nameByUid()) caption += " · 按 UID 命名";
  drawText(list, ImVec2(buttonX, contentTop - 1), caption, textStyle(11, c.mutedColor), buttonWidth - 8);
  const ImU32 valueColour = fade(c.textColor, b.disabled ? 0.6f : 1.0f);
  drawText(list, ImVec2(buttonX, contentTop + 11 + 5 - 1), ws.batch.output.empty() ? "选择保存位置" : ws.batch.output,
           textStyle(13, valueColour), buttonWidth - 8);
  if (b.clicked) ws.chooseOutput();
}

}  // namespace

// Fixes the two action buttons at the right and works leftwards, placing each piece from the left
// edge of the one before; the output directory takes what is left. When progress appears, the
// conflict chooser and the settings button therefore shift left and the directory button gets
// narrower.
void bottomBar(Workspace& ws) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float top = gMain.max.y - kStatusHeight - kBottomBarHeight;
  list->AddLine(ImVec2(gMain.min.x, top + 0.5f), ImVec2(gMain.max.x, top + 0.5f), c.lineColor);
  const float mid = top + kBottomBarHeight / 2;
  const float left = gMain.min.x + kBottomBarInset;
  const float right = gMain.max.x - kBottomBarInset;

  // Right to left: write, preview, status text.
  const float writeWidth = actionButtonWidth("安全写入", exportIcon);
  const float previewWidth = actionButtonWidth("修改预览 · Dry Run", compareIcon);
  const float writeX = right - writeWidth;
  const float previewX = writeX - 16 - previewWidth;
  // Equals previewX when there is no status: with previewX = 900 the chooser then ends at 884, and
  // a status that starts at 700 moves that end to 684.
  const float statusX = bottomBarStatus(ws, previewX, mid);
  ImGui::SetCursorScreenPos(ImVec2(previewX, mid - kActionButtonHeight / 2));
  if (actionButton("修改预览 · Dry Run", compareIcon, false, !ws.canPreview())) ws.runPreview();
  ImGui::SetCursorScreenPos(ImVec2(writeX, mid - kActionButtonHeight / 2));
  if (actionButton("安全写入", exportIcon, true, !ws.canExecute())) ws.runExecute();

  // What a preview does with a taken output name, beside the directory it
  // applies to.
  const float conflictX = statusX - 16 - kConflictWidth;
  conflictChooser(ws, ImVec2(conflictX, mid - (11 + 5 + 13) / 2.0f - 1));
  // The project and the output names, in their own dialog.
  const float settingsX = conflictX - 12 - kIconButtonSize;
  ImGui::SetCursorScreenPos(ImVec2(settingsX, mid - kIconButtonSize / 2));
  if (smallIconButton("输出设置", rulesIcon, !ws.canImportSources())) ws.openOutputSettings();
  outputDirectoryButton(ws, left, settingsX - 12, mid);

  // The status line under the bar.
  const float lineTop = gMain.max.y - kStatusHeight;
  const TextStyle status = textStyle(10, c.mutedColor);
  // The text is 10 high and is centred in the strip without its lowest 5 pixels, then raised by 1.
  drawText(list, ImVec2(left, lineTop + (kStatusHeight - 5 - 10) / 2 - 1),
           ws.imports.demo ? "合成演示 · 写入已停用" : "本地处理 · 不上传数据", status);
  const std::string version = std::string(kAppName) + " " + std::string(kAppVersion);
  drawText(list, ImVec2(right - measureText(version, status).x, lineTop + (kStatusHeight - 5 - 10) / 2 - 1), version,
           status);
}

// ---- Frame ----------------------------------------------------------------------------------------

void View(Workspace& ws, ViewContext& ctx) {
  // The recording calls made while drawing fall between this and endFrameRecord() at the end of
  // the frame.
  beginFrameRecord();
  // Has to come before the drawing: the pieces take their colours from currentTheme(), and ImGui's
  // own widgets take theirs from the style.
  applyTheme(workspaceTheme());
  const Theme& theme = currentTheme();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size apply to the next Begin(). Setting them each frame makes the root window
  // follow the viewport when it is moved or resized.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushFont(fonts().font(theme.fontSize));
  // NoBringToFrontOnFocus keeps a click on the root window from raising it over other windows.
  const ImGuiWindowFlags rootFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;
  ImGui::Begin("DICOM 拖入区域", nullptr, rootFlags);
  const float menuHeight = menuBarHeight();
  // The ImGui window covers the whole viewport, while gRoot leaves out the menu bar: with a
  // viewport at 0, 800 high, and a menu of 24, it spans 24 to 800.
  gRoot = Box{ImVec2(viewport->Pos.x, viewport->Pos.y + menuHeight),
              ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)};
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(gRoot.min, gRoot.max, theme.background);
  // The drop target: enabled exactly while drops are accepted.
  recordWidget("DICOM 拖入区域", gRoot.min, gRoot.max, ws.canImportSources() && !ws.editor.state.active(), {},
               WidgetKind::Row);

  // While the single-file editor is open nothing behind it reacts.
  ImGui::BeginDisabled(ws.editor.active());
  if (!ws.collapsed) sidebar(ws);
  // Computed after sidebar(), whose collapse button may just have changed ws.collapsed, and before
  // the pieces of the main column, which read it.
  gMain = Box{ImVec2(gRoot.min.x + (ws.collapsed ? 0 : kSidebarWidth), gRoot.min.y), gRoot.max};
  topbar(ws, ctx);
  tabs(ws);

  float y = gMain.min.y + kTopBarHeight + kTabsHeight;
  // The strips span the main column, which reaches the window's right edge.
  auto stripAt = [&](std::string_view text, bool error, bool icon) {
    ImGui::SetCursorScreenPos(ImVec2(gMain.min.x, y));
    messageStrip(text, error, icon);
    // Each strip moves the next one, and the page, down by its own height: a strip of 36 at y =
    // 100 puts the next at 136. The height is read from the last ImGui item, so messageStrip()
    // must leave the strip as that item.
    y += ImGui::GetItemRectSize().y;
  };
  if (!ws.err.empty()) {
    // Where the failure happened goes on a line of its own, under the
    // message it explains.
    const std::string_view where = ws.errLine();
    // The joined text is a temporary that lives until stripAt() returns, so the view passed in
    // stays valid while the strip is drawn.
    stripAt(where.empty() ? ws.err : ws.err + "\n" + std::string(where), true, true);
  }
  if (ws.imports.demo) stripAt("合成演示：未读取患者文件，安全写入已停用。", false, true);
  if (!ws.notices.notice.empty()) stripAt(ws.notices.notice, false, false);

  // The page area.
  const ImVec2 pageMin(gMain.min.x + kPageInsetSide, y + kPageInsetTop);
  const ImVec2 pageMax(gMain.max.x - kPageInsetSide, gMain.max.y - kStatusHeight - kBottomBarHeight - kPageInsetBottom);
  ImGui::SetCursorScreenPos(pageMin);
  // ImGui reads a child size of zero as the remaining space and a negative one as a distance from
  // the far edge, so a window too small for the page is held at 1 pixel.
  ImGui::BeginChild("page", ImVec2(std::max(1.0f, pageMax.x - pageMin.x), std::max(1.0f, pageMax.y - pageMin.y)),
                    false, ImGuiWindowFlags_NoBackground | (ws.imports.scan ? 0 : ImGuiWindowFlags_NoScrollbar));
  // Applies to the page contents and is popped before EndChild(), so the bottom bar has the
  // theme's own spacing again.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPageGap, kPageGap));
  // Until a scan exists, the welcome screen stands in for whichever page is selected.
  if (!ws.imports.scan) {
    welcome(ws);
  } else {
    switch (ws.page) {
      case Page::Files: filesPage(ws); break;
      case Page::Rules: rulesPage(ws); break;
      case Page::Preview: previewPage(ws); break;
      case Page::Result: resultPage(ws); break;
    }
  }
  ImGui::PopStyleVar();
  // ImGui requires this call even when BeginChild() returned false, which is why that result is
  // not tested.
  ImGui::EndChild();

  bottomBar(ws);
  // Closed before the dialogs are drawn, so they do not inherit the disabled state that covers the
  // sidebar, the bars and the page.
  ImGui::EndDisabled();

  if (ctx.dragOver && ws.canImportSources()) {
    // The two zeros are the corner rounding and the draw flags; 2 is the line thickness.
    list->AddRect(gRoot.min, gRoot.max, colours().accentColor, 0, 0, 2);
  }
  ImGui::End();

  // The dialogs over the row.
  ruleDialog(ws);
  outputSettingsDialog(ws);
  viewerDialogs(ws);
  applicationMenu(ws, ctx);
  // Popped after the dialogs and the menu, so they start from the same base font as the root
  // window.
  ImGui::PopFont();
  endFrameRecord();
}

}  // namespace tw::app
