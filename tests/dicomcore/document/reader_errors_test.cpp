// Every refusal of the reader, each with the fixed message the user sees.
#include <gtest/gtest.h>

#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;

// Puts the dataset bytes behind the builder's own header exactly as given, so a case can hold
// wrong lengths, missing delimiters or half a header.
Bytes withDataset(std::string_view syntax, const Bytes& dataset) {
  DicomBuilder b(syntax);
  b.raw(dataset);
  return b.bytes();
}

Bytes us(std::uint16_t v) {
  Bytes b;
  put16(b, v);
  return b;
}

// One refused file with the code and the text it must give. The message is only a view, so it has
// to point at a string literal, as the rows below do; a temporary string would be gone before the
// test reads it.
struct Case {
  std::string name;
  Bytes file;
  ErrorCode code;
  std::string_view message;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  // One byte short of the smallest possible header, which is a 128-byte preamble plus the four
  // letters DICM.
  c.push_back({"131 bytes", Bytes(131, std::byte{0}), ErrorCode::MissingDicm, "需要带 DICM 文件头的标准 DICOM 文件"});
  {
    // Long enough for the header, so here it is the marker itself that is found missing.
    Bytes noMarker(200, std::byte{0});
    c.push_back({"no DICM", noMarker, ErrorCode::MissingDicm, "需要带 DICM 文件头的标准 DICOM 文件"});
  }
  {
    // Exactly 128 + 4 = 132 bytes: the marker is right and no element follows, so the refusal
    // moves on to the transfer syntax.
    Bytes bare(128, std::byte{0});
    putText(bare, "DICM");
    c.push_back({"132 bytes, no syntax", bare, ErrorCode::MissingSyntax, "缺少 TransferSyntaxUID"});
  }
  c.push_back({"big endian refused",
               DicomBuilder("1.2.840.10008.1.2.2").el(0x00100010, "PN", "A").bytes(), ErrorCode::UnsupportedSyntax,
               "暂不支持此 DICOM 传输语法；文件保持不变"});
  c.push_back({"deflate refused", DicomBuilder("1.2.840.10008.1.2.1.99").bytes(), ErrorCode::UnsupportedSyntax,
               "暂不支持此 DICOM 传输语法；文件保持不变"});
  c.push_back({"no syntax element", DicomBuilder(kExplicit, false).meta(0x00020002, "UI", padded("UI", "1.2")).bytes(),
               ErrorCode::MissingSyntax, "缺少 TransferSyntaxUID"});
  // Five bytes cannot hold even the shortest element header, which takes eight.
  c.push_back({"element truncated", withDataset(kExplicit, Bytes(5, std::byte{1})), ErrorCode::ElementTruncated,
               "DICOM 元素被截断"});
  // An OB header takes 12 bytes: tag 4, VR 2, reserved 2 and length 4. Ten bytes are enough for
  // the first eight but not for the 32-bit length, so this gives another code than the five-byte
  // case above.
  c.push_back({"long header truncated", withDataset(kExplicit, [] {
                 Bytes b;  // (0009,0010) OB with only 4 of its 8 length bytes
                 put16(b, 0x0009);
                 put16(b, 0x0010);
                 putText(b, "OB");
                 b.resize(10);
                 return b;
               }()),
               ErrorCode::ReadElementHeader, "DICOM 元素头被截断"});
  // The last argument replaces the length field: the header claims 10 bytes and 2 follow.
  c.push_back({"length beyond file", withDataset(kExplicit, explicitEl(0x00100010, "PN", toBytes("AB"), 10)),
               ErrorCode::ElementLength, "DICOM 元素长度不正确"});
  c.push_back({"encapsulated pixel data in explicit syntax",
               withDataset(kExplicit, cat({explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF), item({}), item(Bytes(2)), seqEnd()})),
               ErrorCode::UncompressedEncapsulated, "未压缩语法中的 PixelData 不能使用封装编码"});
  c.push_back({"defined pixel data in JPEG", withDataset(kJpegBaseline, explicitEl(kPixelData, "OB", Bytes(4))),
               ErrorCode::CompressedPixelEncoding, "压缩 PixelData 必须使用 OB/OW 封装编码"});
  // The items and the delimiter are well formed here, so the VR is the only reason to refuse.
  c.push_back({"encapsulated UN pixel data in JPEG",
               withDataset(kJpegBaseline, cat({explicitEl(kPixelData, "UN", {}, 0xFFFFFFFF), item({}), item(Bytes(2)), seqEnd()})),
               ErrorCode::CompressedPixelEncoding, "压缩 PixelData 必须使用 OB/OW 封装编码"});
  // The first item is the offset table, made of 32-bit entries. Six bytes are not a multiple of
  // four, so the table is invalid although it is not empty.
  c.push_back({"offset table of 6 bytes",
               withDataset(kJpegBaseline, cat({explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF), item(Bytes(6)), item(Bytes(2)), seqEnd()})),
               ErrorCode::EncapsulatedItemEmpty, "封装 PixelData 偏移表或片段为空或无效"});
  // The single item counts as the offset table, which leaves no pixel fragment.
  c.push_back({"no fragment", withDataset(kJpegBaseline, cat({explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF), item({}), seqEnd()})),
               ErrorCode::EncapsulatedMissingItems, "封装 PixelData 缺少偏移表或像素片段"});
  // An empty first item is a valid offset table, but an empty second item is a fragment without
  // data. Position decides which rule applies.
  c.push_back({"empty fragment",
               withDataset(kJpegBaseline, cat({explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF), item({}), item({}), seqEnd()})),
               ErrorCode::EncapsulatedItemEmpty, "封装 PixelData 偏移表或片段为空或无效"});
  c.push_back({"odd fragment",
               withDataset(kJpegBaseline, cat({explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF), item({}), item(Bytes(3)), seqEnd()})),
               ErrorCode::EncapsulatedItemBounds, "封装 PixelData 片段长度或边界无效"});
  c.push_back({"encapsulated without delimiter",
               withDataset(kJpegBaseline, cat({explicitEl(kPixelData, "OB", {}, 0xFFFFFFFF), item({}), item(Bytes(2))})),
               ErrorCode::EncapsulatedTruncated, "封装 PixelData 被截断或缺少结束符"});
  c.push_back({"sequence closed by item delimiter",
               withDataset(kExplicit, cat({explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF), item({}), itemHeader(kItemDelimitation, 0)})),
               ErrorCode::DelimiterMismatch, "DICOM 序列分隔符不匹配"});
  c.push_back({"sequence without delimiter",
               withDataset(kExplicit, cat({explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF), item({})})),
               ErrorCode::MissingDelimiter, "DICOM 缺少序列结束符"});
  // Four bytes remain where an item or delimiter header needs eight. With no bytes left at all, as
  // in the case above, the code is MissingDelimiter instead.
  c.push_back({"sequence cut inside a header",
               withDataset(kExplicit, cat({explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF), item({}), Bytes(4)})),
               ErrorCode::SequenceTruncated, "DICOM 序列被截断"});
  // A delimiter must have length 0. The four bytes it claims are really there, so this is not a
  // case of truncation.
  c.push_back({"delimiter with a length",
               withDataset(kExplicit, cat({explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF), itemHeader(kSequenceDelimitation, 4), Bytes(4)})),
               ErrorCode::DelimiterLength, "DICOM 分隔符长度错误"});
  // The item claims 100 bytes, but only the 8 bytes of the sequence delimiter follow.
  c.push_back({"item overruns",
               withDataset(kExplicit, cat({explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF), itemHeader(kItem, 100), seqEnd()})),
               ErrorCode::SequenceLength, "DICOM 序列长度错误"});
  {
    // 66 nested undefined-length items/sequences: deeper than 64.
    Bytes inner;
    // Built from the inside out: one round adds an item and a sequence around it, two levels, so
    // 33 rounds give 66.
    for (int i = 0; i < 33; ++i) inner = cat({explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF), itemUndefined(inner), seqEnd()});
    c.push_back({"nesting too deep", withDataset(kExplicit, inner), ErrorCode::NestingTooDeep, "DICOM 序列嵌套过深"});
  }
  {
    // 65 levels of defined-length sequences pass the flat read; the budget
    // pass refuses them.
    Bytes inner;
    // The lengths are defined and correct, so a reader can step over the outermost value without
    // opening it; the depth shows only to a pass that goes into the items.
    for (int i = 0; i < 66; ++i) inner = explicitEl(0x00081140, "SQ", item(inner));
    c.push_back({"budget nesting", withDataset(kExplicit, inner), ErrorCode::BudgetNesting, "DICOM 序列嵌套超过 64 层"});
  }
  c.push_back({"delimiter among elements", withDataset(kExplicit, itemHeader(kItem, 0)),
               ErrorCode::BudgetUnexpectedDelimiter, "DICOM 数据集中存在意外序列分隔符"});
  // The sequence's own length is right. The fault is inside its value, which starts with a PN
  // element where an item header must stand.
  c.push_back({"invalid item inside a sequence",
               withDataset(kExplicit, explicitEl(0x00081140, "SQ", explicitEl(0x00100010, "PN", toBytes("AB")))),
               ErrorCode::RawInvalidItem, "原始序列包含无效项目"});
  // The builder has already written a syntax element, so this adds a second one. Both hold the
  // same value, and the repeat is still refused.
  c.push_back({"duplicate syntax uid",
               DicomBuilder(kExplicit).meta(0x00020010, "UI", padded("UI", std::string(kExplicit))).bytes(),
               ErrorCode::DuplicateTag, "存在重复顶层标签，拒绝修改"});
  // Another tag stands between the two (0010,0020) elements, so comparing an element only with the
  // one before it would not find the repeat.
  c.push_back({"duplicate dataset tag out of order",
               withDataset(kExplicit, cat({explicitEl(0x00100020, "LO", toBytes("AB")), explicitEl(0x00100010, "PN", toBytes("AB")),
                                           explicitEl(0x00100020, "LO", toBytes("CD"))})),
               ErrorCode::DuplicateTag, "存在重复顶层标签，拒绝修改"});
  // An unknown VR is taken as it stands by our reader (8-byte header); the
  // conformant parser assumes a 32-bit length and runs out of bytes.
  c.push_back({"conformant parser refuses an unknown VR",
               withDataset(kExplicit, explicitEl(0x00100010, "ZZ", toBytes("AB"))), ErrorCode::ConformantParse,
               "DICOM 标准解析未通过，拒绝修改"});
  (void)us;
  return c;
}

TEST(ReaderErrors, EachRefusalHasItsMessage) {
  // A failed ASSERT leaves the whole test, so the cases after a file that is wrongly accepted do
  // not run; a wrong code or message lets the loop go on.
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto doc = parseDocument(ByteView(c.file));
    ASSERT_FALSE(doc);
    EXPECT_EQ(codeName(doc.error().code), codeName(c.code));
    EXPECT_EQ(doc.error().message(), c.message);
  }
}

TEST(ReaderErrors, UnsupportedSyntaxStopsAtTheElement) {
  // Bytes after the refused syntax are garbage: the refusal comes first.
  auto file = DicomBuilder("1.2.840.10008.1.2.2").raw(Bytes(5, std::byte{0xFF})).bytes();
  // Five stray bytes behind an accepted syntax give ElementTruncated, as in the table above, so
  // this code shows that the reader had not gone on to them.
  EXPECT_EQ(parseDocument(ByteView(file)).error().code, ErrorCode::UnsupportedSyntax);
}

TEST(RawWalk, TopLevelErrors) {
  auto noSyntax = DicomBuilder(kExplicit, false).el(0x00100010, "PN", "A").bytes();
  // The walk starts at the first element, so the 132 bytes of preamble and marker are cut off
  // first. The third argument is true here, and the missing syntax is an error; the calls below
  // that pass false get past that point without one.
  auto r = inspectRawElements(ByteView(noSyntax).subspan(132), false, true, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "DICOM 文件缺少传输语法");
  auto bad = DicomBuilder("1.2.840.10008.1.2.2").bytes();
  r = inspectRawElements(ByteView(bad).subspan(132), false, true, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "标签预览暂不支持此 DICOM 传输语法");
  // Depth 65 is refused whatever the bytes hold: this view still starts with the preamble, yet the
  // message is about nesting.
  EXPECT_EQ(inspectRawElements(ByteView(bad), false, false, 65).error().message(), "标签序列嵌套过深");
  Bytes delim = itemHeader(kItem, 0);
  EXPECT_EQ(inspectRawElements(ByteView(delim), false, false, 0).error().message(), "原始标签包含意外序列分隔符");
  Bytes shortEl = Bytes(6);
  EXPECT_EQ(inspectRawElements(ByteView(shortEl), false, false, 0).error().message(), "原始标签被截断");
  Bytes overrun = explicitEl(0x00100010, "PN", toBytes("AB"), 8);
  EXPECT_EQ(inspectRawElements(ByteView(overrun), false, false, 0).error().message(), "原始标签长度无效");
}

// The function takes the value of a sequence without the sequence's own header, so the rows start
// directly at an item or delimiter.
TEST(RawWalk, SequenceItemErrors) {
  struct Row {
    std::string name;
    Bytes value;
    std::string_view message;
  } rows[] = {
      {"short item header", Bytes(4), "原始序列项被截断"},
      {"delimiter not at end", cat({seqEnd(), item({})}), "原始序列结束符无效"},
      {"delimiter with length", itemHeader(kSequenceDelimitation, 2), "原始序列结束符无效"},
      {"not an item", explicitEl(0x00100010, "PN", toBytes("AB")), "原始序列包含无效项目"},
      {"item too long", itemHeader(kItem, 4), "原始序列项长度无效"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto items = inspectSequenceItems(ByteView(r.value), false, 1);
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), r.message);
  }
  // Empty input is valid at depth 1 and gives no items, as the next lines show, so this refusal
  // comes from the depth alone.
  EXPECT_EQ(inspectSequenceItems({}, false, 65).error().message(), "DICOM 序列嵌套超过 64 层");
  auto empty = inspectSequenceItems({}, false, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tw
