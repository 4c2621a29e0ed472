// Text values read and written in every character set of (0008,0005): the
// examples of person names and texts the standard gives for Japanese,
// Korean and Chinese, one value per single-byte set, the failures that
// keep a value as a byte summary, and the refusal of a value the set
// cannot hold.
#include <gtest/gtest.h>

#include <string>

#include "dicomcore/charset/charset.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string encoded(std::string text, std::string_view vr, std::string_view charset) {
  auto st = encodeTextValue(text, vr, charset, ErrorCode::ApplyCharsetUnencodable, 0x00100010);
  EXPECT_TRUE(st) << charset << ": " << (st ? "" : st.error().text());
  return text;
}

struct Example {
  const char* name;
  const char* charset;
  const char* vr;
  std::string bytes;
  const char* text;
  bool sameBytesBack;  // the writer places its escapes where the example does
};

// Annexes H to K of the encoding part of the standard, byte for byte.
const Example kStandard[] = {
    {"H.3.1 Japanese, ISO 646 first", "\\ISO 2022 IR 87", "PN",
     "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B",
     "Yamada^Tarou=山田^太郎=やまだ^たろう", true},
    {"H.3.2 Japanese, JIS X 0201 first", "ISO 2022 IR 13\\ISO 2022 IR 87", "PN",
     "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J=\x1B$B$d$^$@\x1B(J^\x1B$B$?$m$&\x1B(J",
     "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう", true},
    {"I.2 Korean person name", "\\ISO 2022 IR 149", "PN",
     "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
     "Hong^Gildong=洪^吉洞=홍^길동", true},
    // Designated at the head of each line, where the writer designates
    // just before the first character that needs it: read, not rewritten.
    {"I.3 Korean long text", "\\ISO 2022 IR 149", "LT",
     "\x1B$)CThe first line includes \xC7\xD1\xB1\xDB.\r\n\x1B$)CThe second line includes \xC7\xD1\xB1\xDB, too.\r\nThe third line",
     "The first line includes 한글.\r\nThe second line includes 한글, too.\r\nThe third line", false},
    {"J.3 Chinese in GB18030", "GB18030", "PN", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB=", "Wang^XiaoDong=王^小东=",
     true},
    {"K.2 Chinese person name in GB 2312", "\\ISO 2022 IR 58", "PN",
     "Zhang^XiaoDong=\x1B$)A\xD5\xC5^\x1B$)A\xD0\xA1\xB6\xAB=", "Zhang^XiaoDong=张^小东=", true},
    {"K.3 Chinese long text in GB 2312", "\\ISO 2022 IR 58", "LT",
     "1.\x1B$)A\xB5\xDA\xD2\xBB\xD0\xD0\xCE\xC4\xD7\xD6\xA1\xA3\r\n"
     "2.\x1B$)A\xB5\xDA\xB6\xFE\xD0\xD0\xCE\xC4\xD7\xD6\xA1\xA3\r\n"
     "3.\x1B$)A\xB5\xDA\xC8\xFD\xD0\xD0\xCE\xC4\xD7\xD6\xA1\xA3\r\n",
     "1.第一行文字。\r\n2.第二行文字。\r\n3.第三行文字。\r\n", true},
};

TEST(CharacterSets, TheStandardsExamplesDecodeAndEncodeBack) {
  for (const Example& e : kStandard) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(decodeTextValue(e.bytes, e.vr, e.charset), std::optional<std::string>(e.text));
    DecodedText shown = inspectDecodedTextValue(asBytes(e.bytes), e.vr, e.charset);
    EXPECT_TRUE(shown.decoded);
    EXPECT_EQ(shown.text, e.text);
    if (e.sameBytesBack) {
      EXPECT_EQ(encoded(e.text, e.vr, e.charset), e.bytes);
    }
    // Whatever the escapes, what is written reads as the same text.
    EXPECT_EQ(decodeTextValue(encoded(e.text, e.vr, e.charset), e.vr, e.charset), std::optional<std::string>(e.text));
  }
}

TEST(CharacterSets, EverySetReadsAndWritesItsOwnLetters) {
  struct Case {
    const char* charset;
    const char* text;
    const char* hex;  // the value as the file holds it
  };
  const Case k[] = {
      {"ISO_IR 100", "Jérôme^Dupont", "4AE972F46D655E4475706F6E74"},
      {"ISO_IR 101", "Łukasz", "A3756B61737A"},
      {"ISO_IR 109", "Ħal", "A1616C"},
      {"ISO_IR 110", "Āris", "C0726973"},
      {"ISO_IR 144", "Иванов^Иван", "B8D2D0DDDED25EB8D2D0DD"},
      {"ISO_IR 127", "قباني", "E2C8C7E6EA"},
      {"ISO_IR 126", "Διονυσιος", "C4E9EFEDF5F3E9EFF2"},
      {"ISO_IR 138", "שרון", "F9F8E5EF"},
      {"ISO_IR 148", "Şahin", "DE6168696E"},
      {"ISO_IR 203", "€uro", "A475726F"},
      {"ISO_IR 166", "ไทย", "E4B7C2"},
      {"ISO_IR 13", "ﾔﾏﾀﾞ", "D4CFC0DE"},
      {"GBK", "张三", "D5C5C8FD"},
      {"ISO_IR 192", "张三", "E5BCA0E4B889"},
      // The same sets as code extensions: value 1's set needs no escape.
      {"ISO 2022 IR 100", "Jérôme", "4AE972F46D65"},
      {"ISO 2022 IR 149", "홍길동", "C8ABB1E6B5BF"},
      {"ISO 2022 IR 6\\ISO 2022 IR 126", "Dionysios=Διονυσιος", "44696F6E7973696F733D1B2D46C4E9EFEDF5F3E9EFF2"},
      // A character of value 1's set stays there; another goes to the first
      // declared set that has it, and back.
      {"ISO 2022 IR 100\\ISO 2022 IR 126", "éΔé", "E91B2D46C41B2D41E9"},
      {"ISO 2022 IR 13\\ISO 2022 IR 87", "ｱア", "B11B244225221B284A"},
      // JIS X 0212, after JIS X 0208 when both are declared.
      {"\\ISO 2022 IR 87\\ISO 2022 IR 159", "山丂", "1B24423B331B24284430211B2842"},
  };
  for (const Case& c : k) {
    SCOPED_TRACE(c.charset);
    const std::string bytes = unhex(c.hex);
    EXPECT_EQ(decodeTextValue(bytes, "PN", c.charset), std::optional<std::string>(c.text));
    EXPECT_EQ(encoded(c.text, "PN", c.charset), bytes);
  }
}

TEST(CharacterSets, AsciiShowsAsTextInEveryDecodedSet) {
  for (const char* charset : {"ISO_IR 144", "ISO_IR 126", "ISO_IR 166", "\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87",
                              "\\ISO 2022 IR 149", "ISO 2022 IR 6\\ISO 2022 IR 58"}) {
    SCOPED_TRACE(charset);
    DecodedText shown = inspectDecodedTextValue(asBytes("Yamada^Tarou "), "PN", charset);
    EXPECT_EQ(shown.text, "Yamada^Tarou");
    EXPECT_TRUE(shown.decoded);
    std::string display = "Yamada^Tarou ";
    decodeForDisplay(display, "PN", charset);
    EXPECT_EQ(display, "Yamada^Tarou");
  }
}

TEST(CharacterSets, BytesThatDoNotFitTheirSetKeepTheSummary) {
  struct Case {
    const char* name;
    const char* charset;
    const char* vr;
    std::string bytes;
    const char* label;
  };
  const Case k[] = {
      {"escape to a set not declared", "\\ISO 2022 IR 87", "PN", "\x1B$)C\xFB\xF3", "无法解码的原始文本"},
      {"right half with no G1 set", "\\ISO 2022 IR 87", "PN", "A\xB0\xA1", "无法解码的原始文本"},
      {"half a kanji", "\\ISO 2022 IR 87", "PN", "\x1B$B;", "无法解码的原始文本"},
      // After a delimiter the initial sets are back: G1 must be designated again.
      {"G1 lost at a component delimiter", "\\ISO 2022 IR 149", "PN", "\x1B$)C\xFB\xF3^\xD1\xCE", "无法解码的原始文本"},
      {"G1 lost at a line end", "\\ISO 2022 IR 58", "LT", "\x1B$)A\xD5\xC5\r\n\xD5\xC5", "无法解码的原始文本"},
      {"unassigned ISO 8859-3 byte", "ISO_IR 109", "LO", "\xA5", "无法解码的原始文本"},
      {"katakana half past its range", "ISO_IR 13", "LO", "\xE0\xA1", "无法解码的原始文本"},
      {"UTF-8 behind an extension", "\\ISO_IR 192", "LO", "abc", "未支持字符集的原始文本"},
      {"unknown term", "ISO_IR 999", "LO", "abc", "未支持字符集的原始文本"},
  };
  for (const Case& c : k) {
    SCOPED_TRACE(c.name);
    DecodedText shown = inspectDecodedTextValue(asBytes(c.bytes), c.vr, c.charset);
    EXPECT_FALSE(shown.decoded);
    EXPECT_EQ(shown.text, rawTextFallback(asBytes(c.bytes), c.label).text);
    EXPECT_EQ(decodeTextValue(c.bytes, c.vr, c.charset), std::nullopt);
  }
}

// Whatever reads as text is written back as bytes that read as the same
// text: every pair of pieces of escape sequences, characters of each set
// and delimiters, under every kind of set, in each delimiter rule.
TEST(CharacterSets, WhatDecodesEncodesBackToTheSameText) {
  const char* sets[] = {"ISO_IR 100", "ISO_IR 13", "GB18030", "\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87",
                        "\\ISO 2022 IR 149", "ISO 2022 IR 149", "\\ISO 2022 IR 58", "\\ISO 2022 IR 87\\ISO 2022 IR 159",
                        "ISO 2022 IR 100\\ISO 2022 IR 126\\ISO 2022 IR 87"};
  const char* pieces[] = {"\x1B$B", ";3E", "\x1B(B", "\x1B(J", "\x1B$)C", "\xC8\xAB", "\x1B$)A", "\xD5\xC5", "^",
                          "=", "\\", "\r\n", "A", "\xD4", "\xE9", "\x1B-F", "\xC4", "\x1B$(D0!", "\x1B-A", "$^"};
  int decoded = 0;
  for (const char* charset : sets)
    for (const char* vr : {"PN", "LO", "LT"})
      for (const char* a : pieces)
        for (const char* b : pieces)
          for (const char* c : pieces) {
            const std::string bytes = std::string(a) + b + c;
            auto text = decodeTextValue(bytes, vr, charset);
            if (!text) continue;
            ++decoded;
            std::string written = *text;
            ASSERT_TRUE(encodeTextValue(written, vr, charset, ErrorCode::ApplyCharsetUnencodable, 0)) << charset << " " << *text;
            ASSERT_EQ(decodeTextValue(written, vr, charset), text) << charset << " " << vr << " " << bytes;
          }
  EXPECT_GT(decoded, 10000);
}

TEST(CharacterSets, AValueTheSetCannotHoldIsRefusedNamingTheSet) {
  struct Case {
    const char* charset;
    const char* vr;
    const char* text;
    const char* named;
  };
  const Case k[] = {
      {"ISO_IR 100", "PN", "张三", "ISO_IR 100"},
      {"", "PN", "Jérôme", "ISO_IR 6"},
      {"GBK", "LO", "홍길동", "GBK"},
      {"\\ISO 2022 IR 87", "PN", "한", "\\ISO 2022 IR 87"},
      {"ISO_IR 999", "LO", "é", "ISO_IR 999"},
      // Only the text VRs of the character set carry anything but ASCII.
      {"ISO_IR 100", "CS", "É", "ISO_IR 100"},
      // An escape typed into a value would change the sets under the reader.
      {"\\ISO 2022 IR 87", "LO", "a\x1B$Bb", "\\ISO 2022 IR 87"},
  };
  for (const Case& c : k) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    auto st = encodeTextValue(text, c.vr, c.charset, ErrorCode::ApplyCharsetUnencodable, 0x00100010);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, ErrorCode::ApplyCharsetUnencodable);
    EXPECT_EQ(st.error().tag, 0x00100010u);
    EXPECT_EQ(st.error().text(), std::string("文件的字符集无法表示该值：") + c.named);
    EXPECT_EQ(text, c.text) << "a refused value is left as it was";
  }
  // UTF-8 files take the text as typed, as they always did.
  EXPECT_EQ(encoded("张三", "CS", "ISO_IR 192"), "张三");
}

}  // namespace
}  // namespace tw
