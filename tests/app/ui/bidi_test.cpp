// Lines put in visual order for drawing: right-to-left runs reversed,
// Arabic letters joined, numbers and Latin kept left to right inside them,
// and text without right-to-left characters handed back untouched.
#include "app/ui/bidi.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::app {
namespace {

struct Case {
  const char* name;
  std::string logical;
  std::string visual;
};

TEST(Bidi, VisualOrderOfOneLine) {
  const Case cases[] = {
      {"hebrew reversed", "שלום", "םולש"},
      // Meem initial, hah medial, meem medial, dal final, drawn right to left.
      {"arabic joined", "محمد", "\uFEAA\uFEE4\uFEA4\uFEE3"},
      // Lam after a joining letter and alef make one ligature, no filler left.
      {"arabic lam alef ligature", "سلام", "\uFEE1\uFEFC\uFEB3"},
      {"isolated arabic letters", "د و", "\uFEED \uFEA9"},
      {"latin then hebrew", "Cohen^כהן", "Cohen^ןהכ"},
      {"hebrew then latin", "כהן Cohen", "ןהכ Cohen"},
      {"file name keeps the window's direction", "3_כהן.dcm", "3_ןהכ.dcm"},
      {"tag and file name", "00100010 · 4_محمد.dcm", "00100010 · 4_\uFEAA\uFEE4\uFEA4\uFEE3.dcm"},
      {"cut right-to-left name", "כהן^ד…", "…ד^ןהכ"},
      {"number inside hebrew", "חדר 12 צפון", "ןופצ 12 רדח"},
      {"number inside arabic", "غرفة 305", "305 \uFE94\uFED3\uFEAE\uFECF"},
      {"brackets mirrored", "שלום (א)", "(א) םולש"},
      {"chinese label before hebrew", "原值示例：כהן", "原值示例：ןהכ"},
      {"marks dropped", "\u200Fabc\u200E", "abc"},
      {"invalid byte replaced", "א\xFF", "\uFFFDא"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasRightToLeft(c.logical), !c.logical.empty());
    EXPECT_EQ(visualOrder(c.logical), c.visual);
  }
}

TEST(Bidi, LeftToRightTextIsHandedBackUncopied) {
  VisualLines lines;
  for (const std::string text : {"Müller^Jérôme", "张三 头部轴位", "Γεώργιος Παπαδόπουλος", "Иванов Пётр", "สมชาย ใจดี",
                                 "山田太郎 やまだ", "김민준", "plain ASCII 123"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(hasRightToLeft(text));
    const std::string_view drawn = lines(text);
    EXPECT_EQ(drawn.data(), text.data());
    EXPECT_EQ(drawn.size(), text.size());
  }
  EXPECT_EQ(lines.size(), 0u);
}

TEST(Bidi, RightToLeftLinesAreCachedAndTheCacheIsBounded) {
  VisualLines lines(2);
  const std::string hebrew = "שלום";
  const std::string_view first = lines(hebrew);
  EXPECT_EQ(first, "םולש");
  EXPECT_NE(first.data(), hebrew.data());
  EXPECT_EQ(lines(std::string(hebrew)).data(), first.data());  // the same entry, not a new shaping
  EXPECT_EQ(lines.size(), 1u);
  lines("אב");
  EXPECT_EQ(lines("גד"), "דג");  // the third line empties the full cache first
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace tw::app
