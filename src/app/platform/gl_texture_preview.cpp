// OpenGL textures for first-frame previews: linear filtering, released when
// the preview is replaced, and the driver's size limit. Installed into the
// image views when the program starts.
#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>

#include "app/ui/viewers.h"

namespace tw::app {
namespace {

ImTextureID createPreviewTexture(int width, int height, const std::uint8_t* rgba) {
  if (SDL_GL_GetCurrentContext() == nullptr) return nullptr;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F);  // GL_CLAMP_TO_EDGE
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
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
