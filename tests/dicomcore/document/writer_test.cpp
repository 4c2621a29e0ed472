#include <gtest/gtest.h>

#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;

Bytes ul(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

TEST(Writer, UneditedFileRoundTripsByteForByte) {
  for (auto syntax : {kExplicit, kImplicit}) {
    DicomBuilder b(syntax);
    // group 0010: its length covers the two elements after it
    Bytes name = b.encode(0x00100010, "PN", "Doe^Jane");
    Bytes id = b.encode(0x00100020, "LO", "ID1");
    b.el(0x00080060, "CS", "OT")
        .seq(0x00081140, {b.encode(0x00081150, "UI", "1.2.3")})
        .elBytes(0x00100000, "UL", ul(static_cast<std::uint32_t>(name.size() + id.size())))
        .raw(name)
        .raw(id)
        .elBytes(0x7FE00010, "OW", Bytes(16, std::byte{3}));
    auto file = b.bytes();
    auto doc = parseDocument(ByteView(file));
    ASSERT_TRUE(doc) << doc.error().message();
    auto out = doc->bytes();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, file) << syntax;
  }
}

TEST(Writer, SortsElementsAndRecomputesGroupLength) {
  DicomBuilder b;
  b.elBytes(0x00100000, "UL", ul(0))  // wrong on purpose
      .el(0x00100020, "LO", "ID1")
      .el(0x00100010, "PN", "Doe^Jane")  // out of order
      .el(0x00080060, "CS", "OT");
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->setElement(0x00100010, Vr('P', 'N'), asBytes("Doe^Janet")));  // 9 chars -> 10 bytes, 2 more
  auto out = doc->bytes();
  ASSERT_TRUE(out);
  auto again = parseDocument(ByteView(*out));
  ASSERT_TRUE(again) << again.error().message();
  std::vector<Tag> tags;
  for (const auto& e : again->elements) tags.push_back(e.tag);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_EQ(again->value(0x00100010), "Doe^Janet");
  // group length = PN (8 + 10) + LO (8 + 4)
  auto gl = again->rawValue(0x00100000);
  ASSERT_TRUE(gl);
  EXPECT_EQ(*readU32le(*gl, 0), 30u);
}

TEST(Writer, NoGroupLengthIsAdded) {
  auto file = DicomBuilder().el(0x00100010, "PN", "A").bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->setElement(0x00100010, Vr('P', 'N'), asBytes("ABCD")));
  auto again = parseDocument(ByteView(*doc->bytes()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find(0x00100000), nullptr);
}

TEST(Writer, PaddingAndLengthLimits) {
  auto lo = encodeElement(0x00100020, "LO", asBytes("abc"), false);
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->size(), 8u + 4u);
  EXPECT_EQ((*lo)[6], std::byte{4});
  EXPECT_EQ(lo->back(), std::byte{' '});
  auto ui = encodeElement(0x0020000D, "UI", asBytes("1.2.840.10008.1.2.3"), false);  // 19 chars
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui->size(), 8u + 20u);
  EXPECT_EQ(ui->back(), std::byte{0});
  auto ob = encodeElement(0x00091010, "OB", asBytes("ab"), false);
  ASSERT_TRUE(ob);
  EXPECT_EQ(ob->size(), 12u + 2u);

  std::string lt65534(65534, 'x'), lt65535(65535, 'x'), ut65536(65536, 'x');
  EXPECT_TRUE(encodeElement(0x00204000, "LT", asBytes(lt65534), false));
  auto tooLong = encodeElement(0x00204000, "LT", asBytes(lt65535), false);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(), "标签值过长");
  EXPECT_TRUE(encodeElement(0x00204000, "LT", asBytes(lt65535), true));
  EXPECT_TRUE(encodeElement(0x00081030, "UT", asBytes(ut65536), false));
}

TEST(Writer, FailedEditLeavesDocumentUnchanged) {
  auto file = DicomBuilder().el(0x00204000, "LT", "short").bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc);
  std::string huge(70000, 'y');
  auto st = doc->setElement(0x00204000, Vr('L', 'T'), asBytes(huge));
  ASSERT_FALSE(st);
  EXPECT_EQ(doc->value(0x00204000), "short");
  EXPECT_TRUE(doc->owned.empty());
}

// Reads the file, writes it back unedited and reads the copy: the copy is
// the file byte for byte, and its first element is `first`.
void expectUneditedRoundTrip(const Bytes& file, Tag first) {
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  auto out = doc->bytes();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, file);
  auto again = parseDocument(ByteView(*out));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->elements.front().tag, first);
}

// Some writers put an element of a group below 0002 (here an illegal
// group-0001 element) after the file meta group. It belongs to the dataset:
// the meta group stays first, the element keeps its dataset encoding, and
// an unedited file comes back byte for byte and reads again.
TEST(Writer, LowGroupDatasetElementStaysAfterMetaGroup) {
  for (auto syntax : {kExplicit, kImplicit}) {
    SCOPED_TRACE(std::string(syntax));
    DicomBuilder b(syntax);
    b.el(0x00010010, "LO", "ODD LOW GROUP")  // group 0001, found in the dataset
        .el(0x00080060, "CS", "CT")          // Modality
        .el(0x00100010, "PN", "Doe^Jane");   // Patient's Name
    auto file = b.bytes();
    expectUneditedRoundTrip(file, 0x00020000);
  }
}

// A low-group element in front of the file meta group was read with it, as
// explicit VR: it is written there again, not moved into the dataset. (The
// conformant parse refuses such a file when its dataset is implicit VR.)
TEST(Writer, LowGroupElementInFrontOfTheMetaGroupStaysThere) {
  DicomBuilder b(kExplicit);
  b.el(0x00080060, "CS", "CT");  // Modality
  auto file = b.bytes();
  const Bytes low = {std::byte{0x00}, std::byte{0x00}, std::byte{0x10}, std::byte{0x00},  // (0000,0010)
                     std::byte{'U'},  std::byte{'L'},  std::byte{0x04}, std::byte{0x00},  // UL, 4 bytes
                     std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00}};
  file.insert(file.begin() + 132, low.begin(), low.end());
  expectUneditedRoundTrip(file, 0x00000010);
}

// A file meta group length that claims more than its group (here four
// bytes into the dataset, with an empty group length after it that the
// writer fills in) is written with the true span, so the copy reads the
// same way in every reader, the conformant parse included.
TEST(Writer, WrongFileMetaGroupLengthIsWrittenWithTheTrueSpan) {
  DicomBuilder b(kImplicit);
  b.el(0x00081010, "SH", "")            // Station Name, empty
      .elBytes(0x00090000, "UL", Bytes{});  // an empty group length
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  auto meta = doc->rawValue(0x00020000);
  ASSERT_TRUE(meta);
  const std::uint32_t trueSpan = *readU32le(*meta, 0);
  std::size_t at = 132 + 8;  // the value of (0002,0000)
  Bytes claimed = ul(trueSpan + 12);
  std::copy(claimed.begin(), claimed.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  auto out = doc->bytes();
  ASSERT_TRUE(out);
  auto again = parseDocument(ByteView(*out));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*readU32le(*again->rawValue(0x00020000), 0), trueSpan);
  EXPECT_EQ(*readU32le(*again->rawValue(0x00090000), 0), 0u);
}

// A dataset element found inside the file meta group, in front of the
// transfer syntax, was read as explicit VR with the group. Written into an
// implicit-VR dataset it takes that dataset's encoding, value unchanged, so
// the copy reads the same elements again; a sequence there is refused
// rather than written in an encoding the copy would misread.
TEST(Writer, DatasetElementInTheMetaGroupTakesTheDatasetEncoding) {
  auto metaWith = [](const Bytes& stray) {
    DicomBuilder b(kImplicit, false);
    b.meta(0x00020001, "OB", Bytes{std::byte{0}, std::byte{1}})
        .meta(0x00020003, "UI", padded("UI", "1.2.3.4.5.6.7"));
    Bytes file = b.bytes();
    // The stray element and the transfer syntax close the meta group, which
    // the group length covers, as a conformant reader needs it to.
    Bytes tail = stray;
    Bytes syntax = explicitEl(0x00020010, "UI", padded("UI", kImplicit));
    tail.insert(tail.end(), syntax.begin(), syntax.end());
    Bytes dataset = implicitEl(0x00100010, padded("PN", "Doe^Jane"));
    tail.insert(tail.end(), dataset.begin(), dataset.end());
    file.insert(file.end(), tail.begin(), tail.end());
    Bytes length = ul(*readU32le(ByteView(file).subspan(140, 4), 0) + static_cast<std::uint32_t>(stray.size() + syntax.size()));
    std::copy(length.begin(), length.end(), file.begin() + 140);
    return file;
  };

  const Bytes withMaker = metaWith(explicitEl(0x00080070, "LO", padded("LO", "MAKER")));
  auto doc = parseDocument(ByteView(withMaker));
  ASSERT_TRUE(doc) << doc.error().message();
  auto out = doc->bytes();
  ASSERT_TRUE(out) << out.error().message();
  auto again = parseDocument(ByteView(*out));
  ASSERT_TRUE(again) << again.error().message();
  std::vector<Tag> order;
  for (const auto& e : again->elements) order.push_back(e.tag);
  EXPECT_EQ(order, (std::vector<Tag>{0x00020000, 0x00020001, 0x00020003, 0x00020010, 0x00080070, 0x00100010}));
  EXPECT_EQ(again->value(0x00080070), "MAKER");
  EXPECT_EQ(again->find(0x00080070)->raw.size(), 8u + 6u);  // tag, 32-bit length, value

  Bytes sequence = explicitEl(0x00081110, "SQ", {}, 0xFFFFFFFF);
  Bytes end = seqEnd();
  sequence.insert(sequence.end(), end.begin(), end.end());
  const Bytes withSequence = metaWith(sequence);
  doc = parseDocument(ByteView(withSequence), ParseOptions{.conformantGate = false});
  ASSERT_TRUE(doc) << doc.error().message();
  auto refused = doc->bytes();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::MetaSequenceInDataset);
}

// Out-of-order dataset elements are sorted after the meta group, a low
// group among them included.
TEST(Writer, SortsDatasetAfterMetaGroup) {
  DicomBuilder b;
  b.el(0x00100010, "PN", "Doe^Jane")  // Patient's Name, out of order
      .el(0x00010010, "LO", "LOW")    // group 0001
      .el(0x00080060, "CS", "CT");    // Modality
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  auto out = doc->bytes();
  ASSERT_TRUE(out);
  std::vector<Tag> order;
  for (const auto& e : doc->elements) order.push_back(e.tag);
  EXPECT_EQ(order, (std::vector<Tag>{0x00020000, 0x00020001, 0x00020002, 0x00020003, 0x00020010, 0x00010010,
                                     0x00080060, 0x00100010}));
  auto again = parseDocument(ByteView(*out));
  ASSERT_TRUE(again) << again.error().message();
}

}  // namespace
}  // namespace tw
