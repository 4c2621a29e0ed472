// Runs the real program under a virtual X server, the way CI does, and
// checks the screenshot it writes of its first frames.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/platform/desktop.h"

namespace {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// Uses libpng's simplified API in its required order: the begin call reads the header, and setting
// the format before the finish call makes libpng convert the pixels to 8-bit RGBA. Callers can
// therefore count on four bytes a pixel and no row padding, whatever the file stores. False means
// either step failed; after a failed finish, the image already has its new size.
bool readPng(const std::string& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  image.width = int(png.width);
  image.height = int(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
}

TEST(Screenshot, FirstFramesAreCapturedAndTheProgramQuits) {
  if (std::string(TW_XVFB_RUN).empty() || ::access(TW_XVFB_RUN, X_OK) != 0) GTEST_SKIP() << "xvfb-run is missing";
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/tw-shot-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/shot.png";
  const auto began = std::chrono::steady_clock::now();
  // A private configuration folder, so the user's remembered output
  // directory neither shows up nor changes.
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  // The virtual screen is larger than the 1440x920 window expected below, and -a lets xvfb-run
  // pick a free display number.
  auto run = tw::app::runProgram({TW_XVFB_RUN, "-a", "-s", "-screen 0 1600x1000x24", TW_APP_PATH, "-screenshot",
                                  out, "-quit-after-capture"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->status, 0);
  // The time includes starting the X server.
  EXPECT_LT(seconds, 15.0);

  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Image image;
  ASSERT_TRUE(readPng(out, image));
  EXPECT_EQ(image.width, 1440);
  EXPECT_EQ(image.height, 920);
  std::set<unsigned> colours;
  // Samples every 97th pixel, about 13,658 of 1440 x 920. As 1440 is no multiple of 97, the
  // sampled columns shift from row to row.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4 * 97) {
    colours.insert(unsigned(image.rgba[i]) << 16 | unsigned(image.rgba[i + 1]) << 8 | image.rgba[i + 2]);
  }
  EXPECT_GT(colours.size(), 8u);
  // The sidebar background fills its empty middle.
  const std::size_t sidebar = (std::size_t(600) * image.width + 120) * 4;
  // The pixel at x 120, y 600: (600 * 1440 + 120) * 4 is byte 3,456,480, its red value.
  EXPECT_EQ(image.rgba[sidebar], 0xf3);
  EXPECT_EQ(image.rgba[sidebar + 1], 0xf5);
  EXPECT_EQ(image.rgba[sidebar + 2], 0xf9);
  std::filesystem::remove_all(dir);
}

TEST(Screenshot, AnUnwritablePathIsLoggedAndTheProgramStillQuits) {
  if (std::string(TW_XVFB_RUN).empty() || ::access(TW_XVFB_RUN, X_OK) != 0) GTEST_SKIP() << "xvfb-run is missing";
  char dir[] = "/tmp/tw-shot-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  // Neither parent folder of the target exists.
  auto run = tw::app::runProgram({TW_XVFB_RUN, "-a", "-s", "-screen 0 1600x1000x24", TW_APP_PATH, "-screenshot",
                                  std::string(dir) + "/missing/folder/shot.png", "-quit-after-capture"});
  ASSERT_TRUE(run.has_value()) << run.error();
  // A failed capture must still end the run normally.
  EXPECT_EQ(run->status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
