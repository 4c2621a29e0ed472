// Text drawing and the small widgets every page and dialog uses.
//
// Widgets draw at the current cursor and advance it like a toolkit item, so
// pages can mix them with the toolkit's own widgets. Every text drawn here
// is checked against the font atlas (missing characters are added before
// the next frame).
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"

namespace tw::app {

// ---- What a frame drew, for the script driver ------------------------------------
//
// Every control drawn through these widgets records its accessible label (or
// its visible text when it has no label), its rectangle on screen, whether it
// is enabled and the text it shows; every text drawn is recorded too. The
// record is rebuilt each frame (beginFrameRecord at the start of View), so
// after a frame it describes exactly what is on screen.

enum class WidgetKind { Button, Input, Choice, Toggle, Row };

struct RecordedWidget {
  std::string label;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
  std::string text;
  WidgetKind kind = WidgetKind::Button;
  // Inputs: replaces the text. Choices: picks the choice with this text
  // (false when there is none). Empty for other kinds.
  std::function<bool(const std::string&)> set;
  // Choices: the choice texts offered.
  std::function<std::vector<std::string>()> choices;
};

struct FrameRecord {
  std::vector<RecordedWidget> widgets;
  std::vector<std::string> texts;
};

// The record of the frame being drawn (or, between frames, of the last one).
FrameRecord& frameRecord();
void beginFrameRecord();

// Records a control at [min, max]. It counts as disabled inside a disabled
// block or behind an open modal dialog. Controls outside the visible area
// (scrolled away, clipped) are not recorded. Returns the new entry, or
// nullptr when it was not recorded.
RecordedWidget* recordWidget(std::string_view label, ImVec2 min, ImVec2 max, bool enabled, std::string_view text = {},
                             WidgetKind kind = WidgetKind::Button);
// Opens a scrolling child list at `pos`, recorded under `label` so a script
// finds it, and scrolls it to the top once when `scrollToTop` asks for it
// (clearing the request). Close it with ImGui::EndChild().
void beginRecordedList(const char* label, ImVec2 pos, ImVec2 size, bool border, bool& scrollToTop,
                       ImGuiWindowFlags flags = 0);
// Records the last toolkit item (ImGui::GetItemRect*) under `label`.
RecordedWidget* recordLastItem(std::string_view label, bool enabled, std::string_view text = {},
                               WidgetKind kind = WidgetKind::Button);
// Records a drawn text.
void recordText(std::string_view text);

struct TextStyle {
  float size = 15;
  Weight weight = Weight::Regular;
  ImU32 colour = 0;  // 0: the theme's text colour
  float letterSpacing = 0;
};

TextStyle textStyle(float size, ImU32 colour = 0, Weight weight = Weight::Regular, float letterSpacing = 0);

// The scale to give the toolkit's word-wrap search for `style` drawn in `font`.
float wrapScale(const TextStyle& style, ImFont* font);

// Width and line height of one line of text.
ImVec2 measureText(std::string_view text, const TextStyle& style);

// One line at `pos` (top left). With maxWidth > 0 the line is cut to fit
// and ends with "…".
void drawText(ImDrawList* list, ImVec2 pos, std::string_view text, const TextStyle& style, float maxWidth = 0);

// Wrapped text; lines broken at "\n" and at the width. lineHeight is a
// multiple of the size (0: the font's own). Returns the height used. With
// `centred` each line is centred in the width.
float drawWrapped(ImDrawList* list, ImVec2 pos, float width, std::string_view text, const TextStyle& style,
                  float lineHeight = 0, bool centred = false, bool measureOnly = false);

// Wrapped text inside the current window (a tooltip), `width` wide at the
// cursor, in the theme's text colour; the space it takes is reserved.
void wrappedItemText(std::string_view text, const TextStyle& style, float width);

// Whether the enclosing UI is disabled (a BeginDisabled block).
bool uiDisabled();

// Whether a control (a text field being edited, a button held) had the
// keyboard at the end of the last frame. The toolkit's keyboard navigation
// lets go of it on Escape before the frame is drawn, so a dialog asks this
// to leave that Escape to the control. endFrameRecord() keeps it.
bool itemWasActive();
void endFrameRecord();

// An invisible toolkit button over a rectangle the caller draws itself;
// recorded under `label`.
struct ButtonState {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
  bool disabled = false;
};
ButtonState hitButton(const char* label, ImVec2 pos, ImVec2 size, bool disabled, std::string_view text = {});

// Shows `text` as the tooltip of the last item (13 pt).
void itemTooltip(const char* text);

// Multiplies a colour's alpha (disabled looks).
ImU32 fade(ImU32 colour, float alpha);

// Button 40 high, inset 8 × 16, gap 8: the icon at 17 then the label.
// Primary buttons use the accent colours. Returns true when clicked.
bool actionButton(const char* label, std::optional<LineIcon> icon, bool primary, bool disabled);
// The width actionButton will take.
float actionButtonWidth(const char* label, std::optional<LineIcon> icon);

// A neutral button 28 high for rows of a list (inset 10, icon 14, label
// 13 pt), where a 40-high button would set the height of every row.
bool rowButton(const char* label, std::optional<LineIcon> icon, bool disabled);
float rowButtonWidth(const char* label, std::optional<LineIcon> icon);

// Icon-only button 30 × 30, radius 6; the label is its tooltip.
bool smallIconButton(const char* label, LineIcon icon, bool disabled);

// The height of one line of text of `size` points: the font's own line
// height for that em, as a column of texts stacks them (the design's gaps
// are between these boxes, not between the glyphs).
float lineHeight(float size, Weight weight = Weight::Regular);

// Eyebrow (10 pt, spaced), title (27 pt, bold) and subtitle (14 pt), each
// in its line box, 7 apart; sectionTitleHeight() is the height it takes.
void sectionTitle(const char* eyebrow, const char* title, const char* subtitle);
float sectionTitleHeight();

// Full-width strip with the warning icon and wrapped 13 pt text, in the
// error or the information style. Without `icon` the text starts where the
// icon would be (a plain answer such as "当前已是最新版本" warns of nothing).
void messageStrip(std::string_view text, bool error, bool icon = true);

// Search row 36 high bound to `value`, `width` wide. Escape (no modifier)
// in the field or the clear button empties it.
void searchInput(std::string& value, const char* label, const char* placeholder, float width);

// Fills the free space: the icon at 38, a 21 pt title and a 14 pt text,
// centred both ways.
void emptyPanel(LineIcon icon, std::string_view title, std::string_view text);

}  // namespace tw::app
