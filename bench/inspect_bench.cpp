// InspectFile on two files built here: a 512x512 16-bit CT image (about
// 526 KB, almost all pixel data) and a file of 100000 elements. The
// counters report allocations of 256 KiB or more made during one
// inspection: the file buffer is the only one expected, so a second one
// would be a copy of the pixel data.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <unistd.h>

#include "dicomcore/inspect/inspect.h"
#include "support/dicom_builder.h"

namespace {

std::atomic<std::size_t> gLargeAllocations{0};
constexpr std::size_t kLarge = 256 * 1024;

}  // namespace

// Replacing the global operators to count large allocations makes g++ see
// free() on a pointer from operator new; both sides here are malloc/free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (size >= kLarge) gLargeAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= kLarge) gLargeAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using tw::test::Bytes;
using tw::test::DicomBuilder;

Bytes u16(std::uint16_t v) {
  Bytes b;
  tw::test::put16(b, v);
  return b;
}

std::filesystem::path benchDir() {
  auto dir = std::filesystem::temp_directory_path() / ("tw-inspect-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path ctFile() {
  static const std::filesystem::path path = [] {
    auto p = benchDir() / "ct.dcm";
    DicomBuilder b(tw::test::kExplicit);
    b.el(0x00080005, "CS", "ISO_IR 100")                  // Specific Character Set
        .el(0x00080008, "CS", "ORIGINAL\\PRIMARY\\AXIAL")  // Image Type
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
        .el(0x00080018, "UI", "1.2.826.0.1.3680043.2.1125.1.1")  // SOP Instance UID
        .el(0x00080020, "DA", "20240101")                  // Study Date
        .el(0x00080030, "TM", "120000")                    // Study Time
        .el(0x00080060, "CS", "CT")                        // Modality
        .el(0x00080070, "LO", "Vendor")                    // Manufacturer
        .el(0x00100010, "PN", "Doe^John")                  // Patient's Name
        .el(0x00100020, "LO", "123456")                    // Patient ID
        .el(0x00100030, "DA", "19700101")                  // Patient's Birth Date
        .el(0x00100040, "CS", "M")                         // Patient's Sex
        .el(0x00180050, "DS", "1.25")                      // Slice Thickness
        .el(0x00180060, "DS", "120")                       // KVP
        .el(0x0020000D, "UI", "1.2.826.0.1.3680043.2.1125.1.2")  // Study Instance UID
        .el(0x0020000E, "UI", "1.2.826.0.1.3680043.2.1125.1.3")  // Series Instance UID
        .el(0x00200013, "IS", "1")                         // Instance Number
        .el(0x00200032, "DS", "-250\\-250\\0")             // Image Position (Patient)
        .el(0x00200037, "DS", "1\\0\\0\\0\\1\\0")          // Image Orientation (Patient)
        .elBytes(0x00280002, "US", u16(1))                 // Samples per Pixel
        .el(0x00280004, "CS", "MONOCHROME2")               // Photometric Interpretation
        .elBytes(0x00280010, "US", u16(512))               // Rows
        .elBytes(0x00280011, "US", u16(512))               // Columns
        .el(0x00280030, "DS", "0.5\\0.5")                  // Pixel Spacing
        .elBytes(0x00280100, "US", u16(16))                // Bits Allocated
        .elBytes(0x00280101, "US", u16(12))                // Bits Stored
        .elBytes(0x00280102, "US", u16(11))                // High Bit
        .elBytes(0x00280103, "US", u16(1))                 // Pixel Representation
        .el(0x00281050, "DS", "40")                        // Window Center
        .el(0x00281051, "DS", "400")                       // Window Width
        .el(0x00281052, "DS", "-1024")                     // Rescale Intercept
        .el(0x00281053, "DS", "1")                         // Rescale Slope
        .elBytes(0x7FE00010, "OW", Bytes(512 * 512 * 2, std::byte{0x11}));  // Pixel Data
    tw::test::writeFile(p, b.bytes());
    return p;
  }();
  return path;
}

std::filesystem::path manyElementsFile() {
  static const std::filesystem::path path = [] {
    auto p = benchDir() / "many.dcm";
    DicomBuilder b(tw::test::kExplicit);
    // 5 meta elements + 99995 dataset elements = 100000, the most allowed.
    // Private groups, alternating text and binary values.
    std::size_t remaining = 100000 - 5;
    for (std::uint32_t group : {0x0011u, 0x0013u}) {
      for (std::uint32_t element = 0x1000; element <= 0xFFFF && remaining > 0; ++element, --remaining) {
        std::uint32_t tag = (group << 16) | element;
        if (element % 2)
          b.el(tag, "LO", "VALUE");  // private text
        else
          b.elBytes(tag, "UL", Bytes(4, std::byte{7}));  // private number
      }
    }
    tw::test::writeFile(p, b.bytes());
    return p;
  }();
  return path;
}

void inspectOnce(benchmark::State& state, const std::filesystem::path& file, std::size_t expectedRows) {
  std::size_t large = 0;
  for (auto _ : state) {
    std::size_t before = gLargeAllocations.load();
    auto preview = tw::InspectFile(file.string());
    large = gLargeAllocations.load() - before;
    if (!preview || preview->Rows.size() != expectedRows) {
      state.SkipWithError(preview ? "row count" : std::string(preview.error().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(preview->Rows.data());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
  state.counters["largeAllocs"] = static_cast<double>(large);
}

void BM_InspectCt512(benchmark::State& state) { inspectOnce(state, ctFile(), 5 + 33); }
BENCHMARK(BM_InspectCt512)->Unit(benchmark::kMicrosecond);

void BM_Inspect100000Elements(benchmark::State& state) { inspectOnce(state, manyElementsFile(), 100000); }
BENCHMARK(BM_Inspect100000Elements)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
