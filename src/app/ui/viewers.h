// The tag viewers, image views and the dialogs drawn over the pages: the
// full-value dialog, the single-file editor and the release notes.
//
// The files page calls fileInspector (the source inspector column) while a
// file is selected; `sourceInspector` is already the name of the import
// operation's type, so the panel keeps the name fileInspector.
#pragma once

#include <cstdint>

#include <imgui.h>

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

}  // namespace tw::app
