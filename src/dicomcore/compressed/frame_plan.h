// Internal to the compressed unit: which fragments make up the first frame,
// and the DCMTK and OpenJPEG decoders behind one narrow call each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/compressed/compressed.h"

namespace tw::detail {

enum class Codestream { Jpeg, JpegLs, Jpeg2000 };

struct FramePlanInput {
  ByteView offsetTable;
  std::span<const ByteView> fragments;  // as pixelFragments gives them
  std::optional<ByteView> extendedOffsets;  // Extended Offset Table (7FE0,0001)
  std::optional<ByteView> extendedLengths;  // Extended Offset Table Lengths (7FE0,0002)
  std::size_t frames = 1;
  Codestream kind = Codestream::Jpeg;
};

// The fragments of frame 1, in order. Offset tables decide the boundaries when
// present; otherwise the codestreams' end markers do (FF D9 closes JPEG,
// JPEG-LS and JPEG 2000 codestreams alike).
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

// ---- OpenJPEG (decode_openjpeg.cpp) ----

// JPEG 2000 Image Compression (Lossless Only) and JPEG 2000 Image Compression,
// the two syntaxes decoded by OpenJPEG rather than by DCMTK.
bool isJpeg2000Syntax(std::string_view syntax) noexcept;

// What a JPEG 2000 frame's main header declares, read before anything is
// allocated for it. A frame wrapped in JP2 boxes (written by some encoders
// although the syntax wants the bare codestream) is looked into for its
// contiguous codestream box.
struct Jpeg2000Header {
  ByteView codestream;  // from SOC to the end of the frame
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint16_t components = 0;
  std::uint16_t maxPrecision = 0;  // bits of the widest component
  bool subsampled = false;          // some component has XRsiz or YRsiz other than 1
  std::uint64_t tiles = 0;
  std::uint8_t multiComponentTransform = 0;  // the main COD's MCT byte; 0 when there is no COD
};
std::optional<Jpeg2000Header> jpeg2000Header(ByteView frame) noexcept;

// Decodes one JPEG 2000 frame into native samples laid out like the
// uncompressed form of the document (interleaved colour). The main header
// must agree with the document's Rows, Columns, Samples per Pixel and Bits
// Allocated before the decoder is started, so a small file cannot ask it for
// a huge image.
// Errors: CompressedDecodeMismatch (header disagrees with the document or
// the decoder refused the stream), CompressedDecodeFault (anything
// unexpected).
Result<DecodedFrame> decodeJpeg2000Frame(const Document& document, ByteView frame) noexcept;

}  // namespace tw::detail
