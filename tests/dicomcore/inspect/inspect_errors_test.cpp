// Failures of InspectFile: each ends the inspection with its code and fixed
// message, and no partial list is returned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "dicomcore/inspect/inspect.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using test::Bytes;
using test::DicomBuilder;

using test::le16s;

void expectError(const Result<TagPreview>& r, ErrorCode code, std::string_view message) {
  ASSERT_FALSE(r.has_value()) << "rows: " << r->Rows.size();
  EXPECT_EQ(r.error().code, code) << codeName(r.error().code);
  EXPECT_EQ(r.error().message(), message);
}

class InspectFileErrors : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tw-inspect-err-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(InspectFileErrors, PathAndReadFailures) {
  expectError(InspectFile(""), ErrorCode::InspectPath, "DICOM 文件路径无效");
  expectError(InspectFile(" \t "), ErrorCode::InspectPath, "DICOM 文件路径无效");
  expectError(InspectFile((dir_ / "missing.dcm").string()), ErrorCode::InspectOpen,
              "无法读取 DICOM 文件，请确认文件仍存在且可访问，并使用受支持的 DICOM 格式");
  expectError(InspectFile(dir_.string()), ErrorCode::ReadNotRegular, "不是普通文件");
}

// The size limit is checked before anything is read, so a sparse file tests
// it without writing half a gigabyte.
TEST_F(InspectFileErrors, FileOverLimitIsRefused) {
  auto path = dir_ / "big.dcm";
  auto head = DicomBuilder(test::kExplicit).bytes();
  test::writeFile(path, head);
  std::filesystem::resize_file(path, kMaxFileSize + 1);
  expectError(InspectFile(path.string()), ErrorCode::InspectFileStatus, "DICOM 文件不可读取或超过 512 MiB 预览限制");
}

TEST(InspectBytesErrors, MissingDicm) {
  auto good = DicomBuilder(test::kExplicit).bytes();
  Bytes shortFile(good.begin(), good.begin() + 131);
  expectError(inspectBytes(shortFile, "x"), ErrorCode::InspectMissingDicm, "DICOM 文件缺少标准 DICM 文件头");
  Bytes moved = good;
  moved[128] = std::byte{'X'};
  expectError(inspectBytes(moved, "x"), ErrorCode::InspectMissingDicm, "DICOM 文件缺少标准 DICM 文件头");
}

TEST(InspectBytesErrors, UnsupportedSyntaxFromRawWalk) {
  for (std::string_view syntax : {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99"}) {
    auto file = DicomBuilder(syntax).el(0x00100010, "PN", "X").bytes();
    expectError(inspectBytes(file, "x"), ErrorCode::RawUnsupportedSyntax, "标签预览暂不支持此 DICOM 传输语法");
  }
}

// The conformant parser keeps elements in tag order and drops a repeated
// tag; the raw walk sees the file as written. Either disagreement stops the
// inspection.
TEST(InspectBytesErrors, CrossCheckRefusesDisagreement) {
  auto outOfOrder = DicomBuilder(test::kExplicit)
                        .el(0x00100020, "LO", "ID")    // Patient ID
                        .el(0x00100010, "PN", "Name")  // Patient's Name, out of order
                        .bytes();
  expectError(inspectBytes(outOfOrder, "x"), ErrorCode::InspectOrderMismatch, "原始标签顺序与解析结果不一致，停止预览");

  auto repeated = DicomBuilder(test::kExplicit)
                      .el(0x00100010, "PN", "A")  // Patient's Name
                      .el(0x00100010, "PN", "B")  // Patient's Name again
                      .bytes();
  expectError(inspectBytes(repeated, "x"), ErrorCode::InspectCountMismatch, "原始标签与解析结果不一致，停止预览");

  // Out of order inside an item: the refusal happens one level down.
  DicomBuilder b(test::kExplicit);
  auto item = test::cat({b.encode(0x00081155, "UI", "1.2"), b.encode(0x00081150, "UI", "1.3")});
  auto nested = b.seq(0x00081140, {item}).bytes();
  expectError(inspectBytes(nested, "x"), ErrorCode::InspectOrderMismatch, "原始标签顺序与解析结果不一致，停止预览");
}

TEST(InspectBytesErrors, RawFormatterLengths) {
  auto at = DicomBuilder(test::kExplicit).elBytes(0x00209165, "AT", Bytes(6, std::byte{0})).bytes();
  expectError(inspectBytes(at, "x"), ErrorCode::InspectAtLength, "AT 标签值长度无效");

  auto usss = DicomBuilder(test::kImplicit)
                  .elBytes(0x00280103, "US", le16s({1}))              // Pixel Representation
                  .elBytes(0x00280106, "SS", Bytes(3, std::byte{0}))  // Smallest Image Pixel Value, odd
                  .bytes();
  expectError(inspectBytes(usss, "x"), ErrorCode::InspectUsSsLength, "US/SS 标签值长度无效");
}

TEST(InspectBytesErrors, MissingItemDelimiter) {
  DicomBuilder b(test::kExplicit);
  auto seq = test::cat({test::explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF),       // Referenced Image Sequence
                        test::itemHeader(0xFFFEE000, 0xFFFFFFFF),                 // item of undefined length
                        b.encode(0x00081150, "UI", "1.2"),                        // no Item Delimitation Item
                        test::seqEnd()});
  expectError(inspectBytes(b.raw(seq).bytes(), "x"), ErrorCode::DelimiterMismatch, "DICOM 序列分隔符不匹配");
}

TEST(InspectBytesErrors, TooManyElementsInAll) {
  // 100001 elements over all levels: the meta group's five plus the rest.
  DicomBuilder b(test::kExplicit);
  // Spread them over items so no single level exceeds its own limit.
  std::vector<Bytes> items;
  Bytes content;
  const std::uint32_t total = 100001 - 5 - 1;  // minus the sequence element itself
  for (std::uint32_t i = 0; i < total; ++i) {
    auto e = test::explicitEl(0x00091000u + (i % 1000), "UL", Bytes(4, std::byte{0}));
    content.insert(content.end(), e.begin(), e.end());
    if (i % 1000 == 999 || i + 1 == total) {
      items.push_back(content);
      content.clear();
    }
  }
  Bytes seq = test::explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF);
  for (const auto& it : items) {
    auto wrapped = test::item(it);
    seq.insert(seq.end(), wrapped.begin(), wrapped.end());
  }
  auto end = test::seqEnd();
  seq.insert(seq.end(), end.begin(), end.end());
  auto r = inspectBytes(b.raw(seq).bytes(), "x");
  expectError(r, ErrorCode::TooManyElements, "DICOM 标签数量超过 100000 个");
}

TEST(InspectBytesErrors, TooDeep) {
  DicomBuilder b(test::kExplicit);
  Bytes inner = b.encode(0x00100010, "PN", "X");
  for (int level = 0; level < 66; ++level) {
    Bytes seq = test::explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF);
    auto it = test::item(inner);
    seq.insert(seq.end(), it.begin(), it.end());
    auto end = test::seqEnd();
    seq.insert(seq.end(), end.begin(), end.end());
    inner = seq;
  }
  expectError(inspectBytes(b.raw(inner).bytes(), "x"), ErrorCode::BudgetNesting, "DICOM 序列嵌套超过 64 层");
}

}  // namespace
}  // namespace tw
