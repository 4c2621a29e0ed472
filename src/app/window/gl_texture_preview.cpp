// OpenGL textures for first-frame previews: linear filtering, released when
// the preview is replaced, and the driver's size limit. Installed into the
// image views when the program starts.
#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>

#include "app/platform/gl_texture.h"
#include "app/ui/viewers.h"

namespace tw::app {
namespace {

ImTextureID createPreviewTexture(int width, int height, const std::uint8_t* rgba) {
  return createTexture(width, height, rgba);
}

void destroyPreviewTexture(ImTextureID texture) {
  if (SDL_GL_GetCurrentContext() == nullptr) return;
  const GLuint id = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
  glDeleteTextures(1, &id);
}

int maxPreviewTextureSize() {
  static int size = 0;
  if (size == 0 && SDL_GL_GetCurrentContext() != nullptr) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}

// The program links this file directly, so the operations are in place
// before the first frame.
const bool gInstalled = [] {
  setPreviewTextureOps({createPreviewTexture, destroyPreviewTexture, maxPreviewTextureSize});
  return true;
}();

}  // namespace
}  // namespace tw::app
