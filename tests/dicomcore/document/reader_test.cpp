/*
 * Feeds built files to the reader and checks what it returns: element ranges, the VR and text of
 * values, sequences, encapsulated pixel data and the limits on element count and file size.
 * parseDocument works on a buffer the caller holds, so the tests keep the file bytes in a variable
 * for as long as they use the document. readDocument takes a path instead, and its result carries
 * the bytes with it. The tests that write to disk use a temporary directory named after the
 * process id and remove it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;

// Five elements with the short explicit header and one, the OW pixel data, with the long one, so
// an explicit file goes through both layouts.
Bytes ctLike(std::string_view syntax = kExplicit) {
  DicomBuilder b(syntax);
  b.el(0x00080005, "CS", "ISO_IR 192")      // Specific Character Set
      .el(0x00080060, "CS", "CT")           // Modality
      .el(0x00100010, "PN", "Doe^John")     // Patient's Name
      .el(0x0020000D, "UI", "1.2.3.4")      // Study Instance UID
      .elBytes(0x00280010, "US", Bytes{std::byte{2}, std::byte{0}})  // Rows
      .elBytes(0x7FE00010, "OW", Bytes(8, std::byte{7}));           // Pixel Data
  return b.bytes();
}

TEST(Reader, ExplicitFileBecomesViewsIntoTheBuffer) {
  Bytes file = ctLike();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_FALSE(doc->implicit);
  EXPECT_EQ(doc->syntax, kExplicit);
  EXPECT_EQ(doc->charset, "ISO_IR 192");
  EXPECT_EQ(doc->value(0x00100010), "Doe^John");
  // raw ranges cover byte 132 to the end without gap, and point into `file`.
  std::size_t pos = 132;
  // A raw range covers header and value, and the value ends where the range ends. Adding up the
  // sizes must land on the start of the next element; a skipped or doubly counted byte would show
  // as a wrong pointer or a wrong final position.
  for (const auto& e : doc->elements) {
    EXPECT_EQ(e.raw.data(), file.data() + pos);
    EXPECT_EQ(e.value.data() + e.value.size(), e.raw.data() + e.raw.size());
    pos += e.raw.size();
  }
  EXPECT_EQ(pos, file.size());
  EXPECT_EQ(std::memcmp(doc->prefix.data(), file.data(), 132), 0);
}

TEST(Reader, ImplicitFileReadsMetaAsExplicitAndTheRestImplicit) {
  Bytes file = ctLike(kImplicit);
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->implicit);
  const Element* modality = doc->find(0x00080060);
  ASSERT_NE(modality, nullptr);
  EXPECT_EQ(modality->vr, "CS");  // from the dictionary
  // An implicit header is 4 bytes of tag and 4 of length, and "CT" adds 2. The short explicit
  // header is 8 bytes as well, so the size alone does not tell the two apart.
  EXPECT_EQ(modality->raw.size(), 8u + 2u);
  // The implicit syntax UID has 17 characters and is padded to 18, because values have even
  // length.
  EXPECT_EQ(doc->find(0x00020010)->raw.size(), 8u + 18u);  // explicit short header
}

TEST(Reader, SyntaxWithTrailingNulOrSpaceIsAccepted) {
  for (std::string_view raw : {"1.2.840.10008.1.2.1\0", "1.2.840.10008.1.2.1 "}) {
    DicomBuilder b(kExplicit, false);
    // A view made from a literal ends at its first NUL, so the first one has length 19. Copying 20
    // bytes from data() brings back the NUL, which is still inside the literal; for the second it
    // copies the trailing space.
    b.meta(0x00020010, "UI", toBytes(std::string(raw.data(), 20))).el(0x00100010, "PN", "A");
    auto file = b.bytes();
    auto doc = parseDocument(ByteView(file));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->syntax, kExplicit);
  }
}

TEST(Reader, SequencesStayOneElement) {
  DicomBuilder b;
  b.el(0x00080060, "CS", "MR")
      .seq(0x00081140, {b.encode(0x00081150, "UI", "1.2.3"), b.encode(0x00081155, "UI", "4.5.6")})
      .el(0x00100010, "PN", "X");
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->elements.size(), 8u);  // 5 meta + 3 dataset
  // Indexes 0 to 4 are the meta group and 5 is (0008,0060), so the sequence is at 6. Its two items
  // add no entries of their own.
  EXPECT_EQ(doc->elements[6].tag, 0x00081140u);
  EXPECT_EQ(doc->elements[6].vr, "SQ");
}

TEST(Reader, UndefinedLengthUNContentIsImplicitVR) {
  // A private sequence stored as UN of undefined length in an explicit file:
  // its items are implicit VR, as the standard encodes them.
  Bytes inner = implicitEl(0x00091010, toBytes("ABCD"));  // implicit header: no VR bytes
  // The inner element is a tag, the length 4 and "ABCD". Read as explicit VR, the length bytes 04
  // 00 would be taken for the VR.
  Bytes un = cat({explicitEl(0x00091000, "UN", {}, 0xFFFFFFFF), itemUndefined(inner), seqEnd()});
  DicomBuilder b;
  b.el(0x00080060, "CS", "CT").elBytes(0x00090010, "LO", padded("LO", "ACME")).raw(un).el(0x00100010, "PN", "Y");
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  // This element stands behind the sequence, so it is found only if the reader stepped over the UN
  // value to its exact end.
  EXPECT_EQ(doc->value(0x00100010), "Y");
  // The raw walk and the budget pass agree with the flat read.
  auto raw = inspectRawElements(ByteView(file).subspan(132), false, true, 0);
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->elements.size(), doc->elements.size());
  // The second argument asks for implicit VR although the file is explicit: the encoding of the
  // items follows from the UN element, not from the file's syntax.
  auto items = inspectSequenceItems(doc->find(0x00091000)->value, true, 1);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0][0].tag, 0x00091010u);
}

TEST(Reader, EncapsulatedPixelDataWithEmptyOffsetTable) {
  DicomBuilder b(kJpegBaseline);
  Bytes pixels = cat({explicitEl(0x7FE00010, "OB", {}, 0xFFFFFFFF), item({}), item(Bytes(6, std::byte{0xAB})), seqEnd()});
  b.el(0x00080060, "CS", "CT").raw(pixels);
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  // The range takes in the header, both items and the delimiter: 12 + 8 + 14 + 8 = 42 bytes.
  EXPECT_EQ(doc->find(kPixelData)->raw.size(), pixels.size());
}

TEST(Reader, ValueAndRawValue) {
  DicomBuilder b;
  b.elBytes(0x00100010, "PN", toBytes(std::string("Doe \0", 5) + "\0"))  // trailing space, NULs
      .elBytes(0x00100020, "OB", toBytes("ID"));
  auto file = b.bytes();
  auto doc = parseDocument(ByteView(file));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->value(0x00100010), "Doe");
  // value() gives an empty string both for a VR that is not text and for an absent tag. Only
  // rawValue() tells them apart, as the checks below show.
  EXPECT_EQ(doc->value(0x00100020), "");  // not a text VR
  EXPECT_EQ(doc->value(0x00100030), "");  // absent
  ASSERT_TRUE(doc->rawValue(0x00100020));
  EXPECT_EQ(asText(*doc->rawValue(0x00100020)), "ID");
  EXPECT_FALSE(doc->rawValue(0x00100030));
}

TEST(Reader, ExactlyOneHundredThousandTopLevelElements) {
  // 5 meta elements + private elements in groups 0009.. with distinct tags.
  auto make = [](std::size_t total) {
    DicomBuilder b;
    std::size_t n = total - 5;
    for (std::size_t i = 0; i < n; ++i) {
      // Gives distinct, rising tags in odd groups, so neither order nor a repeat can be the reason
      // for a refusal. Elements run from 1000 to FFFF, which is 0xF000 = 61440 tags per group; i =
      // 61440 moves on to (000B,1000).
      Tag tag = (Tag{0x0009u + 2u * static_cast<Tag>(i / 0xF000)} << 16) | (0x1000u + static_cast<Tag>(i % 0xF000));
      b.elBytes(tag, "LO", {});
    }
    return b.bytes();
  };
  auto ok = make(100000);
  // With the gate off, the verdict comes from our own reader and not from the conformant parser,
  // here and for the file one element larger.
  auto accepted = parseDocument(ByteView(ok), ParseOptions{.conformantGate = false});
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->elements.size(), 100000u);
  auto tooMany = make(100001);
  auto refused = parseDocument(ByteView(tooMany), ParseOptions{.conformantGate = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "DICOM 标签数量超过 100000 个");
}

TEST(Reader, ConformantGateIsSafeOnManyThreads) {
  std::vector<Bytes> files = {ctLike(kExplicit), ctLike(kImplicit)};
  {
    DicomBuilder b;
    b.el(0x00080060, "CS", "MR").seq(0x00081140, {b.encode(0x00081150, "UI", "1.2.3")});
    files.push_back(b.bytes());
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The start index is shifted by the thread number, so threads in the same round work on
      // different files. Failures are only counted here and are checked after the join. The files
      // are captured by reference and must outlive the threads.
      for (int i = 0; i < 200; ++i) {
        const Bytes& f = files[static_cast<std::size_t>(t + i) % files.size()];
        if (!parseDocument(ByteView(f))) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ReadDocument, SizeLimitIsCheckedBeforeReading) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-reader-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "big.dcm";
  {
    std::ofstream f(path, std::ios::binary);
  }
  std::filesystem::resize_file(path, kMaxFileSize);  // sparse: zeros, no DICM
  // A file of exactly the limit gets past the size check and fails on its missing marker; one byte
  // more changes the message to the size one.
  auto exact = readDocument(path);
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().message(), "需要带 DICM 文件头的标准 DICOM 文件");  // it was read
  std::filesystem::resize_file(path, kMaxFileSize + 1);
  auto over = readDocument(path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "文件不可读取或超过 512 MiB 限制");
  EXPECT_EQ(readDocument(dir).error().message(), "不是普通文件");  // a directory
  EXPECT_EQ(readDocument(dir / "missing.dcm").error().message(), "无法读取文件");
  std::filesystem::remove_all(dir);
}

TEST(ReadDocument, OwnsItsBytes) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-reader-own-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Bytes file = ctLike();
  writeFile(dir / "a.dcm", file);
  auto doc = readDocument(dir / "a.dcm");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->fileBytes);
  EXPECT_EQ(*doc->fileBytes, file);
  // The elements are views into the buffer behind fileBytes, so a copy is usable only as long as
  // it keeps that buffer alive.
  Document copy = *doc;
  doc = fail(ErrorCode::ReadFile);  // the original goes away; the copy keeps the buffer
  EXPECT_EQ(copy.value(0x00100010), "Doe^John");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw
