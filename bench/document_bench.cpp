// parseDocument on a realistic CT file and on a file of 100000 small
// elements: the engine's own structural pass (gate off), the conformant gate
// alone, and the whole read. Bytes per second count file bytes.
#include <benchmark/benchmark.h>

#include "dicomcore/document/conformant_gate.h"
#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace {

using namespace tw;
using namespace tw::test;

// Gives a number as the two raw bytes of a US element, because elBytes takes finished bytes where
// el takes text.
Bytes us(std::uint16_t v) {
  Bytes b;
  put16(b, v);
  return b;
}

// 512x512 16-bit CT, Explicit VR Little Endian, ~526 KB, a few sequences.
const Bytes& ctFile() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference and later runs reuse the same bytes.
  static const Bytes file = [] {
    DicomBuilder b(kExplicit);
    b.el(0x00080005, "CS", "ISO_IR 192")
        .el(0x00080008, "CS", "ORIGINAL\\PRIMARY\\AXIAL")
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .el(0x00080018, "UI", "2.25.1234567890123456789012345678901234")
        .el(0x00080020, "DA", "20260101")
        .el(0x00080030, "TM", "101010")
        .el(0x00080060, "CS", "CT")
        .el(0x00080070, "LO", "ACME Imaging")
        .el(0x00081030, "LO", "CT CHEST WITH CONTRAST")
        .seq(0x00081032, {cat({b.encode(0x00080100, "SH", "CTCHEST"), b.encode(0x00080102, "SH", "LOCAL"),
                               b.encode(0x00080104, "LO", "CT chest")})})
        .el(0x0008103E, "LO", "AXIAL 1.25mm")
        .seq(0x00081140, {b.encode(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.2"),
                          b.encode(0x00081155, "UI", "2.25.99887766554433221100")})
        .el(0x00100010, "PN", "Doe^John")
        .el(0x00100020, "LO", "PID0001")
        .el(0x00100030, "DA", "19700101")
        .el(0x00100040, "CS", "M")
        .el(0x00180050, "DS", "1.25")
        .el(0x00180060, "DS", "120")
        .el(0x0020000D, "UI", "2.25.111111111111111111111")
        .el(0x0020000E, "UI", "2.25.222222222222222222222")
        .el(0x00200013, "IS", "42")
        .el(0x00200032, "DS", "-250\\-250\\100")
        .el(0x00200037, "DS", "1\\0\\0\\0\\1\\0")
        .elBytes(0x00280002, "US", us(1))
        .el(0x00280004, "CS", "MONOCHROME2")
        .elBytes(0x00280010, "US", us(512))
        .elBytes(0x00280011, "US", us(512))
        .elBytes(0x00280100, "US", us(16))
        .elBytes(0x00280101, "US", us(12))
        .elBytes(0x00280102, "US", us(11))
        .elBytes(0x00280103, "US", us(0))
        .el(0x00281050, "DS", "40")
        .el(0x00281051, "DS", "400")
        .el(0x00281052, "DS", "-1024")
        .el(0x00281053, "DS", "1");
    // 512 * 512 pixels of two bytes make 524288 bytes, nearly the whole file.
    Bytes pixels(512 * 512 * 2);
    // The product is taken before the shift and the cast keeps the low eight bits: i = 100 gives
    // 3100 >> 3 = 387, stored as 131. The pixel data is therefore not one repeated byte.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte(static_cast<unsigned char>(i * 31 >> 3));
    b.elBytes(0x7FE00010, "OW", pixels);
    return b.bytes();
  }();
  return file;
}

const Bytes& manyElementsFile() {
  static const Bytes file = [] {
    DicomBuilder b(kExplicit);
    // The builder's five meta elements make up the rest of the 100000.
    for (std::size_t i = 0; i < 100000 - 5; ++i) {
      // Each group holds 0xF000 = 61440 elements, 1000 to FFFF, and the step of two keeps the
      // group odd, which DICOM reserves for private data. So i = 61439 gives (0009,FFFF), i =
      // 61440 gives (000B,1000), and the last, i = 99994, gives (000B,A69A). Tags rise without
      // duplicates, as a data set requires.
      Tag tag = (Tag{0x0009u + 2u * static_cast<Tag>(i / 0xF000)} << 16) | (0x1000u + static_cast<Tag>(i % 0xF000));
      // DICOM values have even length, so the single character must be padded.
      b.elBytes(tag, "SH", padded("SH", "v"));
    }
    return b.bytes();
  }();
  return file;
}

const Bytes& pick(int which) { return which == 0 ? ctFile() : manyElementsFile(); }

void BM_OwnPass(benchmark::State& state) {
  // Fetched before the loop, so building the file is not timed.
  const Bytes& f = pick(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = parseDocument(ByteView(f), ParseOptions{.conformantGate = false});
    // A refusal marks the run as failed, so the time of an early exit is not reported as a result.
    if (!doc) state.SkipWithError("own pass refused the file");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_ConformantGate(benchmark::State& state) {
  const Bytes& f = pick(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Calls the gate directly, with no Document built; only success or refusal is looked at.
    auto st = detail::conformantParse(ByteView(f), false);
    if (!st) state.SkipWithError("gate refused the file");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_WholeRead(benchmark::State& state) {
  const Bytes& f = pick(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Default options leave the gate on, so this compares with the two benchmarks above taken
    // together.
    auto doc = parseDocument(ByteView(f));
    if (!doc) state.SkipWithError("read refused the file");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

// 0: CT file, 1: 100000 elements
BENCHMARK(BM_OwnPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConformantGate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// The argument is part of a benchmark's name, so --benchmark_filter=BM_OwnPass/1 runs only the
// file of many elements.
BENCHMARK_MAIN();
