// The single-file editor dialog: the field list and edit panel ("edit"),
// the save choice ("save"), the saved file as read back ("saved") and the
// discard question ("discard").
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/ui/page_parts.h"
#include "app/ui/tag_matches.h"
#include "app/ui/theme.h"
#include "app/ui/viewers.h"
#include "app/workspace/text.h"

namespace tw::app {
namespace {

// Popup id of the editor window. Edit, save choice and saved view share it and differ only in
// size, title and body, while the discard question is a popup of its own under the next id.
constexpr const char* kDialogId = "单文件编辑";
// singleFileDialog passes this same string to IsPopupOpen to learn whether the question is still
// on screen, so both uses must stay on one constant. The title drawn inside the panel is a
// separate literal.
constexpr const char* kDiscardId = "放弃未保存的修改？";
// The keyword line (keyword, tag and VR, the edit button) over one value
// line; the whole value is in the edit panel and in the tooltip.
constexpr float kFieldRowHeight = 8 + 28 + 4 + 12 * 1.35f + 8;
// Must agree with the offsets in savedTagList: 9 above, a 16 line for the path, a gap of 4, two
// value lines of 13 pt at 1.35, and 9 below, which makes 73.1.
constexpr float kSavedRowHeight = 9 + 16 + 4 + 2 * 13 * 1.35f + 9;

// `pattern` must hold exactly three %d, because the counts are cast to int to match them. Text
// beyond 255 bytes is cut by snprintf.
std::string count3(const char* pattern, std::size_t a, std::size_t b, std::size_t c) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, int(a), int(b), int(c));
  return buffer;
}

// Pushes one font, three style variables and two colours. popFieldStyle pops exactly these counts,
// so a push added here needs its pop there, or ImGui's stacks go out of balance.
void pushFieldStyle(float size) {
  ImGui::PushFont(fonts().font(size));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32_WHITE);
  ImGui::PushStyleColor(ImGuiCol_Border, currentTheme().border);
}
void popFieldStyle() {
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
}

// A multi-line text box; read-only ones show `placeholder` when empty.
void multiLine(const char* label, std::string& value, float width, float height, float size, bool readOnly,
               const char* placeholder) {
  // The field style stays pushed until the end of the function, because the placeholder below is
  // placed with the pushed font's size.
  pushFieldStyle(size);
  fonts().noteText(value, fonts().font(size));
  // ImGui does not show what follows "##" but still hashes it into the id, so two boxes in one
  // window need different labels.
  const std::string id = std::string("##") + label;
  ImGui::InputTextMultiline(id.c_str(), &value, ImVec2(width, height),
                            readOnly ? ImGuiInputTextFlags_ReadOnly : ImGuiInputTextFlags_None);
  // Must directly follow the input, since both the record and GetItemID below refer to the last
  // item submitted.
  if (RecordedWidget* w = recordLastItem(label, !readOnly && !uiDisabled(), value, WidgetKind::Input)) {
    if (!readOnly) {
      // The setter outlives this call and keeps a pointer to the caller's string, so an editable
      // `value` must live in lasting state, as s.value does. The read-only original in editPanel
      // is a local copy and gets no setter.
      std::string* bound = &value;
      const ImGuiID inputId = ImGui::GetItemID();
      w->set = [bound, inputId](const std::string& text) {
        // An active ImGui text box works on its own buffer and would write it back over the new
        // text, so the box is deactivated before the string is replaced.
        if (ImGui::GetActiveID() == inputId) ImGui::ClearActiveID();
        *bound = text;
        return true;
      };
    }
  }
  // ImGui's multi-line input has no hint of its own, so the placeholder is painted over the empty
  // box and vanishes as soon as the box is active.
  if (value.empty() && !ImGui::IsItemActive()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    // Where the field's own text would stand: the em box centred in the line.
    const float lead = (ImGui::GetFontSize() - size) / 2;
    // The 10 and 8 repeat the frame padding set in pushFieldStyle; change them together or the
    // placeholder no longer stands where typed text begins.
    drawText(ImGui::GetWindowDrawList(), ImVec2(min.x + 10, min.y + 8 + lead), placeholder,
             textStyle(size, colours().mutedColor));
  }
  popFieldStyle();
}

// Returns the positions in Fields that match the search, kept in statics so the filter runs only
// when a key changes. s.snapshot must be set, as it is dereferenced at once. The reference points
// to the one shared list, which a later call with other keys rewrites.
const std::vector<std::size_t>& visibleFields(const singleFileEditState& s) {
  static const SingleFileEditSnapshot* snapshot = nullptr;
  static std::uint64_t request = 0;
  static std::string query;
  static std::size_t count = 0;
  static std::vector<std::size_t> positions;
  // The address alone can be the same for another snapshot, so the request number and field count
  // are compared too. Field text is not a key: code that changes it in place must change one of
  // the four, or old positions stay.
  if (snapshot == &*s.snapshot && request == s.request.current() && query == s.query && count == s.snapshot->Fields.size()) {
    return positions;
  }
  snapshot = &*s.snapshot;
  request = s.request.current();
  query = s.query;
  count = s.snapshot->Fields.size();
  positions.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const SingleFileEditField& f = s.snapshot->Fields[i];
    if (matches(s.query, {f.Tag, f.Keyword, f.VR, f.Value})) positions.push_back(i);
  }
  return positions;
}

// Lays out the first line from the right: the button or read-only mark, then the staged mark, each
// moving `right` leftwards. Keyword and tag share what remains between `x` and `right`.
void fieldRow(Workspace& ws, const SingleFileEditField& f, ImVec2 pos, float width) {
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  singleFileEditState& s = ws.editor.state;
  const float x = pos.x + 10;
  const float w = width - 20;
  float y = pos.y + 8;
  const float mid = y + 14;
  float right = x + w;
  if (f.Editable) {
    const std::string label = "编辑 " + f.Tag;
    const float bw = rowButtonWidth(label.c_str(), rulesIcon);
    right -= bw;
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    // Disabled while the current draft is not staged or a save runs, so choosing another tag
    // cannot replace a draft the user has not yet added or reverted. editPanel shows the matching
    // hint.
    if (rowButton(label.c_str(), rulesIcon, s.unstaged() || s.saving)) ws.editor.selectSingleField(f.Tag);
  } else {
    const TextStyle ro = textStyle(11, c.mutedColor);
    const float rw = measureText("只读", ro).x;
    right -= rw;
    drawText(list, ImVec2(right, mid - 6), "只读", ro);
    // The mark is only painted and is no ImGui item, so hovering is tested by rectangle.
    // IsWindowHovered keeps the tooltip away when another window or popup lies on top.
    if (ImGui::IsMouseHoveringRect(ImVec2(right - 4, y), ImVec2(right + rw + 4, y + 28)) && ImGui::IsWindowHovered()) {
      itemTooltip(f.ReadOnlyReason.c_str());
    }
    recordWidget("只读 " + f.Tag, ImVec2(right, mid - 8), ImVec2(right + rw, mid + 8), false, f.ReadOnlyReason);
  }
  // s.values is keyed by tag and holds the values waiting to be saved. The mark takes its width
  // plus 8 from the space left for the keyword.
  if (s.values.contains(f.Tag)) {
    const TextStyle staged = textStyle(10, c.accentColor);
    right -= measureText("待保存", staged).x + 8;
    drawText(list, ImVec2(right, mid - 5), "待保存", staged);
  }
  const TextStyle keywordStyle = textStyle(12, c.textColor, Weight::Bold);
  const std::string tagLine = f.Tag + " · " + f.VR;
  const TextStyle tagStyle = textStyle(10, c.mutedColor);
  const float tagWidth = measureText(tagLine, tagStyle).x;
  // Keeps room for the tag and a gap of 8 on either side of it. With 300 between x and right and a
  // tag 100 wide, the keyword gets 184; the tag then starts at 192 and has exactly its 100 left.
  // When the floor of 30 applies, the tag is what shrinks, down to 0.
  const float keywordMax = std::max(30.0f, right - x - 8 - tagWidth - 8);
  const float keywordWidth = std::min(measureText(f.Keyword, keywordStyle).x, keywordMax);
  drawText(list, ImVec2(x, mid - 6), f.Keyword, keywordStyle, keywordMax);
  drawText(list, ImVec2(x + keywordWidth + 8, mid - 4), tagLine, tagStyle, std::max(0.0f, right - 8 - (x + keywordWidth + 8)));
  y += 28 + 4;
  // The row shows the value from the snapshot even when a new one is staged; only the mark above
  // tells them apart.
  const std::string value = shortValue(f.Value);
  const std::string line = firstLine(value, 1024);
  const TextStyle valueStyle = textStyle(12, c.textColor);
  drawText(list, ImVec2(x, y + (12 * 1.35f - 12) / 2), line, valueStyle, w);
  // A size difference means firstLine left something out, such as further lines; the width test
  // catches a single line too long for the row. A value shown whole gets no tooltip.
  if ((line.size() != value.size() || measureText(line, valueStyle).x > w) &&
      ImGui::IsMouseHoveringRect(ImVec2(x, y), ImVec2(x + w, y + 12 * 1.35f)) && ImGui::IsWindowHovered()) {
    // The tooltip is limited to the first 2048 bytes. The joined string is a temporary that lives
    // until this call has returned.
    itemTooltip(value.size() > 2048 ? (value.substr(0, 2048) + "…").c_str() : value.c_str());
  }
  const bool selected = s.selected == f.Tag;
  if (selected) list->AddRectFilled(pos, ImVec2(pos.x + 3, pos.y + kFieldRowHeight), c.accentColor);
  list->AddLine(ImVec2(pos.x, pos.y + kFieldRowHeight - 0.5f), ImVec2(pos.x + width, pos.y + kFieldRowHeight - 0.5f),
                c.lineColor);
}

// Fills the right-hand side of the editor: a hint when no field is selected, otherwise the
// original value, the draft in s.value, its check and the two buttons that revert or stage it.
void editPanel(Workspace& ws, float width, float height) {
  const NamedColours& c = colours();
  singleFileEditState& s = ws.editor.state;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const SingleFileEditField* f = s.selectedField();
  if (f == nullptr) {
    drawText(list, ImVec2(p.x, p.y + 4), "选择一个可编辑标签", textStyle(16, c.textColor, Weight::Bold));
    drawWrapped(list, ImVec2(p.x, p.y + 34), width, "数值、序列、像素及保护字段仅可查看。\n悬停「只读」可查看原因。",
                textStyle(13, c.mutedColor), 1.5f);
    // Painting on the draw list does not advance ImGui's layout, so an empty item of the full size
    // claims the panel's area.
    ImGui::Dummy(ImVec2(width, height));
    return;
  }
  float y = p.y;
  drawText(list, ImVec2(p.x, y), f->Keyword, textStyle(16, c.textColor, Weight::Bold), width);
  y += 22 + 4;
  drawText(list, ImVec2(p.x, y), f->Tag + " · VR " + f->VR + " · VM " + f->VM, textStyle(11, c.mutedColor), width);
  y += 15 + 9;
  drawText(list, ImVec2(p.x, y), "原始值", textStyle(12, c.mutedColor));
  y += 16 + 5;
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  // ImGui's input takes a writable string even when read-only, so it is given a copy, made anew
  // each frame, and the snapshot is left alone.
  std::string original = f->Value;
  multiLine("单文件原始值", original, width, 90, 13, true, "空值");
  y += 90 + 9;
  drawText(list, ImVec2(p.x, y), "修改后的值", textStyle(12, c.mutedColor));
  y += 16 + 5;
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  // Stops typing while a save is running; the buttons below check s.saving for themselves.
  ImGui::BeginDisabled(s.saving);
  multiLine("单文件新值", s.value, width, 110, 14, false, "输入新值；留空表示清空");
  ImGui::EndDisabled();
  y += 110 + 9;
  // Checked every frame against the draft as it stands. A non-empty result is both the message
  // shown and the reason "加入修改" is disabled.
  const std::string problem = s.liveCheck();
  if (!problem.empty()) {
    // clampedText returns the height it used, so the buttons move down with a message of up to
    // three lines instead of being covered by it.
    y += clampedText(list, ImVec2(p.x, y), width, problem, textStyle(12, currentTheme().danger), 3) + 9;
  } else {
    drawText(list, ImVec2(p.x, y), "通过标签格式校验 · 保存时再次校验", textStyle(11, c.successColor), width);
    y += 15 + 9;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  if (actionButton("撤销此标签", refreshIcon, false, s.saving)) ws.editor.revertSingleField();
  ImGui::SetCursorScreenPos(ImVec2(p.x + actionButtonWidth("撤销此标签", refreshIcon) + 8, y));
  if (actionButton("加入修改", checkIcon, true, !problem.empty() || s.saving)) s.stageValue();
  y += kActionButtonHeight + 9;
  if (s.unstaged()) {
    clampedText(list, ImVec2(p.x, y), width, "请先加入修改或撤销此标签，再选择其他标签。", textStyle(11, c.mutedColor),
                2);
  }
  // The widgets above were placed at absolute positions, so the cursor returns to the start and
  // one item reserves the whole panel.
  ImGui::SetCursorScreenPos(p);
  ImGui::Dummy(ImVec2(width, height));
}

// Stacks hint, search, list beside panel, and the button row. The caller must have checked
// s.snapshot, which the list and the count dereference.
void editorBody(Workspace& ws, float width, float height) {
  const NamedColours& c = colours();
  singleFileEditState& s = ws.editor.state;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  float y = p.y;
  drawText(list, ImVec2(p.x, y), "选择左侧标签修改；原值保留到保存完成。只支持已有的顶层文本标签。",
           textStyle(12, c.mutedColor), width);
  y += 16 + 12;
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  searchInput(s.query, "搜索待编辑 Tag", "搜索编号、关键词或原值", width);
  y += kSearchRowHeight + 12;
  const float bottomRow = kActionButtonHeight;
  // The list and panel take what is left after the button row and its gap of 12, but at least 60,
  // so a very low window gives an overflow rather than a negative size.
  const float bodyHeight = std::max(60.0f, p.y + height - y - bottomRow - 12);
  const float panelWidth = kEditPanelWidth;
  const float listWidth = width - panelWidth - 20;
  // Taken after searchInput, so text typed in this frame already filters the list drawn below.
  const std::vector<std::size_t>& shown = visibleFields(s);

  beginRecordedList("单文件全部 Tag", ImVec2(p.x, y), ImVec2(listWidth, bodyHeight), true, s.list.scrollToTop);
  fixedHeightRows(int(shown.size()), kFieldRowHeight, [&](int i, ImVec2 pos, float rowWidth) {
    // `i` counts visible rows, not fields: if the search leaves fields 4 and 9, `shown` is {4, 9}
    // and row 1 draws Fields[9].
    const SingleFileEditField& f = s.snapshot->Fields[shown[std::size_t(i)]];
    // Row number and tag together form the id scope, so the buttons of different rows never share
    // an id. Both need their PopID.
    ImGui::PushID(i);
    ImGui::PushID(f.Tag.c_str());
    fieldRow(ws, f, pos, rowWidth);
    ImGui::PopID();
    ImGui::PopID();
  });
  ImGui::EndChild();

  ImGui::SetCursorScreenPos(ImVec2(p.x + listWidth + 20, y));
  ImGui::BeginChild("单文件编辑面板", ImVec2(panelWidth, bodyHeight), false, ImGuiWindowFlags_NoBackground);
  editPanel(ws, panelWidth - 4, bodyHeight - 4);
  ImGui::EndChild();
  y += bodyHeight + 12;

  drawText(list, ImVec2(p.x, y + 12),
           count3("%d / %d 个标签 · %d 项待保存", shown.size(), s.snapshot->Fields.size(), s.values.size()),
           textStyle(12, c.mutedColor));
  const float save = actionButtonWidth("保存修改", checkIcon);
  const float cancel = actionButtonWidth("取消编辑", closeIcon);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - save - 12 - cancel, y));
  if (actionButton("取消编辑", closeIcon, false, s.saving)) ws.editor.closeSingleFileEdit();
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - save, y));
  if (actionButton("保存修改", checkIcon, true, !ws.editor.canRequestSingleSave())) ws.editor.requestSingleSave();
}

void saveChoice(Workspace& ws, float width, float height) {
  const NamedColours& c = colours();
  singleFileEditState& s = ws.editor.state;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  float y = p.y;
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%d 个标签即将保存，选择保存位置。", int(s.values.size()));
  drawText(list, ImVec2(p.x, y), buffer, textStyle(15, c.textColor));
  y += 22 + 8;
  y += drawWrapped(list, ImVec2(p.x, y), width,
                   "另存为会保留当前文件。保存到当前路径会先创建原文件备份，并校验写入后的标签及像素数据。",
                   textStyle(13, c.mutedColor), 1.5f);
  y += 12;
  if (s.saving) drawText(list, ImVec2(p.x, y), "正在保存并校验，请稍候…", textStyle(12, c.textColor));
  // Puts the buttons at the bottom, or lower if the text reaches further. The 16 for the status
  // line is counted whether or not it is drawn, so the buttons stay put when saving starts.
  y = std::max(y + 16 + 12, p.y + height - kActionButtonHeight);
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  // The caller has already chosen this frame's size and title, so the switch to the editor shows
  // from the next frame.
  if (actionButton("返回编辑", rulesIcon, false, s.saving)) s.mode = EditorMode::Edit;
  const float saveAs = actionButtonWidth("另存为…", folderIcon);
  const float inPlace = actionButtonWidth("保存到当前路径", checkIcon);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - saveAs - 12 - inPlace, y));
  // The argument picks the target: true writes to the current path, false is "另存为…".
  if (actionButton("保存到当前路径", checkIcon, false, s.saving)) ws.editor.saveSingleEdits(true);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - saveAs, y));
  if (actionButton("另存为…", folderIcon, true, s.saving)) ws.editor.saveSingleEdits(false);
}

// A read-only, selectable line of the saved view (the saved path, the
// backup path) at `pos`, so the user can copy it.
void selectableLine(const std::string& text, ImVec2 pos, float width, float size, ImU32 colour, const char* label) {
  ImGui::SetCursorScreenPos(pos);
  // The input needs a writable string; read-only mode keeps the copy unchanged.
  std::string copy = text;
  ImGui::PushFont(fonts().font(size));
  fonts().noteText(copy, fonts().font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  // With a clear background, no border and no side padding, the input looks like plain text yet
  // can still be selected.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kTransparent);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::SetNextItemWidth(width);
  ImGui::InputText(label, &copy, ImGuiInputTextFlags_ReadOnly);
  recordLastItem(label, true, text, WidgetKind::Input);
  recordText(text);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
}

// The saved file's tags as read back, matching the search; a double click on
// a row copies its value.
void savedTagList(Workspace& ws, const TagPreview& preview, ImVec2 pos, ImVec2 size) {
  const NamedColours& c = colours();
  singleFileEditState& s = ws.editor.state;
  // Static, so the matches are kept between frames; query and request number are handed over on
  // each call.
  static tagMatches savedMatches;
  const std::vector<std::size_t>& shown = savedMatches.get(
      preview.Rows, s.query, s.request.current(), [] { return std::function<std::string(const TagValue&)>(); });
  beginRecordedList("保存文件实际 Tag", pos, size, true, s.list.scrollToTop);
  fixedHeightRows(int(shown.size()), kSavedRowHeight, [&](int i, ImVec2 at, float rowWidth) {
    const TagValue& row = preview.Rows[shown[std::size_t(i)]];
    ImDrawList* rowList = ImGui::GetWindowDrawList();
    drawText(rowList, ImVec2(at.x + 4, at.y + 9), row.Path + " · " + row.Keyword + " · " + row.VR,
             textStyle(12, c.mutedColor), rowWidth - 8);
    clampedText(rowList, ImVec2(at.x + 4, at.y + 9 + 16 + 4), rowWidth - 8, shortValue(row.Value),
                textStyle(13, c.textColor), 2);
    const float lineY = at.y + kSavedRowHeight - 0.5f;
    rowList->AddLine(ImVec2(at.x, lineY), ImVec2(at.x + rowWidth, lineY), c.lineColor);
    // The path names the button and the row number scopes it, so rows with equal paths still get
    // distinct ids.
    ImGui::PushID(i);
    // Double-clicking a row copies its value.
    if (ImGui::InvisibleButton(row.Path.c_str(), ImVec2(rowWidth, kSavedRowHeight)) && ws.viewers.copyText) {
      if (ImGui::IsMouseDoubleClicked(0)) ws.viewers.copyText(row.Value);
    }
    ImGui::PopID();
  });
  ImGui::EndChild();
}

// Requires s.saved, which the caller checks. The body depends on whether the result carries a
// preview: a searchable tag list if so, a warning if not.
void savedView(Workspace& ws, float width, float height) {
  const NamedColours& c = colours();
  singleFileEditState& s = ws.editor.state;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  float y = p.y;
  const SingleFileSaveResult& saved = *s.saved;
  selectableLine(saved.Path, ImVec2(p.x, y), width, 13, c.textColor, "##保存路径");
  y += 13 + 10;
  // Without a backup path the line is left out and takes no height.
  if (!saved.BackupPath.empty()) {
    selectableLine("原文件备份：" + saved.BackupPath, ImVec2(p.x, y), width, 11, c.mutedColor, "##备份路径");
    y += 11 + 10;
  }
  y += 6;
  const float bottomRow = kActionButtonHeight;
  if (saved.Preview) {
    drawText(list, ImVec2(p.x, y), "以下为保存后从磁盘重新读取的实际值；此前批量记录已清空。",
             textStyle(12, c.successColor), width);
    y += 16 + 10;
    ImGui::SetCursorScreenPos(ImVec2(p.x, y));
    // Uses the same s.query as the editor's search; the two boxes belong to different modes and
    // are never drawn together.
    searchInput(s.query, "搜索已保存 Tag", "搜索已保存的 Tag 或值", width);
    y += kSearchRowHeight + 10;
    const float listHeight = std::max(40.0f, p.y + height - y - bottomRow - 12);
    savedTagList(ws, *saved.Preview, ImVec2(p.x, y), ImVec2(width, listHeight));
    y += listHeight + 12;
  } else {
    y += drawWrapped(list, ImVec2(p.x, y), width,
                     "文件已写入磁盘，但无法完成回读。请检查保存文件；备份路径如上。此前批量记录已清空，需要重新预览。",
                     textStyle(13, currentTheme().warning), 1.5f);
    // The buttons go to the bottom of the area, but never closer than 12 below the warning,
    // however many lines it wraps to.
    y = std::max(y + 12, p.y + height - bottomRow);
  }
  const float done = actionButtonWidth("完成单文件修改", checkIcon);
  const float open = actionButtonWidth("打开保存目录", folderIcon);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - done - 12 - open, y));
  // openOutputPath is tested as a condition: while it is empty, the button is disabled.
  if (actionButton("打开保存目录", folderIcon, false, !ws.openOutputPath)) ws.openSavedFolder();
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - done, y));
  if (actionButton("完成单文件修改", checkIcon, true, !ws.jobs.busy.empty())) ws.editor.closeSingleFileEdit();
}

void discardQuestion(Workspace& ws) {
  if (!beginModalPanel(kDiscardId, true, {kDiscardQuestionWidth, 0, kEditorInset, kEditorBackdropAlpha})) return;
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  drawText(list, p, "放弃未保存的修改？", textStyle(18, c.textColor, Weight::Bold));
  drawText(list, ImVec2(p.x, p.y + 34), "此文件的修改尚未写入磁盘。", textStyle(13, c.mutedColor));
  const float y = p.y + 34 + 18 + 22;
  const float discard = actionButtonWidth("放弃修改", std::nullopt);
  const float keep = actionButtonWidth("继续编辑", std::nullopt);
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - discard - 10 - keep, y));
  if (actionButton("继续编辑", std::nullopt, false, false)) ws.editor.continueSingleEdit();
  ImGui::SetCursorScreenPos(ImVec2(p.x + width - discard, y));
  if (actionButton("放弃修改", std::nullopt, true, false)) ws.editor.discardSingleEdit();
  ImGui::SetCursorScreenPos(ImVec2(p.x, y + kActionButtonHeight));
  // Moving the cursor alone does not enlarge a window's content, so an item of no height marks the
  // lower edge of the buttons.
  ImGui::Dummy(ImVec2(width, 0));
  // Evaluated after the buttons, so an answer that changes the mode turns this false in the same
  // frame.
  endModalPanel(ws.editor.state.mode == EditorMode::Discard);
}

}  // namespace

// Draws one frame of the dialog. The discard question replaces the editor window entirely;
// otherwise the mode selects the size, title and body, and keys are handled last, once the body's
// widgets have run.
void singleFileDialog(Workspace& ws) {
  singleFileEditState& s = ws.editor.state;
  if (s.mode == EditorMode::Discard) {
    discardQuestion(ws);
    return;
  }
  if (ImGui::IsPopupOpen(kDiscardId)) {
    // The question was answered: let its popup close before the editor opens again.
    discardQuestion(ws);
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const bool choosing = s.mode == EditorMode::Save;
  const float width = choosing ? kSaveChoiceWidth : std::min(display.x - kEditorMargin, kEditorMaxWidth);
  const float height = choosing ? kSaveChoiceHeight : std::min(display.y - kEditorMargin, kEditorMaxHeight);
  if (!beginModalPanel(kDialogId, s.active(), {width, height, kEditorInset, kEditorBackdropAlpha})) return;
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float inner = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const char* title = "编辑单个 DICOM 文件";
  if (choosing) title = "选择保存方式";
  if (s.mode == EditorMode::Saved) title = s.verified ? "已保存并校验" : "文件已保存 · 请检查";
  if (modalHeader(title, inner - 42, "关闭单文件编辑", s.saving || !ws.jobs.busy.empty())) ws.editor.closeSingleFileEdit();
  float y = p.y + kIconButtonSize + 12;
  drawText(list, ImVec2(p.x, y), s.path, textStyle(11, c.mutedColor), inner);
  if (ImGui::IsMouseHoveringRect(ImVec2(p.x, y), ImVec2(p.x + inner, y + 15))) itemTooltip(s.path.c_str());
  y += 15 + 12;
  ImGui::SetCursorScreenPos(ImVec2(p.x, y));
  // Lower edge for the body, fixed before any message is drawn: an error strip moves y down, and
  // the body passed bodyBottom - y shrinks to match.
  const float bodyBottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y - kEditorInset;
  if (s.loading) {
    drawText(list, ImVec2(p.x, y), "正在读取文件和编辑权限…", textStyle(14, c.mutedColor));
  } else {
    if (!s.err.empty()) {
      messageStrip(s.err, true);
      // messageStrip advances the cursor by its own height, so the next position is read back from
      // ImGui.
      y = ImGui::GetCursorScreenPos().y + 12;
      ImGui::SetCursorScreenPos(ImVec2(p.x, y));
    }
    // The editor and saved view dereference their data, so each is drawn only once it exists;
    // until then the dialog shows just its header, path and message.
    if (s.mode == EditorMode::Edit && s.snapshot) {
      editorBody(ws, inner, bodyBottom - y);
    } else if (choosing) {
      saveChoice(ws, inner, bodyBottom - y);
    } else if (s.mode == EditorMode::Saved && s.saved) {
      savedView(ws, inner, bodyBottom - y);
    }
  }
  // An ImGui text box gives up its active state on the Escape press it handles, so by now
  // IsAnyItemActive may be false; itemWasActive is asked as well, to tell the key handler that
  // text was being edited.
  const bool editingText = ImGui::IsAnyItemActive() || itemWasActive();
  if (escapePressed()) {
    ws.editor.singleFileEditKey(DialogKey::Escape, editingText);
  } else if (enterPressed()) {
    ws.editor.singleFileEditKey(DialogKey::Enter, editingText);
  }
  // Read after buttons and keys, so closing or asking to discard in this frame already counts. The
  // question itself is drawn by the next call, through the early return at the top.
  endModalPanel(s.active() && s.mode != EditorMode::Discard);
}

}  // namespace tw::app
