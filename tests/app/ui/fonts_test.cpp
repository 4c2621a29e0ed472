// The atlas takes the faces for Greek, Cyrillic, Hebrew, Arabic and Thai
// only once a text in those scripts has been seen, and their letters then
// stand on the CJK face's baseline at the same em size.
#include "app/ui/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tw::app {
namespace {

class FontAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ASSERT_TRUE(set_.load().has_value());
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }
  // Notes `text` as drawn in the 13 pt face and rebuilds between frames.
  void show(const char* text) {
    set_.noteText(text, set_.font(13));
    set_.rebuildIfNeeded();
  }
  int sources() const { return ImGui::GetIO().Fonts->ConfigData.Size; }

  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
  FontSet set_;
};

TEST_F(FontAtlas, ScriptFacesAreMergedOnlyOnceTheirTextIsSeen) {
  const int cjkOnly = sources();
  show("张伟 Müller^Jérôme 龘 山田さくら 김민준");
  EXPECT_EQ(sources(), cjkOnly) << "Chinese, Latin, kana and hangul are the CJK face's own";

  struct Script {
    const char* name;
    const char* text;
    ImWchar letter;  // a letter the CJK face does not have
  };
  const Script scripts[] = {
      {"greek with tonos", "Παπαδόπουλος^Γεώργιος", 0x03CE},
      {"ukrainian", "Коваленко^Олексій", 0x0456},
      {"hebrew", "כהן^דוד", 0x05DB},
      {"arabic, joined forms", "\uFEE3\uFEA4\uFEE4\uFEAA", 0xFEA4},
      {"thai", "ใจดี^สมชาย", 0x0E2A},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(set_.font(15, Weight::Bold)->FindGlyphNoFallback(s.letter), nullptr);
    show(s.text);
    EXPECT_FALSE(set_.hasPending());
    // In every face, not only the one the text was drawn in.
    for (ImFont* font : {set_.font(13), set_.font(15, Weight::Bold), set_.font(23, Weight::Bold), set_.font(11)}) {
      EXPECT_NE(font->FindGlyphNoFallback(s.letter), nullptr);
    }
  }
  EXPECT_GT(sources(), cjkOnly);
  // Hangul and kana stayed with the CJK face.
  EXPECT_NE(set_.font(13)->FindGlyphNoFallback(0xAE40), nullptr);
  EXPECT_NE(set_.font(13)->FindGlyphNoFallback(0x3055), nullptr);
}

TEST_F(FontAtlas, MergedLettersShareTheBaselineAndTheEmSize) {
  show("Γεώργιος כהן");
  ImFont* font = set_.font(14);
  const ImFontGlyph* latin = font->FindGlyphNoFallback('E');
  const ImFontGlyph* greek = font->FindGlyphNoFallback(0x0393);   // Γ, from Noto Sans
  const ImFontGlyph* hebrew = font->FindGlyphNoFallback(0x05D4);  // ה, from Noto Sans Hebrew
  const ImFontGlyph* han = font->FindGlyphNoFallback(0x4E2D);     // 中
  ASSERT_NE(latin, nullptr);
  ASSERT_NE(greek, nullptr);
  ASSERT_NE(hebrew, nullptr);
  ASSERT_NE(han, nullptr);
  EXPECT_EQ(han->AdvanceX, 14.0f);  // a CJK character at N pt is N px wide
  EXPECT_NEAR(greek->Y1, latin->Y1, 1.0f);
  EXPECT_NEAR(hebrew->Y1, latin->Y1, 1.0f);
  EXPECT_NEAR(greek->Y1 - greek->Y0, latin->Y1 - latin->Y0, 1.0f);  // capitals of one height
}

}  // namespace
}  // namespace tw::app
