// First-frame preview: grey-scale rendering of in-memory documents and the
// whole PreviewImageFile road for a file on disk.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "dicomcore/image/image.h"
#include "support/dicom_builder.h"

namespace {

using tw::test::Bytes;
using tw::test::DicomBuilder;

Bytes us(std::uint16_t v) {
  Bytes b;
  tw::test::put16(b, v);
  return b;
}

// A 16-bit MONOCHROME2 image with 12 stored bits of texture.
Bytes monoFile(std::uint16_t rows, std::uint16_t columns, std::string_view center, std::string_view width,
               std::string_view function) {
  Bytes pixels;
  pixels.reserve(std::size_t{rows} * columns * 2);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < columns; ++x) tw::test::put16(pixels, static_cast<std::uint16_t>((x * 7 + y * 13 + (x ^ y)) & 0x0FFF));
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

}  // namespace

BENCHMARK_MAIN();
