// Small, valid DICOM files for the window's scripts: CT-like images with
// 8 × 8 pixels, in study/series folders, with real identifiers.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/dicom_builder.h"

namespace tw::test {

inline Bytes littleEndian16(std::uint16_t v) {
  Bytes b;
  put16(b, v);
  return b;
}

// A UID root of its own per call, so two sets never share an identifier.
inline std::string scriptUidRoot() {
  static int calls = 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return "1.2.826.0.1.3680043.10.998." + std::to_string(static_cast<unsigned long long>(now) % 1000000000ull) + "." +
         std::to_string(++calls);
}

// A CT image file's builder with its file meta group.
inline DicomBuilder ctSliceFile(const std::string& sopUid) {
  DicomBuilder b(kExplicit, false);
  b.meta(0x00020001, "OB", Bytes{std::byte{0}, std::byte{1}})
      .meta(0x00020002, "UI", padded("UI", "1.2.840.10008.5.1.4.1.1.2"))
      .meta(0x00020003, "UI", padded("UI", sopUid))
      .meta(0x00020010, "UI", padded("UI", kExplicit))
      .meta(0x00020012, "UI", padded("UI", "1.2.826.0.1.3680043.10.998"));
  return b;
}

// An 8×8 grey-scale image of 12 stored bits (128 bytes of pixels).
inline void addSmallImage(DicomBuilder& b, const Bytes& pixels) {
  b.elBytes(0x00280002, "US", littleEndian16(1))
      .el(0x00280004, "CS", "MONOCHROME2")
      .elBytes(0x00280010, "US", littleEndian16(8))
      .elBytes(0x00280011, "US", littleEndian16(8))
      .elBytes(0x00280100, "US", littleEndian16(16))
      .elBytes(0x00280101, "US", littleEndian16(12))
      .elBytes(0x00280102, "US", littleEndian16(11))
      .elBytes(0x00280103, "US", littleEndian16(0))
      .elBytes(0x7FE00010, "OW", pixels);
}

// Writes `count` files spread over `studies` studies of `seriesPerStudy`
// series each: OUT/studyS/seriesR/IMGnnnnn.dcm. Patient ID "PAT<study>".
inline void writeScriptDataset(const std::filesystem::path& out, int count, int studies = 2, int seriesPerStudy = 2) {
  const std::string root = scriptUidRoot();
  const int perSeries = (count + studies * seriesPerStudy - 1) / (studies * seriesPerStudy);
  for (int n = 0; n < count; ++n) {
    const int seriesIndex = n / perSeries;
    const int study = seriesIndex / seriesPerStudy + 1;
    const int series = seriesIndex % seriesPerStudy + 1;
    const int instance = n % perSeries + 1;
    const std::string studyUid = root + ".1." + std::to_string(study);
    const std::string seriesUid = root + ".2." + std::to_string(study) + "." + std::to_string(series);
    const std::string sopUid = root + ".3." + std::to_string(n + 1);
    Bytes pixels(8 * 8 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte((i * 7 + std::size_t(n)) & 0x0F);

    DicomBuilder b = ctSliceFile(sopUid);
    b.el(0x00080005, "CS", "ISO_IR 100")
        .el(0x00080008, "CS", "ORIGINAL\\PRIMARY\\AXIAL")
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .el(0x00080018, "UI", sopUid)
        .el(0x00080020, "DA", "20240101")
        .el(0x00080060, "CS", "CT")
        .el(0x00081030, "LO", "CHEST CT " + std::to_string(study))
        .el(0x0008103E, "LO", "AXIAL " + std::to_string(series))
        .el(0x00100010, "PN", "Script^Patient" + std::to_string(study))
        .el(0x00100020, "LO", "PAT" + std::to_string(study))
        .el(0x00100030, "DA", "19700101")
        .el(0x0020000D, "UI", studyUid)
        .el(0x0020000E, "UI", seriesUid)
        .el(0x00200011, "IS", std::to_string(series))
        .el(0x00200013, "IS", std::to_string(instance));
    addSmallImage(b, pixels);
    char name[32];
    std::snprintf(name, sizeof name, "IMG%05d.dcm", instance);
    const std::filesystem::path dir = out / ("study" + std::to_string(study)) / ("series" + std::to_string(series));
    std::filesystem::create_directories(dir);
    writeFile(dir / name, b.bytes());
  }
}

// Four files whose names and series descriptions are written in four
// character sets: OUT/a_latin1.dcm (ISO_IR 100), b_gb18030.dcm, c_gbk.dcm
// and d_utf8.dcm (ISO_IR 192). Patient IDs "CS1" to "CS4".
inline void writeCharsetDataset(const std::filesystem::path& out) {
  struct Named {
    const char* file;
    const char* charset;
    std::string name;    // Patient's Name, in the file's character set
    std::string series;  // Series Description, likewise
  };
  const Named files[] = {
      {"a_latin1.dcm", "ISO_IR 100", "M\xFCller^J\xE9r\xF4me", "Sch\xE4" "del axial"},
      {"b_gb18030.dcm", "GB18030", "\xD5\xC5\xC8\xFD", "\xCD\xB7\xB2\xBF\xD6\xE1\xCE\xBB"},  // 张三, 头部轴位
      {"c_gbk.dcm", "GBK", "\xC0\xEE\xCB\xC4", "\xD0\xD8\xB2\xBF"},                              // 李四, 胸部
      {"d_utf8.dcm", "ISO_IR 192", "王五", "腹部"},
  };
  const std::string root = scriptUidRoot();
  std::filesystem::create_directories(out);
  int n = 0;
  for (const Named& f : files) {
    ++n;
    const std::string sopUid = root + ".3." + std::to_string(n);
    Bytes pixels(8 * 8 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte((i * 5 + std::size_t(n)) & 0x0F);
    DicomBuilder b = ctSliceFile(sopUid);
    b.el(0x00080005, "CS", f.charset)
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .el(0x00080018, "UI", sopUid)
        .el(0x00080060, "CS", "CT")
        .el(0x0008103E, "LO", f.series)
        .el(0x00100010, "PN", f.name)
        .el(0x00100020, "LO", "CS" + std::to_string(n))
        .el(0x0020000D, "UI", root + ".1")
        .el(0x0020000E, "UI", root + ".2." + std::to_string(n));
    addSmallImage(b, pixels);
    writeFile(out / f.file, b.bytes());
  }
}

// Eight UTF-8 files (ISO_IR 192) whose file names, patient names and series
// descriptions are written in eight scripts: OUT/1_Παπαδόπουλος.dcm (Greek),
// 2_Коваленко.dcm (Cyrillic, with a Ukrainian letter), 3_כהן.dcm (Hebrew),
// 4_محمد.dcm (Arabic), 5_ใจดี.dcm (Thai), 6_山田.dcm (Japanese, with kana),
// 7_김민준.dcm (Korean) and 8_张伟.dcm (Chinese). Patient IDs "W1" to "W8".
inline void writeWorldNamesDataset(const std::filesystem::path& out) {
  struct Named {
    const char* file;
    const char* name;
    const char* series;
  };
  const Named files[] = {
      {"1_Παπαδόπουλος.dcm", "Παπαδόπουλος^Γεώργιος", "Εγκέφαλος αξονική"},
      {"2_Коваленко.dcm", "Коваленко^Олексій", "Головний мозок"},
      {"3_כהן.dcm", "כהן^דוד", "מוח צירי 2"},
      {"4_محمد.dcm", "محمد^علي", "الدماغ محوري 3"},
      {"5_ใจดี.dcm", "ผู้ใหญ่^สมศักดิ์", "สมอง ผู้ป่วย ที่นี่"},
      {"6_山田.dcm", "山田^さくら", "頭部 アキシャル"},
      {"7_김민준.dcm", "김^민준", "뇌 축상"},
      {"8_张伟.dcm", "张^伟", "头部轴位"},
  };
  const std::string root = scriptUidRoot();
  std::filesystem::create_directories(out);
  int n = 0;
  for (const Named& f : files) {
    ++n;
    const std::string sopUid = root + ".3." + std::to_string(n);
    Bytes pixels(8 * 8 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte((i * 3 + std::size_t(n)) & 0x0F);
    DicomBuilder b = ctSliceFile(sopUid);
    b.el(0x00080005, "CS", "ISO_IR 192")
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .el(0x00080018, "UI", sopUid)
        .el(0x00080060, "CS", "MR")
        .el(0x0008103E, "LO", f.series)
        .el(0x00100010, "PN", f.name)
        .el(0x00100020, "LO", "W" + std::to_string(n))
        .el(0x0020000D, "UI", root + ".1")
        .el(0x0020000E, "UI", root + ".2." + std::to_string(n));
    addSmallImage(b, pixels);
    writeFile(out / f.file, b.bytes());
  }
}

}  // namespace tw::test
