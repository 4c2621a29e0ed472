// The window's metrics and the colours its pieces use besides the theme's:
// bar and panel sizes, row heights, table column widths, dialog sizes and
// the fixed tints of rows, strips and tiles. The pages read them from here
// instead of repeating the numbers, so a size changes in one place. The six
// named colours and the theme stay in theme.h.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace tw::app {

// A colour written as 0xRRGGBB, fully opaque; the same value decodeColour
// gives for "#rrggbb", but known at compile time.
constexpr ImU32 rgb(std::uint32_t hex) { return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF); }

// ---- Window frame -----------------------------------------------------------------
inline constexpr float kSidebarWidth = 248;
inline constexpr float kSidebarInset = 16;
inline constexpr float kTopBarHeight = 54;
inline constexpr float kTabsHeight = 39;
inline constexpr float kTabGap = 26;
inline constexpr float kBottomBarHeight = 82;
inline constexpr float kStatusHeight = 25;
// Left and right inset of the top bar's and the tab strip's content.
inline constexpr float kBarInset = 30;
// Left and right inset of the bottom bar and its status line.
inline constexpr float kBottomBarInset = 28;
// The page area inside the main column.
inline constexpr float kPageInsetTop = 20;
inline constexpr float kPageInsetSide = 26;
inline constexpr float kPageInsetBottom = 16;

// ---- Pages ------------------------------------------------------------------------
// Between the blocks of a page (title, toolbar, list).
inline constexpr float kPageGap = 14;
// Under a section title.
inline constexpr float kTitleGap = 20;
// What a page's list gets at the least when the window is short.
inline constexpr float kMinListHeight = 60;
// What an empty panel gets at the least.
inline constexpr float kMinPanelHeight = 40;

// ---- Widgets ------------------------------------------------------------------------
inline constexpr float kActionButtonHeight = 40;
inline constexpr float kRowButtonHeight = 28;
inline constexpr float kIconButtonSize = 30;
inline constexpr float kSearchRowHeight = 36;
inline constexpr float kNavigationRowHeight = 39;
inline constexpr float kSwitchWidth = 36;
inline constexpr float kSwitchHeight = 20;
// A long list keeps a scroll thumb large enough to grab.
inline constexpr float kScrollGrabMinSize = 28;
// Height of the column titles of a list table.
inline constexpr float kTableHeaderHeight = 30;

// ---- Files page ---------------------------------------------------------------------
inline constexpr float kFileRowHeight = 46;
inline constexpr float kFileNameColumnWidth = 175;
inline constexpr float kFileTypeColumnWidth = 65;
inline constexpr float kFileSizeColumnWidth = 80;
inline constexpr float kFileStatusColumnWidth = 80;
inline constexpr float kFileCellPadding = 8;
// The inspector beside the table: 340 wide at the smallest window, growing
// with it, so the file names keep their column.
inline constexpr float kInspectorMinWidth = 340;
inline constexpr float kInspectorMaxWidth = 440;
inline constexpr float kInspectorGap = 18;
inline constexpr float kMinFileTableWidth = 400;

// ---- Preview page ---------------------------------------------------------------------
// The keyword line over the tag · file line, 10 above and below.
inline constexpr float kChangeRowHeight = 10 + 14 + 6 + 10 + 10 + 2;
inline constexpr float kChangeSubjectColumnWidth = 275;
inline constexpr float kChangeValueColumnWidth = 170;
inline constexpr float kChangeStatusColumnWidth = 95;
inline constexpr float kChangeCellPadding = 10;
inline constexpr float kChangeSearchWidth = 370;

// ---- Rules page ------------------------------------------------------------------------
inline constexpr float kRuleRowInset = 24;
inline constexpr float kRulePositionWidth = 28;
inline constexpr float kRuleCurrentValueWidth = 260;
// The de-identification preset above the rule list.
inline constexpr float kPresetInset = 14;
inline constexpr float kPresetOptionRow = 26;
inline constexpr float kPresetOptionMinWidth = 230;
inline constexpr float kCheckBoxSize = 16;

// ---- Result page ------------------------------------------------------------------------
inline constexpr float kResultIconSize = 30;
inline constexpr float kResultLabelWidth = 130;

// ---- Tag viewers ------------------------------------------------------------------------
inline constexpr float kOutputRowHeight = 40;
inline constexpr float kOutputTagColumnWidth = 150;
inline constexpr float kOutputKeywordColumnWidth = 200;
inline constexpr float kOutputVrColumnWidth = 55;
inline constexpr float kOutputImageWidth = 240;

// ---- Bottom bar -------------------------------------------------------------------------
inline constexpr float kConflictWidth = 150;
inline constexpr float kProgressBarWidth = 200;
inline constexpr float kBusyLabelMaxWidth = 180;

// ---- Modal panels -----------------------------------------------------------------------
inline constexpr float kModalRadius = 16;
inline constexpr float kBackdropAlpha = 0.19f;
// The single-file editor and its question dim the window more.
inline constexpr float kEditorBackdropAlpha = 56 / 255.f;
inline constexpr float kFullValueDialogWidth = 690;
inline constexpr float kFullValueBoxHeight = 300;
inline constexpr float kReleaseNotesWidth = 650;
inline constexpr float kReleaseNotesBodyHeight = 400;
inline constexpr float kViewerDialogInset = 26;
inline constexpr float kEditorInset = 24;
inline constexpr float kEditorMaxWidth = 980;
inline constexpr float kEditorMaxHeight = 720;
// Room the editor leaves around it in a small window.
inline constexpr float kEditorMargin = 64;
inline constexpr float kSaveChoiceWidth = 680;
inline constexpr float kSaveChoiceHeight = 300;
inline constexpr float kDiscardQuestionWidth = 420;
inline constexpr float kEditPanelWidth = 360;
inline constexpr float kOutputSettingsWidth = 600;

// ---- Colours ------------------------------------------------------------------------------
// The dimmed backdrop behind a modal panel: rgb(20, 30, 48) at `alpha`
// (kBackdropAlpha or kEditorBackdropAlpha).
inline ImVec4 backdropColour(float alpha) { return ImVec4(20 / 255.f, 30 / 255.f, 48 / 255.f, alpha); }
inline constexpr ImU32 kIconButtonHover = rgb(0xe9edf4);
inline constexpr ImU32 kNavigationCurrent = rgb(0xe6eaf1);
inline constexpr ImU32 kNavigationHover = rgb(0xedf0f5);
inline constexpr ImU32 kSelectedRow = rgb(0xedf3fe);
inline constexpr ImU32 kFileRowHover = rgb(0xf4f7fc);
inline constexpr ImU32 kFileRowPressed = rgb(0xe6eefc);
inline constexpr ImU32 kChangeRowHover = rgb(0xf7f9fc);
inline constexpr ImU32 kChangeRowPressed = rgb(0xf2f5fa);
inline constexpr ImU32 kWelcomeTile = rgb(0xf9fbfe);
inline constexpr ImU32 kWelcomeTileBorder = rgb(0xdce4ee);
inline constexpr ImU32 kEmptyPanelIcon = rgb(0xa2b2c9);
inline constexpr ImU32 kErrorStrip = rgb(0xfff4f3);
inline constexpr ImU32 kErrorStripInk = rgb(0xb3473c);
inline constexpr ImU32 kInfoStrip = rgb(0xf2f6fc);
inline constexpr ImU32 kInfoStripInk = rgb(0x647a9c);
inline constexpr ImU32 kSwitchOff = rgb(0xc3cad6);
inline constexpr ImU32 kSwitchOffHover = rgb(0xb3bcca);
inline constexpr ImU32 kImageBackground = rgb(0x121722);
inline constexpr ImU32 kImagePlaceholder = rgb(0xf6f8fb);
inline constexpr ImU32 kPresetOnBackground = rgb(0xf5f8fe);
inline constexpr ImU32 kPresetOnBorder = rgb(0xc9d8f3);
inline constexpr ImU32 kTransparent = IM_COL32(0, 0, 0, 0);

// Disabled controls are drawn at this opacity.
inline constexpr float kDisabledAlpha = 0.45f;

}  // namespace tw::app
