// Colour frames: layouts, bit depths and YBR_FULL.
#include <gtest/gtest.h>

#include "dicomcore/image/image.h"
#include "image_fixtures.h"

namespace tw {
namespace {

std::vector<std::uint8_t> rgbaOf(const test::ImageFile& f) {
  auto doc = test::parse(f);
  if (!doc) {
    ADD_FAILURE() << doc.error().message();
    return {};
  }
  auto b = previewDocument(*doc);
  if (!b) {
    ADD_FAILURE() << b.error().message();
    return {};
  }
  EXPECT_EQ(b->channels, 4u);
  return b->pixels;
}

TEST(Colour, RgbInterleavedAndPlanarGiveTheSamePicture) {
  auto interleaved = test::colorImage(1, 2, "RGB", 0, 8, {10, 20, 30, 40, 50, 60});
  auto planar = test::colorImage(1, 2, "RGB", 1, 8, {10, 40, 20, 50, 30, 60});
  const std::vector<std::uint8_t> expected = {10, 20, 30, 255, 40, 50, 60, 255};
  EXPECT_EQ(rgbaOf(interleaved), expected);
  EXPECT_EQ(rgbaOf(planar), expected);
}

TEST(Colour, SixteenBitsStoredTwelveScaleToEightBits) {
  auto f = test::colorImage(1, 1, "RGB", 0, 16, {4095, 2048, 0});
  f.us(0x00280101, 12).us(0x00280102, 11);  // Bits Stored, High Bit
  EXPECT_EQ(rgbaOf(f), (std::vector<std::uint8_t>{255, 128, 0, 255}));

  // High Bit 15: the top twelve bits count, the low four do not.
  f.set(kPixelData, "OW", test::u16({0xFFF0, 0x800F, 0x000F})).us(0x00280102, 15);
  EXPECT_EQ(rgbaOf(f), (std::vector<std::uint8_t>{255, 128, 0, 255}));
}

TEST(Colour, YbrFullIsConvertedToRgb) {
  auto grey = test::colorImage(1, 1, "YBR_FULL", 0, 8, {128, 128, 128});
  EXPECT_EQ(rgbaOf(grey), (std::vector<std::uint8_t>{128, 128, 128, 255}));

  // Pure red in JFIF YCbCr (76, 85, 255) and clamping at both ends.
  auto f = test::colorImage(1, 3, "YBR_FULL", 0, 8, {76, 85, 255, 255, 128, 255, 0, 128, 0});
  auto px = rgbaOf(f);
  ASSERT_EQ(px.size(), 12u);
  EXPECT_NEAR(px[0], 254, 1);
  EXPECT_NEAR(px[1], 0, 1);
  EXPECT_NEAR(px[2], 0, 1);
  EXPECT_EQ(px[4], 255);  // 255 + 1.402 * 127 clamps
  EXPECT_EQ(px[8], 0);    // 0 - ... clamps
  EXPECT_EQ(px[9], 91);   // 0 + 0.71414 * 128 = 91.4
}

}  // namespace
}  // namespace tw
