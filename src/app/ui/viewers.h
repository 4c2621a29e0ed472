// The tag viewers, image views and the dialogs drawn over the pages: the
// full-value dialog, the single-file editor and the release notes.
//
// The files page calls fileInspector (the source inspector column) while a
// file is selected; `sourceInspector` is already the name of the import
// operation's type, so the panel keeps the name fileInspector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/layout.h"
#include "app/ui/modal_panel.h"
#include "app/ui/widgets.h"
#include "app/workspace/workspace.h"

namespace tw::app {

// The inspector column beside the file list for the selected file: its
// first frame, a search field and every tag. Draws nothing without a
// selected file.
void fileInspector(Workspace& ws);

// The output tag view of the result page (while ws.outputTags.visible).
void outputTagView(Workspace& ws);

// The full-value dialog, the single-file editor and the release notes;
// drawn once per frame after the rule dialog.
void viewerDialogs(Workspace& ws);

// The "修改此文件" button for a file (not drawn in the demonstration).
void singleFileEditButton(Workspace& ws, const std::string& path);

// How preview pictures become textures. The window installs real GL
// operations; without them pictures are uploaded through createTexture and
// never released (headless frames have no renderer).
struct PreviewTextureOps {
  ImTextureID (*create)(int width, int height, const std::uint8_t* rgba) = nullptr;
  void (*destroy)(ImTextureID texture) = nullptr;
  int (*maxSize)() = nullptr;
};
void setPreviewTextureOps(const PreviewTextureOps& ops);

// ---- Pieces the viewers share -------------------------------------------------

// Makes the bitmap's texture (scaled down first when it exceeds the
// driver's limit) unless it has one; false when there is no renderer.
bool uploadPreviewBitmap(previewBitmap& bitmap);
// The size of an image fitted into `box` with its aspect kept.
ImVec2 fittedSize(float imageWidth, float imageHeight, ImVec2 box);
// The image view at the cursor, `width` × `height`: the picture fitted and
// centred, or the loading text, the error or the no-image text.
void dicomImageView(imagePreviewState& state, const char* label, float width, float height);

// At most `maxLines` wrapped lines of `text` at `pos`, the last one cut with
// "…" when more would follow. Returns the height used.
float clampedText(ImDrawList* list, ImVec2 pos, float width, std::string_view text, const TextStyle& style,
                  int maxLines, float lineHeight = 1.35f);

// The text up to its first line break (or `limit` bytes), with "…" when
// there is more: for a value shown on one line.
std::string firstLine(std::string_view text, std::size_t limit);

// `text` with a line break inserted wherever a line drawn in `font` (at its
// own size) would pass `width`; the breaks of the text stay.
std::string wrappedForField(std::string_view text, ImFont* font, float width);

// The full-value button of a row (only for long, multi-line or truncated
// values) at the cursor; returns its width (0 when not shown).
float tagValueButton(Workspace& ws, const std::string& fileName, const TagValue& row, bool draw = true);

void fullTagDialog(Workspace& ws);
void singleFileDialog(Workspace& ws);
void releaseNotesDialog(Workspace& ws);

}  // namespace tw::app
