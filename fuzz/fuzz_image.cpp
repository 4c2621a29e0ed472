// The first-frame preview over hostile bytes: a whole file through the
// engine's reader and previewDocument, or (odd first byte) a small image
// header around the input used as one compressed frame, so the decoders see
// arbitrary codestreams without the fuzzer having to find a valid file.
// fuzz/seeds/j2k-*-frame.bin are JPEG 2000 frames in that form (header
// bytes 1, syntax index, rows - 1, columns - 1, flags, frames - 1, cut).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dicomcore/image/image.h"
#include "support/dicom_builder.h"

namespace {

using tw::test::Bytes;

Bytes us(std::uint16_t v) {
  Bytes b;
  tw::test::put16(b, v);
  return b;
}

Bytes compressedFile(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kSyntaxes[] = {
      "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",
      "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.90",
      "1.2.840.10008.1.2.4.91"};
  constexpr std::size_t kSyntaxCount = sizeof kSyntaxes / sizeof kSyntaxes[0];
  std::uint8_t h[6] = {};
  for (std::size_t i = 0; i < 6 && i < size; ++i) h[i] = data[i];
  std::size_t skip = size < 6 ? size : 6;
  data += skip;
  size -= skip;
  std::string_view syntax = kSyntaxes[h[0] % kSyntaxCount];
  std::uint16_t rows = static_cast<std::uint16_t>(1 + h[1] % 64);
  std::uint16_t columns = static_cast<std::uint16_t>(1 + h[2] % 64);
  std::uint16_t bits = (h[3] & 1) ? 16 : 8;
  bool colour = (h[3] & 2) != 0;
  std::uint16_t frames = static_cast<std::uint16_t>(1 + h[4] % 3);
  std::string_view photometric = colour ? ((h[3] & 4) ? "YBR_FULL_422" : "RGB") : "MONOCHROME2";

  Bytes frame(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  if (frame.empty()) frame.push_back(std::byte{0});
  if (frame.size() % 2) frame.push_back(std::byte{0});
  // Split the input at h[5] into up to two fragments.
  std::size_t cut = frame.size() > 2 ? (h[5] * 2u) % frame.size() : 0;
  Bytes pixelData = tw::test::explicitEl(tw::kPixelData, "OB", {}, 0xFFFFFFFF);
  auto add = [&](const Bytes& x) { pixelData.insert(pixelData.end(), x.begin(), x.end()); };
  add(tw::test::item({}));
  if (cut == 0) {
    add(tw::test::item(frame));
  } else {
    add(tw::test::item(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut))));
    add(tw::test::item(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end())));
  }
  add(tw::test::seqEnd());

  tw::test::DicomBuilder b(syntax);
  b.elBytes(0x00280002, "US", us(colour ? 3 : 1))                      // Samples per Pixel
      .el(0x00280004, "CS", photometric)                               // Photometric Interpretation
      .elBytes(0x00280006, "US", us(0))                                // Planar Configuration
      .el(0x00280008, "IS", std::to_string(frames))                    // Number of Frames
      .elBytes(0x00280010, "US", us(rows))                             // Rows
      .elBytes(0x00280011, "US", us(columns))                          // Columns
      .elBytes(0x00280100, "US", us(bits))                             // Bits Allocated
      .elBytes(0x00280101, "US", us(bits == 16 ? 12 : 8))              // Bits Stored
      .elBytes(0x00280102, "US", us(bits == 16 ? 11 : 7))              // High Bit
      .elBytes(0x00280103, "US", us(0))                                // Pixel Representation
      .raw(pixelData);                                                 // Pixel Data
  return b.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tw::ParseOptions options;
  options.conformantGate = false;  // our own reader's checks only; faster
  auto bytes = std::make_shared<tw::ByteBuffer>();
  if (data[0] & 1)
    *bytes = compressedFile(data + 1, size - 1);
  else
    bytes->assign(reinterpret_cast<const std::byte*>(data) + 1, reinterpret_cast<const std::byte*>(data) + size);
  auto doc = tw::parseDocument(std::shared_ptr<const tw::ByteBuffer>(bytes), options);
  if (!doc) return 0;
  auto bitmap = tw::previewDocument(*doc);
  if (bitmap) {
    // Every returned bitmap must be exactly the size it claims.
    std::size_t expected = std::size_t{bitmap->width} * bitmap->height * bitmap->channels;
    if (bitmap->pixels.size() != expected || (bitmap->channels != 1 && bitmap->channels != 4)) __builtin_trap();
  } else if (bitmap.error().message().empty()) {
    __builtin_trap();  // every error carries its fixed message
  }
  return 0;
}
