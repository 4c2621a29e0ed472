// Shared helpers of the single-file tests: a scratch folder, the fixture
// file, error assertions and the "source untouched, nothing left behind"
// check every refusal ends with.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "dicomcore/single_file/single_file.h"
#include "support/assertions.h"
#include "support/dicom_builder.h"

namespace tw::test {

namespace fs = std::filesystem;

// The same for a save: an error with the exact code and message, no result.
inline ::testing::AssertionResult saveFailsWith(const SingleFileSaveOutcome& o, ErrorCode code,
                                                std::string_view text) {
  if (!o.error) return ::testing::AssertionFailure() << "saved, expected " << codeName(code);
  if (o.result) return ::testing::AssertionFailure() << "a result came with " << codeName(o.error->code);
  if (o.error->code != code)
    return ::testing::AssertionFailure() << "failed with " << codeName(o.error->code) << " (" << o.error->message()
                                         << "), expected " << codeName(code);
  if (o.error->message() != text)
    return ::testing::AssertionFailure() << "message \"" << o.error->message() << "\", expected \"" << text << "\"";
  return ::testing::AssertionSuccess();
}

// A small CT-like file: the editable patient and study tags, a few
// read-only ones, and 2x2 8-bit pixels.
inline Bytes sampleFile(std::string_view charset = {}) {
  DicomBuilder b(kExplicit);
  if (!charset.empty()) b.el(0x00080005, "CS", charset);  // Specific Character Set
  return b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")       // SOP Class UID
      .el(0x00080018, "UI", "1.2.3.4.5.6.7")                       // SOP Instance UID
      .el(0x00080020, "DA", "20240102")                            // Study Date
      .el(0x00080030, "TM", "101500")                              // Study Time
      .el(0x00080060, "CS", "CT")                                  // Modality
      .el(0x00081030, "LO", "Head")                                // Study Description
      .el(0x00100010, "PN", "Doe^John")                            // Patient's Name
      .el(0x00100020, "LO", "ID1")                                 // Patient ID
      .elBytes(0x00280002, "US", Bytes{std::byte{1}, std::byte{0}})  // Samples per Pixel
      .el(0x00280004, "CS", "MONOCHROME2")                         // Photometric Interpretation
      .elBytes(0x00280010, "US", Bytes{std::byte{2}, std::byte{0}})  // Rows
      .elBytes(0x00280011, "US", Bytes{std::byte{2}, std::byte{0}})  // Columns
      .elBytes(0x00280100, "US", Bytes{std::byte{8}, std::byte{0}})  // Bits Allocated
      .elBytes(0x00280101, "US", Bytes{std::byte{8}, std::byte{0}})  // Bits Stored
      .elBytes(0x00280102, "US", Bytes{std::byte{7}, std::byte{0}})  // High Bit
      .elBytes(0x00280103, "US", Bytes{std::byte{0}, std::byte{0}})  // Pixel Representation
      .elBytes(0x7FE00010, "OB", Bytes{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}})  // Pixel Data
      .bytes();
}

inline unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every ".tagwright-edit-*.partial" name under `dir`, recursively.
inline std::vector<fs::path> stagingLeft(const fs::path& dir) {
  std::vector<fs::path> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".tagwright-edit-") && name.ends_with(".partial")) left.push_back(it->path());
  }
  return left;
}

inline std::vector<fs::path> backupsIn(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir / ".tagwright-backups", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    found.push_back(it->path());
  return found;
}

// A scratch folder per test, removed afterwards.
class SingleFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("tw-single-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const Bytes& bytes) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    writeFile(p, bytes);
    return p;
  }

  SingleFileEditSnapshot open(const fs::path& p) {
    auto s = OpenSingleFileEdit(p.string());
    EXPECT_TRUE(s.has_value()) << (s ? "" : std::string(s.error().message()));
    return s ? *s : SingleFileEditSnapshot{};
  }

  // A request for the file as just opened.
  SingleFileSaveRequest request(const fs::path& p, std::map<std::string, std::string> values,
                                std::string destination = {}, bool inPlace = false) {
    SingleFileSaveRequest r;
    r.SourcePath = p.string();
    r.SourceHash = open(p).SourceHash;
    r.Values = std::move(values);
    r.DestinationPath = std::move(destination);
    r.OverwriteSource = inPlace;
    return r;
  }

  // The source holds exactly `before` and no staging file is left anywhere
  // in the scratch folder.
  void expectUntouched(const fs::path& source, const Bytes& before) {
    EXPECT_TRUE(readFile(source) == before) << source << " changed";
    EXPECT_TRUE(stagingLeft(dir_).empty()) << stagingLeft(dir_).front();
  }

  fs::path dir_;
};

}  // namespace tw::test
