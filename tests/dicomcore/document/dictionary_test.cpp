/*
 * Checks the tag dictionary against small tables: what it gives for listed, private,
 * repeating-group and group-length tags, which pairs of tag and VR may be edited, which VRs count
 * as text or take a long length, and how a tag is read from text. The tests share no state and can
 * run in any order. The failure messages carry the tag, VR or text at hand, so a failing row can
 * be told from its neighbours.
 */
#include <gtest/gtest.h>

#include "dicomcore/document/document.h"

namespace tw {
namespace {

TEST(Dictionary, LookupsAndFallbacks) {
  struct Case {
    Tag tag;
    std::string_view keyword, vr, vm;
  } cases[] = {
      {0x00100010, "PatientName", "PN", "1"},
      {0x00091001, "Unknown", "UN", "unknown"},        // private
      {0x00280106, "SmallestImagePixelValue", "US", "1"},  // "US or SS": first listed
      {0x7FE00010, "PixelData", "OB", "1"},             // "OB or OW"
      {0x00286102, "ApplicableFrameRange", "US", "2-2n"},  // real VM text, not flattened
      {0x60000010, "OverlayRows", "US", "1"},           // repeating group 60xx
      {0x60020010, "OverlayRows", "US", "1"},
      {0x60010010, "Unknown", "UN", "unknown"},         // odd group in that range is private
      {0x00100000, "GenericGroupLength", "UL", "1"},    // even group length, unlisted group
      {0x00110000, "Unknown", "UN", "unknown"},         // private group length
      {0xFFFEE000, "Unknown", "UN", "1"},               // an item has no VR
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tagText(c.tag));
    EXPECT_EQ(tagInfo(c.tag).keyword, c.keyword);
    EXPECT_EQ(tagInfo(c.tag).vr, c.vr);
    EXPECT_EQ(tagVM(c.tag), c.vm);
  }
}

TEST(Dictionary, RetiredKeywordsHaveNoPrefix) {
  // (0008,0010) Recognition Code is retired.
  EXPECT_EQ(tagInfo(0x00080010).keyword, "RecognitionCode");
}

// The answer depends on tag and VR together: (0010,0010) may be edited as PN but not as OB. A text
// VR alone is not enough either, since (0009,0010) is refused as LO.
TEST(Dictionary, Editable) {
  struct Case {
    Tag tag;
    std::string_view vr;
    bool editable;
  } cases[] = {
      {0x00100010, "PN", true},  {0x00100010, "OB", false}, {0x00080018, "UI", false},
      {0x0020000D, "UI", true},  {0x00280010, "US", false}, {0x00321032, "PN", false},
      {0x7FE00010, "OB", false}, {0x00090010, "LO", false}, {0x00100000, "UL", false},
      {0x00081030, "LO", true},  {0x00080005, "CS", false}, {0x00080016, "UI", false},
      {0x00080001, "UL", false}, {0x00020010, "UI", false}, {0x00081140, "SQ", false},
      {0x00100020, "UN", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tagText(c.tag) + " " + std::string(c.vr));
    EXPECT_EQ(editable(c.tag, c.vr), c.editable);
  }
}

TEST(Dictionary, VrSets) {
  for (auto vr : {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"})
    EXPECT_TRUE(isTextVr(vr)) << vr;
  for (auto vr : {"OB", "SQ", "UN", "US", "FD", "AT", ""}) EXPECT_FALSE(isTextVr(vr)) << vr;
  // The two sets overlap without one containing the other: UC, UR and UT are in both, while LT and
  // ST are text with a short length.
  for (auto vr : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UR", "UT", "UN", "SV", "UV"})
    EXPECT_TRUE(isLongLengthVr(vr)) << vr;
  for (auto vr : {"LT", "ST", "US", "PN"}) EXPECT_FALSE(isLongLengthVr(vr)) << vr;
}

TEST(ParseTag, Forms) {
  for (auto text : {"(0010,0010)", "0010,0010", "0010 0010", "00100010", "(0010, 0010)"}) {
    auto t = parseTag(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, 0x00100010u);
  }
  EXPECT_EQ(*parseTag("7fe00010"), 0x7FE00010u);
  // "0x100010" and "+0100010" are eight characters long, so a length check followed by a lenient
  // number parser would let them through.
  for (auto text : {"0010,001", "001000100", "", "0x100010", "0010001G", "+0100010"}) {
    auto t = parseTag(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().message(), "标签格式必须为 8 位十六进制");
  }
}

}  // namespace
}  // namespace tw
