// Encapsulated Pixel Data, the first frame's fragments and the refusals of
// decodedPreviewDocument, on hand-built files.
#include <gtest/gtest.h>

#include "dicomcore/compressed/compressed.h"
#include "dicomcore/compressed/frame_plan.h"
#include "dicomcore/image/image.h"
#include "image_fixtures.h"

namespace tw {
namespace {

using test::Bytes;
using test::cat;
using test::item;
using test::seqEnd;

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(std::byte(v));
  return b;
}

Bytes le32s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (auto v : values) test::put32(b, v);
  return b;
}

// Encapsulated Pixel Data element: offset table, fragments, delimiter.
Bytes encapsulated(const Bytes& offsetTable, std::initializer_list<Bytes> fragments) {
  Bytes b = test::explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF);
  auto add = [&](const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); };
  add(item(offsetTable));
  for (const auto& f : fragments) add(item(f));
  add(seqEnd());
  return b;
}

test::ImageFile compressedImage(std::string_view syntax, const Bytes& pixelDataElement) {
  test::ImageFile f(syntax);
  f.text(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")  // SOP Class UID
      .text(0x00080018, "UI", "1.2.3.4")                 // SOP Instance UID
      .us(0x00280002, 1)                                 // Samples per Pixel
      .text(0x00280004, "CS", "MONOCHROME2")             // Photometric Interpretation
      .us(0x00280010, 2)                                 // Rows
      .us(0x00280011, 2)                                 // Columns
      .us(0x00280100, 8)                                 // Bits Allocated
      .us(0x00280101, 8)                                 // Bits Stored
      .us(0x00280102, 7)                                 // High Bit
      .us(0x00280103, 0)                                 // Pixel Representation
      .raw(kPixelData, pixelDataElement);                // Pixel Data
  return f;
}

Result<Document> parsed(const test::ImageFile& f) {
  auto d = test::parse(f);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d;
}

// ---- pixelFragments ----

TEST(PixelFragments, SplitsTableAndFragments) {
  Bytes value = cat({item(le32s({0})), item(bytesOf({1, 2})), item(bytesOf({3, 4, 5, 6})), seqEnd()});
  auto split = pixelFragments(value);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->offsetTable.size(), 4u);
  ASSERT_EQ(split->fragments.size(), 2u);
  EXPECT_EQ(split->fragments[0].data(), value.data() + 20);
  EXPECT_EQ(split->fragments[1].size(), 4u);
  EXPECT_EQ(std::to_integer<int>(split->fragments[1][3]), 6);
}

TEST(PixelFragments, RefusesWhatIsNotExactlyOneItemSequence) {
  const Bytes cases[] = {
      cat({item({}), item(bytesOf({1, 2})), seqEnd(), bytesOf({0, 0})}),  // bytes after the delimiter
      cat({item({}), seqEnd()}),                                          // offset table, no fragment
      cat({item({}), item(bytesOf({1, 2}))}),                             // no delimiter
      cat({item(bytesOf({1, 2})), item(bytesOf({1, 2})), seqEnd()}),      // table not a multiple of 4
      Bytes{},
  };
  for (const auto& value : cases)
    EXPECT_TW_ERROR(pixelFragments(value), ErrorCode::CompressedEncapsulated, "封装 PixelData 无效");
}

// ---- first-frame plan ----

struct PlanCase {
  const char* name;
  Bytes table;
  std::vector<Bytes> fragments;
  std::size_t frames;
  std::vector<std::size_t> expected;  // indices of frame 1's fragments; empty = error
  ErrorCode code = ErrorCode::None;
};

TEST(FramePlan, FirstFrameFragments) {
  const Bytes eoi = bytesOf({0xFF, 0xD8, 0x00, 0xFF, 0xD9, 0x00});
  const Bytes mid = bytesOf({0x11, 0x22});
  const Bytes start = bytesOf({0xFF, 0xD8});
  const PlanCase cases[] = {
      {"single frame takes every fragment", {}, {mid, mid, mid}, 1, {0, 1, 2}},
      {"one fragment per frame", {}, {mid, mid, mid}, 3, {0}},
      {"empty table: up to the first end marker", {}, {start, mid, eoi, start, eoi}, 2, {0, 1, 2}},
      {"end marker without pad byte", {}, {start, bytesOf({0xFF, 0xD9}), mid, mid}, 2, {0, 1}},
      {"table", le32s({0, 20}), {mid, mid, mid}, 2, {0, 1}},
      {"table starting later", le32s({10, 20}), {mid, mid, mid}, 2, {1}},
      {"no end marker", {}, {mid, mid, mid}, 2, {}, ErrorCode::CompressedFramePlan},
      {"end marker leaves too few fragments", {}, {start, mid, eoi, mid}, 3, {}, ErrorCode::CompressedFramePlan},
      {"fewer fragments than frames", {}, {mid}, 2, {}, ErrorCode::CompressedFramePlan},
      {"table with wrong entry count", le32s({0}), {mid, mid}, 2, {}, ErrorCode::CompressedFramePlan},
      {"table going backwards", le32s({10, 0}), {mid, mid}, 2, {}, ErrorCode::CompressedFramePlan},
      {"table inside a fragment", le32s({0, 4}), {mid, mid}, 2, {}, ErrorCode::CompressedFramePlan},
      {"first offset inside a fragment", le32s({2, 10}), {mid, mid}, 2, {}, ErrorCode::CompressedFirstFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ByteView> views(c.fragments.begin(), c.fragments.end());
    detail::FramePlanInput in;
    in.offsetTable = c.table;
    in.fragments = views;
    in.frames = c.frames;
    auto plan = detail::planFirstFrame(in);
    if (c.expected.empty()) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(codeName(plan.error().code), codeName(c.code));
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << codeName(plan.error().code);
    ASSERT_EQ(plan->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ((*plan)[i].data(), views[c.expected[i]].data());
  }
}

TEST(FramePlan, ExtendedOffsetTable) {
  const Bytes mid = bytesOf({0x11, 0x22});
  std::vector<Bytes> fragments = {mid, mid, mid};
  std::vector<ByteView> views(fragments.begin(), fragments.end());
  Bytes offsets, lengths;
  for (std::uint64_t v : {0, 20}) {
    test::put32(offsets, static_cast<std::uint32_t>(v));
    test::put32(offsets, 0);
  }
  for (int i = 0; i < 2; ++i) {
    test::put32(lengths, 4);
    test::put32(lengths, 0);
  }
  detail::FramePlanInput in;
  in.fragments = views;
  in.frames = 2;
  in.extendedOffsets = ByteView(offsets);
  in.extendedLengths = ByteView(lengths);
  auto plan = detail::planFirstFrame(in);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->size(), 2u);

  in.extendedLengths = std::nullopt;
  EXPECT_EQ(codeName(detail::planFirstFrame(in).error().code), codeName(ErrorCode::CompressedFramePlan));
}

TEST(FramePlan, CodestreamSizeFromTheFrameHeader) {
  // SOI, APP0 (length 4), SOF0 with 8 bits, 300 rows, 2 columns.
  Bytes jpeg = bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0x2C,
                        0x00, 0x02, 0x01, 0x01, 0x11, 0x00});
  auto size = detail::codestreamSize(jpeg);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->rows, 300u);
  EXPECT_EQ(size->columns, 2u);
  EXPECT_FALSE(detail::codestreamSize(bytesOf({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02})).has_value());
  EXPECT_FALSE(detail::codestreamSize(bytesOf({0x00, 0x01})).has_value());
}

// ---- decodedPreviewDocument refusals ----

TEST(DecodedPreview, RefusalsBeforeDecoding) {
  const Bytes fake = bytesOf({0xFF, 0xD8, 0xFF, 0xD9});
  const Bytes oneFrame = encapsulated({}, {fake});
  struct Case {
    const char* name;
    test::ImageFile file;
    ErrorCode code;
    const char* message;
  };
  auto jpeg = compressedImage(test::kJpegBaseline, oneFrame);
  const Case cases[] = {
      {"JPEG 2000", compressedImage("1.2.840.10008.1.2.4.90", oneFrame), ErrorCode::CompressedSyntaxUnsupported,
       "此压缩格式暂不支持图像预览；仍可查看和修改 Tag，导出保留原像素"},
      {"JPEG 2000 lossy", compressedImage("1.2.840.10008.1.2.4.91", oneFrame), ErrorCode::CompressedSyntaxUnsupported,
       "此压缩格式暂不支持图像预览；仍可查看和修改 Tag，导出保留原像素"},
      {"no rows", test::ImageFile(jpeg).erase(0x00280010), ErrorCode::ImageStructureMissing, "缺少有效的图像结构标签"},
      {"too large", test::ImageFile(jpeg).us(0x00280010, 8193), ErrorCode::CompressedImageSize,
       "图像尺寸超出快速预览范围；仍可查看和修改 Tag"},
      {"0 frames", test::ImageFile(jpeg).text(0x00280008, "IS", "0"), ErrorCode::CompressedFrameCount,
       "DICOM 帧数无效或超出快速预览范围"},
      {"100001 frames", test::ImageFile(jpeg).text(0x00280008, "IS", "100001"), ErrorCode::CompressedFrameCount,
       "DICOM 帧数无效或超出快速预览范围"},
      {"frames not a number", test::ImageFile(jpeg).text(0x00280008, "IS", "2x"), ErrorCode::CompressedFrameCount,
       "DICOM 帧数无效或超出快速预览范围"},
      {"RLE frames and fragments differ",
       compressedImage(test::kRle, oneFrame).text(0x00280008, "IS", "2"), ErrorCode::CompressedRleFrameCount,
       "RLE 帧数与像素片段不一致"},
      {"plan impossible", test::ImageFile(jpeg).text(0x00280008, "IS", "+2"), ErrorCode::CompressedFramePlan,
       "无法确定压缩图像帧边界或偏移表无效；仍可查看 Tag"},
      {"not a JPEG stream", compressedImage(test::kJpegBaseline, encapsulated({}, {bytesOf({1, 2, 3, 4})})),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
      {"JPEG-LS garbage after a header",
       compressedImage("1.2.840.10008.1.2.4.80",
                       encapsulated({}, {bytesOf({0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x02,
                                                  0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9, 0x00})})),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parsed(c.file);
    ASSERT_TRUE(doc.has_value());
    EXPECT_TW_ERROR(previewDocument(*doc), c.code, c.message);
  }
}

TEST(DecodedPreview, AbsentFrameCountMeansOneFrame) {
  // Two fragments, no Number of Frames: both are frame 1, so the bytes
  // reach the decoder joined (and fail there, not in the plan).
  auto f = compressedImage(test::kJpegBaseline, encapsulated({}, {bytesOf({0xFF, 0xD8}), bytesOf({0xFF, 0xD9})}));
  auto doc = parsed(f);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(codeName(previewDocument(*doc).error().code), codeName(ErrorCode::CompressedDecodeMismatch));
}

}  // namespace
}  // namespace tw
