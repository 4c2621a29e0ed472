// Encapsulated Pixel Data, the first frame's fragments and the refusals of
// decodedPreviewDocument, on hand-built files.
#include <gtest/gtest.h>

#include "dicomcore/compressed/compressed.h"
#include "dicomcore/compressed/frame_plan.h"
#include "dicomcore/image/image.h"
#include "image_fixtures.h"
#include "support/codec_tools.h"

namespace tw {
namespace {

using test::Bytes;
using test::cat;
using test::encapsulated;
using test::item;
using test::seqEnd;

// Takes ints so that hex literals and characters such as 'j' can stand in one list without casts.
// std::byte(v) keeps the low eight bits, so values belong in 0..255.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(std::byte(v));
  return b;
}

// Each value becomes one 4-byte entry, the shape of a Basic Offset Table: le32s({0, 20}) is an
// 8-byte table for two frames.
Bytes le32s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (auto v : values) test::put32(b, v);
  return b;
}


// Builds a 2 x 2, one-sample, 8-bit image around an already encoded Pixel Data element, which is
// why it goes in through raw() and not set(). Number of Frames is left out; cases that need a
// count add it. The JPEG 2000 refusals below depend on these dimensions and depths, since their
// headers are written to disagree with them.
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

// ASSERT_* needs a void function, so a parse failure is just recorded here and the result is still
// returned. Callers must check has_value() before they dereference it.
Result<Document> parsed(const test::ImageFile& f) {
  auto d = test::parse(f);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d;
}

// ---- pixelFragments ----

TEST(PixelFragments, SplitsTableAndFragments) {
  // Layout: an 8-byte item header and the 4-byte table fill bytes 0..11, the next header fills
  // 12..19, so the first fragment's data starts at byte 20.
  Bytes value = cat({item(le32s({0})), item(bytesOf({1, 2})), item(bytesOf({3, 4, 5, 6})), seqEnd()});
  auto split = pixelFragments(value);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->offsetTable.size(), 4u);
  ASSERT_EQ(split->fragments.size(), 2u);
  // Comparing addresses shows that the fragments are views into `value`, not copies, so the buffer
  // has to outlive the split.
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
  // The macro holds an ASSERT, which returns from the test: a value that is wrongly accepted ends
  // the loop, and later cases do not run.
  for (const auto& value : cases)
    EXPECT_TW_ERROR(pixelFragments(value), ErrorCode::CompressedEncapsulated, "封装 PixelData 无效");
}

// ---- first-frame plan ----

struct PlanCase {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop names its row.
  const char* name;
  Bytes table;
  // Payloads without item headers. Offsets in `table` do count the headers, 8 bytes per fragment.
  std::vector<Bytes> fragments;
  std::size_t frames;
  std::vector<std::size_t> expected;  // indices of frame 1's fragments; empty = error
  // Compared just for rows whose `expected` is empty; rows that succeed leave it at None.
  ErrorCode code = ErrorCode::None;
};

TEST(FramePlan, FirstFrameFragments) {
  // Ends in the end marker FF D9 plus one pad byte, so the search must look past the padding to
  // find the marker.
  const Bytes eoi = bytesOf({0xFF, 0xD8, 0x00, 0xFF, 0xD9, 0x00});
  // Two bytes of data and an 8-byte item header make 10 bytes, so a run of these fragments starts
  // at offsets 0, 10, 20. The table rows below rest on that spacing.
  const Bytes mid = bytesOf({0x11, 0x22});
  const Bytes start = bytesOf({0xFF, 0xD8});
  // With the table {0, 20}, frame 1 covers offsets 0..19, which are fragments 0 and 1; with {10,
  // 20} it covers fragment 1 alone. Offset 4 or 2 falls inside an item and is refused, with a
  // separate code when it is the first entry. Without a table, equal counts mean one fragment per
  // frame, and otherwise an end marker closes frame 1. In the row with too few fragments, frame 1
  // would take three of four, leaving one for two more frames.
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
    // An empty index list marks a row that must be refused. It cannot stand for a successful plan
    // without fragments.
    if (c.expected.empty()) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(codeName(plan.error().code), codeName(c.code));
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << codeName(plan.error().code);
    ASSERT_EQ(plan->size(), c.expected.size());
    // Several rows repeat the same bytes in every fragment, so contents could not tell which one
    // was picked. The data address can.
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ((*plan)[i].data(), views[c.expected[i]].data());
  }
}

TEST(FramePlan, ExtendedOffsetTable) {
  const Bytes mid = bytesOf({0x11, 0x22});
  std::vector<Bytes> fragments = {mid, mid, mid};
  std::vector<ByteView> views(fragments.begin(), fragments.end());
  Bytes offsets, lengths;
  // Extended entries are 64 bits wide, low word first, hence a zero high word after each value.
  // Offset 20 is where the third 10-byte item starts, so frame 1 owns the first two fragments.
  for (std::uint64_t v : {0, 20}) {
    test::put32(offsets, static_cast<std::uint32_t>(v));
    test::put32(offsets, 0);
  }
  // Frame 1's length of 4 is the data of its two fragments, 2 + 2 bytes, without item headers.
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

  // The offsets stay set: extended offsets without their lengths are refused, with no fallback to
  // another way of finding the frame.
  in.extendedLengths = std::nullopt;
  EXPECT_EQ(codeName(detail::planFirstFrame(in).error().code), codeName(ErrorCode::CompressedFramePlan));
}

TEST(FramePlan, CodestreamSizeFromTheFrameHeader) {
  // SOI, APP0 (length 4), SOF0 with 8 bits, 300 rows, 2 columns.
  Bytes jpeg = bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0x2C,
                        0x00, 0x02, 0x01, 0x01, 0x11, 0x00});
  // To reach SOF0 the reader must step over APP0 by its length, which counts its own two bytes.
  // 300 rows are stored as 01 2C, so a reader that took one byte or swapped the two would fail
  // here.
  auto size = detail::codestreamSize(jpeg);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->rows, 300u);
  EXPECT_EQ(size->columns, 2u);
  // A start-of-scan marker before any frame header yields no size, and neither does data that
  // lacks the FF D8 start.
  EXPECT_FALSE(detail::codestreamSize(bytesOf({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02})).has_value());
  EXPECT_FALSE(detail::codestreamSize(bytesOf({0x00, 0x01})).has_value());
}

// ---- JPEG 2000 main headers ----

void be16(Bytes& b, std::uint32_t v) {
  b.push_back(std::byte(v >> 8 & 0xFF));
  b.push_back(std::byte(v & 0xFF));
}
void be32(Bytes& b, std::uint32_t v) {
  // High half first, as JPEG 2000 stores its numbers; be16 masks each half to 16 bits.
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

// SOC, SIZ, COD and EOC (padded to an even length); no tile data. The image area starts at `origin` on
// both axes (the tiles at 0), so its size is columns x rows.
Bytes j2kMainHeader(std::uint32_t columns, std::uint32_t rows, std::uint32_t tileWidth, std::uint32_t tileHeight,
                    std::uint16_t components, int precision, std::uint8_t mct = 0, std::uint32_t origin = 0) {
  Bytes b;
  be16(b, 0xFF4F);
  be16(b, 0xFF51);
  // The segment length counts itself but not the marker: 38 fixed bytes plus 3 per component, so
  // 41 for one component.
  be16(b, 38 + 3 * components);
  be16(b, 0);                 // Rsiz
  // Xsiz and Ysiz are the far edges on the reference grid, not the image size, so the origin is
  // added. Tiles start at 0 and also cover the offset: 2 columns at origin 253 with 1-wide tiles
  // give 255 tiles across.
  be32(b, origin + columns);  // Xsiz
  be32(b, origin + rows);     // Ysiz
  be32(b, origin);            // XOsiz
  be32(b, origin);            // YOsiz
  be32(b, tileWidth);
  be32(b, tileHeight);
  be32(b, 0);  // XTOsiz
  be32(b, 0);  // YTOsiz
  be16(b, components);
  for (std::uint16_t i = 0; i < components; ++i) {
    // The depth is stored minus one, and a clear top bit means unsigned samples. The two following
    // ones are the horizontal and vertical sampling steps, 1 meaning no subsampling.
    b.push_back(std::byte(precision - 1));
    b.push_back(std::byte{1});
    b.push_back(std::byte{1});
  }
  be16(b, 0xFF52);
  be16(b, 12);
  // Ten bytes, which with the 2-byte length make the 12 written above. `mct` is widened to int
  // because a braced list in a range-for needs a single element type.
  for (int v : {0, 0, 0, 1, int{mct}, 5, 4, 4, 0, 0}) b.push_back(std::byte(v));
  be16(b, 0xFFD9);
  if (b.size() % 2) b.push_back(std::byte{0});  // items are of even length
  return b;
}

TEST(Jpeg2000Header, ReadsTheDeclaredImage) {
  Bytes h = j2kMainHeader(300, 200, 128, 64, 3, 12, 1, 10);
  auto got = detail::jpeg2000Header(h);
  ASSERT_TRUE(got.has_value());
  // The far edge is 310, so getting 300 shows that the origin is subtracted.
  EXPECT_EQ(got->columns, 300u);
  EXPECT_EQ(got->rows, 200u);
  EXPECT_EQ(got->components, 3u);
  EXPECT_EQ(got->maxPrecision, 12u);
  EXPECT_EQ(got->tiles, 3u * 4u);  // 310 / 128 and 210 / 64, rounded up
  EXPECT_EQ(got->multiComponentTransform, 1u);
  EXPECT_FALSE(got->subsampled);
  EXPECT_EQ(got->codestream.data(), h.data());

  // The same codestream inside JP2 boxes: signature, file type, codestream.
  Bytes jp2 = bytesOf({0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A});
  Bytes ftyp = bytesOf({0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  jp2.insert(jp2.end(), ftyp.begin(), ftyp.end());
  // A box length includes its own 8-byte header.
  be32(jp2, static_cast<std::uint32_t>(8 + h.size()));
  for (char c : {'j', 'p', '2', 'c'}) jp2.push_back(std::byte(c));
  jp2.insert(jp2.end(), h.begin(), h.end());
  auto boxed = detail::jpeg2000Header(jp2);
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ(boxed->columns, 300u);
  EXPECT_EQ(boxed->codestream.size(), h.size());

  Bytes subsampled = j2kMainHeader(4, 4, 4, 4, 3, 8);
  subsampled[44] = std::byte{2};  // XRsiz of the second component
  EXPECT_TRUE(detail::jpeg2000Header(subsampled)->subsampled);
}

TEST(Jpeg2000Header, RefusesWhatIsNotAMainHeader) {
  Bytes good = j2kMainHeader(2, 2, 2, 2, 1, 8);
  Bytes noSiz = good;
  // Turns the SIZ marker FF 51 into FF 52, so the start marker is no longer followed by SIZ.
  noSiz[3] = std::byte{0x52};
  // Byte 30 lies within the tile height, so the segment stops before its declared length.
  Bytes shortSiz(good.begin(), good.begin() + 30);
  // A zero tile width leaves the tile count undefined, as it would be the divisor.
  Bytes zeroTile = j2kMainHeader(2, 2, 0, 2, 1, 8);
  Bytes lengthMismatch = good;
  lengthMismatch[5] = std::byte{40};  // Lsiz says 40 bytes for one component
  // The codestream box claims FF FF FF FF bytes, far more than the data holds.
  Bytes badJp2 = bytesOf({0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 'j', 'p', '2', 'c'});
  for (const Bytes& b : {Bytes{}, noSiz, shortSiz, zeroTile, lengthMismatch, badJp2, bytesOf({0xFF, 0xD8, 0xFF, 0xD9})})
    EXPECT_FALSE(detail::jpeg2000Header(b).has_value());
}

// ---- decodedPreviewDocument refusals ----

TEST(DecodedPreview, RefusalsBeforeDecoding) {
  // A start marker followed at once by the end marker: it looks like JPEG but carries no image.
  const Bytes fake = bytesOf({0xFF, 0xD8, 0xFF, 0xD9});
  const Bytes oneFrame = encapsulated({}, {fake});
  struct Case {
    const char* name;
    test::ImageFile file;
    ErrorCode code;
    const char* message;
  };
  // Base for the one-change rows: each copies it first, so an edit does not leak into the next
  // row.
  auto jpeg = compressedImage(test::kJpegBaseline, oneFrame);
  // The expected code shows which check refused the file. "+2" is a valid count, so that row gets
  // past the count check and fails in the plan, with one fragment for two frames. RLE with the
  // same mismatch has its own code. The 65025 tiles are 255 x 255, from 2 x 2 pixels at origin 253
  // with 1 x 1 tiles. The JPEG-LS row declares a matching 2 x 2, 8-bit frame but has no scan, so
  // an agreeing header alone is not enough.
  const Case cases[] = {
      {"JPEG 2000 Part 2", compressedImage("1.2.840.10008.1.2.4.92", oneFrame), ErrorCode::CompressedSyntaxUnsupported,
       "此压缩格式暂不支持图像预览；仍可查看和修改 Tag，导出保留原像素"},
      {"JPEG 2000 Part 2 lossy", compressedImage("1.2.840.10008.1.2.4.93", oneFrame),
       ErrorCode::CompressedSyntaxUnsupported, "此压缩格式暂不支持图像预览；仍可查看和修改 Tag，导出保留原像素"},
      {"JPEG 2000 that is not a codestream", compressedImage("1.2.840.10008.1.2.4.90", oneFrame),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
      // Main headers that ask for far more than the 2 x 2 file holds are
      // refused before the decoder allocates anything for them.
      {"JPEG 2000 declaring 8192 x 8192", compressedImage("1.2.840.10008.1.2.4.90", encapsulated({}, {j2kMainHeader(8192, 8192, 8192, 8192, 1, 8)})),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
      {"JPEG 2000 with 65025 tiles", compressedImage("1.2.840.10008.1.2.4.91", encapsulated({}, {j2kMainHeader(2, 2, 1, 1, 1, 8, 0, 253)})),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
      {"JPEG 2000 with 3 components", compressedImage("1.2.840.10008.1.2.4.90", encapsulated({}, {j2kMainHeader(2, 2, 2, 2, 3, 8)})),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
      {"JPEG 2000 with 9-bit samples", compressedImage("1.2.840.10008.1.2.4.90", encapsulated({}, {j2kMainHeader(2, 2, 2, 2, 1, 9)})),
       ErrorCode::CompressedDecodeMismatch, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag"},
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
    // The file itself must parse; the refusal under test has to come from previewDocument.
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
  // Relies on the rule from FirstFrameFragments that a single frame takes every fragment, with no
  // end-marker search.
  EXPECT_EQ(codeName(previewDocument(*doc).error().code), codeName(ErrorCode::CompressedDecodeMismatch));
}

}  // namespace
}  // namespace tw
