// The image view of a first-frame preview and the textures behind it.
#include <algorithm>
#include <cmath>

#include "app/platform/gl_texture.h"
#include "app/ui/layout.h"
#include "app/ui/theme.h"
#include "app/ui/viewers.h"

namespace tw::app {
namespace {

// Process-wide texture hooks, with each member tested for null before use: without create the
// platform's createTexture is called, without maxSize no image is scaled down, and without destroy
// the bitmap gets no release callback. A bitmap that already has a texture is not uploaded again
// when these change.
PreviewTextureOps gTextureOps;

ImTextureID createWithDefault(int width, int height, const std::uint8_t* rgba) {
  return gTextureOps.create != nullptr ? gTextureOps.create(width, height, rgba) : createTexture(width, height, rgba);
}

// A box-filtered copy at most `limit` pixels on its longer side.
std::vector<std::uint8_t> scaledDown(const previewBitmap& b, int limit, int& w, int& h) {
  // The caller comes here only when a side exceeds the limit, so the scale is below 1. A 4096 x
  // 1024 bitmap with limit 2048 gives 0.5 and a 2048 x 512 copy; the floor of 1 keeps a very thin
  // image from losing a whole dimension.
  const double scale = double(limit) / double(std::max(b.width, b.height));
  w = std::max(1, int(std::floor(b.width * scale)));
  h = std::max(1, int(std::floor(b.height * scale)));
  std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    const std::uint32_t y0 = std::uint32_t(double(y) / scale);
    // Each output row averages the source rows y0 up to, but not including, y1. With 10 rows
    // scaled to 4 (scale 0.4), row 0 takes 0-1, row 1 takes 2-4, row 2 takes 5-6 and row 3 takes
    // 7-9, so neighbours meet without gaps. The max keeps at least one row and the min stops at
    // the last one; the columns below work the same way.
    const std::uint32_t y1 = std::min(b.height, std::max(y0 + 1, std::uint32_t(double(y + 1) / scale)));
    for (int x = 0; x < w; ++x) {
      const std::uint32_t x0 = std::uint32_t(double(x) / scale);
      const std::uint32_t x1 = std::min(b.width, std::max(x0 + 1, std::uint32_t(double(x + 1) / scale)));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = b.rgba.data() + (std::size_t(sy) * b.width + x0) * 4;
        for (std::uint32_t sx = x0; sx < x1; ++sx, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      // Both spans hold at least one pixel, so this divisor is never zero.
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      std::uint8_t* d = out.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
      for (int c = 0; c < 4; ++c) d[c] = std::uint8_t(sum[c] / n);
    }
  }
  return out;
}

}  // namespace

void setPreviewTextureOps(const PreviewTextureOps& ops) { gTextureOps = ops; }

// Runs on every frame that draws the image. The texture test has to come first: a successful
// upload empties rgba, and the next test would then report failure. When no texture can be created
// the pixels stay, so a later call tries again. Width and height keep the source size even when a
// smaller copy was uploaded.
bool uploadPreviewBitmap(previewBitmap& bitmap) {
  if (bitmap.texture != 0) return true;
  if (bitmap.rgba.empty() || bitmap.width == 0 || bitmap.height == 0) return false;
  const int limit = gTextureOps.maxSize != nullptr ? gTextureOps.maxSize() : 0;
  ImTextureID texture = nullptr;
  if (limit > 0 && (bitmap.width > std::uint32_t(limit) || bitmap.height > std::uint32_t(limit))) {
    int w = 0;
    int h = 0;
    const std::vector<std::uint8_t> small = scaledDown(bitmap, limit, w, h);
    texture = createWithDefault(w, h, small.data());
  } else {
    texture = createWithDefault(int(bitmap.width), int(bitmap.height), bitmap.rgba.data());
  }
  if (texture == nullptr) return false;
  bitmap.texture = reinterpret_cast<std::uintptr_t>(texture);
  if (gTextureOps.destroy != nullptr) {
    // The local copy ties the callback to the destroy function in place at upload time, even if
    // setPreviewTextureOps installs another set later.
    auto destroy = gTextureOps.destroy;
    bitmap.release = [destroy](std::uintptr_t id) { destroy(reinterpret_cast<ImTextureID>(id)); };
  }
  // The pixels live on in the texture.
  std::vector<std::uint8_t>().swap(bitmap.rgba);
  return true;
}

ImVec2 fittedSize(float imageWidth, float imageHeight, ImVec2 box) {
  if (imageWidth <= 0 || imageHeight <= 0 || box.x <= 0 || box.y <= 0) return ImVec2(0, 0);
  // The smaller ratio makes both sides fit: 512 x 256 in a 240 x 240 box gives min(0.469, 0.938),
  // so 240 x 120. Images smaller than the box are enlarged.
  const float scale = std::min(box.x / imageWidth, box.y / imageHeight);
  return ImVec2(imageWidth * scale, imageHeight * scale);
}

void dicomImageView(imagePreviewState& state, const char* label, float width, float height) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + height);
  // The upload happens lazily here, so it must run while textures can be created. A missing bitmap
  // and a failed upload both lead to the placeholder.
  const bool shown = state.bitmap != nullptr && uploadPreviewBitmap(*state.bitmap);
  list->AddRectFilled(min, max, shown ? kImageBackground : kImagePlaceholder, 8);
  if (shown) {
    const previewBitmap& b = *state.bitmap;
    const ImVec2 size = fittedSize(float(b.width), float(b.height), ImVec2(width, height));
    const ImVec2 at(std::floor(min.x + (width - size.x) / 2), std::floor(min.y + (height - size.y) / 2));
    list->AddImage(reinterpret_cast<ImTextureID>(b.texture), at, ImVec2(at.x + size.x, at.y + size.y));
    recordWidget(label, min, max, true, label, WidgetKind::Row);
  } else {
    std::string text = state.loading       ? std::string("正在加载图像…")
                       : !state.err.empty() ? state.err
                                            : std::string("当前文件没有图像预览；仍可查看 Tag");
    const TextStyle style = textStyle(11, colours().mutedColor);
    const float inner = std::max(10.0f, width - 24);
    // Only the returned height matters here, as it centres the text drawn below. It is capped at
    // five lines, 74.25 px, so longer text starts where a five-line block would and is cut by the
    // clip rectangle; the tooltip carries the full text.
    const float textHeight = std::min(drawWrapped(list, min, inner, text, style, 1.35f, true, true), 11 * 1.35f * 5);
    list->PushClipRect(ImVec2(min.x + 12, min.y + 4), ImVec2(max.x - 12, max.y - 4), true);
    drawWrapped(list, ImVec2(min.x + 12, min.y + std::max(12.0f, (height - textHeight) / 2)), inner, text, style,
                1.35f, true);
    list->PopClipRect();
    ImGui::SetCursorScreenPos(min);
    // The toolkit asserts on a zero-sized invisible button, hence the minimum of 1 in each
    // direction.
    ImGui::InvisibleButton(label, ImVec2(std::max(1.0f, width), std::max(1.0f, height)));
    if (ImGui::IsItemHovered()) itemTooltip(text.c_str());
  }
  // Both branches end with the cursor at the lower edge, and the empty item makes the layout count
  // the space that was only painted.
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace tw::app
