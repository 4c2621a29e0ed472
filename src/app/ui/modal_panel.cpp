/*
 * Keeps a Dear ImGui modal popup in step with an open flag that the caller owns and passes in on
 * each frame. Between a successful beginModalPanel and endModalPanel the caller draws its content
 * and uses the key and click tests to decide whether to clear that flag. endModalPanel then
 * receives the flag's new value, so a panel can close in the same frame as the input.
 */
#include "app/ui/modal_panel.h"

#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace tw::app {

bool beginModalPanel(const char* id, bool open, const ModalPanel& panel) {
  const bool shown = ImGui::IsPopupOpen(id);
  if (open && !shown) ImGui::OpenPopup(id);
  if (!open && !shown) return false;
  // Written to the style directly rather than pushed, because the toolkit paints the backdrop when
  // the frame is rendered, after any pushed colour would have been popped.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = backdropColour(panel.backdropAlpha);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The 0.5 pivot places the panel's centre, not its corner, at the viewport's centre, and setting
  // it each frame keeps it there as the window is resized.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(panel.width, panel.height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panel.inset, panel.inset));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kModalRadius);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32_WHITE);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse;
  const bool visible = ImGui::BeginPopupModal(id, nullptr, flags);
  // The window takes these values when it begins, so they are popped at once, visible or not, and
  // do not leak into the content.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return visible;
}

void endModalPanel(bool keepOpen) {
  // Closing acts on the popup being drawn, so it must come before EndPopup.
  if (!keepOpen) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

bool modalHeader(const char* title, float titleWidth, const char* closeLabel, bool closeDisabled) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  drawText(ImGui::GetWindowDrawList(), ImVec2(p.x, p.y + 2), title, textStyle(22, colours().textColor, Weight::Bold),
           titleWidth);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - kIconButtonSize, p.y));
  return smallIconButton(closeLabel, closeIcon, closeDisabled);
}

bool escapePressed() {
  const ImGuiIO& io = ImGui::GetIO();
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt &&
         !io.KeySuper && !ImGui::IsAnyItemActive() && !itemWasActive();
}

bool enterPressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

bool backdropClicked() {
  // Hovering is tested against the current window and its children, so this must be called between
  // beginModalPanel and endModalPanel.
  return ImGui::IsMouseClicked(0) &&
         !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         !ImGui::IsAnyItemActive();
}

}  // namespace tw::app
