// The application menu. The window manager draws the title bar on Linux and
// gives the program no global menu, so the menu is drawn as a bar over the
// top of the content while Alt is held, or after Alt was pressed and
// released on its own (pressing Alt again, Escape or choosing an item hides
// it).
#include <imgui.h>

#include "app/ui/fonts.h"
#include "app/ui/widgets.h"
#include "app/ui/view.h"

namespace tw::app {
namespace {

bool gSticky = false;
bool gAltWasDown = false;
bool gAltAlone = false;
bool gShown = false;

bool item(const char* label, const char* shortcut = nullptr) {
  fonts().noteText(label, ImGui::GetFont());
  return ImGui::MenuItem(label, shortcut);
}

bool menu(const char* label) {
  fonts().noteText(label, ImGui::GetFont());
  recordText(label);
  return ImGui::BeginMenu(label);
}

}  // namespace

float menuBarHeight() {
  const ImGuiIO& io = ImGui::GetIO();
  const bool altDown = io.KeyAlt && !io.KeyCtrl && !io.KeyShift && !io.KeySuper;
  if (altDown && !gAltWasDown) gAltAlone = true;
  if (altDown && (ImGui::IsAnyMouseDown() || io.InputQueueCharacters.Size > 0)) gAltAlone = false;
  if (!altDown && gAltWasDown && gAltAlone) gSticky = !gSticky;
  gAltWasDown = altDown;
  if (gSticky && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) gSticky = false;
  gShown = altDown || gSticky;
  // The toolkit's main menu bar is one frame high in the font it is drawn in.
  return gShown ? fonts().font(14)->FontSize + ImGui::GetStyle().FramePadding.y * 2 : 0.0f;
}

void applicationMenu(Workspace& ws, ViewContext& ctx) {
  if (!gShown) return;

  ImGui::PushFont(fonts().font(14));
  bool chose = false;
  if (ImGui::BeginMainMenuBar()) {
    if (menu("Tagwright")) {
      if (item("关于 Tagwright")) {
        ws.notices.showNotice(std::string(kAppName) + " " + std::string(kAppVersion) + " · 本地 DICOM 标签编辑");
        chose = true;
      }
      if (ws.notices.updater) {
        const std::string label = ws.notices.updater->menuLabel();
        if (item(label.c_str())) {
          ws.notices.checkForUpdates();
          chose = true;
        }
      }
      ImGui::Separator();
      if (item("退出 Tagwright", "Ctrl+Q") && ctx.quit) ctx.quit();
      ImGui::EndMenu();
    }
    if (menu("文件")) {
      if (item("关闭窗口", "Ctrl+W") && ctx.quit) ctx.quit();
      ImGui::EndMenu();
    }
    if (menu("编辑")) {
      struct Edit {
        const char* label;
        const char* shortcut;
        char key;
      };
      const Edit edits[] = {{"撤销", "Ctrl+Z", 'z'}, {"重做", "Ctrl+Y", 'y'}, {"剪切", "Ctrl+X", 'x'},
                            {"拷贝", "Ctrl+C", 'c'}, {"粘贴", "Ctrl+V", 'v'}, {"全选", "Ctrl+A", 'a'}};
      for (const Edit& e : edits) {
        if (item(e.label, e.shortcut)) {
          if (ctx.editShortcut) ctx.editShortcut(e.key);
          chose = true;
        }
      }
      ImGui::EndMenu();
    }
    if (menu("窗口")) {
      if (item("最小化") && ctx.minimise) {
        ctx.minimise();
        chose = true;
      }
      if (item("缩放") && ctx.zoom) {
        ctx.zoom();
        chose = true;
      }
      if (item("切换全屏") && ctx.toggleFullScreen) {
        ctx.toggleFullScreen();
        chose = true;
      }
      ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
  }
  ImGui::PopFont();
  if (chose) gSticky = false;
}

}  // namespace tw::app
