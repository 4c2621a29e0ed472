// Grey-scale rendering: rescale, padding, windows, inversion, bit layouts.
#include <gtest/gtest.h>

#include "dicomcore/image/image.h"
#include "image_fixtures.h"

namespace tw {
namespace {

using test::ImageFile;
using test::monoImage;

Result<Bitmap> preview(const ImageFile& f) {
  auto doc = test::parse(f);
  if (!doc) {
    ADD_FAILURE() << "fixture refused: " << doc.error().message();
    return std::unexpected(doc.error());
  }
  return previewDocument(*doc);
}

std::vector<std::uint8_t> pixelsOf(const ImageFile& f) {
  auto b = preview(f);
  if (!b) {
    ADD_FAILURE() << "preview failed: " << b.error().message();
    return {};
  }
  EXPECT_EQ(b->channels, 1u);
  return b->pixels;
}

std::vector<std::uint16_t> rampSamples() {
  std::vector<std::uint16_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint16_t>(i);
  return v;
}

std::vector<std::uint8_t> inverted(std::vector<std::uint8_t> v) {
  for (auto& x : v) x = static_cast<std::uint8_t>(255 - x);
  return v;
}

TEST(Monochrome, EightBitRampWithoutWindowIsUnchanged) {
  auto b = preview(monoImage(1, 256, 8, rampSamples()));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->width, 256u);
  EXPECT_EQ(b->height, 1u);
  EXPECT_EQ(b->pixels, test::ramp8());
}

TEST(Monochrome, InversionFollowsPhotometricAndPresentationShape) {
  struct Case {
    const char* photometric;
    const char* shape;  // "" = absent
    bool inverted;
  };
  const Case cases[] = {
      {"MONOCHROME2", "", false},
      {"MONOCHROME1", "", true},
      {"MONOCHROME1", "IDENTITY", false},
      {"MONOCHROME2", "INVERSE", true},
      {"MONOCHROME1", "INVERSE", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.photometric) + " " + c.shape);
    auto f = monoImage(1, 256, 8, rampSamples());
    f.text(0x00280004, "CS", c.photometric);                 // Photometric Interpretation
    if (*c.shape) f.text(0x20500020, "CS", c.shape);         // Presentation LUT Shape
    EXPECT_EQ(pixelsOf(f), c.inverted ? inverted(test::ramp8()) : test::ramp8());
  }
}

TEST(Monochrome, SignedTwelveInSixteenBits) {
  // 0x0800 is -2048, 0x07FF is 2047; bits above High Bit are ignored.
  auto f = monoImage(1, 4, 16, {0x0800, 0x07FF, 0x0000, 0xF800});
  f.us(0x00280101, 12)    // Bits Stored
      .us(0x00280102, 11)  // High Bit
      .us(0x00280103, 1);  // Pixel Representation: signed
  // Automatic window: min -2048, max 2047, width 4096, center 0.
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 255, 128, 0}));

  // A threshold at -0.5 tells negative from non-negative stored values.
  f.text(0x00281050, "DS", "0")      // Window Center
      .text(0x00281051, "DS", "1");  // Window Width
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 255, 255, 0}));
}

TEST(Monochrome, HighBitFifteenUsesTheTopBits) {
  auto f = monoImage(1, 4, 16, {0xFFF0, 0x0000, 0x000F, 0x8000});
  f.us(0x00280101, 12)    // Bits Stored
      .us(0x00280102, 15);  // High Bit
  // Stored values 4095, 0, 0, 2048 over the automatic window 0..4095.
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{255, 0, 0, windowValue(VoiFunction::Linear, 2048, 2048, 4096)}));
}

TEST(Monochrome, FirstOfSeveralWindowValuesIsUsed) {
  std::vector<std::uint16_t> samples = {0, 40, 100, 180, 240};
  auto f = monoImage(1, 5, 8, samples);
  f.text(0x00281050, "DS", "40\\50")    // Window Center
      .text(0x00281051, "DS", "400\\500");  // Window Width
  std::vector<std::uint8_t> expected, other;
  for (auto s : samples) {
    expected.push_back(windowValue(VoiFunction::Linear, s, 40, 400));
    other.push_back(windowValue(VoiFunction::Linear, s, 50, 500));
  }
  ASSERT_NE(expected, other);
  EXPECT_EQ(pixelsOf(f), expected);
}

TEST(Monochrome, WindowWidthLimitsDependOnTheFunction) {
  auto f = monoImage(1, 3, 8, {99, 100, 101});
  f.text(0x00281050, "DS", "100")  // Window Center
      .text(0x00281051, "DS", "1");  // Window Width
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 255, 255}));

  f.text(0x00281051, "DS", "0.5");  // Window Width
  EXPECT_TW_ERROR(preview(f), ErrorCode::ImageWindowWidth, "窗宽无效");

  f.text(0x00281056, "CS", "LINEAR_EXACT");  // VOI LUT Function
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 128, 255}));

  f.text(0x00281056, "CS", "SIGMOID")  // VOI LUT Function
      .text(0x00281051, "DS", "4");    // Window Width
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{windowValue(VoiFunction::Sigmoid, 99, 100, 4), 128,
                                                    windowValue(VoiFunction::Sigmoid, 101, 100, 4)}));
}

TEST(Monochrome, AutomaticWindowIgnoresVoiFunction) {
  auto f = monoImage(1, 256, 8, rampSamples());
  f.text(0x00281056, "CS", "SIGMOID");  // VOI LUT Function, but no window
  EXPECT_EQ(pixelsOf(f), test::ramp8());
}

TEST(Monochrome, RescaleFeedsTheWindow) {
  auto f = monoImage(1, 3, 16, {0, 10, 20});
  f.text(0x00281050, "DS", "0")      // Window Center
      .text(0x00281051, "DS", "80")   // Window Width
      .text(0x00281052, "DS", "-40")  // Rescale Intercept
      .text(0x00281053, "DS", "4");   // Rescale Slope
  // Modality values -40, 0, 40 against the window -40..39.
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, windowValue(VoiFunction::Linear, 0, 0, 80), 255}));

  f.text(0x00281053, "DS", "");  // empty Rescale Slope means 1: -40, -30, -20
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, windowValue(VoiFunction::Linear, -30, 0, 80),
                                                    windowValue(VoiFunction::Linear, -20, 0, 80)}));

  f.text(0x00281053, "DS", "0");  // Rescale Slope
  EXPECT_TW_ERROR(preview(f), ErrorCode::ImageRescaleSlope, "Rescale Slope 无效");
}

TEST(Monochrome, NegativeSlopeAutomaticWindow) {
  auto f = monoImage(1, 3, 8, {0, 100, 200});
  f.text(0x00281053, "DS", "-1");  // Rescale Slope
  // Modality values 0, -100, -200: the brightest pixel is the first.
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{255, windowValue(VoiFunction::Linear, -100, -200 + 201 / 2.0, 201), 0}));
}

TEST(Monochrome, PaddingStaysBlackAndIsLeftOutOfTheWindow) {
  // Padding 0..10 (given as value 10, limit 0); the rest is 100..200.
  auto f = monoImage(1, 5, 8, {0, 10, 100, 150, 200});
  f.us(0x00280120, 10)   // Pixel Padding Value
      .us(0x00280121, 0);  // Pixel Padding Range Limit
  auto plain = pixelsOf(f);
  EXPECT_EQ(plain, (std::vector<std::uint8_t>{0, 0, 0, windowValue(VoiFunction::Linear, 150, 100 + 101 / 2.0, 101), 255}));

  f.text(0x00280004, "CS", "MONOCHROME1");  // Photometric Interpretation
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 0, 255, static_cast<std::uint8_t>(255 - plain[3]), 0}));

  f.erase(0x00280121);  // only the padding value: just 10 is padding
  EXPECT_EQ(pixelsOf(f)[1], 0);
  EXPECT_NE(pixelsOf(f)[0], 0);  // 0 is the darkest real value, inverted to white
}

TEST(Monochrome, SignedPaddingValue) {
  // Pixel Representation 1: padding -1 is the word 0xFFFF.
  auto f = monoImage(1, 3, 16, {0xFFFF, 0, 100});
  f.us(0x00280103, 1)          // Pixel Representation
      .us(0x00280120, 0xFFFF)  // Pixel Padding Value (-1)
      .text(0x00280004, "CS", "MONOCHROME1");
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 255, 0}));
}

TEST(Monochrome, AllPaddingRendersBlack) {
  auto f = monoImage(2, 2, 8, {5, 5, 5, 5});
  f.us(0x00280120, 5)                         // Pixel Padding Value
      .text(0x00280004, "CS", "MONOCHROME1");  // Photometric Interpretation
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Monochrome, NonFiniteModalityOnlyCountsForRealPixels) {
  // 1e308 x 65535 overflows; as padding it is never transformed.
  auto f = monoImage(1, 2, 16, {65535, 1});
  f.text(0x00281053, "DS", "1e308");  // Rescale Slope
  EXPECT_TW_ERROR(preview(f), ErrorCode::ImageModalityRange, "像素显示变换超出有效范围");
  f.text(0x00281050, "DS", "0").text(0x00281051, "DS", "10");  // explicit window: checked in the output pass
  EXPECT_TW_ERROR(preview(f), ErrorCode::ImageModalityRange, "像素显示变换超出有效范围");
  f.us(0x00280120, 65535);  // Pixel Padding Value
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 255}));
}

TEST(Monochrome, AutomaticWindowOverflow) {
  // -1.5e308 and 1.5e308 are finite, their distance is not.
  auto f = monoImage(1, 2, 16, {0xFFFF, 1});
  f.us(0x00280103, 1)                      // Pixel Representation: -1 and 1
      .text(0x00281053, "DS", "1.5e308");  // Rescale Slope
  EXPECT_TW_ERROR(preview(f), ErrorCode::ImageAutoWindowRange, "自动窗宽窗位超出有效范围");
}

TEST(Monochrome, LargestImageRendersAndOneColumnMoreIsRefused) {
  std::vector<std::uint16_t> samples(std::size_t{8192} * 2048, 7);
  auto f = monoImage(8192, 2048, 8, samples);
  auto b = preview(f);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->width, 2048u);
  EXPECT_EQ(b->height, 8192u);
  EXPECT_EQ(b->pixels.size(), std::size_t{16777216});

  f.us(0x00280011, 2049);  // Columns
  EXPECT_TW_ERROR(preview(f), ErrorCode::ImageSize, "图像尺寸超出快速预览范围");
}

TEST(Monochrome, OnlyTheFirstFrameIsRendered) {
  auto f = monoImage(1, 2, 8, {10, 20, 250, 250});  // a second frame of 250s
  f.us(0x00280010, 1).text(0x00280008, "IS", "2");   // Rows, Number of Frames
  EXPECT_EQ(pixelsOf(f), (std::vector<std::uint8_t>{0, 255}));
}

TEST(Monochrome, ImplicitVrFile) {
  ImageFile f = monoImage(1, 256, 8, rampSamples());
  ImageFile g(test::kImplicit);
  for (Tag t : {0x00080016u, 0x00080018u}) g.text(t, "UI", "1.2.3");
  g.us(0x00280002, 1).text(0x00280004, "CS", "MONOCHROME2").us(0x00280010, 1).us(0x00280011, 256);
  g.us(0x00280100, 8).us(0x00280101, 8).us(0x00280102, 7).us(0x00280103, 0);
  test::Bytes pixels;
  for (int i = 0; i < 256; ++i) pixels.push_back(std::byte(i));
  g.set(kPixelData, "OB", pixels);
  EXPECT_EQ(pixelsOf(g), pixelsOf(f));
}

}  // namespace
}  // namespace tw
