// Display values of text VRs under each character set, the character cap,
// and the raw-value formatters (AT, US/SS, floats, typed values).
#include <gtest/gtest.h>

#include "dicomcore/inspect/inspect.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using test::Bytes;
using test::toBytes;

// Builds the expected dump with the library's own formatter. Rows that spell out their digits,
// such as C328, are the ones that pin the format.
std::string hex(std::string_view bytes) { return detail::hexDump(asBytes(bytes)); }

// The value is a std::string so that it can hold NUL bytes; those rows pass an explicit length,
// because a plain literal would end at the first NUL.
struct TextCase {
  const char* name;
  std::string value;  // raw bytes
  std::string vr;
  std::string charset;
  std::string expected;
  // False when the text is a summary with label, byte count and hex dump in place of the
  // characters.
  bool decoded;
};

TEST(DisplayText, CharacterSets) {
  // A hex escape takes in every hex digit that follows, so it matters that the next letter here is
  // l and not one from a to f.
  const std::string latin1 = "M\xFCller";                     // ISO 8859-1
  const std::string gbName = "\xD5\xC5\xC8\xFD";              // 张三 in GB18030/GBK
  const std::string gb4Byte = "\x81\x30\x81\x30";             // U+0080, a four-byte GB18030 code
  const std::string gbkBad = "\x81\x20";                      // lead byte then a space
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  const std::string latinAsUtf8Bad = "\xC3\x28";              // invalid UTF-8
  // Trailing padding goes and leading spaces stay. An unknown character set refuses even plain
  // ASCII, while a recognised one such as ISO_IR 144 shows it. An empty value counts as decoded.
  const TextCase cases[] = {
      {"ascii, no charset", "Doe^John ", "PN", "", "Doe^John", true},
      {"ascii, ISO_IR 6", "Doe", "PN", "ISO_IR 6", "Doe", true},
      {"ascii, ISO 2022 IR 6", "Doe", "PN", "ISO 2022 IR 6", "Doe", true},
      {"non-ascii, no charset", latin1, "PN", "", "非 ASCII 原始文本 · 6 字节 · " + hex(latin1), false},
      {"latin1, ISO_IR 100, one trailing space", latin1 + " ", "PN", "ISO_IR 100", "Müller", true},
      {"utf-8, ISO_IR 192", "M\xC3\xBCller", "LO", "ISO_IR 192", "Müller", true},
      {"bad utf-8, ISO_IR 192", latinAsUtf8Bad, "LO", "ISO_IR 192",
       "无效 UTF-8 原始文本 · 2 字节 · C328", false},
      {"surrogate is not utf-8", "\xED\xA0\x80", "LO", "ISO_IR 192", "无效 UTF-8 原始文本 · 3 字节 · EDA080", false},
      {"GB18030 name", gbName, "PN", "GB18030", "张三", true},
      {"GB18030 four-byte code", gb4Byte, "LO", "GB18030", "\xC2\x80", true},
      {"GBK name", gbName, "PN", "GBK", "张三", true},
      {"GBK undecodable", gbkBad, "LO", "GBK", "无法解码的原始文本 · 2 字节 · 8120", false},
      {"GB18030 truncated lead byte", "\xD5", "LO", "GB18030", "无法解码的原始文本 · 1 字节 · D5", false},
      {"ASCII under ISO_IR 144", "abc", "LO", "ISO_IR 144", "abc", true},
      {"ASCII under two values", "abc", "LO", "ISO 2022 IR 6\\ISO 2022 IR 87", "abc", true},
      {"unknown set", "abc", "LO", "ISO_IR 999", "未支持字符集的原始文本 · 3 字节 · 616263", false},
      // CS never uses the character set.
      {"CS ignores ISO_IR 100", "\xE9", "CS", "ISO_IR 100", "非 ASCII 原始文本 · 1 字节 · E9", false},
      {"CS keeps trailing NUL", std::string("AB\0", 3), "CS", "", std::string("AB\0", 3), true},
      {"UI drops trailing NUL", std::string("1.2\0", 4), "UI", "", "1.2", true},
      {"leading spaces kept", "  x ", "LO", "", "  x", true},
      {"empty", "", "LO", "GB18030", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedText t = inspectDecodedTextValue(asBytes(c.value), c.vr, c.charset);
    EXPECT_EQ(t.text, c.expected);
    EXPECT_EQ(t.decoded, c.decoded);
    // The values are all shorter than the 32-byte dump and the character cap, so nothing may be
    // cut.
    EXPECT_FALSE(t.truncated);
    // The engine's records decode in place, through the fast path where
    // they can; what they show must not differ.
    std::string inPlace = c.value;
    // Runs on a copy, since the call overwrites its string and the case is const.
    decodeForDisplay(inPlace, c.vr, c.charset);
    EXPECT_EQ(inPlace, c.expected);
  }
}

// 33 bytes is one more than a summary dumps, so the byte count says 33 while the dump ends after
// 32 with an ellipsis.
TEST(DisplayText, LongSummaryIsDumpedTo32BytesAndTruncated) {
  std::string value(33, 'a');
  DecodedText t = inspectDecodedTextValue(asBytes(value), "LO", "ISO_IR 999");
  std::string dump;
  // The letter a is 0x61, so 32 bytes make 64 hex digits.
  for (int i = 0; i < 32; ++i) dump += "61";
  EXPECT_EQ(t.text, "未支持字符集的原始文本 · 33 字节 · " + dump + "…");
  EXPECT_TRUE(t.truncated);
  EXPECT_FALSE(t.decoded);
  // A summary dumps the untrimmed value.
  DecodedText padded = inspectDecodedTextValue(asBytes(std::string("\xE9 ")), "LO", "");
  // The trailing space shows up both in the count of 2 and as 20 in the dump, though decoded text
  // would have lost it.
  EXPECT_EQ(padded.text, "非 ASCII 原始文本 · 2 字节 · E920");
}

// Each of these characters takes three bytes in UTF-8, so 16384 of them are 49152 bytes. That they
// pass uncut shows that the cap counts code points and not bytes.
TEST(DisplayText, CapAt16384CodePoints) {
  std::string exact;
  for (int i = 0; i < 16384; ++i) exact += "中";
  DecodedText whole = inspectDecodedTextValue(asBytes(exact), "UT", "ISO_IR 192");
  EXPECT_EQ(whole.text, exact);
  EXPECT_FALSE(whole.truncated);

  // One character over the cap: the x is dropped and the notice is appended after the 16384 that
  // remain.
  DecodedText cut = inspectDecodedTextValue(asBytes(exact + "x"), "UT", "ISO_IR 192");
  EXPECT_EQ(cut.text, exact + "…（值过长，已截断）");
  EXPECT_TRUE(cut.truncated);
  // Cutting does not make the text a raw summary, so decoded stays true.
  EXPECT_TRUE(cut.decoded);

  DecodedText ascii = inspectDecodedTextValue(asBytes(std::string(16385, 'a')), "LT", "");
  EXPECT_EQ(ascii.text, std::string(16384, 'a') + "…（值过长，已截断）");
  EXPECT_TRUE(ascii.truncated);

  // In place, the fast path stops at the cap too.
  std::string atCap(16384, 'a'), pastCap(16385, 'a'), wide = exact + "x";
  // Three routes to the cap in place: exactly full, one ASCII character over, and one over in
  // multi-byte text. The results must equal those of the calls above.
  decodeForDisplay(atCap, "LT", "GBK");
  decodeForDisplay(pastCap, "LT", "GBK");
  decodeForDisplay(wide, "UT", "ISO_IR 192");
  EXPECT_EQ(atCap, std::string(16384, 'a'));
  EXPECT_EQ(pastCap, std::string(16384, 'a') + "…（值过长，已截断）");
  EXPECT_EQ(wide, exact + "…（值过长，已截断）");
}

// The caller supplies the label; the byte count and hex dump are added to it.
TEST(DisplayText, RawTextFallback) {
  DisplayText t = rawTextFallback(asBytes(std::string("\x01\xAB")), "标签");
  EXPECT_EQ(t.text, "标签 · 2 字节 · 01AB");
  EXPECT_FALSE(t.truncated);
  DisplayText e = rawTextFallback({}, "标签");
  // An empty value keeps the last separator with its trailing space and simply has no digits after
  // it.
  EXPECT_EQ(e.text, "标签 · 0 字节 · ");
}

TEST(DisplayFloat, ShortestGeneralNotation) {
  const std::pair<double, const char*> cases[] = {
      {0.0001, "0.0001"}, {0.00001, "1e-05"},   {123456, "123456"}, {1234567, "1.234567e+06"},
      {1e6, "1e+06"},     {1.5e-5, "1.5e-05"},  {0, "0"},           {-2.5, "-2.5"},
      {0.1, "0.1"},       {1e100, "1e+100"},    {static_cast<double>(0.1f), "0.10000000149011612"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(detail::formatFloat(value), text) << value;
}

TEST(DisplayAttributeTags, Values) {
  Bytes v;
  // A tag is two 16-bit numbers, group then element, so these four make two tags.
  for (std::uint16_t x : {0x0010, 0x0010, 0x0008, 0x0020}) test::put16(v, x);
  auto t = detail::attributeTagsValue(v);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->text, "(0010,0010)\\(0008,0020)");
  EXPECT_EQ(detail::attributeTagsValue({})->text, "");

  // Six bytes are three whole 16-bit numbers but only one and a half tags, so the length must be a
  // multiple of 4.
  auto bad = detail::attributeTagsValue(Bytes(6, std::byte{0}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, ErrorCode::InspectAtLength);
  EXPECT_EQ(bad.error().message(), "AT 标签值长度无效");
}

// The third argument selects the reading: 0xFC00 is 64512 unsigned and 64512 - 65536 = -1024
// signed. 0x0010 is 16 either way.
TEST(DisplayAmbiguousSigned, ValuesAndErrors) {
  Bytes v;
  for (std::uint16_t x : {0xFC00, 0x0010}) test::put16(v, x);
  // Both input and output: the call writes the VR it settled on. The second call starts from SS
  // and must set it back to US.
  std::string vr = "US";
  EXPECT_EQ(detail::ambiguousSignedValue(v, 0x00280106, 1, vr)->text, "-1024\\16");
  EXPECT_EQ(vr, "SS");
  EXPECT_EQ(detail::ambiguousSignedValue(v, 0x00280106, 0, vr)->text, "64512\\16");
  EXPECT_EQ(vr, "US");

  // Three bytes cannot be split into 16-bit values.
  auto bad = detail::ambiguousSignedValue(Bytes(3, std::byte{0}), 0x00280106, 0, vr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, ErrorCode::InspectUsSsLength);
  EXPECT_EQ(bad.error().message(), "US/SS 标签值长度无效");

  EXPECT_TRUE(ambiguousSignedVR(0x00283002));   // LUT Descriptor
  EXPECT_TRUE(ambiguousSignedVR(0x00280106));   // Smallest Image Pixel Value
  EXPECT_FALSE(ambiguousSignedVR(0x00280010));  // Rows: US only
  EXPECT_FALSE(ambiguousSignedVR(0x00191001));  // private: unknown
}

// Each kind reads its own list in TypedValue; kinds that are not expanded are described by VR and
// length alone.
TEST(DisplayTyped, Kinds) {
  TypedValue strings{.tag = 0x00091001, .vr = "LO", .length = 4, .kind = ParsedKind::Strings};
  strings.strings = {"a", "b"};
  EXPECT_EQ(tagDisplayValue(strings).text, "a\\b");
  // The byte 0xFF never occurs in UTF-8, so the string is shown as a dump.
  strings.strings = {"\xFF"};
  EXPECT_EQ(tagDisplayValue(strings).text, "非 UTF-8 文本 · 1 字节 · FF");

  TypedValue ints{.tag = 0x00280010, .vr = "US", .length = 4, .kind = ParsedKind::Integers};
  // A negative number under US prints as it is: the kind and the list decide the text, not the VR.
  ints.integers = {-5, 7};
  EXPECT_EQ(tagDisplayValue(ints).text, "-5\\7");

  TypedValue big{.tag = 0x00280010, .vr = "UV", .length = 8, .kind = ParsedKind::Integers};
  // 2^64 - 1 does not fit a signed 64-bit integer, hence the separate unsigned list under the same
  // kind.
  big.unsignedIntegers = {18446744073709551615ull};
  EXPECT_EQ(tagDisplayValue(big).text, "18446744073709551615");

  TypedValue many{.tag = 0x00280010, .vr = "US", .length = 20000, .kind = ParsedKind::Integers};
  // 10000 digits and 9999 separators make 19999 characters, past the cap of 16384.
  many.integers.assign(10000, 1);
  DisplayText cut = tagDisplayValue(many);
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(cut.text.ends_with("…（值过长，已截断）"));

  // The tag is Float Pixel Data. No floats are filled in, so the 400 in the text can only come
  // from length.
  TypedValue floatPixels{.tag = 0x7FE00008, .vr = "OF", .length = 400, .kind = ParsedKind::Floats};
  EXPECT_EQ(tagDisplayValue(floatPixels).text, "像素数据 · 400 字节（不展开）");

  TypedValue other{.tag = 0x00091002, .vr = "XX", .length = 12, .kind = ParsedKind::Other};
  EXPECT_EQ(tagDisplayValue(other).text, "XX · 12 字节（不展开）");
  // Leaving a value unexpanded is not truncation, so the flag stays false.
  EXPECT_FALSE(tagDisplayValue(other).truncated);
}

}  // namespace
}  // namespace tw
