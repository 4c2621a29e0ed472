/*
 * Draws the shared controls and text of the window on an ImGui draw list and keeps a record of
 * what each frame showed. Text passes through one path: its characters are noted for the font
 * atlas, it is cut or wrapped in logical order, turned into visual order, and placed line by line
 * on whole pixels. Controls lay an invisible item over their area for input, record it, then paint
 * themselves from the resulting state. The record and the active-item flag are globals of this
 * unit: beginFrameRecord empties the record, the controls fill it, and endFrameRecord takes the
 * flag.
 */
#include "app/ui/widgets.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/ui/bidi.h"
#include "app/ui/layout.h"
#include "app/ui/theme.h"

namespace tw::app {
namespace {

// Colour 0 stands for "the theme's text colour", so a style can be made before the theme is known.
ImU32 resolve(ImU32 colour) { return colour != 0 ? colour : currentTheme().text; }

ImFont* fontOf(const TextStyle& style) { return fonts().font(style.size, style.weight); }

// A style's size is an em size; the toolkit draws and measures at the font's
// line height, which is larger.
float pixelSize(const TextStyle& style) { return fonts().pixelSize(style.size, style.weight); }

// Width of one line in visual order. Spacing counts between characters, not after the last: 4
// characters with spacing 1.6 add 4.8.
float lineWidth(ImFont* font, float size, std::string_view text, float spacing) {
  if (text.empty()) return 0;
  const float w = font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x;
  if (spacing == 0) return w;
  int count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    // A decoder that makes no progress ends the loop instead of hanging it.
    if (n <= 0) break;
    p += n;
    ++count;
  }
  return w + spacing * float(std::max(0, count - 1));
}

// Thai writes a tone mark (or the cancellation mark) over an upper vowel
// in a second tier. Fonts place it there by mark positioning, which the
// toolkit does not do: it would draw both marks in one spot.
bool thaiUpperVowel(unsigned c) { return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E37) || c == 0x0E47; }
bool thaiToneMark(unsigned c) { return c >= 0x0E48 && c <= 0x0E4C; }

// Draws `text` with every tone mark that follows an upper vowel lifted
// just above that vowel; the marks take no width, so nothing else moves.
// Returns false (drawing nothing) when the text has no such pair.
bool drawStackedThai(ImDrawList* list, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
  // One mark to draw apart from the rest: its bytes inside `text`, its offset from the line start
  // and how many pixels it goes up.
  struct Lifted {
    const char* at;
    int length;
    float x;
    float raise;
  };
  std::vector<Lifted> lifted;
  const char* p = text.data();
  const char* end = p + text.size();
  unsigned previous = 0;
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    if (thaiToneMark(c) && thaiUpperVowel(previous)) {
      // Without fallback, a font that lacks either glyph gives null and the pair stays in the
      // ordinary run; a fallback glyph would give a meaningless height.
      const ImFontGlyph* vowel = font->FindGlyphNoFallback(ImWchar(previous));
      const ImFontGlyph* mark = font->FindGlyphNoFallback(ImWchar(c));
      if (vowel != nullptr && mark != nullptr) {
        const float scale = size / font->FontSize;
        // Glyph boxes are in pixels at the font's own size, with y growing downwards, so this is
        // the overlap of the mark's bottom with the vowel's top, plus one pixel. At scale 1, a
        // vowel top at 4 and a mark bottom at 7 give a raise of 4, which puts the mark's bottom at
        // 3. A mark that already sits higher is not moved.
        const float raise = std::max(0.0f, (mark->Y1 - vowel->Y0) * scale + 1);
        // The pen position at the mark is the width of everything before it.
        const float x = font->CalcTextSizeA(size, 1e9f, 0, text.data(), p).x;
        lifted.push_back({p, n, x, std::round(raise)});
      }
    }
    // Updated for every character, so a mark is lifted only when the vowel stands directly before
    // it.
    previous = c;
    p += n;
  }
  if (lifted.empty()) return false;
  // The text without the lifted marks goes out in one call, then each mark on its own. Leaving
  // them out shifts no later glyph only because they have no advance.
  std::string rest;
  const char* from = text.data();
  for (const Lifted& mark : lifted) {
    rest.append(from, mark.at);
    from = mark.at + mark.length;
  }
  rest.append(from, end);
  list->AddText(font, size, pos, colour, rest.data(), rest.data() + rest.size());
  for (const Lifted& mark : lifted) {
    list->AddText(font, size, ImVec2(pos.x + mark.x, pos.y - mark.raise), colour, mark.at, mark.at + mark.length);
  }
  return true;
}

// Draws one line whose em box starts at `pos`: the taller line box of the
// font is centred on it, as CSS centres the content area in its line.
void drawLine(ImDrawList* list, ImFont* font, const TextStyle& style, ImVec2 pos, ImU32 colour, std::string_view text) {
  const float size = pixelSize(style);
  const float spacing = style.letterSpacing;
  // For a 14 px em in a 19 px line box the text starts 2.5 px higher, so callers can place text by
  // its em size alone.
  pos.y -= (size - style.size) / 2;
  // Rounded to whole pixels after the shift, since the shift itself can be fractional.
  pos = ImVec2(std::floor(pos.x + 0.5f), std::floor(pos.y + 0.5f));
  if (spacing == 0) {
    if (!drawStackedThai(list, font, size, pos, colour, text)) {
      list->AddText(font, size, pos, colour, text.data(), text.data() + text.size());
    }
    return;
  }
  // The toolkit has no letter spacing: place each character and add the
  // spacing after it.
  const char* p = text.data();
  const char* end = p + text.size();
  float x = pos.x;
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    list->AddText(font, size, ImVec2(x, pos.y), colour, p, p + n);
    x += font->CalcTextSizeA(size, 1e9f, 0, p, p + n).x + spacing;
    p += n;
  }
}

// The line as drawn: in visual order, its glyphs noted for the atlas.
std::string_view drawnForm(std::string_view logical, ImFont* font) {
  // The result is either the argument itself or a view of other storage, told apart by the data
  // pointer. Reordered text can hold joined forms the caller never noted, so it is noted here
  // before it is measured or drawn. Use the view before the text behind it goes away.
  const std::string_view visual = visualLine(logical);
  if (visual.data() != logical.data()) fonts().noteText(visual, font);
  return visual;
}

// Cuts logical `text` so that it and "…" fit in maxWidth once drawn. The
// cut is made in logical order (the end of what is read goes), measured
// first by the characters as stored and then, for right-to-left text whose
// joined forms are not as wide, by the drawn line.
std::string fitted(ImFont* font, float size, std::string_view text, float spacing, float maxWidth) {
  // Text that fits comes back whole, with no ellipsis.
  if (lineWidth(font, size, drawnForm(text, font), spacing) <= maxWidth) return std::string(text);
  // Room for the ellipsis is set aside before any character is taken. With characters 10 wide, an
  // ellipsis of 8, no spacing and maxWidth 40, three characters are kept (30 + 8), as a fourth
  // would need 48. If not even one fits, the result is "…" alone, which may be wider than
  // maxWidth.
  const float ellipsis = lineWidth(font, size, "…", spacing) + spacing;
  std::string out;
  std::vector<std::size_t> ends;  // the length of `out` after each character
  const char* p = text.data();
  const char* end = p + text.size();
  float width = 0;
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    if (n <= 0) break;
    const float w = font->CalcTextSizeA(size, 1e9f, 0, p, p + n).x + spacing;
    if (width + w + ellipsis > maxWidth) break;
    width += w;
    out.append(p, std::size_t(n));
    // These lengths let the loop below drop whole characters; shortening by bytes could split a
    // UTF-8 sequence.
    ends.push_back(out.size());
    p += n;
  }
  if (hasRightToLeft(out)) {
    // Each try measures the joined line with its ellipsis. The temporary string lives until the
    // end of this expression, so the view drawnForm returns must not be kept in a variable.
    while (!ends.empty() && lineWidth(font, size, drawnForm(out + "…", font), spacing) > maxWidth) {
      ends.pop_back();
      out.resize(ends.empty() ? 0 : ends.back());
    }
  }
  return out + "…";
}

// What the current frame has shown so far; it grows as widgets are drawn.
FrameRecord gRecord;
// Whether an item was active when endFrameRecord last ran.
bool gItemWasActive = false;

// Whether the window being drawn lies behind the topmost modal, and so cannot be used. Without a
// modal nothing is behind.
bool behindModal() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  if (modal == nullptr || g.CurrentWindow == nullptr) return false;
  // In front: the modal itself, its children, and popups opened over it
  // (its drop-down lists).
  ImGuiWindow* root = g.CurrentWindow->RootWindow;
  // The stack runs from the bottom popup to the top one, so windows count as in front from the
  // modal onwards. With a menu, the modal and a drop-down list on the stack, the menu is behind
  // and the list is not. A window that is not on the stack is behind too.
  bool overModal = false;
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    if (popup.Window == modal) overModal = true;
    if (overModal && popup.Window == root) return false;
  }
  return true;
}

}  // namespace

FrameRecord& frameRecord() { return gRecord; }

// Does not change while a frame is being drawn, unlike asking the toolkit directly.
bool itemWasActive() { return gItemWasActive; }

void endFrameRecord() { gItemWasActive = ImGui::IsAnyItemActive(); }

// Clearing ends the life of the pointers recordWidget gave out and of the `set` callbacks stored
// in the widgets.
void beginFrameRecord() {
  gRecord.widgets.clear();
  gRecord.texts.clear();
}

// Records the visible part of a widget, cut to the current window's clip rectangle: one spanning y
// 90 to 126 in a window clipped at 100 is kept as 90 to 100. With less than a pixel left in either
// direction nothing is recorded and the result is null, so callers must test it. Use the pointer
// at once, before another widget is recorded.
RecordedWidget* recordWidget(std::string_view label, ImVec2 min, ImVec2 max, bool enabled, std::string_view text,
                             WidgetKind kind) {
  ImGuiWindow* window = GImGui->CurrentWindow;
  if (window != nullptr) {
    const ImRect clip = window->ClipRect;
    min = ImVec2(std::max(min.x, clip.Min.x), std::max(min.y, clip.Min.y));
    max = ImVec2(std::min(max.x, clip.Max.x), std::min(max.y, clip.Max.y));
  }
  if (max.x - min.x < 1 || max.y - min.y < 1) return nullptr;
  RecordedWidget& w = gRecord.widgets.emplace_back();
  w.label = label;
  w.min = min;
  w.max = max;
  // The caller's flag is not enough: an enclosing disabled scope or a modal in front also makes
  // the widget unusable.
  w.enabled = enabled && !uiDisabled() && !behindModal();
  w.text = text;
  w.kind = kind;
  return &w;
}

// Reads the rectangle of the last submitted item, so call it directly after that item and before
// any other.
RecordedWidget* recordLastItem(std::string_view label, bool enabled, std::string_view text, WidgetKind kind) {
  return recordWidget(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled, text, kind);
}

void recordText(std::string_view text) {
  if (!text.empty()) gRecord.texts.emplace_back(text);
}

// The input half of a button: it places, tests and records the area but paints nothing, leaving
// the look to the caller.
ButtonState hitButton(const char* label, ImVec2 pos, ImVec2 size, bool disabled, std::string_view text) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::BeginDisabled(disabled);
  ButtonState state;
  // Read inside the scope just opened, so it is also true when an outer scope is disabled and
  // `disabled` is false.
  state.disabled = uiDisabled();
  // The toolkit does not accept an invisible button of zero size, hence at least one pixel each
  // way.
  state.clicked = ImGui::InvisibleButton(label, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  state.hovered = ImGui::IsItemHovered();
  state.held = ImGui::IsItemActive();
  recordLastItem(label, !state.disabled, text);
  ImGui::EndDisabled();
  state.clicked = state.clicked && !state.disabled;
  return state;
}

// Shows the tooltip unconditionally; the caller decides when, usually on hover. The "%s" keeps
// percent signs in the text from being read as a format.
void itemTooltip(const char* text) {
  ImFont* font = fonts().font(13);
  fonts().noteText(text, font);
  ImGui::PushFont(font);
  ImGui::SetTooltip("%s", text);
  ImGui::PopFont();
}

// The toolkit's word wrapping takes a factor of the font's own size, not a pixel size.
float wrapScale(const TextStyle& style, ImFont* font) { return pixelSize(style) / font->FontSize; }

TextStyle textStyle(float size, ImU32 colour, Weight weight, float letterSpacing) {
  return TextStyle{size, weight, colour, letterSpacing};
}

// The width is that of the line as drawn, but the height is the em size, not the taller line box,
// to match how drawText places text.
ImVec2 measureText(std::string_view text, const TextStyle& style) {
  ImFont* font = fontOf(style);
  fonts().noteText(text, font);
  return ImVec2(lineWidth(font, pixelSize(style), drawnForm(text, font), style.letterSpacing), style.size);
}

// `pos` is the top left of the em box. A maxWidth of 0 or less means no cut.
void drawText(ImDrawList* list, ImVec2 pos, std::string_view text, const TextStyle& style, float maxWidth) {
  ImFont* font = fontOf(style);
  fonts().noteText(text, font);
  // The full text is recorded, even when the line drawn is cut.
  recordText(text);
  // Cut in logical order, then drawn in visual order.
  if (maxWidth > 0) {
    // Kept in a variable because the drawn form may be a view into it.
    const std::string cut = fitted(font, pixelSize(style), text, style.letterSpacing, maxWidth);
    drawLine(list, font, style, pos, resolve(style.colour), drawnForm(cut, font));
  } else {
    drawLine(list, font, style, pos, resolve(style.colour), drawnForm(text, font));
  }
}

// Returns the height used, which is the number of lines times the step. With measureOnly the list
// is not touched, so it may be null, and nothing is recorded.
float drawWrapped(ImDrawList* list, ImVec2 pos, float width, std::string_view text, const TextStyle& style,
                  float lineHeight, bool centred, bool measureOnly) {
  ImFont* font = fontOf(style);
  fonts().noteText(text, font);
  if (!measureOnly) recordText(text);
  // lineHeight is a multiple of the em size, and 0 selects 1.35. At 13 px and 1.45 the step is
  // 18.85 and the lead 2.925.
  const float step = lineHeight > 0 ? style.size * lineHeight : style.size * 1.35f;
  // Extra leading is split above and below each line, as CSS does.
  const float lead = (step - style.size) / 2;
  float y = pos.y;
  std::size_t start = 0;
  // The `<=` gives a last empty line to a text ending in a line break: "a\n" takes two lines, and
  // an empty text takes one.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view paragraph = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const char* p = paragraph.data();
    const char* end = p + paragraph.size();
    // Runs at least once, so an empty paragraph still takes up a line.
    do {
      // A width of 0 or less turns wrapping off; only line breaks then end a line.
      const char* cut = width > 0 ? font->CalcWordWrapPositionA(wrapScale(style, font), p, end, width) : end;
      // Where not even one character fits, the wrap position does not advance. One whole character
      // is taken anyway, or the loop would never end.
      if (cut == p && p < end) {
        unsigned int c = 0;
        cut = p + std::max(1, ImTextCharFromUtf8(&c, p, end));
      }
      // Wrapped in logical order; each line is then put in visual order
      // on its own, as a line break ends a bidirectional run.
      std::string_view line(p, std::size_t(cut - p));
      if (!measureOnly) {
        const std::string_view drawn = drawnForm(line, font);
        float x = pos.x;
        if (centred) x += (width - lineWidth(font, pixelSize(style), drawn, style.letterSpacing)) / 2;
        drawLine(list, font, style, ImVec2(x, y + lead), resolve(style.colour), drawn);
      }
      y += step;
      // Spaces at the wrap are dropped so that the next line starts with a word; those at the
      // start of a paragraph stay.
      p = cut;
      while (p < end && *p == ' ') ++p;
    } while (p < end);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return y - pos.y;
}

void wrappedItemText(std::string_view text, const TextStyle& style, float width) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Drawing on the list does not move the cursor, so the height is measured for the Dummy that
  // reserves the space.
  const float height = drawWrapped(nullptr, pos, width, text, style, 0, false, true);
  drawWrapped(ImGui::GetWindowDrawList(), pos, width, text, style);
  ImGui::Dummy(ImVec2(width, height));
}

bool uiDisabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Scales the alpha the colour already has and keeps its other channels: 255 at 0.5 becomes 127.
// `alpha` must lie within 0 to 1, as nothing clamps it.
ImU32 fade(ImU32 colour, float alpha) {
  const ImU32 a = (colour >> IM_COL32_A_SHIFT) & 0xFF;
  return (colour & ~IM_COL32_A_MASK) | (ImU32(float(a) * alpha) << IM_COL32_A_SHIFT);
}

// Must match the offsets in actionButton. A label 60 wide gives 92, or 117 with an icon and its
// gap.
float actionButtonWidth(const char* label, std::optional<LineIcon> icon) {
  const float text = measureText(label, textStyle(15)).x;
  return 16 + (icon ? 17 + 8 : 0) + text + 16;
}

bool actionButton(const char* label, std::optional<LineIcon> icon, bool primary, bool disabled) {
  const Theme& theme = currentTheme();
  const ImVec2 size(actionButtonWidth(label, icon), kActionButtonHeight);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The names bind by the order of ButtonState's members, not by name; reordering them there would
  // silently swap meanings here and in rowButton.
  const auto [clicked, hovered, held, off] = hitButton(label, pos, size, disabled, label);
  const float alpha = off ? kDisabledAlpha : 1.0f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  ImU32 text;
  if (primary) {
    // Held is tested first because a pressed button is normally hovered as well.
    const ImU32 bg = held ? theme.accentPressed : hovered ? theme.accentHover : theme.accent;
    list->AddRectFilled(pos, end, fade(bg, alpha), theme.cornerRadius);
    // The label of a disabled primary button fades less than its background, so it stays readable
    // on it.
    text = fade(IM_COL32_WHITE, off ? 0.85f : 1.0f);
  } else {
    const ImU32 bg = held ? theme.surfacePressed : hovered ? theme.surfaceHover : theme.surface;
    list->AddRectFilled(pos, end, bg, theme.cornerRadius);
    list->AddRect(pos, end, theme.border, theme.cornerRadius);
    text = fade(theme.text, alpha);
  }
  float x = pos.x + 16;
  if (icon) {
    drawIcon(list, *icon, ImVec2(x, pos.y + (kActionButtonHeight - 17) / 2.0f), 17, text);
    x += 17 + 8;
  }
  drawText(list, ImVec2(x, pos.y + (kActionButtonHeight - 15) / 2.0f - 1), label, textStyle(15, text));
  return clicked && !off;
}

// Must match the offsets in rowButton: a label 40 wide gives 60, or 80 with an icon.
float rowButtonWidth(const char* label, std::optional<LineIcon> icon) {
  return 10 + (icon ? 14 + 6 : 0) + measureText(label, textStyle(13)).x + 10;
}

bool rowButton(const char* label, std::optional<LineIcon> icon, bool disabled) {
  const Theme& theme = currentTheme();
  const ImVec2 size(rowButtonWidth(label, icon), kRowButtonHeight);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const auto [clicked, hovered, held, off] = hitButton(label, pos, size, disabled, label);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  list->AddRectFilled(pos, end, held ? theme.surfacePressed : hovered ? theme.surfaceHover : theme.surface, 6);
  list->AddRect(pos, end, theme.border, 6);
  const ImU32 text = fade(theme.text, off ? kDisabledAlpha : 1.0f);
  float x = pos.x + 10;
  if (icon) {
    drawIcon(list, *icon, ImVec2(x, pos.y + (kRowButtonHeight - 14) / 2.0f), 14, text);
    x += 14 + 6;
  }
  drawText(list, ImVec2(x, pos.y + (kRowButtonHeight - 13) / 2.0f), label, textStyle(13, text));
  return clicked && !off;
}

// The label is not painted on the button: it serves as the item's ID, its recorded name and its
// tooltip.
bool smallIconButton(const char* label, LineIcon icon, bool disabled) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(disabled);
  const bool off = uiDisabled();
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(kIconButtonSize, kIconButtonSize));
  const bool hovered = ImGui::IsItemHovered();
  recordLastItem(label, !off);
  ImGui::EndDisabled();
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (hovered && !off) {
    list->AddRectFilled(pos, ImVec2(pos.x + kIconButtonSize, pos.y + kIconButtonSize), kIconButtonHover, 6);
  }
  drawIcon(list, icon, ImVec2(pos.x + 7, pos.y + 7), 16, fade(colours().mutedColor, off ? kDisabledAlpha : 1.0f));
  if (hovered && !off) {
    // A tooltip is a text the user reads, so it goes through the atlas too.
    fonts().noteText(label, fonts().font(13));
    ImGui::PushFont(fonts().font(13));
    ImGui::SetTooltip("%s", label);
    ImGui::PopFont();
  }
  return clicked && !off;
}

float lineHeight(float size, Weight weight) { return fonts().pixelSize(size, weight); }

// Repeats the vertical steps of sectionTitle, so a layout can reserve the height beforehand;
// change the two together.
float sectionTitleHeight() {
  return lineHeight(10) + 7 + lineHeight(27, Weight::Bold) + 7 + lineHeight(14);
}

void sectionTitle(const char* eyebrow, const char* title, const char* subtitle) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const NamedColours& c = colours();
  float y = pos.y;
  // Each text's em box centred in its line box.
  const float eyebrowBox = lineHeight(10);
  drawText(list, ImVec2(pos.x, y + (eyebrowBox - 10) / 2), eyebrow, textStyle(10, c.mutedColor, Weight::Regular, 1.6f));
  y += eyebrowBox + 7;
  const float titleBox = lineHeight(27, Weight::Bold);
  drawText(list, ImVec2(pos.x, y + (titleBox - 27) / 2), title, textStyle(27, c.textColor, Weight::Bold));
  y += titleBox + 7;
  const float subtitleBox = lineHeight(14);
  drawText(list, ImVec2(pos.x, y + (subtitleBox - 14) / 2), subtitle, textStyle(14, c.mutedColor));
  y += subtitleBox;
  // The item is as wide as the title alone; a longer subtitle does not widen it.
  ImGui::Dummy(ImVec2(std::max(measureText(title, textStyle(27, 0, Weight::Bold)).x, 1.0f), y - pos.y));
}

void messageStrip(std::string_view text, bool error, bool icon) {
  const ImU32 bg = error ? kErrorStrip : kInfoStrip;
  const ImU32 fg = error ? kErrorStripInk : kInfoStripInk;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float textX = icon ? 16 + 16 + 10 : 16;
  // The floor keeps the width positive in a very narrow window, since 0 or less would switch
  // wrapping off.
  const float textWidth = std::max(10.0f, width - textX - 16);
  const TextStyle style = textStyle(13, fg);
  // Measured before drawing because the background needs the height and has to lie under the text.
  const float textHeight = drawWrapped(list, pos, textWidth, text, style, 1.45f, false, true);
  // Never lower than the icon, plus 10 px above and below: one line of 18.85 gives 38.85.
  const float height = std::max(textHeight, 16.0f) + 20;
  list->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + height), bg);
  if (icon) drawIcon(list, warningIcon, ImVec2(pos.x + 16, pos.y + (height - 16) / 2), 16, fg);
  drawWrapped(list, ImVec2(pos.x + textX, pos.y + (height - textHeight) / 2), textWidth, text, style, 1.45f);
  ImGui::Dummy(ImVec2(width, height));
}

void searchInput(std::string& value, const char* label, const char* placeholder, float width) {
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 end(pos.x + width, pos.y + kSearchRowHeight);
  list->AddRectFilled(pos, end, IM_COL32_WHITE, 8);
  list->AddRect(pos, end, theme.border, 8);
  drawIcon(list, searchIcon, ImVec2(pos.x + 10, pos.y + (kSearchRowHeight - 15) / 2.0f), 15, colours().mutedColor);

  // Taken once, before the field can change the value, so the room left for the clear button and
  // the button itself agree within the frame.
  const bool hasText = !value.empty();
  const float clearWidth = hasText ? kIconButtonSize + 8 : 0;
  const float inputX = pos.x + 10 + 15 + 8;
  const float inputWidth = std::max(0.0f, end.x - 10 - clearWidth - inputX);
  ImFont* font = fonts().font(13);
  fonts().noteText(value, font);
  fonts().noteText(placeholder, font);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 4));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kTransparent);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, kTransparent);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, kTransparent);
  // The field is one line of the font (its line height, not its em) and
  // the padding, centred in the row.
  ImGui::SetCursorScreenPos(ImVec2(inputX, std::round(pos.y + (kSearchRowHeight - (font->FontSize + 8)) / 2.0f)));
  ImGui::SetNextItemWidth(inputWidth);
  // "##" hides the label but keeps it as the ID, so two fields in one window need different
  // labels.
  const std::string id = std::string("##") + label;
  ImGui::InputTextWithHint(id.c_str(), placeholder, &value);
  // Null when the field is clipped away, in which case there is nothing to attach the setter to.
  if (RecordedWidget* w = recordLastItem(label, true, value, WidgetKind::Input)) {
    // The setter keeps a pointer to the caller's string, which must therefore outlive this frame's
    // record.
    std::string* bound = &value;
    const ImGuiID inputId = ImGui::GetItemID();
    w->set = [bound, inputId](const std::string& text) {
      // An active field edits its own copy of the text and would write it back over the new value,
      // so it is deactivated first.
      if (ImGui::GetActiveID() == inputId) ImGui::ClearActiveID();
      *bound = text;
      return true;
    };
  }
  const ImGuiIO& io = ImGui::GetIO();
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !io.KeyCtrl &&
                      !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  // The toolkit's field handles Escape itself by restoring the old text and giving up focus, so it
  // may already be inactive here; the second test catches that frame. Both tests refer to the last
  // item and must come before the clear button is submitted.
  if (escape && (ImGui::IsItemActive() || ImGui::IsItemDeactivated())) {
    value.clear();
    ImGui::ClearActiveID();
  }
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  if (hasText) {
    ImGui::SetCursorScreenPos(ImVec2(end.x - 10 - kIconButtonSize + 4, pos.y + 3));
    const std::string clearLabel = std::string("清除") + label;
    if (smallIconButton(clearLabel.c_str(), closeIcon, false)) value.clear();
  }
  // Submits the whole row as one item, so that what follows is laid out below the row and not
  // after the field or the clear button.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(width, kSearchRowHeight));
}

void emptyPanel(LineIcon icon, std::string_view title, std::string_view text) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const TextStyle titleStyle = textStyle(21, colours().textColor);
  const TextStyle bodyStyle = textStyle(14, colours().mutedColor);
  const float textHeight = drawWrapped(list, pos, avail.x, text, bodyStyle, 1.5f, true, true);
  // Icon, gaps and title come to 97; one body line of 14 × 1.5 = 21 makes 118. In a space 400 high
  // the content then starts 141 down.
  const float height = 38 + 15 + 8 + 21 + 15 + textHeight;
  float y = pos.y + std::max(0.0f, (avail.y - height) / 2);
  drawIcon(list, icon, ImVec2(pos.x + (avail.x - 38) / 2, y), 38, kEmptyPanelIcon);
  y += 38 + 15 + 8;
  const float titleWidth = measureText(title, titleStyle).x;
  drawText(list, ImVec2(pos.x + (avail.x - titleWidth) / 2, y), title, titleStyle);
  y += 21 + 15;
  drawWrapped(list, ImVec2(pos.x, y), avail.x, text, bodyStyle, 1.5f, true);
  // When the content is taller than the space it starts at the top and the item takes the full
  // content height, so the parent can scroll to the rest.
  ImGui::Dummy(ImVec2(avail.x, std::max(avail.y, height)));
}

// Leaves the child window open: the caller adds the rows and must then call EndChild. Pass a real
// positive size, because the recorded rectangle is computed from it as given.
void beginRecordedList(const char* label, ImVec2 pos, ImVec2 size, bool border, bool& scrollToTop,
                       ImGuiWindowFlags flags) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::BeginChild(label, size, border, flags);
  const ImVec2 min = ImGui::GetWindowPos();
  recordWidget(label, min, ImVec2(min.x + size.x, min.y + size.y), true, {}, WidgetKind::Row);
  // A one-time request, reset once served so that the user can scroll afterwards. It has to run
  // inside the child, as SetScrollY acts on the current window.
  if (scrollToTop) {
    ImGui::SetScrollY(0);
    scrollToTop = false;
  }
}

}  // namespace tw::app
