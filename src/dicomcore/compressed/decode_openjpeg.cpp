// The one place the preview touches OpenJPEG: JPEG 2000 frames.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <openjpeg.h>

#include "dicomcore/compressed/frame_plan.h"

namespace tw::detail {
namespace {

// A tile costs OpenJPEG a few kilobytes of bookkeeping per component as soon
// as the main header is read, before any pixel is decoded; the format allows
// 65535 tiles. 4096 still covers an 8192 x 8192 image in 128 x 128 tiles.
constexpr std::uint64_t kMaxTiles = 4096;

constexpr std::uint32_t kBoxJp2c = 0x6A703263;  // "jp2c", the contiguous codestream box

unsigned byteAt(ByteView b, std::size_t i) noexcept { return std::to_integer<unsigned>(b[i]); }
std::uint32_t be16(ByteView b, std::size_t i) noexcept { return byteAt(b, i) << 8 | byteAt(b, i + 1); }
std::uint32_t be32(ByteView b, std::size_t i) noexcept { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint64_t be64(ByteView b, std::size_t i) noexcept { return std::uint64_t{be32(b, i)} << 32 | be32(b, i + 4); }

// The bare codestream, or the codestream box of a JP2 file.
std::optional<ByteView> codestreamOf(ByteView frame) noexcept {
  if (frame.size() >= 2 && be16(frame, 0) == 0xFF4F) return frame;  // SOC
  static constexpr unsigned char kSignature[12] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (frame.size() < sizeof kSignature || std::memcmp(frame.data(), kSignature, sizeof kSignature) != 0)
    return std::nullopt;
  std::size_t pos = 0;
  while (frame.size() - pos >= 8) {
    std::uint64_t length = be32(frame, pos);
    std::uint32_t type = be32(frame, pos + 4);
    std::size_t header = 8;
    if (length == 1) {  // 64-bit length follows the type
      if (frame.size() - pos < 16) return std::nullopt;
      length = be64(frame, pos + 8);
      header = 16;
    } else if (length == 0) {  // the box runs to the end
      length = frame.size() - pos;
    }
    if (length < header || length > frame.size() - pos) return std::nullopt;
    if (type == kBoxJp2c) return frame.subspan(pos + header, static_cast<std::size_t>(length) - header);
    pos += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

// ---- an in-memory stream for OpenJPEG ----

struct MemoryReader {
  ByteView data;
  std::size_t pos = 0;
};

OPJ_SIZE_T readMemory(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  std::size_t left = r->data.size() - r->pos;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);  // end of stream
  std::size_t n = std::min<std::size_t>(size, left);
  std::memcpy(buffer, r->data.data() + r->pos, n);
  r->pos += n;
  return n;
}

OPJ_OFF_T skipMemory(OPJ_OFF_T size, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  if (size < 0) {
    if (static_cast<std::uint64_t>(-size) > r->pos) return -1;
    r->pos -= static_cast<std::size_t>(-size);
    return size;
  }
  // Past the end: stop there; the next read reports the end of the stream.
  std::size_t left = r->data.size() - r->pos;
  r->pos += std::min<std::uint64_t>(static_cast<std::uint64_t>(size), left);
  return size;
}

OPJ_BOOL seekMemory(OPJ_OFF_T to, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  if (to < 0 || static_cast<std::uint64_t>(to) > r->data.size()) return OPJ_FALSE;
  r->pos = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

// The engine reports its own errors; the decoder's messages go nowhere.
void quiet(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const noexcept { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const noexcept { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const noexcept { opj_image_destroy(i); }
};

}  // namespace

bool isJpeg2000Syntax(std::string_view syntax) noexcept {
  return syntax == "1.2.840.10008.1.2.4.90" || syntax == "1.2.840.10008.1.2.4.91";
}

std::optional<Jpeg2000Header> jpeg2000Header(ByteView frame) noexcept {
  auto found = codestreamOf(frame);
  if (!found) return std::nullopt;
  ByteView c = *found;
  // SOC, then SIZ as the first marker segment.
  if (c.size() < 6 || be16(c, 0) != 0xFF4F || be16(c, 2) != 0xFF51) return std::nullopt;
  std::size_t lsiz = be16(c, 4);
  if (lsiz < 41 || c.size() - 4 < lsiz) return std::nullopt;
  std::uint32_t xsiz = be32(c, 8), ysiz = be32(c, 12), xo = be32(c, 16), yo = be32(c, 20);
  std::uint32_t xt = be32(c, 24), yt = be32(c, 28), xto = be32(c, 32), yto = be32(c, 36);
  std::uint16_t csiz = static_cast<std::uint16_t>(be16(c, 40));
  if (csiz == 0 || lsiz != 38 + 3 * std::size_t{csiz}) return std::nullopt;
  if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo) return std::nullopt;

  Jpeg2000Header h;
  h.codestream = c;
  h.columns = xsiz - xo;
  h.rows = ysiz - yo;
  h.components = csiz;
  h.tiles = ((std::uint64_t{xsiz} - xto + xt - 1) / xt) * ((std::uint64_t{ysiz} - yto + yt - 1) / yt);
  for (std::size_t i = 0; i < csiz; ++i) {
    unsigned ssiz = byteAt(c, 42 + 3 * i), xr = byteAt(c, 43 + 3 * i), yr = byteAt(c, 44 + 3 * i);
    if (xr == 0 || yr == 0) return std::nullopt;
    h.subsampled = h.subsampled || xr != 1 || yr != 1;
    h.maxPrecision = std::max<std::uint16_t>(h.maxPrecision, static_cast<std::uint16_t>((ssiz & 0x7F) + 1));
  }
  // The rest of the main header, up to the first tile-part: the coding style.
  std::size_t pos = 4 + lsiz;
  while (c.size() - pos >= 4 && byteAt(c, pos) == 0xFF) {
    std::uint32_t marker = be16(c, pos);
    if (marker == 0xFF90 || marker == 0xFFD9) break;  // SOT, EOC
    std::size_t length = be16(c, pos + 2);
    if (length < 2 || c.size() - pos - 2 < length) break;
    // COD: Lcod, Scod, progression order, layers (2 bytes), MCT.
    if (marker == 0xFF52 && length >= 12) h.multiComponentTransform = static_cast<std::uint8_t>(byteAt(c, pos + 8));
    pos += 2 + length;
  }
  return h;
}

Result<DecodedFrame> decodeJpeg2000Frame(const Document& doc, ByteView frame) noexcept {
  try {
    auto header = jpeg2000Header(frame);
    auto rows = exactU16(doc, kRows);
    auto columns = exactU16(doc, kColumns);
    auto samples = exactU16(doc, kSamplesPerPixel);
    auto bits = exactU16(doc, kBitsAllocated);
    if (!header || !rows || !columns || !samples || !bits) return fail(ErrorCode::CompressedDecodeMismatch);
    // Everything the decoder will allocate follows from these numbers, so
    // they must be the dataset's before it starts.
    if (header->rows != *rows || header->columns != *columns || header->components != *samples ||
        (*samples != 1 && *samples != 3) || (*bits != 8 && *bits != 16) || header->maxPrecision > *bits ||
        header->subsampled || header->tiles > kMaxTiles || header->multiComponentTransform > 1)
      return fail(ErrorCode::CompressedDecodeMismatch);

    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec) return fail(ErrorCode::CompressedDecodeFault);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return fail(ErrorCode::CompressedDecodeFault);
    // A truncated stream is refused rather than shown half decoded. The frame
    // is decoded on the preview's own thread (no worker pool), whatever the
    // environment says.
    if (!opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE) || !opj_codec_set_threads(codec.get(), 0))
      return fail(ErrorCode::CompressedDecodeFault);

    MemoryReader reader{header->codestream, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(
        opj_stream_create(std::min<std::size_t>(OPJ_J2K_STREAM_CHUNK_SIZE, std::max<std::size_t>(reader.data.size(), 1)),
                          OPJ_TRUE));
    if (!stream) return fail(ErrorCode::CompressedDecodeFault);
    opj_stream_set_read_function(stream.get(), readMemory);
    opj_stream_set_skip_function(stream.get(), skipMemory);
    opj_stream_set_seek_function(stream.get(), seekMemory);
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), reader.data.size());

    opj_image_t* raw = nullptr;
    bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    if (!headerRead || !image) return fail(ErrorCode::CompressedDecodeMismatch);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
      return fail(ErrorCode::CompressedDecodeMismatch);

    if (image->numcomps != *samples) return fail(ErrorCode::CompressedDecodeMismatch);
    for (std::uint32_t k = 0; k < image->numcomps; ++k) {
      const opj_image_comp_t& comp = image->comps[k];
      if (comp.data == nullptr || comp.w != *columns || comp.h != *rows || comp.dx != 1 || comp.dy != 1 ||
          comp.prec > *bits)
        return fail(ErrorCode::CompressedDecodeMismatch);
    }

    // Native little-endian samples, interleaved; signed values keep their
    // two's complement bits, as an uncompressed file stores them.
    DecodedFrame out;
    const std::size_t pixels = std::size_t{*rows} * *columns;
    const std::size_t width = *bits / 8;
    const std::size_t stride = std::size_t{*samples} * width;
    out.pixels.resize(pixels * stride);
    for (std::size_t k = 0; k < *samples; ++k) {
      const OPJ_INT32* data = image->comps[k].data;
      std::byte* to = out.pixels.data() + k * width;
      if (width == 1) {
        for (std::size_t i = 0; i < pixels; ++i, to += stride) *to = std::byte(static_cast<std::uint8_t>(data[i]));
      } else {
        for (std::size_t i = 0; i < pixels; ++i, to += stride) {
          auto w = static_cast<std::uint16_t>(data[i]);
          to[0] = std::byte(static_cast<std::uint8_t>(w));
          to[1] = std::byte(static_cast<std::uint8_t>(w >> 8));
        }
      }
    }
    // With the component transform the decoder has already turned YBR_RCT or
    // YBR_ICT samples back into red, green and blue.
    if (*samples == 3 && header->multiComponentTransform == 1)
      out.photometric = "RGB";
    else
      out.photometric = std::string(doc.value(kPhotometric));
    if (*samples == 3) out.planarConfiguration = 0;
    out.bitsAllocated = *bits;
    out.rows = *rows;
    out.columns = *columns;
    return out;
  } catch (...) {
    return fail(ErrorCode::CompressedDecodeFault);
  }
}

}  // namespace tw::detail
