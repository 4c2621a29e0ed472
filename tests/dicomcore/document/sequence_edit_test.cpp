// Editing inside sequences: items split with their bytes, encoded again in
// the form they had, group lengths inside recomputed.
#include <gtest/gtest.h>

#include "dicomcore/document/document.h"
#include "dicomcore/document/sequence_edit.h"
#include "support/assertions.h"
#include "support/dicom_builder.h"

namespace tw::test {
namespace {

Bytes ul(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

TEST(SequenceEdit, SplitKeepsItemBytesAndEncodingRoundTrips) {
  for (std::string_view syntax : {kExplicit, kImplicit}) {
    SCOPED_TRACE(syntax);
    DicomBuilder b(syntax);
    const Bytes first = cat({b.encodeBytes(0x00100000, "UL", ul(12)),  // group length: 12 explicit, 16 implicit
                             b.encode(0x00100020, "LO", "PID-1234")});
    const Bytes second = b.encode(0x00100020, "LO", "PID-5678");
    auto bytes = b.raw(b.sequence(0x00101002, {first, second}, true)).bytes();
    auto doc = parseDocument(std::make_shared<const ByteBuffer>(bytes));
    ASSERT_TRUE(doc);
    const Element& seq = *doc->find(0x00101002);
    ASSERT_TRUE(isSequenceElement(seq, doc->implicit));
    EXPECT_TRUE(hasUndefinedLength(seq, doc->implicit));
    auto items = splitSequence(seq.value, doc->implicit, 1);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_TRUE((*items)[0].undefinedLength);
    EXPECT_TRUE(std::ranges::equal((*items)[1].raw, itemUndefined(second)));

    // The first item loses its Patient ID: its group length follows.
    std::vector<Element> kept{(*items)[0].elements[0]};
    auto item = encodeItem(kept, true, doc->implicit);
    ASSERT_TRUE(item);
    auto again = splitSequence(ByteView(*item), doc->implicit, 1);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_TRUE((*again)[0].undefinedLength);
    EXPECT_EQ(readU32le((*again)[0].elements[0].value, 0), 0u);

    // The whole sequence keeps its undefined length and the untouched item.
    std::vector<ByteView> parts{ByteView(*item), (*items)[1].raw};
    std::size_t valueOffset = 0;
    auto whole = encodeSequence(seq.tag, seq.vr, parts, true, doc->implicit, valueOffset);
    ASSERT_TRUE(whole);
    EXPECT_EQ(valueOffset, doc->implicit ? 8u : 12u);
    auto split = splitSequence(ByteView(*whole).subspan(valueOffset), doc->implicit, 1);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->size(), 2u);
    EXPECT_TRUE(std::ranges::equal((*split)[1].raw, (*items)[1].raw));
  }
}

TEST(SequenceEdit, DefinedLengthsAndErrors) {
  std::size_t valueOffset = 0;
  const Bytes content = explicitEl(0x00100020, "LO", toBytes("AB"));
  auto whole = encodeSequence(0x00101002, Vr('S', 'Q'), std::vector<ByteView>{ByteView(item(content))}, false, false,
                              valueOffset);
  ASSERT_TRUE(whole);
  EXPECT_EQ(readU32le(ByteView(*whole), 8), whole->size() - 12);
  EXPECT_TRUE(failsWith(splitSequence(ByteView(content), false, 1), ErrorCode::RawInvalidItem, "原始序列包含无效项目"));
  EXPECT_TRUE(failsWith(splitSequence(ByteView(item(content)), false, kMaxDepth + 1), ErrorCode::BudgetNesting,
                        "DICOM 序列嵌套超过 64 层"));
}

}  // namespace
}  // namespace tw::test
