// Drawing the window's frames with no window and no renderer, for the frame
// benchmarks: the toolkit gets a display size and its font atlas, and every
// texture is one placeholder. Include it in exactly one file of a program:
// it defines the program's texture maker.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <cstdio>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/view.h"
#include "app/workspace/workspace.h"

namespace tw::app {

ImTextureID createTexture(int, int, const std::uint8_t*) {
  static int placeholder;
  return &placeholder;
}

namespace bench {

inline void uploadFontAtlas() {
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::GetIO().Fonts->SetTexID(createTexture(w, h, pixels));
}

inline void setUpToolkit() {
  static bool done = false;
  if (done) return;
  done = true;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1440, 920);
  if (!fonts().load()) std::fprintf(stderr, "fonts missing\n");
  uploadFontAtlas();
  (void)loadIcons();
}

// One frame of the window's view. Characters met for the first time join the
// atlas between frames, as in the window.
inline void frame(Workspace& ws, ViewContext& ctx) {
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  View(ws, ctx);
  ImGui::Render();
  if (fonts().rebuildIfNeeded()) uploadFontAtlas();
}

}  // namespace bench
}  // namespace tw::app
