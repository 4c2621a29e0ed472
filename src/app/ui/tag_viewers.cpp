// The source inspector beside the file list, the output tag view of the
// result page and the full-value dialog. Lists draw only their visible rows
// (fixed row heights, ImGuiListClipper); searching filters the rows already
// in memory, once per change of the search text or of the rows.
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "app/ui/bidi.h"
#include "app/ui/page_parts.h"
#include "app/ui/tag_matches.h"
#include "app/ui/theme.h"
#include "app/ui/viewers.h"
#include "app/workspace/text.h"

namespace tw::app {
namespace {

// The pattern must take two %d and then at most one %s, because the arguments are passed in that
// order and the counts are narrowed to int to fit %d. A pattern without %s, as in the output view,
// leaves `c` unread, which printf allows. The result is cut at 255 bytes.
std::string format(const char* pattern, std::size_t a, std::size_t b, const char* c = "") {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, int(a), int(b), c);
  return buffer;
}


// The common-tag names by tag identity, for the source list's search.
std::function<std::string(const TagValue&)> commonNames(const Workspace& ws) {
  // The map is shared because the returned function outlives this call and std::function copies
  // its closure; copies then share one map. emplace keeps the first name when two tags have the
  // same identity. The lookup uses row.Tag as it stands, so a row finds its name only if its Tag
  // is spelled as tagIdentity spells it; otherwise the name is empty.
  auto names = std::make_shared<std::unordered_map<std::string, std::string>>();
  for (const workspaceTag& tag : ws.imports.tags) names->emplace(tagIdentity(tag.Tag), tag.Name);
  return [names](const TagValue& row) {
    auto found = names->find(row.Tag);
    return found != names->end() ? found->second : std::string();
  };
}

// Tests a rectangle, not an item, since text painted through the draw list leaves no item to ask
// about. The window check keeps the tooltip away while another window lies over the text.
void hoverTooltip(ImVec2 min, ImVec2 max, const std::string& text) {
  if (ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered()) itemTooltip(text.c_str());
}

constexpr float kValueLine = 13 * 1.35f;
// A row is the keyword line (keyword, path, VR) over one value line: the
// panel stands beside the list under the first frame, so a row of its own
// for the path and three value lines would leave room for two tags. A cut
// value shows whole in its tooltip, a long one through the full-value
// button.
constexpr float kSourceRowHeight = 8 + 16 + 4 + kValueLine + 8;

// Paints at the position it is given and moves the layout cursor only for the value button. Widths
// are settled before drawing: the VR takes its measured width at the right, the keyword up to its
// limit at the left, and the path whatever lies between them.
void sourceRow(Workspace& ws, const std::string& fileName, const TagValue& row, ImVec2 pos, float width) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Eight pixels per nesting level, stopping at five: depth 2 gives 16, depth 5 and depth 9 both
  // give 40, so deeply nested rows keep room for their text.
  const float indent = 8 * float(std::min(row.Depth, 5));
  const float x = pos.x + indent;
  const float w = width - indent;
  float y = pos.y + 8;
  const TextStyle vrStyle = textStyle(10, c.mutedColor);
  const float vrWidth = measureText(row.VR, vrStyle).x;
  const TextStyle keywordStyle = textStyle(12, c.textColor, Weight::Bold);
  // The keyword may take 60% of the line left beside the VR. With w = 300 and a VR 14 wide that is
  // (300 - 14 - 8) * 0.6 = 166.8; the floor of 40 holds in a very narrow panel.
  const float keywordMax = std::max(40.0f, (w - vrWidth - 8) * 0.6f);
  const float keywordWidth = std::min(measureText(row.Keyword, keywordStyle).x, keywordMax);
  drawText(list, ImVec2(x, y + 2), row.Keyword, keywordStyle, keywordMax);
  hoverTooltip(ImVec2(x, y), ImVec2(x + keywordWidth, y + 16), row.Keyword);
  const float pathX = x + keywordWidth + 8;
  // What is left between keyword and VR with a gap of 8 on both sides. With w = 300, a keyword 90
  // wide and a VR of 14, it is 300 - 14 - 8 - 98 = 180. At 20 or less the path is left out.
  const float pathMax = x + w - vrWidth - 8 - pathX;
  if (pathMax > 20) {
    drawText(list, ImVec2(pathX, y + 3), row.Path, textStyle(10, c.mutedColor, Weight::Mono), pathMax);
    hoverTooltip(ImVec2(pathX, y), ImVec2(pathX + pathMax, y + 16), row.Path);
  }
  drawText(list, ImVec2(x + w - vrWidth, y + 3), row.VR, vrStyle);
  y += 16 + 4;
  // A measuring call: the value is drawn before the button and must already know how much room to
  // leave. Zero means the row has no button, and then no gap is taken off either.
  const float buttonWidth = tagValueButton(ws, fileName, row, false);
  const float valueWidth = w - (buttonWidth > 0 ? buttonWidth + 10 : 0);
  const std::string value = shortValue(row.Value);
  const std::string line = firstLine(value, 1024);
  const TextStyle valueStyle = textStyle(13, c.textColor);
  drawText(list, ImVec2(x, y + (kValueLine - 13) / 2), line, valueStyle, valueWidth);
  if (line.size() != value.size() || measureText(line, valueStyle).x > valueWidth) {
    hoverTooltip(ImVec2(x, y), ImVec2(x + valueWidth, y + kValueLine),
                 value.size() > 2048 ? value.substr(0, 2048) + "…" : value);
  }
  if (buttonWidth > 0) {
    // The button is 17 high (11 + 6), so this centres it on the value line and lifts it by one
    // pixel. tagValueButton draws at the cursor, so the cursor has to be set first.
    ImGui::SetCursorScreenPos(ImVec2(x + w - buttonWidth, y + (kValueLine - 17) / 2 - 1));
    tagValueButton(ws, fileName, row);
  }
  list->AddLine(ImVec2(pos.x, pos.y + kSourceRowHeight - 0.5f), ImVec2(pos.x + width, pos.y + kSourceRowHeight - 0.5f),
                c.lineColor);
}

// Each list has its own cache. With one shared cache, two lists with different rows or searches
// would overwrite each other's key and filter again at every switch. The vector that get returns
// lives in here and holds only until the next get on the same object.
tagMatches gSourceMatches;
tagMatches gOutputMatches;

}  // namespace

// ---- Shared pieces -----------------------------------------------------------------------

std::string firstLine(std::string_view text, std::size_t limit) {
  // Without a line break find_first_of gives npos, so the minimum is the limit. "ab\r\ncd" has its
  // break at 2 and becomes "ab…"; a text of exactly `limit` bytes without a break comes back
  // whole. A break at the very end counts too: "ab\n" becomes "ab…".
  const std::size_t end = std::min(text.find_first_of("\r\n"), limit);
  if (end >= text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "…";
}

// Copies the text paragraph by paragraph and adds a line break wherever the font's word wrap would
// cut; no character is dropped, so only breaks are added. One result is remembered, keyed by text,
// font and width. Two callers with different values would keep replacing it, and the static state
// has no lock, so calls belong on one thread.
std::string wrappedForField(std::string_view text, ImFont* font, float width) {
  // The last value wrapped, for the dialog redraws it every frame.
  static std::string lastText;
  static const ImFont* lastFont = nullptr;
  static float lastWidth = 0;
  static std::string lastWrapped;
  if (text == lastText && font == lastFont && width == lastWidth) return lastWrapped;
  std::string out;
  // Leaves room for one added break per 32 bytes, e.g. 100 for a text of 3200 bytes. It only saves
  // reallocations; narrower lines still work, as the string grows.
  out.reserve(text.size() + text.size() / 32);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    const char* paragraphEnd = nl != nullptr ? nl : end;
    while (p < paragraphEnd) {
      const char* cut = font->CalcWordWrapPositionA(1.0f, p, paragraphEnd, width);
      // If not even one character fits, take a whole UTF-8 character anyway. Otherwise p would
      // stay where it is and the loop would never end; max(1, …) keeps it moving even if the
      // decoder reports no length.
      if (cut == p) {
        unsigned int ch = 0;
        cut = p + std::max(1, ImTextCharFromUtf8(&ch, p, paragraphEnd));
      }
      out.append(p, std::size_t(cut - p));
      p = cut;
      // The spaces a line was broken at end that line.
      while (p < paragraphEnd && *p == ' ') out.push_back(*p++);
      // Break only when the paragraph goes on. "aaa bbb" cut after "aaa" becomes "aaa \nbbb", with
      // the space kept before the break, while a paragraph that ends exactly here gets no empty
      // line after it.
      if (p < paragraphEnd) out.push_back('\n');
    }
    // The text's own breaks are copied one for one, so an empty paragraph survives: "a\n\nb" stays
    // as it is.
    if (nl != nullptr) {
      out.push_back('\n');
      p = nl + 1;
    }
  }
  // A copy, not the view: the caller's string may change or be freed before the next call compares
  // against it.
  lastText = std::string(text);
  lastFont = font;
  lastWidth = width;
  lastWrapped = out;
  return out;
}

// Returns the height used, line count times `step`, so that callers can move their y on by it; an
// empty text draws nothing and returns 0. Each line stands in the middle of its step: size 12 with
// a line height of 1.5 gives a step of 18 and 3 pixels above the glyphs.
float clampedText(ImDrawList* list, ImVec2 pos, float width, std::string_view text, const TextStyle& style,
                  int maxLines, float lineHeight) {
  ImFont* font = fonts().font(style.size, style.weight);
  const float step = style.size * lineHeight;
  const float lead = (step - style.size) / 2;
  const char* p = text.data();
  const char* end = p + text.size();
  float y = pos.y;
  for (int line = 0; line < maxLines && p < end; ++line) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    const char* paragraphEnd = nl != nullptr ? nl : end;
    const char* cut = font->CalcWordWrapPositionA(wrapScale(style, font), p, paragraphEnd, width);
    // Takes at least one character when none fits, so the loop moves on. The second test leaves
    // out blank paragraphs: there cut == p is right, an empty line is drawn and the break is
    // skipped below.
    if (cut == p && p < paragraphEnd) {
      unsigned int ch = 0;
      cut = p + std::max(1, ImTextCharFromUtf8(&ch, p, paragraphEnd));
    }
    const bool last = line == maxLines - 1;
    if (last && cut < end) {
      // The rest of the text on one line, cut with "…".
      drawText(list, ImVec2(pos.x, y + lead), std::string_view(p, std::size_t(std::min<std::ptrdiff_t>(end - p, 512))),
               style, width);
    } else {
      drawText(list, ImVec2(pos.x, y + lead), std::string_view(p, std::size_t(cut - p)), style);
    }
    y += step;
    p = cut;
    // The break is skipped only once its paragraph is used up; after a wrap inside the paragraph p
    // already stands at the next word or its spaces. Those spaces are then dropped, unlike in
    // wrappedForField, so that a continued line starts flush left.
    if (p == paragraphEnd && nl != nullptr) ++p;
    while (p < end && *p == ' ') ++p;
  }
  return y - pos.y;
}

// With draw false it only measures, and it returns 0 for a row that needs no button. Both calls
// pick the text from the same row, so the width reserved by the first fits the button drawn by the
// second. When drawing, the caller must have placed the cursor at the button's top left corner.
float tagValueButton(Workspace& ws, const std::string& fileName, const TagValue& row, bool draw) {
  if (!needsFullValue(row)) return 0;
  const char* text = valueWasCut(row) ? "查看已读取值（超长值已截断）" : "查看完整值";
  const TextStyle style = textStyle(11, colours().accentColor);
  const float width = measureText(text, style).x;
  if (!draw) return width;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The path in the label tells the buttons of different rows apart, as their visible text is the
  // same; it also serves as the ID.
  const std::string label = std::string(text) + " " + row.Path;
  ImGui::PushID(label.c_str());
  const ButtonState b = hitButton(label.c_str(), pos, ImVec2(width, 11 + 6), false, text);
  ImGui::PopID();
  drawText(ImGui::GetWindowDrawList(), ImVec2(pos.x, pos.y + 3), text,
           textStyle(11, b.hovered ? currentTheme().accentHover : colours().accentColor));
  if (b.clicked) ws.viewers.openFullTag(fileName, row);
  return width;
}

// ---- Edit button -------------------------------------------------------------------------

void singleFileEditButton(Workspace& ws, const std::string& path) {
  // The demonstration has no button at all, and the places that lay out a row around it reserve no
  // width for it then. Elsewhere it is shown but disabled while a job is busy, an edit is active
  // or no path is known.
  if (ws.imports.demo) return;
  const bool disabled = !ws.jobs.busy.empty() || ws.editor.state.active() || path.empty();
  if (actionButton("修改此文件", rulesIcon, false, disabled)) ws.editor.beginSingleFileEdit(path);
}

// ---- Source inspector --------------------------------------------------------------------

namespace {

// Inspector header: the eyebrow and the file name, "重新读取源文件 Tag" and
// "关闭 Tag 预览". Returns false when the inspector was closed.
bool inspectorHeader(Workspace& ws, const workspaceFile& file, float x, float width, float y) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The width of the icons at the right edge, which the file name must not run into: reload, a gap
  // of 6 and close, or close alone in the demonstration. The step between the two icons further
  // down belongs to this sum; change them together.
  const float buttons = ws.imports.demo ? kIconButtonSize : kIconButtonSize + 6 + kIconButtonSize;
  drawText(list, ImVec2(x, y + 1), "DICOM TAG", textStyle(10, c.mutedColor, Weight::Regular, 1));
  drawText(list, ImVec2(x, y + 17), file.FileName, textStyle(15, c.textColor, Weight::Bold), width - buttons - 8);
  float bx = x + width - buttons;
  if (!ws.imports.demo) {
    ImGui::SetCursorScreenPos(ImVec2(bx, y + 2));
    if (smallIconButton("重新读取源文件 Tag", refreshIcon, ws.viewers.sourceTags.loading || ws.editor.state.active())) {
      ws.viewers.loadSourceTags(file);
    }
    bx += 36;
  }
  ImGui::SetCursorScreenPos(ImVec2(bx, y + 2));
  if (smallIconButton("关闭 Tag 预览", closeIcon, ws.editor.state.active())) {
    // Closing means clearing the selection. The false returned next makes fileInspector stop at
    // once instead of drawing the rest for a file that is no longer selected.
    ws.imports.fileIndex = -1;
    return false;
  }
  return true;
}

// The inspector's first frame with its note (not in the demonstration).
// Returns where the search row starts.
float inspectorImage(Workspace& ws, float x, float width, float y) {
  if (ws.imports.demo) return y;
  const float contentHeight = ImGui::GetIO().DisplaySize.y;
  // The image gives way to the tag list in a low window. A display height of 900 gives 900 - 772 =
  // 128; 800 would give 28 and is raised to 60, and 1000 would give 228 and is held at 148.
  const float imageHeight = std::clamp(contentHeight - 772, 60.0f, 148.0f);
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  dicomImageView(ws.viewers.sourceImage, "DICOM 首帧快速预览", width, imageHeight);
  y += imageHeight + 6;
  drawText(ImGui::GetWindowDrawList(), ImVec2(x, y), "首帧 · 仅供快速查看，非诊断用途",
           textStyle(10, colours().mutedColor));
  return y + 14 + 12;
}

// The inspector's tag list from `y` down to its footer line at `bottom`:
// the rows matching the search, or "没有匹配的 Tag", then the count.
void inspectorTagList(Workspace& ws, const workspaceFile& file, float x, float width, float y, float bottom) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float footer = 22;
  static std::vector<TagValue> demoRows;
  const std::vector<TagValue>* rows = nullptr;
  static const std::vector<TagValue> kNoRows;
  // The request counter is part of the cache key because a new read may put its rows at the same
  // address and in the same number as the old ones; pointer and size alone would then keep the old
  // matches.
  std::uint64_t generation = ws.viewers.sourceTags.request.current();
  if (ws.imports.demo) {
    demoRows = ws.viewers.sourceTagRows(file);
    rows = &demoRows;
    // Demonstration rows do not come from a read request, so the file's ID stands in for the
    // counter. Without it two demonstration files with equally many rows in the reused storage
    // could share one set of matches.
    generation = std::hash<std::string>{}(file.ID);
  } else {
    rows = ws.viewers.sourceTags.preview ? &ws.viewers.sourceTags.preview->Rows : &kNoRows;
  }
  // The lambda runs inside get and only when the rows are filtered again, so the name map is not
  // built on every frame. `shown` holds positions in *rows, not rows, and must be used with this
  // same vector.
  const std::vector<std::size_t>& shown = gSourceMatches.get(*rows, ws.viewers.tagQuery, generation, [&] { return commonNames(ws); });
  // At least one pixel: a zero height would make the child fill the window.
  const float listHeight = std::max(1.0f, bottom - y - footer);
  if (shown.empty()) {
    drawText(list, ImVec2(x, y), "没有匹配的 Tag", textStyle(13, c.mutedColor));
  } else {
    beginRecordedList("Tag 原始值", ImVec2(x, y), ImVec2(width, listHeight), false, ws.viewers.tagsList.scrollToTop,
                      ImGuiWindowFlags_NoBackground);
    fixedHeightRows(int(shown.size()), kSourceRowHeight, [&](int i, ImVec2 pos, float rowWidth) {
      // `i` counts the matches and `shown` turns it into a row: with matches at 2, 5 and 9, i = 1
      // draws row 5.
      const TagValue& row = (*rows)[shown[std::size_t(i)]];
      // The path as ID keeps a row's button the same widget when a changed search moves the row to
      // another index.
      ImGui::PushID(row.Path.c_str());
      sourceRow(ws, file.FileName, row, pos, rowWidth);
      ImGui::PopID();
    });
    ImGui::EndChild();
  }
  const std::string count = format("%d / %d 个 Tag · %s", shown.size(), rows->size(),
                                   ws.imports.demo ? "合成演示字段，非实际文件" : "实际文件 · 含数值与 Sequence");
  drawText(list, ImVec2(x, bottom - 16), count, textStyle(10, c.mutedColor), width);
}

}  // namespace

// Lays the panel out from the top with a running y: header, image, search row, the file's own
// error, then the list down to the bottom. Parts of varying height return the new y or their
// height, so a part can grow without the ones below being adjusted.
void fileInspector(Workspace& ws) {
  const workspaceFile* file = ws.selectedFile();
  if (file == nullptr) return;
  // Both calls are made on every frame the inspector is drawn, before its loading and error state
  // is looked at, so they have to stay cheap once the file's data is there.
  ws.viewers.ensureSourceTags(*file);
  ws.viewers.loadFileImage(*file);

  const NamedColours& c = colours();
  const Theme& theme = currentTheme();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  list->AddLine(ImVec2(origin.x + 0.5f, origin.y), ImVec2(origin.x + 0.5f, origin.y + avail.y), c.lineColor);
  const float x = origin.x + 22;
  // 22 pixels are kept at the left, beside the dividing line, and 4 at the right: 400 available
  // gives 374. The floor of 120 keeps the widths worked out from this one from turning negative in
  // a squeezed panel.
  const float width = std::max(120.0f, avail.x - 22 - 4);
  float y = origin.y;

  if (!inspectorHeader(ws, *file, x, width, y)) return;
  y += 38 + 12;
  y = inspectorImage(ws, x, width, y);

  // The search field, with the edit button of the list on its row: on a
  // row of its own the button would take the height of one more tag.
  const float editWidth = ws.imports.demo ? 0 : actionButtonWidth("修改此文件", rulesIcon) + 10;
  ImGui::SetCursorScreenPos(ImVec2(x, y + 2));
  searchInput(ws.viewers.tagQuery, "搜索 Tag 或值", "搜索 Tag 或值", width - editWidth);
  if (!ws.imports.demo) {
    // editWidth includes the gap of 10. With a width of 400 and a button of 110 it is 120: the
    // search field takes 280, the button starts at 290 and ends at the right edge.
    ImGui::SetCursorScreenPos(ImVec2(x + width - editWidth + 10, y));
    singleFileEditButton(ws, file->Path);
  }
  y += kActionButtonHeight + 12;
  // The file's own error does not replace the list; it pushes it down by the lines it took plus 8.
  if (!file->Error.empty()) {
    y += clampedText(list, ImVec2(x, y), width, file->Error, textStyle(12, theme.danger), 3) + 8;
  }

  // The list, or why there is none yet.
  if (!ws.imports.demo && ws.viewers.sourceTags.loading) {
    drawText(list, ImVec2(x, y), "正在读取全部 Tag…", textStyle(13, c.textColor));
    return;
  }
  // Tested after loading, so an error left from an earlier read stays hidden while a new read
  // runs. The demonstration passes over both tests because its rows are not read from a file.
  if (!ws.imports.demo && !ws.viewers.sourceTags.err.empty()) {
    clampedText(list, ImVec2(x, y), width, ws.viewers.sourceTags.err, textStyle(12, theme.danger), 4);
    return;
  }
  inspectorTagList(ws, *file, x, width, y, origin.y + avail.y);
}

// ---- Output tag view ---------------------------------------------------------------------

namespace {

// One line of cells (kOutputRowHeight): the value on one line with its note
// and full-value button at its right; only the tag cell of a nested row
// holds a second, small line (its path). The table then shows the rows the
// design has room for instead of three tall ones; a cut value shows whole in
// its tooltip.

void outputRow(Workspace& ws, const std::string& fileName, const TagValue& row) {
  // The cells are painted, not laid out, so each column asks for its own origin and width after
  // TableNextColumn. Single lines are centred by taking half the type size from `mid`: 6 for size
  // 12, 5.5 for size 11, 6.5 for size 13.
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float mid = kOutputRowHeight / 2;
  // Tag
  ImGui::TableNextColumn();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float w = ImGui::GetContentRegionAvail().x;
  const float indent = 10 * float(std::min(row.Depth, 8));
  if (row.Depth > 0) {
    drawText(list, ImVec2(p.x + indent, p.y + 6), row.Tag, textStyle(12, c.textColor, Weight::Mono), w - indent);
    drawText(list, ImVec2(p.x + indent, p.y + 6 + 12 + 5), row.Path, textStyle(9, c.mutedColor, Weight::Mono),
             w - indent);
  } else {
    drawText(list, ImVec2(p.x + indent, p.y + mid - 6), row.Tag, textStyle(12, c.textColor, Weight::Mono), w - indent);
  }
  hoverTooltip(p, ImVec2(p.x + w, p.y + kOutputRowHeight), row.Path);
  // Keyword
  ImGui::TableNextColumn();
  p = ImGui::GetCursorScreenPos();
  w = ImGui::GetContentRegionAvail().x;
  drawText(list, ImVec2(p.x, p.y + mid - 6), row.Keyword, textStyle(12, c.textColor), w);
  if (measureText(row.Keyword, textStyle(12)).x > w) hoverTooltip(p, ImVec2(p.x + w, p.y + kOutputRowHeight), row.Keyword);
  // VR
  ImGui::TableNextColumn();
  p = ImGui::GetCursorScreenPos();
  drawText(list, ImVec2(p.x, p.y + mid - 5.5f), row.VR, textStyle(11, c.mutedColor));
  // Value, then at its right the note of a cut value and the button.
  ImGui::TableNextColumn();
  p = ImGui::GetCursorScreenPos();
  w = ImGui::GetContentRegionAvail().x;
  // Moves left as things are placed: the button, a gap of 10, the note, another gap of 10; the
  // value gets what remains. In a cell 400 wide with a button of 90 and a note of 80 that is 400 -
  // 90 - 10 - 80 - 10 = 210.
  float right = p.x + w;
  const float buttonWidth = tagValueButton(ws, fileName, row, false);
  if (buttonWidth > 0) {
    right -= buttonWidth;
    ImGui::SetCursorScreenPos(ImVec2(right, p.y + mid - 9));
    tagValueButton(ws, fileName, row);
    right -= 10;
  }
  if (valueWasCut(row)) {
    const TextStyle note = textStyle(10, c.mutedColor);
    right -= measureText("长值已截断显示", note).x;
    drawText(list, ImVec2(right, p.y + mid - 5), "长值已截断显示", note);
    right -= 10;
  }
  const float valueWidth = std::max(20.0f, right - p.x);
  const std::string value = shortValue(row.Value);
  const std::string line = firstLine(value, 1024);
  const TextStyle valueStyle = textStyle(13, c.textColor);
  drawText(list, ImVec2(p.x, p.y + mid - 6.5f), line, valueStyle, valueWidth);
  if (line.size() != value.size() || measureText(line, valueStyle).x > valueWidth) {
    hoverTooltip(p, ImVec2(p.x + valueWidth, p.y + kOutputRowHeight),
                 value.size() > 2048 ? value.substr(0, 2048) + "…" : value);
  }
  // The button has moved the cursor and painted text takes no space, so the cell is claimed here
  // from its origin at full size. Without it the table would not know the row's real extent.
  ImGui::SetCursorScreenPos(p);
  ImGui::Dummy(ImVec2(w, kOutputRowHeight));
}

// The drop-down of output files; a choice picked from it takes effect after
// the drop-down is drawn.
void outputFileCombo(Workspace& ws, const std::vector<workspaceOutputFile>& files, float width) {
  ImGui::SetNextItemWidth(width);
  ImGui::PushFont(fonts().font(13));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 9));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  std::vector<std::string> choices;
  choices.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) choices.push_back(outputFileChoice(i, files[i]));
  // Shown in visual order (a folder may be named in Hebrew or Arabic);
  // the choices themselves stay as stored.
  const std::string shownChoice(visualLine(ws.viewers.outputTags.choice));
  fonts().noteText(shownChoice, fonts().font(13));
  // The pick is only noted inside the loop: choosing there would change the current choice while
  // the remaining rows are still being compared with it.
  std::string picked;
  if (ImGui::BeginCombo("##选择输出文件", shownChoice.c_str())) {
    forEachVisibleRow(int(choices.size()), -1.0f, [&](int i) {
      const std::string shown(visualLine(choices[std::size_t(i)]));
      fonts().noteText(shown, fonts().font(13));
      ImGui::PushID(i);
      // Compares and stores the choice as kept, not `shown`, whose characters may be in another
      // order. PushID(i) keeps entries with equal text apart.
      if (ImGui::Selectable(shown.c_str(), choices[std::size_t(i)] == ws.viewers.outputTags.choice)) {
        picked = choices[std::size_t(i)];
      }
      ImGui::PopID();
    });
    ImGui::EndCombo();
  }
  if (RecordedWidget* w = recordLastItem("选择输出文件", true, ws.viewers.outputTags.choice, WidgetKind::Choice)) {
    // The closures are kept by the record beyond this call, so they hold their own copy of the
    // choices; the workspace is held by reference and must outlive them.
    w->choices = [choices] { return choices; };
    w->set = [&ws, choices](const std::string& text) {
      // Only a listed choice is accepted. Setting the current one again reports success without
      // choosing the file a second time.
      if (std::find(choices.begin(), choices.end(), text) == choices.end()) return false;
      if (text != ws.viewers.outputTags.choice) ws.viewers.chooseOutputFile(text);
      return true;
    };
  }
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  if (!picked.empty() && picked != ws.viewers.outputTags.choice) ws.viewers.chooseOutputFile(picked);
}

// Chooser row: "输出文件", the drop-down, "重新读取" and "修改此文件".
void outputChooserRow(Workspace& ws, const std::vector<workspaceOutputFile>& files, ImVec2 origin, float width) {
  const float y = origin.y;
  drawText(ImGui::GetWindowDrawList(), ImVec2(origin.x, y + 12), "输出文件", textStyle(13, colours().mutedColor));
  const float label = measureText("输出文件", textStyle(13)).x + 12;
  const float reload = actionButtonWidth("重新读取", refreshIcon);
  const float edit = ws.imports.demo ? 0 : actionButtonWidth("修改此文件", rulesIcon) + 12;
  // `label` and `edit` already include their gaps of 12; the 12 here stands before the reload
  // button. With a width of 800, label 64, reload 90 and edit 122 the drop-down gets 800 - 64 - 12
  // - 90 - 122 = 512, and never less than 120.
  const float chooserWidth = std::max(120.0f, width - label - 12 - reload - edit);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + label, y + 2));
  outputFileCombo(ws, files, chooserWidth);
  float bx = origin.x + label + chooserWidth + 12;
  ImGui::SetCursorScreenPos(ImVec2(bx, y));
  if (actionButton("重新读取", refreshIcon, false, ws.viewers.outputTags.loading || ws.viewers.outputTags.path.empty())) {
    ws.viewers.loadOutputTags(ws.viewers.outputTags.path);
  }
  if (!ws.imports.demo) {
    ImGui::SetCursorScreenPos(ImVec2(bx + reload + 12, y));
    singleFileEditButton(ws, ws.viewers.outputTags.path);
  }
}

// Image row: the output file's first frame and what it shows. Returns where
// the search row starts.
float outputImageRow(Workspace& ws, ImVec2 origin, float y) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The same trade as in the inspector: a display height of 850 gives 110, and the limits are 72
  // and 148. The lower one still holds the three text lines, which need 64.
  const float rowHeight = std::clamp(ImGui::GetIO().DisplaySize.y - 740, 72.0f, 148.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  dicomImageView(ws.viewers.outputTags.image, "输出 DICOM 首帧快速预览", kOutputImageWidth, rowHeight);
  const float tx = origin.x + kOutputImageWidth + 18;
  // Centres the text block of 20 + 6 + 17 + 6 + 15 = 64 beside the image: a row of 148 starts it
  // 42 down, a row of 72 only 4 down. The offsets 26 and 49 below are sums of the same numbers and
  // change with them.
  const float ty = y + (rowHeight - (20 + 6 + 17 + 6 + 15)) / 2;
  drawText(list, ImVec2(tx, ty), "输出文件影像", textStyle(14, c.textColor, Weight::Bold));
  drawText(list, ImVec2(tx, ty + 26), "直接读取修改后的 DICOM 文件", textStyle(12, c.mutedColor));
  drawText(list, ImVec2(tx, ty + 49), "首帧 · 仅供快速查看，非诊断用途", textStyle(11, c.mutedColor));
  return y + rowHeight + 12;
}

// The output file's tags matching the search, `size` big; the script driver
// finds it `recordHeight` high.
void outputTagTable(Workspace& ws, const TagPreview& preview, const std::vector<std::size_t>& shown, ImVec2 size,
                    float recordHeight) {
  const NamedColours& c = colours();
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                ImGuiTableFlags_SizingFixedFit;
  // Rows exactly kOutputRowHeight high, as the clipper counts them.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (ImGui::BeginTable("输出文件实际 Tag", 4, flags, size)) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    recordWidget("输出文件实际 Tag", at, ImVec2(at.x + size.x, at.y + recordHeight), true, {}, WidgetKind::Row);
    // A request that is served once and then cleared; left set, it would pin the table to the top.
    // It has to be served between BeginTable and EndTable, because a table with ScrollY scrolls in
    // a window of its own.
    if (ws.viewers.outputTags.list.scrollToTop) {
      ImGui::SetScrollY(0);
      ws.viewers.outputTags.list.scrollToTop = false;
    }
    // Freezes the first row, so the header drawn by hand below must be the first row submitted.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Tag", ImGuiTableColumnFlags_WidthFixed, kOutputTagColumnWidth);
    ImGui::TableSetupColumn("关键词", ImGuiTableColumnFlags_WidthFixed, kOutputKeywordColumnWidth);
    ImGui::TableSetupColumn("VR", ImGuiTableColumnFlags_WidthFixed, kOutputVrColumnWidth);
    ImGui::TableSetupColumn("输出文件中的实际值", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 28);
    for (const char* title : {"Tag", "关键词", "VR", "输出文件中的实际值"}) {
      ImGui::TableNextColumn();
      const ImVec2 hp = ImGui::GetCursorScreenPos();
      drawText(ImGui::GetWindowDrawList(), ImVec2(hp.x, hp.y + (28 - 12) / 2.0f), title, textStyle(12, c.mutedColor));
    }
    forEachVisibleRow(int(shown.size()), kOutputRowHeight, [&](int i) {
      const TagValue& row = preview.Rows[shown[std::size_t(i)]];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, kOutputRowHeight);
      ImGui::PushID(i);
      outputRow(ws, preview.FileName, row);
      ImGui::PopID();
    });
    ImGui::EndTable();
  }
  // Outside the if, because the two style values were pushed before BeginTable and must be popped
  // even when it returns false; EndTable, by contrast, may only follow a true result.
  ImGui::PopStyleVar(2);
}

// What stands in place of the table while the output file is read, or when
// it could not be. Returns false when the table may be drawn.
bool outputTagsUnavailable(Workspace& ws, ImVec2 rest) {
  if (ws.viewers.outputTags.loading) {
    ImGui::BeginChild("输出读取中", rest, false, ImGuiWindowFlags_NoBackground);
    emptyPanel(fileIcon, "正在读取输出文件", "直接读取磁盘中的 DICOM Tag。");
    ImGui::EndChild();
    return true;
  }
  if (!ws.viewers.outputTags.err.empty()) {
    ImGui::BeginChild("输出读取失败", rest, false, ImGuiWindowFlags_NoBackground);
    messageStrip(ws.viewers.outputTags.err, true);
    emptyPanel(warningIcon, "文件暂时无法预览", "检查文件是否被移动或删除，再点击「重新读取」。");
    ImGui::EndChild();
    return true;
  }
  // Neither loading nor failed, but nothing read yet: this returns true with nothing drawn.
  // outputTagView relies on it, as it dereferences the preview right after a false.
  return !ws.viewers.outputTags.preview;
}

}  // namespace

// Draws from the top with a running y and gives the table what is left above the count line. The
// chooser comes first, so a file picked or reloaded there is already reflected in the path, image
// and loading state read further down in the same frame.
void outputTagView(Workspace& ws) {
  const std::vector<workspaceOutputFile> files = ws.viewers.outputFiles();
  if (!ws.viewers.outputTags.visible || files.empty()) return;
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float width = avail.x - 4;
  const float bottom = origin.y + avail.y;
  float y = origin.y;

  outputChooserRow(ws, files, origin, width);
  y += kActionButtonHeight + 10;

  // The output file's path.
  drawText(list, ImVec2(origin.x, y), ws.viewers.outputTags.path, textStyle(11, c.mutedColor), width);
  hoverTooltip(ImVec2(origin.x, y), ImVec2(origin.x + width, y + 15), ws.viewers.outputTags.path);
  y += 15 + 12;

  y = outputImageRow(ws, origin, y);

  // Search over the tags.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  searchInput(ws.viewers.outputTags.query, "搜索输出 Tag 或值", "搜索 Tag 编号、关键词或实际值", width);
  y += kSearchRowHeight + 12;

  ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
  const ImVec2 rest(width, std::max(1.0f, bottom - y));
  if (outputTagsUnavailable(ws, rest)) return;
  const TagPreview& preview = *ws.viewers.outputTags.preview;
  // The name function is empty here, so this search gets no common names, unlike the source
  // list's. The request counter again separates a fresh read from the old rows.
  const std::vector<std::size_t>& shown =
      gOutputMatches.get(preview.Rows, ws.viewers.outputTags.query, ws.viewers.outputTags.request.current(),
                          [] { return std::function<std::string(const TagValue&)>(); });
  const float footer = 24;
  if (shown.empty()) {
    ImGui::BeginChild("输出无匹配", ImVec2(width, std::max(1.0f, rest.y - footer)), false,
                      ImGuiWindowFlags_NoBackground);
    emptyPanel(searchIcon, "没有匹配的 Tag", "更换关键词，或清除搜索条件。");
    ImGui::EndChild();
  } else {
    outputTagTable(ws, preview, shown, ImVec2(width, std::max(1.0f, rest.y - footer)), rest.y - footer);
  }
  drawText(list, ImVec2(origin.x, bottom - 17),
           format("%d / %d 个 Tag · 从输出文件读取 · 二进制值以摘要显示", shown.size(), preview.Rows.size()),
           textStyle(11, c.mutedColor), width);
}

// ---- Full-value dialog -------------------------------------------------------------------

void fullTagDialog(Workspace& ws) {
  // When the panel is not open nothing has been begun, so returning without endModalPanel is
  // right; past this line every path must reach it.
  if (!beginModalPanel("Tag 值详情", ws.viewers.fullTag.open, {kFullValueDialogWidth, 0, kViewerDialogInset})) return;
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  ImVec2 p = ImGui::GetCursorScreenPos();
  if (modalHeader("Tag 值详情", width - 40, "关闭 Tag 值详情", false)) ws.viewers.closeFullTag();
  float y = p.y + kIconButtonSize + 14;
  // A reference into the viewer state, not a copy. A close from the header does not end this
  // frame: the rest of the panel is still drawn from whatever the state then holds.
  const TagValue& row = ws.viewers.fullTag.row;
  drawText(list, ImVec2(p.x, y), ws.viewers.fullTag.fileName, textStyle(13, c.textColor), width);
  hoverTooltip(ImVec2(p.x, y), ImVec2(p.x + width, y + 17), ws.viewers.fullTag.fileName);
  y += 17 + 14;
  drawText(list, ImVec2(p.x, y), row.Path + "  ·  " + row.Keyword + "  ·  " + row.VR, textStyle(13, c.textColor),
           width);
  y += 17 + 14;
  if (valueWasCut(row)) {
    y += clampedText(list, ImVec2(p.x, y), width,
                     "该值超过 16,384 字符的预览上限；下方内容和复制结果仅包含已读取的部分。",
                     textStyle(12, currentTheme().warning), 3) +
         14;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  ImFont* valueFont = fonts().font(14);
  ImGui::PushFont(valueFont);
  fonts().noteText(row.Value, valueFont);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  // The toolkit's text field does not wrap: the value is shown broken into
  // lines that fit the field (and scrolls when they do not all fit), while
  // "复制值" still copies the value itself.
  const float wrapWidth = width - 2 * 10 - ImGui::GetStyle().ScrollbarSize - 4;
  // The wrap width leaves out the padding of 10 on both sides, the scrollbar and 4 spare pixels:
  // 700 with a scrollbar of 14 gives 662. The scrollbar is taken off even when it is not showing,
  // so its appearance does not change the wrapping. The string is not const because the field asks
  // for a pointer to one it could edit.
  std::string shown = wrappedForField(row.Value, valueFont, wrapWidth);
  ImGui::InputTextMultiline("##完整 Tag 值", &shown, ImVec2(width, kFullValueBoxHeight),
                            ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_NoUndoRedo);
  // Records the value without the added breaks, up to 4096 bytes. It refers to the last item, so
  // no other item may come between the field and this call; the same holds for GetItemRectMin
  // below.
  recordLastItem("完整 Tag 值", true, row.Value.empty() ? std::string("空值") : row.Value.substr(0, 4096),
                 WidgetKind::Input);
  if (row.Value.empty()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    // Offset by the field's frame padding of 10 and 8, so the placeholder stands where the value's
    // first characters would.
    drawText(list, ImVec2(min.x + 10, min.y + 8 + (ImGui::GetFontSize() - 14) / 2), "空值", textStyle(14, c.mutedColor));
  }
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  y += kFullValueBoxHeight + 14;
  if (ws.viewers.fullTag.copied) drawText(list, ImVec2(p.x, y + 12), "已复制", textStyle(12, c.successColor));
  const float done = actionButtonWidth("完成", checkIcon);
  const float copy = actionButtonWidth("复制值", fileIcon);
  // Placed from the right edge: with a width of 700, a done button of 80 and a copy button of 100,
  // copy starts at 700 - 80 - 10 - 100 = 510 and done at 620.
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - done - 10 - copy, y));
  if (actionButton("复制值", fileIcon, false, false)) ws.viewers.copyFullTag();
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - done, y));
  if (actionButton("完成", checkIcon, true, false)) ws.viewers.closeFullTag();
  ImGui::SetCursorScreenPos(ImVec2(p.x, y + kActionButtonHeight));
  // An item without height at the buttons' lower edge, so that the panel's content counts its full
  // width and reaches down to there; moving the cursor alone does not claim space.
  ImGui::Dummy(ImVec2(width, 0));
  // Enter closes the dialog only if no widget is active or was active, so that an Enter meant for
  // a focused widget does not close it as well. Escape and a click on the backdrop have no such
  // condition.
  if (escapePressed() || backdropClicked() || (enterPressed() && !ImGui::IsAnyItemActive() && !itemWasActive())) {
    ws.viewers.closeFullTag();
  }
  // Comes after every closeFullTag above, so the panel ends with the open state this frame's input
  // has led to.
  endModalPanel(ws.viewers.fullTag.open);
}

// Called without asking what is open: fullTagDialog returns by itself when its panel is closed.
void viewerDialogs(Workspace& ws) {
  fullTagDialog(ws);
  singleFileDialog(ws);
  releaseNotesDialog(ws);
}

}  // namespace tw::app
