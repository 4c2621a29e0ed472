// InspectFile over whole files built in code: rows, paths, depths, VRs and
// the values chosen for each kind of element.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "dicomcore/inspect/inspect.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using test::Bytes;
using test::DicomBuilder;

using test::le16s;

Result<TagPreview> inspect(const Bytes& file) { return inspectBytes(file, "/data/x.dcm"); }

const TagValue* rowAt(const TagPreview& p, std::string_view path) {
  for (const auto& r : p.Rows)
    if (r.Path == path) return &r;
  return nullptr;
}

TEST(InspectFile, ReadsFileAndMakesPathAbsolute) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-inspect-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = DicomBuilder(test::kExplicit)
                  .el(0x00080060, "CS", "CT")        // Modality
                  .el(0x00100010, "PN", "Doe^John")  // Patient's Name
                  .bytes();
  test::writeFile(dir / "a.dcm", file);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto p = InspectFile("a.dcm");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Path, (dir / "a.dcm").string());
  EXPECT_EQ(p->FileName, "a.dcm");
  // Meta group first (group length, four meta elements), then the dataset.
  ASSERT_EQ(p->Rows.size(), 7u);
  EXPECT_EQ(p->Rows[0].Tag, "00020000");
  EXPECT_EQ(p->Rows[0].VR, "UL");
  EXPECT_EQ(p->Rows[4].Tag, "00020010");
  EXPECT_EQ(p->Rows[4].Value, "1.2.840.10008.1.2.1");
  EXPECT_EQ(p->Rows[6].Path, "00100010");
  EXPECT_EQ(p->Rows[6].Keyword, "PatientName");
  EXPECT_EQ(p->Rows[6].VR, "PN");
  EXPECT_EQ(p->Rows[6].Value, "Doe^John");
  EXPECT_EQ(p->Rows[6].Depth, 0);
  EXPECT_FALSE(p->Rows[6].Truncated);
  std::filesystem::remove_all(dir);
}

// Two levels of nesting, in both encodings: paths, depths, row order and
// the item counts of sequence rows.
TEST(InspectFile, NestedSequencePathsAndDepths) {
  for (auto syntax : {test::kExplicit, test::kImplicit}) {
    SCOPED_TRACE(syntax);
    DicomBuilder b(syntax);
    auto code = [&](std::string_view value) { return b.encode(0x00080100, "SH", value); };  // Code Value
    auto inner = [&](std::initializer_list<Bytes> items) {
      DicomBuilder tmp(syntax, false);
      tmp.seq(0x00400008, items);  // Scheduled Protocol Code Sequence
      auto all = tmp.bytes();
      // Strip the preamble, DICM and the empty meta group length (12 bytes).
      return Bytes(all.begin() + 132 + 12, all.end());
    };
    auto file = b.seq(0x00081140, {})                                 // Referenced Image Sequence, empty
                    .el(0x00100010, "PN", "X")                          // Patient's Name
                    .seq(0x00400275, {inner({code("A1"), code("B2")})})  // Request Attributes Sequence
                    .bytes();
    auto p = inspect(file);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    std::vector<std::string> paths;
    for (const auto& r : p->Rows)
      if (r.Tag.rfind("0002", 0) != 0) paths.push_back(r.Path + "@" + std::to_string(r.Depth));
    EXPECT_THAT(paths, testing::ElementsAre("00081140@0", "00100010@0", "00400275@0", "00400275[1]/00400008@1",
                                            "00400275[1]/00400008[1]/00080100@2",
                                            "00400275[1]/00400008[2]/00080100@2"));
    EXPECT_EQ(rowAt(*p, "00400275")->Value, "Sequence · 1 项");
    EXPECT_EQ(rowAt(*p, "00400275")->VR, "SQ");
    EXPECT_EQ(rowAt(*p, "00400275[1]/00400008")->Value, "Sequence · 2 项");
    EXPECT_EQ(rowAt(*p, "00400275[1]/00400008[2]/00080100")->Value, "B2");
    EXPECT_EQ(rowAt(*p, "00081140")->Value, "Sequence · 0 项");
    EXPECT_FALSE(rowAt(*p, "00400275")->Truncated);
  }
}

// An item's own Specific Character Set governs its texts; items without one
// use the enclosing level's.
TEST(InspectFile, ItemCharacterSetOverridesEnclosingLevel) {
  DicomBuilder b(test::kExplicit);
  Bytes latin1Name = test::toBytes("M\xFCller");  // "Müller" in ISO 8859-1
  latin1Name.push_back(std::byte{' '});
  Bytes utf8Name = test::toBytes("M\xC3\xBCller");  // "Müller" in UTF-8
  auto itemUtf8 = test::cat({test::explicitEl(0x00080005, "CS", test::padded("CS", "ISO_IR 192")),
                             test::explicitEl(0x00100010, "PN", utf8Name)});
  auto itemPlain = test::explicitEl(0x00100010, "PN", latin1Name);
  auto file = b.el(0x00080005, "CS", "ISO_IR 100")
                  .seq(0x00081140, {itemUtf8, itemPlain})
                  .elBytes(0x00100010, "PN", latin1Name)
                  .bytes();
  auto p = inspect(file);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(rowAt(*p, "00081140[1]/00100010")->Value, "Müller");
  EXPECT_EQ(rowAt(*p, "00081140[2]/00100010")->Value, "Müller");
  EXPECT_EQ(rowAt(*p, "00100010")->Value, "Müller");
}

TEST(InspectFile, TypedValuesFromTheParser) {
  Bytes fd;
  for (double d : {0.0001, 0.00001}) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    test::put32(fd, static_cast<std::uint32_t>(u));
    test::put32(fd, static_cast<std::uint32_t>(u >> 32));
  }
  Bytes ob40(40, std::byte{0xAB});
  Bytes ul;
  test::put32(ul, 4000000000u);
  auto file = DicomBuilder(test::kExplicit)
                  .elBytes(0x00081160, "IS", test::toBytes("1\\2 "))          // Referenced Frame Number
                  .elBytes(0x00180088, "DS", test::toBytes("2.5 "))             // Spacing Between Slices
                  .elBytes(0x00189327, "FD", fd)                               // Table Position
                  .elBytes(0x00200032, "AT", le16s({0x0010, 0x0010, 0x0008, 0x0020}))  // an AT value
                  .elBytes(0x00211010, "UL", ul)                               // private UL
                  .elBytes(0x00280010, "US", le16s({512}))                     // Rows
                  .elBytes(0x00280106, "SS", le16s({0xFC00}))                  // Smallest Image Pixel Value
                  .elBytes(0x00291010, "OB", ob40)                             // private OB
                  .elBytes(0x00291020, "OB", {})                               // private OB, empty
                  .elBytes(0x7FE00010, "OW", le16s({1, 2, 3, 4}))              // Pixel Data
                  .bytes();
  auto p = inspect(file);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(rowAt(*p, "00180088")->Value, "2.5");
  EXPECT_EQ(rowAt(*p, "00280010")->Value, "512");
  EXPECT_EQ(rowAt(*p, "00280106")->Value, "-1024");
  EXPECT_EQ(rowAt(*p, "00280106")->VR, "SS");
  EXPECT_EQ(rowAt(*p, "00189327")->Value, "0.0001\\1e-05");
  EXPECT_EQ(rowAt(*p, "00211010")->Value, "4000000000");
  EXPECT_EQ(rowAt(*p, "00211010")->Keyword, "Unknown");
  std::string dump;
  for (int i = 0; i < 32; ++i) dump += "AB";
  EXPECT_EQ(rowAt(*p, "00291010")->Value, "二进制 · 40 字节 · " + dump + "…");
  EXPECT_TRUE(rowAt(*p, "00291010")->Truncated);
  EXPECT_EQ(rowAt(*p, "00291020")->Value, "二进制 · 0 字节");
  EXPECT_FALSE(rowAt(*p, "00291020")->Truncated);
  EXPECT_EQ(rowAt(*p, "00200032")->Value, "(0010,0010)\\(0008,0020)");
  EXPECT_EQ(rowAt(*p, "7FE00010")->Value, "像素数据 · 8 字节（不展开）");
  EXPECT_FALSE(rowAt(*p, "7FE00010")->Truncated);
}

// US/SS in an implicit-VR file follows the level's Pixel Representation.
TEST(InspectFile, ImplicitLutDescriptorFollowsPixelRepresentation) {
  struct Case {
    int pixelRepresentation;  // -1: element absent
    std::string value, vr;
  };
  for (const Case& c : {Case{1, "4096\\-1024\\16", "SS"}, Case{0, "4096\\64512\\16", "US"},
                        Case{-1, "无法确定数值符号 · 6 字节 · 001000FC1000", "US"}}) {
    SCOPED_TRACE(c.pixelRepresentation);
    DicomBuilder b(test::kImplicit);
    if (c.pixelRepresentation >= 0)
      b.elBytes(0x00280103, "US", le16s({static_cast<std::uint16_t>(c.pixelRepresentation)}));  // Pixel Representation
    b.elBytes(0x00283002, "xs", le16s({0x1000, 0xFC00, 0x0010}));  // LUT Descriptor
    auto p = inspect(b.bytes());
    ASSERT_TRUE(p.has_value()) << p.error().message();
    const TagValue* row = rowAt(*p, "00283002");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Value, c.value);
    EXPECT_EQ(row->VR, c.vr);
    EXPECT_EQ(row->Keyword, "LUTDescriptor");
  }
}

TEST(InspectFile, EncapsulatedPixelDataShowsAllFragmentBytes) {
  auto pixel = test::cat({test::explicitEl(0x7FE00010, "OB", {}, 0xFFFFFFFF),
                          test::itemHeader(0xFFFEE000, 0),                          // empty offset table
                          test::item(Bytes(10, std::byte{0xFF})),                  // one fragment
                          test::seqEnd()});
  auto file = DicomBuilder(test::kJpegBaseline).raw(pixel).bytes();
  auto p = inspect(file);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  // 8 (offset table) + 18 (fragment) + 8 (delimiter).
  EXPECT_EQ(rowAt(*p, "7FE00010")->Value, "像素数据 · 34 字节（不展开）");
}

// A UN element of undefined length holds an implicit-VR item sequence even
// in an explicit-VR file; its items are walked and shown like a sequence's.
TEST(InspectFile, UndefinedLengthUnIsWalkedAsImplicitItems) {
  auto un = test::cat({test::explicitEl(0x00091010, "UN", {}, 0xFFFFFFFF),                  // private UN
                       test::itemUndefined(test::implicitEl(0x00100010, test::padded("PN", "x"))),  // implicit content
                       test::seqEnd()});
  auto file = DicomBuilder(test::kExplicit).raw(un).el(0x00100010, "PN", "Y").bytes();
  auto p = inspect(file);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(rowAt(*p, "00091010")->Value, "Sequence · 1 项");
  ASSERT_NE(rowAt(*p, "00091010[1]/00100010"), nullptr);
  EXPECT_EQ(rowAt(*p, "00091010[1]/00100010")->Value, "x");
  EXPECT_EQ(rowAt(*p, "00091010[1]/00100010")->Depth, 1);
  EXPECT_EQ(rowAt(*p, "00100010")->Value, "Y");
}

}  // namespace
}  // namespace tw
