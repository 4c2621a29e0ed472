/*
 * Turns embedded SVG drawings into tinted ImGui images and holds the application icon's pixels
 * until its texture is wanted. loadIcons() fills the parsed drawings, and before it runs
 * drawIcon() draws nothing. drawIcon() rasterises a drawing on the first request for that icon and
 * pixel size, then reuses the texture. Likewise appIconTexture() returns null until
 * setAppIconPixels() has supplied pixels.
 */
#include "app/ui/icons.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/platform/gl_texture.h"
#include "app/platform/png_decode.h"
#include "app/platform/svg_icons.h"

namespace tw::app {
namespace {

#include "app/resources.inc"

// Indexed by LineIcon value, so the order must match the enum; the assertion below checks only the
// count, and two swapped entries would still compile.
const std::span<const unsigned char> kDrawings[] = {
    kIcon_folder, kIcon_file, kIcon_rules, kIcon_compare, kIcon_check, kIcon_shield,
    kIcon_plus, kIcon_arrow, kIcon_export, kIcon_edit, kIcon_delete, kIcon_close,
    kIcon_warning, kIcon_done, kIcon_sidebar, kIcon_search, kIcon_refresh,
};
static_assert(std::size(kDrawings) == std::size_t(LineIcon::Count_));

std::unique_ptr<SvgDrawing> gParsed[std::size_t(LineIcon::Count_)];
// One texture per icon and pixel size: a drawing rasterised at the size it is
// shown stays crisp, where scaling one bitmap would blur.
std::map<std::pair<int, int>, ImTextureID> gTextures;

int gIconWidth = 0;
int gIconHeight = 0;
std::vector<unsigned char> gIconPixels;
ImTextureID gIconTexture = nullptr;

}  // namespace

std::string loadIcons() {
  std::string firstError;
  for (std::size_t i = 0; i < std::size(kDrawings); ++i) {
    auto parsed = SvgDrawing::parse(kDrawings[i]);
    // A failed drawing leaves its slot null and the loop goes on, so the remaining icons still
    // load.
    if (parsed) {
      gParsed[i] = std::move(*parsed);
    } else if (firstError.empty()) {
      firstError = parsed.error();
    }
  }
  return firstError;
}

void drawIcon(ImDrawList* list, LineIcon icon, ImVec2 pos, float size, ImU32 colour) {
  const auto index = std::size_t(icon);
  if (index >= std::size(gParsed) || !gParsed[index]) return;
  // Sizes 17.6 and 18.2 both round to 18 and share one texture.
  const int pixels = int(std::lround(size));
  auto key = std::make_pair(int(index), pixels);
  auto it = gTextures.find(key);
  if (it == gTextures.end()) {
    const auto mask = gParsed[index]->renderMask(pixels);
    // A null texture is cached too, so a failed rasterisation is not repeated every frame.
    ImTextureID texture = mask.empty() ? nullptr : createTexture(pixels, pixels, mask.data());
    it = gTextures.emplace(key, texture).first;
  }
  if (it->second == nullptr) return;
  // Whole-pixel corners keep texels and screen pixels one to one; x = 10.5 becomes 11.
  const ImVec2 p(std::floor(pos.x + 0.5f), std::floor(pos.y + 0.5f));
  list->AddImage(it->second, p, ImVec2(p.x + float(pixels), p.y + float(pixels)), ImVec2(0, 0), ImVec2(1, 1), colour);
}

std::span<const unsigned char> appIconPng() { return kAppIconPng; }

void setAppIconPixels(int width, int height, const unsigned char* rgba) {
  gIconWidth = width;
  gIconHeight = height;
  // Copies four bytes per pixel, so the caller's buffer need not outlive the call.
  gIconPixels.assign(rgba, rgba + std::size_t(width) * height * 4);
}

ImTextureID appIconTexture() {
  if (gIconTexture == nullptr && !gIconPixels.empty()) {
    // Drawn at 36 × 36: an area-averaged copy of exactly that size is smooth
    // without mipmaps.
    RgbaImage full;
    full.width = gIconWidth;
    full.height = gIconHeight;
    full.pixels = gIconPixels;
    const RgbaImage small = scaleImage(full, 36, 36);
    gIconTexture = createTexture(small.width, small.height, small.pixels.data());
  }
  return gIconTexture;
}

}  // namespace tw::app
