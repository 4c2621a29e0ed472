// Internal to the compressed unit: which fragments make up the first frame,
// and the DCMTK decoder behind one narrow call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/compressed/compressed.h"

namespace tw::detail {

enum class Codestream { Jpeg, JpegLs };

struct FramePlanInput {
  ByteView offsetTable;
  std::span<const ByteView> fragments;  // as pixelFragments gives them
  std::optional<ByteView> extendedOffsets;  // Extended Offset Table (7FE0,0001)
  std::optional<ByteView> extendedLengths;  // Extended Offset Table Lengths (7FE0,0002)
  std::size_t frames = 1;
  Codestream kind = Codestream::Jpeg;
};

// The fragments of frame 1, in order. Offset tables decide the boundaries when
// present; otherwise the codestreams' end-of-image markers do.
// Errors: CompressedFramePlan (tables inconsistent, boundaries not found),
// CompressedFirstFrame (the plan has no bytes for frame 1).
Result<std::vector<ByteView>> planFirstFrame(const FramePlanInput& input);

// Dimensions stated in a JPEG or JPEG-LS codestream's frame header (SOF), or
// nothing when the stream has none before its first scan.
struct CodestreamSize {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
};
std::optional<CodestreamSize> codestreamSize(ByteView frame) noexcept;

// ---- DCMTK (decode_dcmtk.cpp) ----

// Registers the process-wide decoders on first use, exactly once.
// False when that failed.
bool previewDecodersReady() noexcept;
// Whether a registered decoder turns this syntax into native pixel data.
bool hasPreviewDecoder(std::string_view syntax) noexcept;

// One decoded frame and the image structure the decoder reports for it.
struct DecodedFrame {
  ByteBuffer pixels;
  std::string photometric;  // after the decoder's colour conversion
  std::optional<std::uint16_t> planarConfiguration;
  std::uint16_t bitsAllocated = 0;
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};

// Decodes one frame's compressed bytes with the image-structure elements of
// the document (Number of Frames set to 1, no extended offset table).
// Errors: CompressedDecodeMismatch (decoder refused), CompressedDecodeFault
// (anything unexpected, exceptions included).
Result<DecodedFrame> decodeFrame(const Document& document, ByteView frame) noexcept;

}  // namespace tw::detail
