// Compressed first frames for the image preview: the encapsulated Pixel Data
// item sequence, the first frame's compressed bytes, and a decoded copy of the
// document that the renderers treat like an uncompressed file.
//
// Nothing here writes a file or keeps state between calls (the decoders are
// registered once per process, before the first decode); calls on different
// documents may run on several threads at once.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "dicomcore/document/document.h"

namespace tw {

// RLE Lossless and the JPEG, JPEG-LS and JPEG 2000 syntaxes: the preview
// decodes these before rendering. The uncompressed syntaxes are not listed.
bool isDecodedPreviewSyntax(std::string_view syntax) noexcept;

// A whole encapsulated Pixel Data value split into its items. Both views
// point into the value given to pixelFragments and live as long as it does.
struct PixelFragments {
  ByteView offsetTable;             // the Basic Offset Table item's content, maybe empty
  std::vector<ByteView> fragments;  // each later item's content, in order; never empty
};

// Splits an encapsulated Pixel Data value (the bytes after the element
// header: offset table item, fragment items, Sequence Delimitation Item).
// Fails with CompressedEncapsulated unless the value is exactly one valid
// item sequence.
Result<PixelFragments> pixelFragments(ByteView value);

// A copy of an encapsulated document whose Pixel Data holds the decoded first
// frame (native little-endian samples, the source's Bits Allocated, Samples
// per Pixel and Planar Configuration). JPEG Baseline and Extended frames
// stored as YBR_FULL or YBR_FULL_422, and JPEG 2000 frames coded with the
// component transform (YBR_RCT, YBR_ICT), come back as RGB and the copy says
// so. JPEG 2000 Part 2 (multi-component) syntaxes are refused as unsupported.
// Every other element is shared with the source, not copied: the copy keeps
// the source's buffers alive itself, except a caller's buffer given to
// parseDocument, which must then outlive the copy as well.
// Errors: the Compressed* codes and ImageStructureMissing; any unexpected
// fault inside the decoders becomes CompressedDecodeFault.
Result<Document> decodedPreviewDocument(const Document& document);

}  // namespace tw
