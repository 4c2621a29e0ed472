// The seventeen line icons (24 × 24 drawings, stroke 1.6, round caps and
// joins, no fill) and the application icon, drawn tinted at any size.
#pragma once

#include <imgui.h>

#include <array>
#include <span>
#include <string>

namespace tw::app {

enum class LineIcon {
  Folder, File, Rules, Compare, Check, Shield, Plus, Arrow, Export, Edit, Delete, Close, Warning, Done,
  Sidebar, Search, Refresh, Count_
};

inline constexpr LineIcon folderIcon = LineIcon::Folder;
inline constexpr LineIcon fileIcon = LineIcon::File;
inline constexpr LineIcon rulesIcon = LineIcon::Rules;
inline constexpr LineIcon compareIcon = LineIcon::Compare;
inline constexpr LineIcon checkIcon = LineIcon::Check;
inline constexpr LineIcon shieldIcon = LineIcon::Shield;
inline constexpr LineIcon plusIcon = LineIcon::Plus;
inline constexpr LineIcon arrowIcon = LineIcon::Arrow;
inline constexpr LineIcon exportIcon = LineIcon::Export;
inline constexpr LineIcon editIcon = LineIcon::Edit;
inline constexpr LineIcon deleteIcon = LineIcon::Delete;
inline constexpr LineIcon closeIcon = LineIcon::Close;
inline constexpr LineIcon warningIcon = LineIcon::Warning;
inline constexpr LineIcon doneIcon = LineIcon::Done;
inline constexpr LineIcon sidebarIcon = LineIcon::Sidebar;
inline constexpr LineIcon searchIcon = LineIcon::Search;
inline constexpr LineIcon refreshIcon = LineIcon::Refresh;

// The navigation icons in page order.
inline constexpr std::array<LineIcon, 4> navigationIcons{fileIcon, rulesIcon, compareIcon, doneIcon};

// Parses the seventeen embedded drawings. Returns the first parser message
// on failure (a failed icon draws nothing).
std::string loadIcons();

// Draws `icon` as a `size` × `size` square at `pos`, tinted `colour`.
void drawIcon(ImDrawList* list, LineIcon icon, ImVec2 pos, float size, ImU32 colour);

// The embedded application icon's PNG bytes.
std::span<const unsigned char> appIconPng();

// The application icon as a texture (built on first use; null when it
// cannot be).
ImTextureID appIconTexture();

// Set once at start with the decoded icon, before the first frame.
void setAppIconPixels(int width, int height, const unsigned char* rgba);

}  // namespace tw::app
