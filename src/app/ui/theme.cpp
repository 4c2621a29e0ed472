/*
 * Turns colour text into ImGui's packed colours, builds the light theme from them and writes a
 * theme into the ImGui style. colours() decodes the shared named colours once, and
 * workspaceTheme() mixes them with its own literals. applyTheme() keeps a copy of the theme it
 * installs, which currentTheme() then hands out, so hand-painted pieces and ImGui's own widgets
 * agree as long as applyTheme() runs before both.
 */
#include "app/ui/theme.h"

namespace tw::app {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ImVec4 toVec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

// Built during static initialisation, so currentTheme() has usable values before the first
// applyTheme(). workspaceTheme() can run this early because its named colours sit in a
// function-local static, constructed on first use.
Theme gCurrent = workspaceTheme();

}  // namespace

ImU32 decodeColour(std::string_view hex) {
  if (hex.empty() || hex.front() != '#' || (hex.size() != 7 && hex.size() != 9)) return IM_COL32(0, 0, 0, 255);
  int channel[4] = {0, 0, 0, 255};
  // Two digits per channel: text of 7 characters stops after i = 4 and leaves alpha at 255, while
  // 9 characters also fill alpha. "#3974de" gives 0x39 = 57, 0x74 = 116 and 0xde = 222.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i + 1]);
    const int lo = hexDigit(hex[i + 2]);
    if (hi < 0 || lo < 0) return IM_COL32(0, 0, 0, 255);
    channel[i / 2] = hi * 16 + lo;
  }
  return IM_COL32(channel[0], channel[1], channel[2], channel[3]);
}

const NamedColours& colours() {
  // Filled by position, so the order must follow the fields of NamedColours: text, muted, accent,
  // line, sidebar, success.
  static const NamedColours named{
      decodeColour("#20242b"), decodeColour("#858b95"), decodeColour("#3974de"),
      decodeColour("#eceef2"), decodeColour("#f3f5f9"), decodeColour("#36856c"),
  };
  return named;
}

Theme workspaceTheme() {
  const NamedColours& c = colours();
  Theme t{};
  t.background = decodeColour("#ffffff");
  t.surface = decodeColour("#ffffff");
  t.border = decodeColour("#e1e5ec");
  t.surfaceHover = decodeColour("#f2f5fa");
  t.surfacePressed = decodeColour("#e8eef8");
  t.text = c.textColor;
  t.mutedText = c.mutedColor;
  t.accent = c.accentColor;
  t.accentHover = decodeColour("#2d65cc");
  t.accentPressed = decodeColour("#2155b6");
  // The accent #3974de again with alpha 0x21 = 33 of 255, about 13 percent, so what lies beneath
  // shows through.
  t.selection = IM_COL32(0x39, 0x74, 0xDE, 0x21);
  t.success = c.successColor;
  // The light theme's own warning and danger colours.
  t.warning = decodeColour("#b7791f");
  t.danger = decodeColour("#c9453a");
  t.cornerRadius = 8;
  t.spacingUnit = 4.5f;
  t.fontSize = 15;
  return t;
}

const Theme& currentTheme() { return gCurrent; }

void applyTheme(const Theme& theme) {
  // Overwrites the copy in place, so references already taken from currentTheme() stay valid and
  // see the new values.
  gCurrent = theme;
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  // Lets content reach the window edges. A popup that needs room pushes its own WindowPadding, as
  // the drop-down in the bottom bar does.
  style.WindowPadding = ImVec2(0, 0);
  style.ChildRounding = theme.cornerRadius;
  style.FrameRounding = theme.cornerRadius;
  style.PopupRounding = theme.cornerRadius;
  style.GrabRounding = theme.cornerRadius;
  style.ScrollbarRounding = theme.cornerRadius;
  style.FrameBorderSize = 1;
  // With a spacingUnit of 4.5 this is 9 by 6.75 pixels.
  style.FramePadding = ImVec2(theme.spacingUnit * 2, theme.spacingUnit * 1.5f);
  style.ItemSpacing = ImVec2(theme.spacingUnit * 2, theme.spacingUnit * 2);
  style.ItemInnerSpacing = ImVec2(theme.spacingUnit * 2, theme.spacingUnit);
  style.ScrollbarSize = 10;

  // Entries not assigned below keep the values the style had before.
  ImVec4* col = style.Colors;
  col[ImGuiCol_Text] = toVec4(theme.text);
  col[ImGuiCol_TextDisabled] = toVec4(theme.mutedText);
  col[ImGuiCol_WindowBg] = toVec4(theme.background);
  col[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_PopupBg] = toVec4(theme.surface);
  col[ImGuiCol_MenuBarBg] = toVec4(decodeColour("#f7f8fb"));
  col[ImGuiCol_Border] = toVec4(theme.border);
  col[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_FrameBg] = toVec4(theme.surface);
  col[ImGuiCol_FrameBgHovered] = toVec4(theme.surfaceHover);
  col[ImGuiCol_FrameBgActive] = toVec4(theme.surfacePressed);
  col[ImGuiCol_Button] = toVec4(theme.surface);
  col[ImGuiCol_ButtonHovered] = toVec4(theme.surfaceHover);
  col[ImGuiCol_ButtonActive] = toVec4(theme.surfacePressed);
  col[ImGuiCol_Header] = toVec4(theme.selection);
  col[ImGuiCol_HeaderHovered] = toVec4(theme.surfaceHover);
  col[ImGuiCol_HeaderActive] = toVec4(theme.surfacePressed);
  col[ImGuiCol_CheckMark] = toVec4(theme.accent);
  col[ImGuiCol_SliderGrab] = toVec4(theme.accent);
  col[ImGuiCol_SliderGrabActive] = toVec4(theme.accentPressed);
  col[ImGuiCol_Separator] = toVec4(colours().lineColor);
  col[ImGuiCol_TextSelectedBg] = toVec4(theme.selection);
  col[ImGuiCol_NavHighlight] = toVec4(theme.accent);
  col[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_ScrollbarGrab] = toVec4(decodeColour("#d5dae3"));
  col[ImGuiCol_ScrollbarGrabHovered] = toVec4(decodeColour("#c3cad6"));
  col[ImGuiCol_ScrollbarGrabActive] = toVec4(decodeColour("#aeb7c6"));
  col[ImGuiCol_ModalWindowDimBg] = ImVec4(0.12f, 0.14f, 0.17f, 0.28f);
  col[ImGuiCol_TableHeaderBg] = toVec4(theme.surface);
  col[ImGuiCol_TableBorderLight] = toVec4(colours().lineColor);
  col[ImGuiCol_TableBorderStrong] = toVec4(colours().lineColor);
}

}  // namespace tw::app
