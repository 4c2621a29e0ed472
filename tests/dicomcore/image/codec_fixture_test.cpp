// Compressed first frames against their uncompressed originals. The
// compressed files are made here with DCMTK's command-line encoders from
// small files built in code.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "dicomcore/compressed/compressed.h"
#include "dicomcore/image/image.h"
#include "image_fixtures.h"

extern char** environ;

namespace tw {
namespace {

namespace fs = std::filesystem;

// Runs a program with an argument list (no shell); output is discarded.
int runTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CodecFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-image-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const test::ImageFile& f) {
    fs::path p = dir_ / name;
    test::writeFile(p, f.bytes());
    return p;
  }

  // Compresses `source` with the tool and options; returns the new file.
  fs::path compress(const fs::path& source, const std::vector<std::string>& command) {
    fs::path out = dir_ / (source.stem().string() + "-" + std::to_string(counter_++) + ".dcm");
    std::vector<std::string> args = command;
    args.push_back(source.string());
    args.push_back(out.string());
    EXPECT_EQ(runTool(args), 0) << command[0];
    return out;
  }

  fs::path dir_;
  int counter_ = 0;
};

Bitmap mustPreview(const fs::path& p) {
  auto b = PreviewImageFile(p);
  if (!b) {
    ADD_FAILURE() << p << ": " << b.error().message();
    return {};
  }
  return *b;
}

std::string syntaxOf(const fs::path& p) {
  auto d = readDocument(p);
  return d ? d->syntax : std::string("unreadable: ") + std::string(d.error().message());
}

int maxDifference(const Bitmap& a, const Bitmap& b) {
  if (a.pixels.size() != b.pixels.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

// 16-bit samples with edges and texture, so every predictor has work.
std::vector<std::uint16_t> texture16(int rows, int columns, int frame, std::uint16_t mask) {
  std::vector<std::uint16_t> v;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      v.push_back(static_cast<std::uint16_t>((x * 97 + y * 389 + (x * y % 17) * 911 + frame * 4000 + (x > columns / 2 ? 20000 : 0)) & mask));
  return v;
}

// Smooth 8-bit colour (lossy codecs keep it close).
std::vector<std::uint16_t> gradientRgb(int rows, int columns, bool planar) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(rows) * columns * 3);
  std::size_t n = static_cast<std::size_t>(rows) * columns;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      std::size_t i = static_cast<std::size_t>(y) * columns + x;
      std::uint16_t s[3] = {static_cast<std::uint16_t>(x * 4), static_cast<std::uint16_t>(y * 4),
                            static_cast<std::uint16_t>(128 + (x - y))};
      for (int c = 0; c < 3; ++c) v[planar ? c * n + i : 3 * i + c] = s[c];
    }
  return v;
}

struct Lossless {
  const char* name;
  std::vector<std::string> command;
  const char* syntax;
};

const Lossless kLossless[] = {
    {"JPEG lossless SV1", {"dcmcjpeg"}, "1.2.840.10008.1.2.4.70"},
    {"JPEG lossless", {"dcmcjpeg", "+el"}, "1.2.840.10008.1.2.4.57"},
    {"JPEG-LS lossless", {"dcmcjpls"}, "1.2.840.10008.1.2.4.80"},
    {"RLE", {"dcmcrle"}, "1.2.840.10008.1.2.5"},
};

TEST_F(CodecFixture, LosslessMonochromeIsExact) {
  auto unsigned16 = test::monoImage(40, 56, 16, texture16(40, 56, 0, 0xFFFF));
  auto signed12 = test::monoImage(40, 56, 16, texture16(40, 56, 0, 0x0FFF));
  signed12.us(0x00280101, 12).us(0x00280102, 11).us(0x00280103, 1);  // Bits Stored, High Bit, signed
  auto eight = test::monoImage(33, 17, 8, texture16(33, 17, 0, 0xFF));  // odd sizes
  eight.text(0x00280004, "CS", "MONOCHROME1");
  for (const auto& [label, image] : {std::pair{"16-bit", unsigned16}, {"signed 12-bit", signed12}, {"8-bit", eight}}) {
    fs::path source = write(std::string("mono-") + std::to_string(counter_++) + ".dcm", image);
    Bitmap original = mustPreview(source);
    ASSERT_EQ(original.channels, 1u);
    for (const auto& codec : kLossless) {
      SCOPED_TRACE(std::string(label) + " " + codec.name);
      fs::path compressed = compress(source, codec.command);
      ASSERT_EQ(syntaxOf(compressed), codec.syntax);
      Bitmap decoded = mustPreview(compressed);
      EXPECT_EQ(decoded.width, original.width);
      EXPECT_EQ(decoded.height, original.height);
      EXPECT_TRUE(decoded.pixels == original.pixels) << "max difference " << maxDifference(decoded, original);
    }
  }
}

TEST_F(CodecFixture, LosslessColourIsExactInBothLayouts) {
  for (std::uint16_t planar : {0, 1}) {
    for (const char* photometric : {"RGB", "YBR_FULL"}) {
      auto image = test::colorImage(24, 30, photometric, planar, 8, gradientRgb(24, 30, planar == 1));
      fs::path source = write(std::string("colour-") + std::to_string(counter_++) + ".dcm", image);
      Bitmap original = mustPreview(source);
      ASSERT_EQ(original.channels, 4u);
      for (const auto& codec : kLossless) {
        SCOPED_TRACE(std::string(photometric) + " planar " + std::to_string(planar) + " " + codec.name);
        fs::path compressed = compress(source, codec.command);
        ASSERT_EQ(syntaxOf(compressed), codec.syntax);
        Bitmap decoded = mustPreview(compressed);
        EXPECT_TRUE(decoded.pixels == original.pixels) << "max difference " << maxDifference(decoded, original);
      }
    }
  }
}

TEST_F(CodecFixture, LossyFramesStayClose) {
  struct Case {
    const char* name;
    test::ImageFile image;
    std::vector<std::string> command;
    const char* syntax;
    int tolerance;
  };
  auto mono8 = test::monoImage(32, 48, 8, [] {
    std::vector<std::uint16_t> v;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) v.push_back(static_cast<std::uint16_t>(x * 4 + y));
    return v;
  }());
  auto mono12 = test::monoImage(32, 48, 16, [] {
    std::vector<std::uint16_t> v;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) v.push_back(static_cast<std::uint16_t>(x * 80 + y * 3));
    return v;
  }());
  mono12.us(0x00280101, 12).us(0x00280102, 11);  // Bits Stored, High Bit
  auto rgb = test::colorImage(32, 48, "RGB", 0, 8, gradientRgb(32, 48, false));
  const Case cases[] = {
      {"baseline grey", mono8, {"dcmcjpeg", "+eb"}, "1.2.840.10008.1.2.4.50", 8},
      {"extended 12-bit", mono12, {"dcmcjpeg", "+ee"}, "1.2.840.10008.1.2.4.51", 6},
      {"baseline colour as YBR_FULL_422", rgb, {"dcmcjpeg", "+eb"}, "1.2.840.10008.1.2.4.50", 12},
      {"baseline colour as YBR_FULL", rgb, {"dcmcjpeg", "+eb", "+s4"}, "1.2.840.10008.1.2.4.50", 12},
      {"JPEG-LS near-lossless", mono12, {"dcmcjpls", "+en"}, "1.2.840.10008.1.2.4.81", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path source = write(std::string("lossy-") + std::to_string(counter_++) + ".dcm", c.image);
    fs::path compressed = compress(source, c.command);
    ASSERT_EQ(syntaxOf(compressed), c.syntax);
    Bitmap original = mustPreview(source);
    Bitmap decoded = mustPreview(compressed);
    ASSERT_EQ(decoded.channels, original.channels);
    EXPECT_LE(maxDifference(decoded, original), c.tolerance);
  }
}

TEST_F(CodecFixture, YcbcrJpegCopySaysRgb) {
  auto rgb = test::colorImage(16, 16, "RGB", 0, 8, gradientRgb(16, 16, false));
  fs::path compressed = compress(write("ybr.dcm", rgb), {"dcmcjpeg", "+eb"});
  auto doc = readDocument(compressed);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->value(0x00280004), "YBR_FULL_422");
  auto decoded = decodedPreviewDocument(*doc);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->value(0x00280004), "RGB");
  EXPECT_EQ(decoded->rawValue(kPixelData)->size(), std::size_t{16 * 16 * 3});
  EXPECT_EQ(decoded->elements.size(), doc->elements.size());
  // Unchanged elements still point into the source's bytes.
  EXPECT_EQ(decoded->find(0x00280010)->raw.data(), doc->find(0x00280010)->raw.data());
}

TEST_F(CodecFixture, MultiFrameWithEmptyOffsetTableShowsFrameOne) {
  const int rows = 48, columns = 64, frames = 3;
  std::vector<std::uint16_t> all, first;
  for (int f = 0; f < frames; ++f) {
    auto part = texture16(rows, columns, f, 0xFFFF);
    all.insert(all.end(), part.begin(), part.end());
    if (f == 0) first = part;
  }
  auto multi = test::monoImage(rows, columns, 16, all);
  multi.text(0x00280008, "IS", std::to_string(frames));  // Number of Frames
  Bitmap expected = mustPreview(write("frame1.dcm", test::monoImage(rows, columns, 16, first)));
  fs::path source = write("multi.dcm", multi);
  // Frames split into 1 KiB fragments, no offset table: only the end
  // markers tell where frame 1 stops.
  for (const auto& command : {std::vector<std::string>{"dcmcjpeg", "-ot", "+fs", "1"},
                              std::vector<std::string>{"dcmcjpls", "-ot", "+fs", "1"},
                              std::vector<std::string>{"dcmcjpeg", "+fs", "1"}}) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    fs::path compressed = compress(source, command);
    auto doc = readDocument(compressed);
    ASSERT_TRUE(doc.has_value());
    auto split = pixelFragments(*doc->rawValue(kPixelData));
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->offsetTable.empty(), command[1] == "-ot");
    EXPECT_GT(split->fragments.size(), std::size_t{frames});
    Bitmap decoded = mustPreview(compressed);
    EXPECT_TRUE(decoded.pixels == expected.pixels) << "max difference " << maxDifference(decoded, expected);
  }
}

TEST_F(CodecFixture, RleNeedsOneFragmentPerFrame) {
  const int rows = 20, columns = 30, frames = 3;
  std::vector<std::uint16_t> all, first;
  for (int f = 0; f < frames; ++f) {
    auto part = texture16(rows, columns, f, 0xFFFF);
    all.insert(all.end(), part.begin(), part.end());
    if (f == 0) first = part;
  }
  auto multi = test::monoImage(rows, columns, 16, all);
  multi.text(0x00280008, "IS", std::to_string(frames));  // Number of Frames
  fs::path compressed = compress(write("rle-multi.dcm", multi), {"dcmcrle"});
  Bitmap expected = mustPreview(write("rle-frame1.dcm", test::monoImage(rows, columns, 16, first)));
  EXPECT_TRUE(mustPreview(compressed).pixels == expected.pixels);

  // The same fragments announced as two frames.
  auto doc = readDocument(compressed);
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(doc->setElement(0x00280008, Vr('I', 'S'), asBytes("2")).has_value());
  EXPECT_TW_ERROR(previewDocument(*doc), ErrorCode::CompressedRleFrameCount, "RLE 帧数与像素片段不一致");
}

TEST_F(CodecFixture, ConcurrentFirstDecodes) {
  // The decoders are registered on first use; several previews may be the first.
  fs::path source = write("threads.dcm", test::monoImage(32, 32, 16, texture16(32, 32, 0, 0xFFFF)));
  std::vector<fs::path> files = {compress(source, {"dcmcjpeg"}), compress(source, {"dcmcjpls"}),
                                 compress(source, {"dcmcrle"}), compress(source, {"dcmcjpeg", "+el"})};
  Bitmap expected = mustPreview(source);
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto b = PreviewImageFile(files[t % files.size()]);
      ok[t] = b && b->pixels == expected.pixels;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
}  // namespace tw
