// The first-frame image preview: reads a file, decodes a compressed first
// frame when needed, and renders grey-scale (MONOCHROME1/2) or colour (RGB,
// YBR_FULL) pictures for display. Not diagnostic: images that need lookup
// tables or functional groups are refused rather than shown wrongly.
//
// Stateless; previews of different files may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "dicomcore/color/color.h"
#include "dicomcore/document/document.h"

namespace tw {

// Reads the file (readDocument, conformant gate included) and renders its
// first frame: a grey bitmap (channels 1) for MONOCHROME1/2, RGBA (channels 4)
// for RGB and YBR_FULL. Errors of readDocument and decodedPreviewDocument pass
// through unchanged; the renderers' errors are the Image* and Color* codes.
Result<Bitmap> PreviewImageFile(const std::filesystem::path& path);

// The same for a document already read: decodes RLE, JPEG, JPEG-LS and JPEG
// 2000 files first, then picks the renderer by Photometric Interpretation.
Result<Bitmap> previewDocument(const Document& document);

// Renders the first frame of an uncompressed MONOCHROME1/2 document with the
// modality rescale, pixel padding, VOI window and inversion. One pass over the
// pixels finds the automatic window (when the file has none), one writes the
// bitmap; nothing else of image size is allocated.
Result<Bitmap> renderMonochrome(const Document& document);

enum class VoiFunction { Linear, LinearExact, Sigmoid };

// The 8-bit output of a VOI LUT function for a modality value: clamped to 0 to
// 255, then rounded to the nearest integer, halves away from zero. width must
// be positive (at least 1 for Linear; 1 makes a hard threshold at
// center - 0.5).
std::uint8_t windowValue(VoiFunction function, double value, double center, double width) noexcept;

// The first of the backslash-separated values of a decimal text, white space
// around it removed. Empty text gives `fallback`; text that does not parse or
// a value that is not finite gives ImageDisplayParameter.
Result<double> firstDecimal(std::string_view text, double fallback);

}  // namespace tw
