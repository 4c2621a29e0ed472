// The release-notes dialog: the embedded change log, line by line. A click
// selects a line; Ctrl+C, a double click or the context menu copies it.
#include <imgui_internal.h>

#include <span>

#include "app/ui/theme.h"
#include "app/ui/viewers.h"
#include "app/workspace/release_notes.h"

namespace tw::app {
namespace {

#include "app/resources.inc"

// The embedded text is parsed on the first call only; later frames get the same vector, so a line
// keeps its index, which gSelectedLine and gCopiedLine rely on.
const std::vector<releaseNoteLine>& changeLog() {
  static const std::vector<releaseNoteLine> lines = releaseNoteLines(
      std::string_view(reinterpret_cast<const char*>(kChangelogText), sizeof kChangelogText));
  return lines;
}

// Indices into changeLog(), -1 for none. They outlive a frame, so releaseNotesDialog resets both
// once the dialog is closed.
int gSelectedLine = -1;
int gCopiedLine = -1;

// One line of the change log: a heading or body text, selectable, copied by
// Ctrl+C, a double click or its context menu.
void releaseNoteRow(Workspace& ws, ImDrawList* body, const releaseNoteLine& line, int i, float inner) {
  const NamedColours& c = colours();
  const TextStyle style = line.heading ? textStyle(17, c.textColor, Weight::Bold) : textStyle(14, c.textColor);
  const float top = line.heading && i > 0 ? 8.0f : 0.0f;
  ImGui::Dummy(ImVec2(1, top));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The height is needed before the text is drawn: the button and the selection fill are sized by
  // it, and the text must come after the fill to lie on top.
  const float height = drawWrapped(body, at, inner, line.text, style, 1.5f, false, true);
  // The button has the same label in every row, so the row index keeps the IDs apart.
  ImGui::PushID(i);
  const bool clicked = ImGui::InvisibleButton("行", ImVec2(inner, height));
  ImGui::PopID();
  recordWidget(line.text, at, ImVec2(at.x + inner, at.y + height), true, line.text, WidgetKind::Row);
  if (clicked) gSelectedLine = i;
  // Without key repeat, holding Ctrl+C copies once. The click is handled above, so a line selected
  // in this frame already answers the shortcut.
  const bool copy = (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) ||
                    (gSelectedLine == i && ImGui::GetIO().KeyCtrl &&
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false));
  if (ImGui::BeginPopupContextItem("复制")) {
    if (ImGui::MenuItem("复制此行") && ws.viewers.copyText) {
      ws.viewers.copyText(line.text);
      gCopiedLine = i;
    }
    ImGui::EndPopup();
  }
  // With no copyText callback set, nothing is copied and the line gets no "已复制" mark.
  if (copy && ws.viewers.copyText) {
    ws.viewers.copyText(line.text);
    gCopiedLine = i;
  }
  if (gSelectedLine == i) body->AddRectFilled(at, ImVec2(at.x + inner, at.y + height), currentTheme().selection, 4);
  drawWrapped(body, at, inner, line.text, style, 1.5f);
  if (gCopiedLine == i) {
    const TextStyle note = textStyle(11, c.successColor);
    drawText(body, ImVec2(at.x + inner - measureText("已复制", note).x, at.y + 2), "已复制", note);
  }
  ImGui::Dummy(ImVec2(1, 10));
}

}  // namespace

void releaseNotesDialog(Workspace& ws) {
  if (!beginModalPanel("版本更新说明", ws.releaseNotesOpen, {kReleaseNotesWidth, 0, kViewerDialogInset})) return;
  const NamedColours& c = colours();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Closing here does not cut the frame short: the rest is still drawn, so the child window and
  // the panel get their matching end calls.
  if (modalHeader("版本更新说明", width - 40, "关闭更新说明", false)) ws.closeReleaseNotes();
  float y = p.y + kIconButtonSize + 16;

  beginRecordedList("更新说明正文", ImVec2(p.x, y), ImVec2(width, kReleaseNotesBodyHeight), false,
                    ws.releaseNotesScroll.scrollToTop, ImGuiWindowFlags_NoBackground);
  // With no item spacing, the gaps between lines come from the Dummy items of releaseNoteRow
  // alone.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // The child's own draw list, which clips the lines to the scrolling area; `list` belongs to the
  // panel and draws the version line below.
  ImDrawList* body = ImGui::GetWindowDrawList();
  const float inner = ImGui::GetContentRegionAvail().x - 12;
  const std::vector<releaseNoteLine>& lines = changeLog();
  for (int i = 0; i < int(lines.size()); ++i) releaseNoteRow(ws, body, lines[std::size_t(i)], i, inner);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  y += kReleaseNotesBodyHeight + 16;
  drawText(list, ImVec2(p.x, y), "当前版本：" + std::string(kAppVersion), textStyle(12, c.mutedColor));
  ImGui::SetCursorScreenPos(ImVec2(p.x, y + 16));
  // Moving the cursor alone does not submit an item; this empty one makes the panel's content
  // reach down past the version line.
  ImGui::Dummy(ImVec2(width, 0));
  if (escapePressed() || backdropClicked()) ws.closeReleaseNotes();
  if (!ws.releaseNotesOpen) {
    gSelectedLine = -1;
    gCopiedLine = -1;
  }
  endModalPanel(ws.releaseNotesOpen);
}

}  // namespace tw::app
