// OpenSingleFileEdit: which file is opened, and which of its elements are
// offered for editing.
#include <gtest/gtest.h>

#include <bit>

#include "dicomcore/engine/engine.h"
#include "single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using test::Bytes;
using test::DicomBuilder;

constexpr std::string_view kStructureReason =
    "只读：仅支持已有的顶层标准文本标签；序列、数值、像素和结构标签不可修改";
constexpr std::string_view kPartialReason = "只读：原值过长或无法完整解码，请勿用截断的预览值覆盖文件";
constexpr std::string_view kNotRegular = "请选择可读取的普通 DICOM 文件；不支持直接编辑符号链接";

const SingleFileEditField* field(const SingleFileEditSnapshot& s, std::string_view tag) {
  for (const auto& f : s.Fields)
    if (f.Tag == tag) return &f;
  return nullptr;
}

class OpenSingleFile : public test::SingleFileTest {};

TEST_F(OpenSingleFile, ListsEveryTopLevelElementWithItsVerdict) {
  DicomBuilder b(test::kExplicit);
  auto bytes = b.el(0x00080018, "UI", "1.2.3")                      // SOP Instance UID
                   .seq(0x00081140, {b.encode(0x00081150, "UI", "1.2")})  // Referenced Image Sequence
                   .el(0x00090010, "LO", "ACME")                      // private creator
                   .el(0x00091010, "LO", "secret")                    // private element
                   .el(0x00100010, "PN", "Doe^John")                  // Patient's Name
                   .el(0x00100020, "OB", "AB")                        // Patient ID, with the wrong VR
                   .elBytes(0x7FE00010, "OB", Bytes(4, std::byte{7}))  // Pixel Data
                   .bytes();
  auto path = write("a.dcm", bytes);
  auto s = open(path);
  EXPECT_EQ(s.Path, path.string());
  EXPECT_EQ(s.SourceHash, hashBytes(bytes));
  EXPECT_EQ(s.charset, "");

  // Document order, file meta first, one field per element.
  ASSERT_EQ(s.Fields.size(), 12u);
  EXPECT_EQ(s.Fields[0].Tag, "00020000");
  EXPECT_EQ(s.Fields[11].Tag, "7FE00010");

  // The meta group's length as the number it is.
  const std::string groupLength = std::to_string(std::to_integer<unsigned>(bytes[140]) |
                                                 std::to_integer<unsigned>(bytes[141]) << 8);
  struct Row {
    std::string_view tag, keyword, vr, vm, value;
    bool editable;
    std::string_view reason;
  };
  const Row rows[] = {
      {"00020000", "FileMetaInformationGroupLength", "UL", "1", groupLength, false, kStructureReason},
      {"00020010", "TransferSyntaxUID", "UI", "1", "1.2.840.10008.1.2.1", false, kStructureReason},
      {"00080018", "SOPInstanceUID", "UI", "1", "1.2.3", false, kStructureReason},
      {"00081140", "ReferencedImageSequence", "SQ", "1", "Sequence", false, kStructureReason},
      {"00090010", "Unknown", "LO", "unknown", "ACME", false, kStructureReason},
      {"00091010", "Unknown", "LO", "unknown", "secret", false, kStructureReason},
      {"00100010", "PatientName", "PN", "1", "Doe^John", true, ""},
      {"00100020", "PatientID", "OB", "1", "二进制 · 2 字节 · 4142", false, kStructureReason},
      {"7FE00010", "PixelData", "OB", "1", "像素数据 · 4 字节（不展开）", false, kStructureReason},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    const auto* f = field(s, r.tag);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Keyword, r.keyword);
    EXPECT_EQ(f->VR, r.vr);
    EXPECT_EQ(f->VM, r.vm);
    EXPECT_EQ(f->Value, r.value);
    EXPECT_EQ(f->Editable, r.editable);
    EXPECT_EQ(f->ReadOnlyReason, r.reason);
  }
}

// A value that is shown only in part, or only as bytes, must not be offered:
// saving the shown text would overwrite the real value.
TEST_F(OpenSingleFile, PartlyShownValuesAreReadOnly) {
  std::string longText(20000, 'x');
  auto bytes = DicomBuilder(test::kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 192")                      // Specific Character Set
                   .el(0x00081030, "LO", "\xFF\xFE")                        // Study Description, not UTF-8
                   .el(0x00104000, "LT", longText)                          // Patient Comments, over the display cap
                   .el(0x00100010, "PN", "王^小明")                          // Patient's Name, valid UTF-8
                   .bytes();
  auto s = open(write("a.dcm", bytes));
  EXPECT_EQ(s.charset, "ISO_IR 192");

  const auto* undecodable = field(s, "00081030");
  ASSERT_NE(undecodable, nullptr);
  EXPECT_FALSE(undecodable->Editable);
  EXPECT_EQ(undecodable->ReadOnlyReason, kPartialReason);

  const auto* cut = field(s, "00104000");
  ASSERT_NE(cut, nullptr);
  EXPECT_FALSE(cut->Editable);
  EXPECT_EQ(cut->ReadOnlyReason, kPartialReason);
  EXPECT_TRUE(cut->Value.ends_with(kTruncatedSuffix));
  EXPECT_EQ(cut->Value, std::string(kMaxDisplayChars, 'x') + std::string(kTruncatedSuffix));

  const auto* name = field(s, "00100010");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->Editable);
  EXPECT_EQ(name->Value, "王^小明");
}

// Read-only fields of other VRs show what they hold, as the tag viewers do.
TEST_F(OpenSingleFile, NumbersTagsAndBytesAreShown) {
  auto f64 = [](double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(std::byte((bits >> (8 * i)) & 0xFF));
    return b;
  };
  auto bytes = DicomBuilder(test::kExplicit)
                   .elBytes(0x00091001, "US", test::le16s({1, 512}))      // two values
                   .elBytes(0x00091002, "SS", test::le16s({0xFFFE}))       // negative
                   .elBytes(0x00091003, "SL", test::le16s({0xFFFF, 0xFFFF}))
                   .elBytes(0x00091004, "FD", f64(1.5))
                   .elBytes(0x00091005, "AT", test::le16s({0x0010, 0x0020}))
                   .elBytes(0x00091006, "UN", Bytes(40, std::byte{0xAB}))  // over the 32-byte dump
                   .elBytes(0x00091007, "US", Bytes(3, std::byte{1}))      // odd length: bytes
                   .bytes();
  auto s = open(write("n.dcm", bytes));
  std::string abDump;
  for (int i = 0; i < 32; ++i) abDump += "AB";
  const std::pair<std::string_view, std::string> rows[] = {
      {"00091001", "1\\512"},
      {"00091002", "-2"},
      {"00091003", "-1"},
      {"00091004", "1.5"},
      {"00091005", "(0010,0020)"},
      {"00091006", "二进制 · 40 字节 · " + abDump + "…"},
      {"00091007", "二进制 · 3 字节 · 010101"},
  };
  for (const auto& [tag, value] : rows) {
    const auto* f = field(s, tag);
    ASSERT_NE(f, nullptr) << tag;
    EXPECT_EQ(f->Value, value) << tag;
    EXPECT_FALSE(f->Editable) << tag;
  }
}

TEST_F(OpenSingleFile, RefusesLinksDirectoriesAndBlankPaths) {
  auto target = write("real.dcm", test::sampleFile());
  fs::create_symlink(target, dir_ / "link.dcm");

  EXPECT_TRUE(test::failsWith(OpenSingleFileEdit((dir_ / "link.dcm").string()), ErrorCode::SingleFileNotRegular,
                              kNotRegular));
  EXPECT_TRUE(test::failsWith(OpenSingleFileEdit(dir_.string()), ErrorCode::SingleFileNotRegular, kNotRegular));
  EXPECT_TRUE(test::failsWith(OpenSingleFileEdit((dir_ / "missing.dcm").string()),
                              ErrorCode::SingleFileNotRegular, kNotRegular));
  for (std::string_view blank : {"", "  ", "\t\n"})
    EXPECT_TRUE(test::failsWith(OpenSingleFileEdit(blank), ErrorCode::SingleFilePathInvalid, "DICOM 文件路径无效"));
}

TEST_F(OpenSingleFile, PathThroughLinkedDirectoryNamesTheRealDirectory) {
  auto target = write("real/a.dcm", test::sampleFile());
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  auto s = open(dir_ / "alias" / "a.dcm");
  EXPECT_EQ(s.Path, (fs::canonical(dir_) / "real" / "a.dcm").string());
  EXPECT_FALSE(s.Fields.empty());
}

TEST_F(OpenSingleFile, ReaderErrorsPassThroughAndFileIsUnchanged) {
  Bytes notDicom = test::toBytes("plain text, no preamble");
  auto path = write("x.dcm", notDicom);
  EXPECT_TRUE(test::failsWith(OpenSingleFileEdit(path.string()), ErrorCode::MissingDicm,
                              "需要带 DICM 文件头的标准 DICOM 文件"));
  EXPECT_EQ(test::readFile(path), notDicom);
}

}  // namespace
}  // namespace tw
