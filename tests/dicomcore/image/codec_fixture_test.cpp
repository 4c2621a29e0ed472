// Compressed first frames against their uncompressed originals. The
// compressed files are made here with DCMTK's command-line encoders and
// OpenJPEG's opj_compress from small frames built in code.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "dicomcore/compressed/compressed.h"
#include "dicomcore/image/image.h"
#include "image_fixtures.h"
#include "support/codec_tools.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::runTool;

// Every test works in its own temporary directory, so fixed names such as "multi.dcm" in one test
// can't meet files of another. The shared path is: build an image in code, write it, compress it
// with an outside tool, then preview both files and compare the pictures. counter_ keeps the
// generated names apart within a test.
class CodecFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal. If it fails, the fatal assertion skips the test body and dir_ stays
    // empty.
    char tmpl[] = "/tmp/tw-image-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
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
    // The counter lets one source be compressed several times without overwriting earlier results:
    // "mono-0.dcm" becomes "mono-0-1.dcm" with the first codec and "mono-0-2.dcm" with the next.
    fs::path out = dir_ / (source.stem().string() + "-" + std::to_string(counter_++) + ".dcm");
    std::vector<std::string> args = command;
    args.push_back(source.string());
    args.push_back(out.string());
    // ASSERT needs a function that returns void, so a failed tool is only recorded here and the
    // path is returned all the same. Callers find out when they read the file, mostly through
    // syntaxOf.
    EXPECT_EQ(runTool(args), 0) << command[0];
    return out;
  }

  fs::path dir_;
  int counter_ = 0;
};

// Reports a failed preview and returns an empty Bitmap so that the caller can go on. Two failed
// previews would compare equal, but the test has by then been marked as failed.
Bitmap mustPreview(const fs::path& p) {
  auto b = PreviewImageFile(p);
  if (!b) {
    ADD_FAILURE() << p << ": " << b.error().message();
    return {};
  }
  return *b;
}

// On failure the reason takes the place of the UID, so the caller's comparison fails and prints
// why the file could not be read.
std::string syntaxOf(const fs::path& p) {
  auto d = readDocument(p);
  return d ? d->syntax : std::string("unreadable: ") + std::string(d.error().message());
}

// Largest difference between samples at the same position. Bitmaps of different sizes give 256,
// which is above every tolerance used in these tests, so a wrong size can't pass as close. Two
// empty bitmaps give 0.
int maxDifference(const Bitmap& a, const Bitmap& b) {
  if (a.pixels.size() != b.pixels.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

// 16-bit samples with edges and texture, so every predictor has work.
std::vector<std::uint16_t> texture16(int rows, int columns, int frame, std::uint16_t mask) {
  // Values run row by row. Pixel x=1, y=1 of frame 0 is 97 + 389 + 911 = 1397, which a mask of
  // 0xFF cuts to 117. The step of 20000 right of the middle column makes a hard edge, and the 4000
  // per frame makes frames differ, so showing the wrong frame can't go unnoticed.
  std::vector<std::uint16_t> v;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      v.push_back(static_cast<std::uint16_t>((x * 97 + y * 389 + (x * y % 17) * 911 + frame * 4000 + (x > columns / 2 ? 20000 : 0)) & mask));
  return v;
}

// Smooth 8-bit colour (lossy codecs keep it close).
std::vector<std::uint16_t> gradientRgb(int rows, int columns, bool planar) {
  // Planar data holds all of one colour before the next, interleaved data holds the three samples
  // of a pixel together. In a 24 x 30 image n is 720, and pixel x=2, y=1 has i = 32: its samples
  // 8, 4 and 129 go to 32, 752 and 1472 when planar, to 96, 97 and 98 when not. At the sizes used
  // here no value passes 255.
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

// One encoder run: compress() appends the source and output paths to the command, and the syntax
// is what the new file must declare. Checking it proves that the option really chose the intended
// codec before any pixels are compared.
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

// Compares rendered previews, not stored samples, so the attributes that steer the rendering have
// to survive compression too.
TEST_F(CodecFixture, LosslessMonochromeIsExact) {
  auto unsigned16 = test::monoImage(40, 56, 16, texture16(40, 56, 0, 0xFFFF));
  // The samples fill 12 bits and leave the upper four at zero. Read as signed, 0x0FFF is -1 and
  // 0x0800 is -2048, so the sign has to be taken from bit 11 and not from bit 15.
  auto signed12 = test::monoImage(40, 56, 16, texture16(40, 56, 0, 0x0FFF));
  signed12.us(0x00280101, 12).us(0x00280102, 11).us(0x00280103, 1);  // Bits Stored, High Bit, signed
  // 33 x 17 is 561 one-byte samples, an odd length, while a DICOM value must have an even one.
  // MONOCHROME1 also shows low values bright, so a lost photometric interpretation would appear as
  // an inverted picture.
  auto eight = test::monoImage(33, 17, 8, texture16(33, 17, 0, 0xFF));  // odd sizes
  eight.text(0x00280004, "CS", "MONOCHROME1");
  // The first element is spelled as a pair because the braced ones after it can't tell the
  // compiler their type.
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

// The sample values are the same under both labels. Only the label decides whether the preview
// converts them from YBR, so a codec path that drops or changes it without converting shows other
// colours. Two layouts, two labels and four codecs make 16 compressed files.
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
    // Counted in steps of the rendered preview, not of the stored samples, so 12-bit cases are
    // judged after they are brought to display range.
    int tolerance;
  };
  // The largest sample is 47 * 4 + 31 = 219, which fits 8 bits. A smooth ramp without wraparound
  // has no hard edges for a lossy codec to blur.
  auto mono8 = test::monoImage(32, 48, 8, [] {
    std::vector<std::uint16_t> v;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) v.push_back(static_cast<std::uint16_t>(x * 4 + y));
    return v;
  }());
  // The largest sample is 47 * 80 + 31 * 3 = 3853, below the 4096 values of 12 bits, so the Bits
  // Stored of 12 set below holds for all samples.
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

// The encoder turns RGB into YCbCr and labels the file so. Decoding gives RGB samples back, so the
// decoded copy has to change the label as well, or the preview would convert the colours a second
// time.
TEST_F(CodecFixture, YcbcrJpegCopySaysRgb) {
  auto rgb = test::colorImage(16, 16, "RGB", 0, 8, gradientRgb(16, 16, false));
  fs::path compressed = compress(write("ybr.dcm", rgb), {"dcmcjpeg", "+eb"});
  auto doc = readDocument(compressed);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->value(0x00280004), "YBR_FULL_422");
  // The copy borrows the bytes of unchanged elements from doc, as the last check shows, so doc
  // must outlive it.
  auto decoded = decodedPreviewDocument(*doc);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->value(0x00280004), "RGB");
  // 768 bytes, three full samples for each pixel. Data still subsampled as 4:2:2 would take only
  // 512. The equal element count below shows that pixel data and label are replaced in place, not
  // added.
  EXPECT_EQ(decoded->rawValue(kPixelData)->size(), std::size_t{16 * 16 * 3});
  EXPECT_EQ(decoded->elements.size(), doc->elements.size());
  // Unchanged elements still point into the source's bytes.
  EXPECT_EQ(decoded->find(0x00280010)->raw.data(), doc->find(0x00280010)->raw.data());
}

// Frame 1 has to be put together from several fragments without taking any from frame 2. The
// expected picture comes from an uncompressed file holding that frame alone, so no decoder has a
// part in it.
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
    // The two runs with "-ot" must have an empty table and the third a filled one, so both ways of
    // finding the end of a frame are covered.
    EXPECT_EQ(split->offsetTable.empty(), command[1] == "-ot");
    // More fragments than frames means that at least one frame was split. With one fragment per
    // frame, simply decoding the first fragment would pass.
    EXPECT_GT(split->fragments.size(), std::size_t{frames});
    Bitmap decoded = mustPreview(compressed);
    EXPECT_TRUE(decoded.pixels == expected.pixels) << "max difference " << maxDifference(decoded, expected);
  }
}

// RLE allows no splitting: a frame is exactly one fragment, so frame 1 is the first fragment and
// the counts must match.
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
  // Changes the count only in the parsed document. Three fragments against two announced frames
  // leave no valid assignment, so the preview is refused, although the first fragment itself still
  // decodes.
  ASSERT_TRUE(doc->setElement(0x00280008, Vr('I', 'S'), asBytes("2")).has_value());
  EXPECT_TW_ERROR(previewDocument(*doc), ErrorCode::CompressedRleFrameCount, "RLE 帧数与像素片段不一致");
}

TEST_F(CodecFixture, ConcurrentFirstDecodes) {
  // The decoders are registered on first use; several previews may be the first.
  fs::path source = write("threads.dcm", test::monoImage(32, 32, 16, texture16(32, 32, 0, 0xFFFF)));
  std::vector<fs::path> files = {compress(source, {"dcmcjpeg"}), compress(source, {"dcmcjpls"}),
                                 compress(source, {"dcmcrle"}), compress(source, {"dcmcjpeg", "+el"})};
  // Previewed from the uncompressed source, so making the expected picture does not itself call on
  // a decoder before the threads start.
  Bitmap expected = mustPreview(source);
  std::vector<std::thread> threads;
  // One int for each thread, not a vector<bool>, whose packed bits would make writes to
  // neighbouring entries a data race. The results are read only after all threads have been
  // joined.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Eight threads share four files, so threads 0 and 4 decode the same one. A failed preview
      // short-circuits to 0 and shows up in the comparison at the end.
      auto b = PreviewImageFile(files[t % files.size()]);
      ok[t] = b && b->pixels == expected.pixels;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}


// ---- JPEG 2000 ----

constexpr std::string_view kJ2kLossless = "1.2.840.10008.1.2.4.90";
constexpr std::string_view kJ2k = "1.2.840.10008.1.2.4.91";

// The offset moves unsigned texture into a signed range: 12-bit values 0 to 4095 with -2048 become
// -2048 to 2047.
std::vector<int> plane(const std::vector<std::uint16_t>& v, int offset = 0) {
  std::vector<int> out;
  for (auto x : v) out.push_back(int{x} + offset);
  return out;
}

// Stored samples of a frame for the native file: planes interleaved (or
// not), signed values in two's complement.
std::vector<std::uint16_t> nativeSamples(const test::RawFrame& f, bool planar) {
  // Walks the output positions and works out which plane and pixel belongs at each. For three
  // planes of 720 pixels, position 1442 is plane 2, pixel 2 when planar, but plane 2, pixel 480
  // when interleaved. The cast to 16 bits stores -1 as 0xFFFF, so negative 12-bit samples fill the
  // upper four bits as well.
  std::vector<std::uint16_t> out;
  std::size_t n = static_cast<std::size_t>(f.rows) * f.columns;
  for (std::size_t i = 0; i < n * f.planes.size(); ++i) {
    std::size_t component = planar ? i / n : i % f.planes.size();
    std::size_t pixel = planar ? i % n : i / f.planes.size();
    out.push_back(static_cast<std::uint16_t>(f.planes[component][pixel]));
  }
  return out;
}

test::RawFrame rgbFrame(int rows, int columns, int precision) {
  test::RawFrame f{rows, columns, precision, false, {{}, {}, {}}};
  // Scale 16 shifts the 8-bit gradient up by four bits for 12-bit frames. In a 24 x 30 frame the
  // largest blue value is (128 + 29) * 16 = 2512, well inside 4096.
  int scale = precision > 8 ? 16 : 1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      f.planes[0].push_back(x * 4 * scale);
      f.planes[1].push_back(y * 4 * scale);
      f.planes[2].push_back((128 + (x - y)) * scale);
    }
  return f;
}

// Even-length copies of the fragments, as items need.
std::vector<test::Bytes> evenFragments(std::vector<test::Bytes> fragments) {
  // The zero lands after the end of the codestream, so the decoder has to accept a trailing byte.
  // The parameter is taken by value, which leaves the caller's streams as they were.
  for (auto& f : fragments)
    if (f.size() % 2) f.push_back(std::byte{0});
  return fragments;
}

// `native` with its Pixel Data replaced by encapsulated JPEG 2000 fragments.
test::ImageFile wrapJ2k(const test::ImageFile& native, std::string_view syntax, const std::vector<test::Bytes>& fragments,
                        const test::Bytes& offsetTable = {}) {
  // Only the syntax and the pixel data change. Size, bit depth and photometric interpretation stay
  // as in `native`, so the caller sets them first, to match the stream or to contradict it on
  // purpose.
  return native.withSyntax(syntax).erase(kPixelData).raw(kPixelData, test::encapsulated(offsetTable, evenFragments(fragments)));
}

// Checks each stream twice: the decoded bytes against the native samples, then the rendered
// picture against an uncompressed one. The first finds errors too small to show after windowing,
// the second finds wrong attributes.
TEST_F(CodecFixture, LosslessJpeg2000IsExact) {
  struct Case {
    const char* name;
    test::RawFrame frame;
    const char* photometric;  // of the file; colour cases keep it with their layout
    std::uint16_t planar;
    std::vector<std::string> options;
    const char* extension;
    const char* decodedPhotometric;
  };
  test::RawFrame eight{17, 33, 8, false, {plane(texture16(17, 33, 0, 0xFF))}};
  test::RawFrame sixteen{40, 56, 16, false, {plane(texture16(40, 56, 0, 0xFFFF))}};
  test::RawFrame signed12{40, 56, 12, true, {plane(texture16(40, 56, 0, 0x0FFF), -2048)}};
  test::RawFrame tiled = sixteen;
  // The levels are set together with the tile size: a side of 16 can be halved four times, to 8,
  // 4, 2 and 1.
  tiled.levels = 4;  // 16 x 16 tiles
  const Case cases[] = {
      {"8-bit MONOCHROME1, odd size", eight, "MONOCHROME1", 0, {}, "j2k", "MONOCHROME1"},
      {"16-bit", sixteen, "MONOCHROME2", 0, {}, "j2k", "MONOCHROME2"},
      {"signed 12-bit", signed12, "MONOCHROME2", 0, {}, "j2k", "MONOCHROME2"},
      {"16-bit in 16 x 16 tiles", tiled, "MONOCHROME2", 0, {"-t", "16,16"}, "j2k", "MONOCHROME2"},
      {"16-bit in JP2 boxes", sixteen, "MONOCHROME2", 0, {}, "jp2", "MONOCHROME2"},
      {"RGB without component transform", rgbFrame(24, 30, 8), "RGB", 0, {"-mct", "0"}, "j2k", "RGB"},
      {"YBR_RCT, planar", rgbFrame(24, 30, 8), "YBR_RCT", 1, {}, "j2k", "RGB"},
      {"YBR_RCT, 12 bits in 16", rgbFrame(24, 30, 12), "YBR_RCT", 0, {}, "j2k", "RGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& f = c.frame;
    // Samples take whole bytes, so 12-bit frames are stored in 16 bits with Bits Stored 12 and
    // High Bit 11.
    std::uint16_t bits = f.precision > 8 ? 16 : 8;
    auto samples = nativeSamples(f, c.planar == 1);
    test::ImageFile native = f.planes.size() == 1
                                 ? test::monoImage(f.rows, f.columns, bits, samples)
                                 : test::colorImage(f.rows, f.columns, "RGB", c.planar, bits, samples);
    // For YBR_RCT the label describes the codestream, while the samples in `native` remain RGB.
    // That is harmless for the byte comparison, but `native` can't be previewed as it stands,
    // hence the separate branch at the end.
    native.text(0x00280004, "CS", c.photometric)
        .us(0x00280101, f.precision)                                        // Bits Stored
        .us(0x00280102, f.precision - 1)                                    // High Bit
        .us(0x00280103, f.isSigned ? 1 : 0);                                // Pixel Representation
    test::Bytes stream = test::encodeJpeg2000(dir_, std::string("j2k-") + std::to_string(counter_++), f, c.options, c.extension);
    ASSERT_FALSE(stream.empty());
    auto doc = test::parse(wrapJ2k(native, kJ2kLossless, {stream}));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();

    auto decoded = decodedPreviewDocument(*doc);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->value(0x00280004), c.decodedPhotometric);
    auto source = test::parse(native);
    ASSERT_TRUE(source.has_value());
    // Length without padding: the 17 x 33 case has 561 bytes, and the native element may carry one
    // more to be even. The decoded data must have exactly this length, so the source is cut to it.
    std::size_t frameBytes = samples.size() * (bits / 8);
    ByteView want = source->rawValue(kPixelData)->first(frameBytes);
    ByteView got = *decoded->rawValue(kPixelData);
    ASSERT_EQ(got.size(), frameBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));

    // The same picture as the uncompressed file, windowing and colour included.
    if (std::string_view(c.photometric) != "YBR_RCT") {
      auto original = previewDocument(*source);
      auto shown = previewDocument(*doc);
      ASSERT_TRUE(original.has_value() && shown.has_value());
      EXPECT_TRUE(shown->pixels == original->pixels) << "max difference " << maxDifference(*shown, *original);
    } else {
      // The decoder undoes the component transform, so the right picture is that of the same
      // samples labelled RGB. The label is changed on a copy.
      auto asRgb = previewDocument(*test::parse(test::ImageFile(native).text(0x00280004, "CS", "RGB")));
      auto shown = previewDocument(*doc);
      ASSERT_TRUE(asRgb.has_value() && shown.has_value());
      EXPECT_TRUE(shown->pixels == asRgb->pixels) << "max difference " << maxDifference(*shown, *asRgb);
    }
  }
}

// The reference file keeps RGB while the compressed one says YBR_ICT, the transform the
// irreversible mode applies to colour. "-r 8" asks for about an eighth of the size, which forces
// real loss.
TEST_F(CodecFixture, LossyJpeg2000StaysClose) {
  test::RawFrame mono12{32, 48, 12, false, {{}}};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) mono12.planes[0].push_back(x * 80 + y * 3);
  struct Case {
    const char* name;
    test::RawFrame frame;
    const char* photometric;
    int tolerance;
  };
  const Case cases[] = {
      {"12-bit grey", mono12, "MONOCHROME2", 4},
      {"colour as YBR_ICT", rgbFrame(32, 48, 8), "YBR_ICT", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& f = c.frame;
    std::uint16_t bits = f.precision > 8 ? 16 : 8;
    auto samples = nativeSamples(f, false);
    test::ImageFile native = f.planes.size() == 1 ? test::monoImage(f.rows, f.columns, bits, samples)
                                                  : test::colorImage(f.rows, f.columns, "RGB", 0, bits, samples);
    native.us(0x00280101, f.precision).us(0x00280102, f.precision - 1);  // Bits Stored, High Bit
    test::Bytes stream = test::encodeJpeg2000(dir_, std::string("lossy-") + std::to_string(counter_++), f, {"-I", "-r", "8"});
    ASSERT_FALSE(stream.empty());
    fs::path compressed = write(std::string("lossy-") + std::to_string(counter_++) + ".dcm",
                                wrapJ2k(test::ImageFile(native).text(0x00280004, "CS", c.photometric), kJ2k, {stream}));
    Bitmap original = mustPreview(write(std::string("native-") + std::to_string(counter_++) + ".dcm", native));
    Bitmap decoded = mustPreview(compressed);
    ASSERT_EQ(decoded.channels, original.channels);
    int difference = maxDifference(decoded, original);
    EXPECT_LE(difference, c.tolerance);
    // A stream that came out exact would pass the upper bound without testing lossy decoding at
    // all.
    EXPECT_GT(difference, 0) << "expected a lossy stream";
  }
}

TEST_F(CodecFixture, Jpeg2000MultiFrameShowsFrameOne) {
  const int rows = 40, columns = 56, frames = 3;
  std::vector<test::Bytes> streams;
  std::vector<std::uint16_t> first;
  for (int f = 0; f < frames; ++f) {
    auto part = texture16(rows, columns, f, 0xFFFF);
    if (f == 0) first = part;
    test::RawFrame raw{rows, columns, 16, false, {plane(part)}};
    streams.push_back(test::encodeJpeg2000(dir_, "frame" + std::to_string(f), raw));
    ASSERT_FALSE(streams.back().empty());
  }
  auto native = test::monoImage(rows, columns, 16, first);
  // Written before Number of Frames is set, because this file holds the samples of a single frame.
  // The later copies get their pixel data from the fragments.
  Bitmap expected = mustPreview(write("j2k-frame1.dcm", native));
  native.text(0x00280008, "IS", std::to_string(frames));  // Number of Frames

  // Each frame in 1000-byte fragments; with and without an offset table.
  std::vector<test::Bytes> fragments;
  test::Bytes table;
  std::uint32_t offset = 0;
  // A table entry is the distance from the first fragment's item to the item where the frame
  // starts, so it is stored before the frame's pieces are counted. Frames are made even first:
  // each piece is then even too, and wrapJ2k adds no padding that would shift the offsets.
  for (auto s : evenFragments(streams)) {
    test::put32(table, offset);
    for (std::size_t at = 0; at < s.size(); at += 1000) {
      test::Bytes piece(s.begin() + static_cast<std::ptrdiff_t>(at),
                        s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), at + 1000)));
      // Each item has an 8-byte header before its data. A frame of 2500 bytes splits into 1000,
      // 1000 and 500, so the next frame starts 2524 bytes further on. The size must be read before
      // the piece is moved away.
      offset += static_cast<std::uint32_t>(8 + piece.size());
      fragments.push_back(std::move(piece));
    }
  }
  ASSERT_GT(fragments.size(), std::size_t{frames});
  for (const test::Bytes& offsets : {test::Bytes{}, table}) {
    SCOPED_TRACE(offsets.empty() ? "no offset table" : "offset table");
    Bitmap decoded = mustPreview(write("j2k-multi.dcm", wrapJ2k(native, kJ2kLossless, fragments, offsets)));
    EXPECT_TRUE(decoded.pixels == expected.pixels) << "max difference " << maxDifference(decoded, expected);
  }
}

// The file's attributes and the codestream both state size, samples and depth, and they have to
// agree. Each mismatch case changes one side only and expects a refusal, not a picture with
// guessed dimensions.
TEST_F(CodecFixture, Jpeg2000ThatDoesNotFitTheFileIsRefused) {
  test::RawFrame raw{40, 56, 16, false, {plane(texture16(40, 56, 0, 0xFFFF))}};
  test::Bytes stream = test::encodeJpeg2000(dir_, "fit", raw);
  ASSERT_FALSE(stream.empty());
  auto native = test::monoImage(40, 56, 16, texture16(40, 56, 0, 0xFFFF));
  test::Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  test::Bytes corruptHeader = stream;
  // The codestream starts with a two-byte start marker, so index 2 is the first byte of the marker
  // that follows it.
  corruptHeader[2] = std::byte{0x00};  // SIZ marker gone
  const char* mismatch = "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag";
  struct Case {
    const char* name;
    test::ImageFile file;
    ErrorCode code;
    const char* message;
  };
  // The last case carries an intact stream and is refused for its transfer syntax alone, which is
  // why its code and message differ from the others.
  const Case cases[] = {
      {"one row more", wrapJ2k(test::ImageFile(native).us(0x00280010, 41), kJ2kLossless, {stream}),
       ErrorCode::CompressedDecodeMismatch, mismatch},
      {"three samples", wrapJ2k(test::ImageFile(native).us(0x00280002, 3).us(0x00280006, 0).text(0x00280004, "CS", "RGB"), kJ2kLossless, {stream}),
       ErrorCode::CompressedDecodeMismatch, mismatch},
      {"16-bit stream in 8 bits",
       wrapJ2k(test::ImageFile(native).us(0x00280100, 8).us(0x00280101, 8).us(0x00280102, 7), kJ2kLossless, {stream}),
       ErrorCode::CompressedDecodeMismatch, mismatch},
      {"truncated stream", wrapJ2k(native, kJ2kLossless, {truncated}), ErrorCode::CompressedDecodeMismatch, mismatch},
      {"no size segment", wrapJ2k(native, kJ2k, {corruptHeader}), ErrorCode::CompressedDecodeMismatch, mismatch},
      {"Part 2 syntax", wrapJ2k(native, "1.2.840.10008.1.2.4.92", {stream}), ErrorCode::CompressedSyntaxUnsupported,
       "此压缩格式暂不支持图像预览；仍可查看和修改 Tag，导出保留原像素"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = test::parse(c.file);
    // Parsing must succeed for every case: the refusal belongs to the preview, and the tags stay
    // readable as the messages promise.
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_TW_ERROR(previewDocument(*doc), c.code, c.message);
  }
}

}  // namespace
}  // namespace tw
