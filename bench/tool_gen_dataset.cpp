// Writes a realistic benchmark batch in a folder tree of 2 studies x 4
// series, Explicit VR Little Endian, unique UIDs:
//   ct    CT-like images, 512x512 16-bit, about 45 elements, a few sequences;
//   many  files of about 40 KB as scanners write them: 200 to 300 top-level
//         elements, most of them private with their creators, a few
//         sequences with nested items, a 128x128 16-bit frame;
//   names small files (a 16x16 frame) whose names and descriptions are
//         Japanese text written in CHARSET: the decode-heavy scan of
//         run_charset_bench.sh, the same texts whatever the set.
//
//   tw_gen_dataset OUTDIR [COUNT] [ct|many|names] [CHARSET]
//   (COUNT defaults to 2000, kind to ct, CHARSET to ISO_IR 100)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dicomcore/charset/charset.h"
#include "support/dicom_builder.h"

namespace {

using tw::test::Bytes;
using tw::test::DicomBuilder;
using tw::test::padded;
using tw::test::cat;

Bytes u16(std::uint16_t v) {
  Bytes b;
  tw::test::put16(b, v);
  return b;
}

// A made-up UID root for generated data, with a per-run part so that two
// generated sets never share an identifier.
std::string uidRoot() {
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return "1.2.826.0.1.3680043.10.999." + std::to_string(static_cast<unsigned long long>(now) % 1000000000ull);
}

Bytes pixels(std::uint64_t seed, std::size_t side) {
  Bytes b(side * side * 2);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::uint16_t v = static_cast<std::uint16_t>(x & 0x0FFF);  // 12 bits stored
    b[i] = std::byte(v & 0xFF);
    b[i + 1] = std::byte(v >> 8);
  }
  return b;
}

// `count` private elements of one creator in `group`: the creator at
// (group,0010), unless null (already written), and its elements at
// (group,10xx) from `first` on,
// mostly short texts and numbers as vendors store them, now and then a
// binary value. How many there are varies a little with the file number.
void privateBlock(DicomBuilder& b, std::uint16_t group, const char* creator, int n, int count,
                  int first = 0x01) {
  const std::uint32_t g = static_cast<std::uint32_t>(group) << 16;
  if (creator) b.el(g | 0x0010, "LO", creator);  // private creator
  count += (n * 7 + group) % 5;
  for (int k = 0; k < count && first + k <= 0xFF; ++k) {
    const std::uint32_t tag = g | 0x1000 | static_cast<std::uint32_t>(first + k);
    switch ((k + group) % 9) {
      case 0: b.el(tag, "LO", "VENDOR VALUE " + std::to_string(k)); break;
      case 1: b.el(tag, "SH", "P" + std::to_string((n + k) % 97)); break;
      case 2: b.el(tag, "DS", std::to_string(k) + "." + std::to_string(n % 10)); break;
      case 3: b.el(tag, "IS", std::to_string(n + k)); break;
      case 4: {
        Bytes v;
        tw::test::put32(v, static_cast<std::uint32_t>(n * 31 + k));
        b.elBytes(tag, "SL", v);
        break;
      }
      case 5: b.elBytes(tag, "SS", u16(static_cast<std::uint16_t>(k))); break;
      case 6: {
        Bytes v;
        tw::test::put32(v, 0x3F800000u + static_cast<std::uint32_t>(k));  // a float near 1.0
        b.elBytes(tag, "FL", v);
        break;
      }
      case 7: b.elBytes(tag, "OB", Bytes(16 + (k % 3) * 8, std::byte(k))); break;
      default: b.el(tag, "CS", k % 2 ? "YES" : "NO"); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tw_gen_dataset OUTDIR [COUNT]\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::string kind = argc > 3 ? argv[3] : "ct";
  if (count <= 0 || (kind != "ct" && kind != "many" && kind != "names")) {
    std::fprintf(stderr, "usage: tw_gen_dataset OUTDIR [COUNT] [ct|many|names] [CHARSET] [STUDIES]\n");
    return 2;
  }
  const bool many = kind == "many";
  const bool names = kind == "names";
  const std::string charset = argc > 4 ? argv[4] : "ISO_IR 100";
  // A names file holds `text` in its character set; the others the ASCII
  // they always held.
  auto local = [&](std::string_view vr, std::string text, std::string ascii) {
    if (!names) return ascii;
    if (!tw::encodeTextValue(text, vr, charset, tw::ErrorCode::ApplyCharsetUnencodable, 0)) {
      std::fprintf(stderr, "%s cannot hold the names of the dataset\n", charset.c_str());
      std::exit(2);
    }
    return text;
  };
  const std::string root = uidRoot();
  // Two studies unless asked: a sharded run splits by study, so its figures
  // need more of them.
  const int kStudies = argc > 5 ? std::max(1, std::atoi(argv[5])) : 2;
  constexpr int kSeriesPerStudy = 4;
  const int perSeries = (count + kStudies * kSeriesPerStudy - 1) / (kStudies * kSeriesPerStudy);

  for (int n = 0; n < count; ++n) {
    int seriesIndex = n / perSeries;  // 0..7
    int study = seriesIndex / kSeriesPerStudy + 1;
    int series = seriesIndex % kSeriesPerStudy + 1;
    int instance = n % perSeries + 1;
    std::string studyUid = root + ".1." + std::to_string(study);
    std::string seriesUid = root + ".2." + std::to_string(study) + "." + std::to_string(series);
    std::string sopUid = root + ".3." + std::to_string(n + 1);
    std::string patient = "BENCH" + std::to_string(study);

    const std::uint16_t side = names ? 16 : many ? 128 : 512;
    DicomBuilder b(tw::test::kExplicit, false);
    b.meta(0x00020001, "OB", Bytes{std::byte{0}, std::byte{1}})          // File Meta Information Version
        .meta(0x00020002, "UI", padded("UI", "1.2.840.10008.5.1.4.1.1.2"))  // Media Storage SOP Class
        .meta(0x00020003, "UI", padded("UI", sopUid))                      // Media Storage SOP Instance
        .meta(0x00020010, "UI", padded("UI", tw::test::kExplicit))         // Transfer Syntax
        .meta(0x00020012, "UI", padded("UI", "1.2.826.0.1.3680043.10.999")); // Implementation Class
    b.el(0x00080005, "CS", charset)                            // Specific Character Set
        .el(0x00080008, "CS", "ORIGINAL\\PRIMARY\\AXIAL")       // Image Type
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")     // SOP Class UID
        .el(0x00080018, "UI", sopUid)                          // SOP Instance UID
        .el(0x00080020, "DA", "20240101")                      // Study Date
        .el(0x00080030, "TM", "120000")                        // Study Time
        .el(0x00080050, "SH", "ACC" + std::to_string(study))   // Accession Number
        .el(0x00080060, "CS", "CT")                            // Modality
        .el(0x00080070, "LO", "Tagwright Bench")               // Manufacturer
        .el(0x00080080, "LO", local("LO", "東京中央病院", "Bench Hospital"))  // Institution Name
        .el(0x00080090, "PN", local("PN", "Yamada^Tarou=山田^太郎", "Referrer^Ray"))  // Referring Physician
        .el(0x00081030, "LO", local("LO", "胸部 CT 検査 " + std::to_string(study), "CHEST CT " + std::to_string(study)))  // Study Description
        .el(0x0008103E, "LO", local("LO", "軸位断 " + std::to_string(series), "AXIAL " + std::to_string(series)))  // Series Description
        .seq(0x00081140, {cat({b.encode(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.2"),  // Referenced Image
                               b.encode(0x00081155, "UI", root + ".4." + std::to_string(n + 1))})});
    if (many) privateBlock(b, 0x0009, "GEMS_IDEN_01", n, 14);
    b.el(0x00100010, "PN", local("PN", "Bench^Patient" + std::to_string(study) + "=患者^" + std::to_string(study),
                                 "Bench^Patient" + std::to_string(study)))  // Patient's Name
        .el(0x00100020, "LO", patient)                         // Patient ID
        .el(0x00100030, "DA", "19700101")                      // Patient's Birth Date
        .el(0x00100040, "CS", "O")                             // Patient's Sex
        .el(0x00180050, "DS", "1.0")                           // Slice Thickness
        .el(0x00180060, "DS", "120");                          // KVP
    if (many) {
      privateBlock(b, 0x0019, "GEMS_ACQU_01", n, 60);
    }
    b.el(0x0020000D, "UI", studyUid)                           // Study Instance UID
        .el(0x0020000E, "UI", seriesUid)                       // Series Instance UID
        .el(0x00200010, "SH", "S" + std::to_string(study))     // Study ID
        .el(0x00200011, "IS", std::to_string(series))          // Series Number
        .el(0x00200013, "IS", std::to_string(instance))        // Instance Number
        .el(0x00200032, "DS", "-250\\-250\\" + std::to_string(instance))  // Image Position
        .el(0x00200037, "DS", "1\\0\\0\\0\\1\\0");             // Image Orientation
    if (many) {
      privateBlock(b, 0x0021, "GEMS_RELA_01", n, 30);
      privateBlock(b, 0x0023, "GEMS_STDY_01", n, 15);
      privateBlock(b, 0x0027, "GEMS_IMAG_01", n, 35);
    }
    b.elBytes(0x00280002, "US", u16(1))                        // Samples per Pixel
        .el(0x00280004, "CS", "MONOCHROME2")                   // Photometric Interpretation
        .elBytes(0x00280010, "US", u16(side))                  // Rows
        .elBytes(0x00280011, "US", u16(side))                  // Columns
        .el(0x00280030, "DS", "0.5\\0.5")                      // Pixel Spacing
        .elBytes(0x00280100, "US", u16(16))                    // Bits Allocated
        .elBytes(0x00280101, "US", u16(12))                    // Bits Stored
        .elBytes(0x00280102, "US", u16(11))                    // High Bit
        .elBytes(0x00280103, "US", u16(0))                     // Pixel Representation
        .el(0x00281050, "DS", "40")                            // Window Center
        .el(0x00281051, "DS", "400")                           // Window Width
        .el(0x00281052, "DS", "-1024")                         // Rescale Intercept
        .el(0x00281053, "DS", "1")                             // Rescale Slope
        .seq(0x00400275, {cat({b.encode(0x00321060, "LO", "CT CHEST"),        // Request Attributes:
                               b.encode(0x00400007, "LO", "CHEST"),           //  procedure, step,
                               b.encode(0x00401001, "SH", "RP" + std::to_string(study))})});  // requested procedure
    if (many) {
      privateBlock(b, 0x0043, "GEMS_PARM_01", n, 45);
      // A private sequence whose items hold a nested sequence, as dose and
      // protocol records do.
      b.el(0x00450010, "LO", "GEMS_HELIOS_01");  // private creator
      Bytes inner = tw::test::item(cat({b.encode(0x00080100, "SH", "113691"),  // Code Value
                                        b.encode(0x00080102, "SH", "DCM"),     // Coding Scheme
                                        b.encode(0x00080104, "LO", "IEC Body Dosimetry Phantom")}));
      Bytes nested = cat({tw::test::explicitEl(0x00400260, "SQ", inner)});  // Performed Protocol Code
      b.seq(0x00451001, {cat({b.encode(0x00451002, "LO", "SERIES " + std::to_string(series)), nested}),
                         cat({b.encode(0x00451002, "LO", "SCOUT"), nested})});
      privateBlock(b, 0x0045, nullptr, n, 8, 0x03);
    }
    b.elBytes(0x7FE00010, "OW", pixels(static_cast<std::uint64_t>(n), side));  // Pixel Data

    char name[32];
    std::snprintf(name, sizeof name, "IMG%05d.dcm", instance);
    std::filesystem::path dir = out / ("study" + std::to_string(study)) / ("series" + std::to_string(series));
    std::filesystem::create_directories(dir);
    tw::test::writeFile(dir / name, b.bytes());
  }
  return 0;
}
