// First-frame preview: grey-scale rendering of in-memory documents, the
// whole PreviewImageFile road for a file on disk, and the lossless decoders
// side by side (JPEG 2000 and JPEG-LS, same 512 x 512 frame, made at start
// with opj_compress and dcmcjpls).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "dicomcore/compressed/compressed.h"
#include "dicomcore/image/image.h"
#include "support/codec_tools.h"
#include "support/dicom_builder.h"

namespace {

using tw::test::Bytes;
using tw::test::DicomBuilder;

Bytes us(std::uint16_t v) {
  Bytes b;
  tw::test::put16(b, v);
  return b;
}

std::uint16_t texture(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>((x * 7 + y * 13 + (x ^ y)) & 0x0FFF); }

// A 16-bit MONOCHROME2 image with 12 stored bits of texture.
Bytes monoFile(std::uint16_t rows, std::uint16_t columns, std::string_view center, std::string_view width,
               std::string_view function) {
  Bytes pixels;
  pixels.reserve(std::size_t{rows} * columns * 2);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < columns; ++x) tw::test::put16(pixels, texture(x, y));
  DicomBuilder b(tw::test::kExplicit);
  b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")  // SOP Class UID
      .el(0x00080018, "UI", "1.2.3.4")                 // SOP Instance UID
      .elBytes(0x00280002, "US", us(1))                // Samples per Pixel
      .el(0x00280004, "CS", "MONOCHROME2")             // Photometric Interpretation
      .elBytes(0x00280010, "US", us(rows))             // Rows
      .elBytes(0x00280011, "US", us(columns))          // Columns
      .elBytes(0x00280100, "US", us(16))               // Bits Allocated
      .elBytes(0x00280101, "US", us(12))               // Bits Stored
      .elBytes(0x00280102, "US", us(11))               // High Bit
      .elBytes(0x00280103, "US", us(0));               // Pixel Representation
  if (!center.empty()) {
    b.el(0x00281050, "DS", center)   // Window Center
        .el(0x00281051, "DS", width);  // Window Width
  }
  b.el(0x00281052, "DS", "-1024")  // Rescale Intercept
      .el(0x00281053, "DS", "1");  // Rescale Slope
  if (!function.empty()) b.el(0x00281056, "CS", function);  // VOI LUT Function
  b.elBytes(tw::kPixelData, "OW", pixels);                   // Pixel Data
  return b.bytes();
}

void renderDocument(benchmark::State& state, Bytes file) {
  auto doc = tw::parseDocument(std::make_shared<const tw::ByteBuffer>(std::move(file)));
  if (!doc) {
    state.SkipWithError("fixture refused");
    return;
  }
  for (auto _ : state) {
    auto bitmap = tw::renderMonochrome(*doc);
    if (!bitmap) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(bitmap);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(state.range(0)));
}

void BM_Render512AutoWindow(benchmark::State& state) { renderDocument(state, monoFile(512, 512, "", "", "")); }
BENCHMARK(BM_Render512AutoWindow)->Arg(512 * 512)->Unit(benchmark::kMillisecond);

void BM_Render512Sigmoid(benchmark::State& state) {
  renderDocument(state, monoFile(512, 512, "1000", "3000", "SIGMOID"));
}
BENCHMARK(BM_Render512Sigmoid)->Arg(512 * 512)->Unit(benchmark::kMillisecond);

void BM_Render8192x2048AutoWindow(benchmark::State& state) {
  renderDocument(state, monoFile(8192, 2048, "", "", ""));
}
BENCHMARK(BM_Render8192x2048AutoWindow)->Arg(8192 * 2048)->Unit(benchmark::kMillisecond);

void BM_Render8192x2048Sigmoid(benchmark::State& state) {
  renderDocument(state, monoFile(8192, 2048, "1000", "3000", "SIGMOID"));
}
BENCHMARK(BM_Render8192x2048Sigmoid)->Arg(8192 * 2048)->Unit(benchmark::kMillisecond);

// Read, both parses (the engine's and the conformant one) and render.
void previewFile(benchmark::State& state, std::uint16_t rows, std::uint16_t columns) {
  char name[] = "/tmp/tw-image-bench-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  tw::test::writeFile(name, monoFile(rows, columns, "", "", ""));
  for (auto _ : state) {
    auto bitmap = tw::PreviewImageFile(name);
    if (!bitmap) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(bitmap);
  }
  std::filesystem::remove(name);
  state.SetItemsProcessed(state.iterations() * rows * columns);
}

void BM_PreviewImageFile512(benchmark::State& state) { previewFile(state, 512, 512); }
BENCHMARK(BM_PreviewImageFile512)->Unit(benchmark::kMillisecond);

void BM_PreviewImageFile8192x2048(benchmark::State& state) { previewFile(state, 8192, 2048); }
BENCHMARK(BM_PreviewImageFile8192x2048)->Unit(benchmark::kMillisecond);

// The 512 x 512 frame of monoFile, losslessly compressed both ways. Empty
// when an encoder is missing or failed.
struct LosslessFixtures {
  Bytes jpeg2000, jpegLs;
};

const LosslessFixtures& losslessFixtures() {
  static const LosslessFixtures fixtures = [] {
    LosslessFixtures f;
    char tmpl[] = "/tmp/tw-codec-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return f;
    std::filesystem::path dir = tmpl;
    Bytes native = monoFile(512, 512, "", "", "");
    tw::test::writeFile(dir / "native.dcm", native);
    if (tw::test::runTool({"dcmcjpls", (dir / "native.dcm").string(), (dir / "jls.dcm").string()}) == 0)
      f.jpegLs = tw::test::readFile(dir / "jls.dcm");

    tw::test::RawFrame raw{512, 512, 12, false, {{}}};
    for (std::uint32_t y = 0; y < 512; ++y)
      for (std::uint32_t x = 0; x < 512; ++x) raw.planes[0].push_back(texture(x, y));
    Bytes stream = tw::test::encodeJpeg2000(dir, "frame", raw);
    if (!stream.empty()) {
      if (stream.size() % 2) stream.push_back(std::byte{0});
      DicomBuilder b("1.2.840.10008.1.2.4.90");
      b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")  // SOP Class UID
          .el(0x00080018, "UI", "1.2.3.4")                 // SOP Instance UID
          .elBytes(0x00280002, "US", us(1))                // Samples per Pixel
          .el(0x00280004, "CS", "MONOCHROME2")             // Photometric Interpretation
          .elBytes(0x00280010, "US", us(512))              // Rows
          .elBytes(0x00280011, "US", us(512))              // Columns
          .elBytes(0x00280100, "US", us(16))               // Bits Allocated
          .elBytes(0x00280101, "US", us(12))               // Bits Stored
          .elBytes(0x00280102, "US", us(11))               // High Bit
          .elBytes(0x00280103, "US", us(0))                // Pixel Representation
          .raw(tw::test::encapsulated({}, {stream}));      // Pixel Data
      f.jpeg2000 = b.bytes();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return f;
  }();
  return fixtures;
}

// decodedPreviewDocument alone (fragments, plan, decoder, decoded copy) on a
// document already in memory.
void decodeFrame(benchmark::State& state, const Bytes& file) {
  if (file.empty()) {
    state.SkipWithError("encoder missing or failed");
    return;
  }
  auto doc = tw::parseDocument(std::make_shared<const tw::ByteBuffer>(file));
  if (!doc) {
    state.SkipWithError("fixture refused");
    return;
  }
  for (auto _ : state) {
    auto decoded = tw::decodedPreviewDocument(*doc);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["compressedBytes"] = static_cast<double>(doc->rawValue(tw::kPixelData)->size());
  state.SetItemsProcessed(state.iterations() * 512 * 512);
}

void BM_DecodeJpeg2000Lossless512(benchmark::State& state) { decodeFrame(state, losslessFixtures().jpeg2000); }
BENCHMARK(BM_DecodeJpeg2000Lossless512)->Unit(benchmark::kMillisecond);

void BM_DecodeJpegLsLossless512(benchmark::State& state) { decodeFrame(state, losslessFixtures().jpegLs); }
BENCHMARK(BM_DecodeJpegLsLossless512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
