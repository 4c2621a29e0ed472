// The window's content, drawn every frame from the Workspace.
#pragma once

#include <functional>

#include "app/workspace/workspace.h"

namespace tw::app {

// What the frame needs from the window around it.
struct ViewContext {
  std::function<void()> quit;
  std::function<void()> minimise;
  std::function<void()> zoom;
  std::function<void()> toggleFullScreen;
  // Sends a keyboard shortcut (Ctrl + key) to the focused field.
  std::function<void(char key)> editShortcut;
  // Title-bar insets of the window frame; zero where the window manager
  // draws the title bar outside the content.
  float titleBarLeftInset = 0;
  float titleBarRightInset = 0;
  // Files are being dragged over the window.
  bool dragOver = false;
};

// Draws one frame: theme, menu bar, sidebar, top bar, tabs, message strips,
// page (or welcome view), bottom bar, then the dialogs.
void View(Workspace& ws, ViewContext& ctx);

// The application menu bar, shown while Alt is held or after Alt is pressed.
// menuBarHeight() follows the keys once per frame, before anything is drawn,
// and gives the height the bar takes at the top of the window (0 while it is
// hidden): the content starts below it, so the bar never covers the top bar.
float menuBarHeight();
void applicationMenu(Workspace& ws, ViewContext& ctx);

// Page pieces.
void sidebar(Workspace& ws);
void topbar(Workspace& ws, const ViewContext& ctx);
void tabs(Workspace& ws);
void welcome(Workspace& ws);
void bottomBar(Workspace& ws);
void filesPage(Workspace& ws);
void rulesPage(Workspace& ws);
void previewPage(Workspace& ws);
void resultPage(Workspace& ws);

// The rule dialog, a modal panel while ws.ruleOpen.
void ruleDialog(Workspace& ws);
// The output settings (project, naming), a modal panel while
// ws.outputSettingsOpen.
void outputSettingsDialog(Workspace& ws);

// The page names in page order.
inline constexpr const char* kPageNames[4] = {"文件", "编辑规则", "修改预览", "处理结果"};

}  // namespace tw::app
