// The fixed look of the window: six named colours and the light theme.
#pragma once

#include <imgui.h>

#include <string_view>

namespace tw::app {

// "#rrggbb" (or "#rrggbbaa") to a packed colour; black for malformed text.
ImU32 decodeColour(std::string_view hex);

// The named colours, decoded once at start.
struct NamedColours {
  ImU32 textColor;
  ImU32 mutedColor;
  ImU32 accentColor;
  ImU32 lineColor;
  ImU32 sidebarColor;
  ImU32 successColor;
};
const NamedColours& colours();

struct Theme {
  ImU32 background;
  ImU32 surface;
  ImU32 border;
  ImU32 surfaceHover;
  ImU32 surfacePressed;
  ImU32 text;
  ImU32 mutedText;
  ImU32 accent;
  ImU32 accentHover;
  ImU32 accentPressed;
  ImU32 selection;
  ImU32 success;
  ImU32 warning;
  ImU32 danger;
  float cornerRadius;
  float spacingUnit;
  float fontSize;
};

// A fresh light theme with the program's overrides.
Theme workspaceTheme();

// Installs the theme into the UI context's style (called every frame).
void applyTheme(const Theme& theme);

// The theme of the frame being drawn.
const Theme& currentTheme();

}  // namespace tw::app
