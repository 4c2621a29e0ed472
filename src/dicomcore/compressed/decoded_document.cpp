// decodedPreviewDocument: the first frame of an encapsulated file, decoded
// into a copy of its document.
#include <charconv>
#include <cstring>
#include <memory>
#include <new>

#include "dicomcore/document/pixel_module.h"
#include "dicomcore/compressed/frame_plan.h"

namespace tw {
namespace {

constexpr Tag kExtendedOffsetTable = 0x7FE00001;
constexpr Tag kExtendedOffsetTableLengths = 0x7FE00002;

constexpr std::size_t kMaxFrames = 100000;
constexpr std::uint64_t kMaxFrameBytes = 134217728;

constexpr std::string_view kRleLossless = "1.2.840.10008.1.2.5";

// Number of Frames: empty means one frame; otherwise a decimal integer with
// an optional sign.
Result<std::size_t> frameCount(const Document& doc) {
  std::string_view text = doc.value(kNumberOfFrames);
  if (text.empty()) return std::size_t{1};
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  bool digitsOnly = !text.empty() && text.front() >= '0' && text.front() <= '9';
  if (!digitsOnly || ec != std::errc{} || end != text.data() + text.size() || negative || n < 1 || n > kMaxFrames)
    return fail(ErrorCode::CompressedFrameCount);
  return static_cast<std::size_t>(n);
}

// Moves three samples of `bytesPerSample` bytes each between interleaved
// (R1 G1 B1 R2 ...) and planar (R1 R2 ... G1 G2 ... B1 B2 ...) order.
ByteBuffer relayout(const ByteBuffer& in, std::size_t pixels, std::size_t bytesPerSample, bool toPlanar) {
  ByteBuffer out(in.size());
  std::size_t need = pixels * 3 * bytesPerSample;
  if (in.size() < need) return in;  // too short to be one frame; the renderer refuses it
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::size_t s = 0; s < 3; ++s) {
      std::size_t interleaved = (3 * i + s) * bytesPerSample;
      std::size_t planar = (s * pixels + i) * bytesPerSample;
      std::memcpy(out.data() + (toPlanar ? planar : interleaved), in.data() + (toPlanar ? interleaved : planar),
                  bytesPerSample);
    }
  std::memcpy(out.data() + need, in.data() + need, in.size() - need);
  return out;
}

// An explicit VR Little Endian Pixel Data element holding `pixels`.
Element pixelElement(Document& out, ByteBuffer&& pixels, bool sixteenBit, bool implicit) {
  std::size_t length = pixels.size();
  std::size_t padded = length + (length % 2);
  auto buffer = std::make_shared<ByteBuffer>();
  buffer->reserve((implicit ? 8 : 12) + padded);
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) buffer->push_back(std::byte(static_cast<unsigned char>(v >> (8 * i))));
  };
  put(groupOf(kPixelData), 2);
  put(elementOf(kPixelData), 2);
  Vr vr = sixteenBit ? Vr('O', 'W') : Vr('O', 'B');
  if (!implicit) {
    buffer->push_back(std::byte(vr.c[0]));
    buffer->push_back(std::byte(vr.c[1]));
    put(0, 2);
  }
  put(static_cast<std::uint32_t>(padded), 4);
  std::size_t header = buffer->size();
  buffer->insert(buffer->end(), pixels.begin(), pixels.end());
  pixels.clear();
  pixels.shrink_to_fit();
  if (length % 2) buffer->push_back(std::byte{0});
  ByteView all(buffer->data(), buffer->size());
  Element e{kPixelData, vr, all, all.subspan(header, length)};
  out.owned.push_back(std::move(buffer));
  return e;
}

Result<Document> decodeFirstFrame(const Document& doc) {
  auto rows = exactU16(doc, kRows);
  auto columns = exactU16(doc, kColumns);
  if (!rows || !columns) return fail(ErrorCode::ImageStructureMissing);
  if (!withinImageLimits(*rows, *columns)) return fail(ErrorCode::CompressedImageSize);

  if (!detail::previewDecodersReady()) return fail(ErrorCode::CompressedDecoderInit);
  const bool jpeg2000 = detail::isJpeg2000Syntax(doc.syntax);
  if (!jpeg2000 && !detail::hasPreviewDecoder(doc.syntax)) return fail(ErrorCode::CompressedSyntaxUnsupported);

  auto pixelValue = doc.rawValue(kPixelData);
  auto split = pixelFragments(pixelValue ? *pixelValue : ByteView{});
  if (!split) return std::unexpected(split.error());

  auto frames = frameCount(doc);
  if (!frames) return std::unexpected(frames.error());

  std::vector<ByteView> parts;
  if (doc.syntax == kRleLossless) {
    if (split->fragments.size() != *frames) return fail(ErrorCode::CompressedRleFrameCount);
    parts.push_back(split->fragments.front());
  } else {
    detail::FramePlanInput plan;
    plan.offsetTable = split->offsetTable;
    plan.fragments = split->fragments;
    plan.extendedOffsets = doc.rawValue(kExtendedOffsetTable);
    plan.extendedLengths = doc.rawValue(kExtendedOffsetTableLengths);
    plan.frames = *frames;
    bool jpegLs = doc.syntax == "1.2.840.10008.1.2.4.80" || doc.syntax == "1.2.840.10008.1.2.4.81";
    plan.kind = jpeg2000 ? detail::Codestream::Jpeg2000 : jpegLs ? detail::Codestream::JpegLs : detail::Codestream::Jpeg;
    auto planned = detail::planFirstFrame(plan);
    if (!planned) return std::unexpected(planned.error());
    parts = std::move(*planned);
  }

  std::uint64_t total = 0;
  for (const auto& p : parts) total += p.size();
  if (total > kMaxFrameBytes) return fail(ErrorCode::CompressedFirstFrameTooLarge);
  ByteBuffer joined;
  ByteView frame = parts.front();
  if (parts.size() > 1) {
    joined.reserve(static_cast<std::size_t>(total));
    for (const auto& p : parts) joined.insert(joined.end(), p.begin(), p.end());
    frame = joined;
  }

  if (doc.syntax != kRleLossless && !jpeg2000) {
    // The decoders fill a buffer sized from Rows and Columns whatever the
    // codestream says, so its own frame header is what tells a mismatch.
    // (The JPEG 2000 decoder checks its main header itself.)
    auto size = detail::codestreamSize(frame);
    if (!size || size->rows != *rows || size->columns != *columns)
      return fail(ErrorCode::CompressedDecodeMismatch);
  }

  auto decoded = jpeg2000 ? detail::decodeJpeg2000Frame(doc, frame) : detail::decodeFrame(doc, frame);
  if (!decoded) return std::unexpected(decoded.error());
  auto bitsAllocated = exactU16(doc, kBitsAllocated);
  if (decoded->rows != *rows || decoded->columns != *columns ||
      (bitsAllocated && decoded->bitsAllocated != *bitsAllocated))
    return fail(ErrorCode::CompressedDecodeMismatch);
  ByteBuffer().swap(joined);

  // The renderers read the file's own Planar Configuration, so decoded colour
  // is put back into that layout when the decoder chose the other one.
  auto samples = exactU16(doc, kSamplesPerPixel);
  auto planar = exactU16(doc, kPlanarConfiguration);
  if (samples == 3 && planar && (*planar == 0 || *planar == 1) && bitsAllocated &&
      (*bitsAllocated == 8 || *bitsAllocated == 16)) {
    std::uint16_t got = decoded->planarConfiguration.value_or(0);
    if (got != *planar)
      decoded->pixels = relayout(decoded->pixels, std::size_t{*rows} * *columns, *bitsAllocated / 8, *planar == 1);
  }

  Document out = doc;  // shares every buffer of the source
  for (auto& e : out.elements) {
    if (e.tag == kPixelData) {
      e = pixelElement(out, std::move(decoded->pixels), bitsAllocated == 16, out.implicit);
      break;
    }
  }
  // dcmjpeg turns YCbCr frames into RGB whenever the file says YBR_FULL or
  // YBR_FULL_422: lossy JPEG as everyone does, and its lossless decoder too;
  // JPEG 2000 undoes its component transform (YBR_RCT, YBR_ICT) itself.
  // The copy says what the samples now are, so they are converted once.
  std::string_view photometric = doc.value(kPhotometric);
  if (decoded->photometric == "RGB" && photometric != "RGB") {
    auto status = out.setElement(kPhotometric, Vr('C', 'S'), asBytes(std::string_view("RGB")));
    if (!status) return std::unexpected(status.error());
  }
  return out;
}

}  // namespace

Result<Document> decodedPreviewDocument(const Document& document) {
  try {
    return decodeFirstFrame(document);
  } catch (...) {
    // Allocation failures and anything else unexpected on the way.
    return fail(ErrorCode::CompressedDecodeFault);
  }
}

}  // namespace tw
