// Line drawings parsed once and rasterised on demand (librsvg).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/workspace/records.h"

namespace tw::app {

class SvgDrawing {
 public:
  ~SvgDrawing();
  SvgDrawing(const SvgDrawing&) = delete;
  SvgDrawing& operator=(const SvgDrawing&) = delete;

  // Parses the drawing; fails with the parser's message.
  static AppResult<std::unique_ptr<SvgDrawing>> parse(std::span<const unsigned char> bytes);

  // Renders the drawing into a square of `pixels` × `pixels` as white with
  // the drawing's coverage as alpha (straight RGBA), so it can be tinted by
  // multiplying with any colour. Empty on failure.
  std::vector<std::uint8_t> renderMask(int pixels) const;

 private:
  SvgDrawing() = default;
  void* handle_ = nullptr;
};

}  // namespace tw::app
