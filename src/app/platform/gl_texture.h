// Textures for bitmaps drawn by the pages (icons, the application icon).
#pragma once

#include <imgui.h>

#include <cstdint>

namespace tw::app {

// Uploads straight-alpha RGBA pixels as a linear-filtered texture; null when
// the renderer is not ready. The texture lives until the process ends.
ImTextureID createTexture(int width, int height, const std::uint8_t* rgba);

}  // namespace tw::app
