// Shared helpers of the engine tests: a scratch folder per test, small CT-like
// fixture files, rule builders and exact error assertions.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dicomcore/engine/engine.h"
#include "support/assertions.h"
#include "support/dicom_builder.h"

namespace tw::test {

namespace fs = std::filesystem;

struct CtFields {
  std::string patientId = "P1";
  std::string study = "1.2.3.1";
  std::string series = "1.2.3.1.1";
  std::optional<std::string> accession;  // absent unless given
  std::optional<std::string> sop;        // SOP Instance UID; absent unless given
  bool pixels = true;
};

// A small explicit-VR CT-like file, elements in ascending order.
inline Bytes ctFile(const CtFields& s = {}) {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")                      // Specific Character Set
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2");    // SOP Class UID
  if (s.sop) b.el(0x00080018, "UI", *s.sop);                 // SOP Instance UID
  if (s.accession) b.el(0x00080050, "SH", *s.accession);    // Accession Number
  b.el(0x00080060, "CS", "CT")                               // Modality
      .el(0x00081030, "LO", "Chest")                         // Study Description
      .seq(0x00081140, {b.encode(0x00081155, "UI", "1.2.9")})  // Referenced Image Sequence
      .el(0x00100010, "PN", "Doe^Jane")                      // Patient's Name
      .el(0x00100020, "LO", s.patientId)                     // Patient ID
      .el(0x0020000D, "UI", s.study)                         // Study Instance UID
      .el(0x0020000E, "UI", s.series)                        // Series Instance UID
      .elBytes(0x00280010, "US", Bytes{std::byte{2}, std::byte{0}});  // Rows
  if (s.pixels) b.elBytes(0x7FE00010, "OW", Bytes(8, std::byte{7}));  // Pixel Data
  return b.bytes();
}

// A record's JSON form, the failure kept as it is: the tests check records
// through the keys the command line and the report print.
template <class T, class E>
std::expected<nlohmann::json, E> asJson(const std::expected<T, E>& record) {
  if (!record) return std::unexpected(record.error());
  return nlohmann::json(*record);
}

inline Rule setRule(std::string id, std::string tag, std::string value) {
  Rule r;
  r.ID = std::move(id);
  r.TargetTag = std::move(tag);
  r.Action = "set";
  r.Value = std::move(value);
  return r;
}

inline Rule actionRule(std::string id, std::string tag, std::string action) {
  Rule r;
  r.ID = std::move(id);
  r.TargetTag = std::move(tag);
  r.Action = std::move(action);
  return r;
}

// Every regular file under `dir` whose name matches the predicate.
template <class Pred>
std::vector<fs::path> filesUnder(const fs::path& dir, Pred pred) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && pred(it->path().filename().string())) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<fs::path> partials(const fs::path& dir) {
  return filesUnder(dir, [](const std::string& n) { return n.starts_with(".tagwright-") && n.ends_with(".partial"); });
}
inline std::vector<fs::path> reports(const fs::path& dir) {
  return filesUnder(dir, [](const std::string& n) { return n.starts_with("tagwright-report-") && n.ends_with(".json"); });
}

inline unsigned modeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A fresh scratch folder per test (canonical, so paths compare exactly):
// src/ for sources and out/ (not created) for outputs.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base = fs::canonical(fs::temp_directory_path()) /
           ("tw-engine-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(base);
    fs::create_directories(base / "src");
    src = base / "src";
    out = base / "out";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  fs::path put(const std::string& relative, const Bytes& bytes) {
    fs::path p = src / relative;
    fs::create_directories(p.parent_path());
    writeFile(p, bytes);
    return p;
  }

  // Scans src/ and returns the scan identifier.
  std::string scanSources(Engine& engine) {
    auto scan = engine.Scan({src.string()}, true);
    EXPECT_TRUE(scan) << (scan ? "" : std::string(scan.error().message()));
    return scan ? scan->scanId : std::string();
  }

  JobRequest request(const std::string& scanId, std::vector<Rule> rules, std::string strategy = "error") {
    JobRequest r;
    r.ScanID = scanId;
    r.Sources = {src.string()};
    r.Rules = std::move(rules);
    r.OutputDir = out.string();
    r.PreserveStructure = true;
    r.ConflictStrategy = std::move(strategy);
    return r;
  }

  fs::path base, src, out;
};

}  // namespace tw::test
