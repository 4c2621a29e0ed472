// tagwright-cli render and the PNG writer behind it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dicomcore/image/png_writer.h"
#include "dicomcore/image/image_fixtures.h"
#include "support/codec_tools.h"
#include "support/read_file.h"


namespace tw {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// Checks PNG rendering at two levels: most tests start the command-line program as a child
// process, and the last one calls writePng and encodePng directly. The fixture gives each test a
// fresh temporary folder, where the test builds its DICOM inputs and render() keeps the child's
// captured output until it has read it. Results are judged by exit code, printed text and JSON,
// and by the PNG's header bytes and permission bits rather than its decoded pixels. Tests also
// look for leftover staging names in the folder, after failures as well as successes.
struct CliRun {
  int exitCode = -1;
  std::string out, err;
};


class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-render-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array
    // rather than a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the program without a shell, so arguments need no quoting, and blocks until it ends.
  // Output goes to files instead of pipes, so the child cannot stall on a full pipe while the
  // parent waits.
  CliRun render(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TW_CLI_PATH, "render"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of `all`, so it must not grow or change before the
    // spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    CliRun r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // Death by a signal gives -1, the same value as a failed spawn, so neither can pass for a
      // real exit status.
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path dir_;
};

// Width, height and colour type from the IHDR chunk.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = -1;
};
// Reads fixed offsets: 8 signature bytes, a 4-byte length, the type at 12, width at 16, height at
// 20, depth at 24 and colour type at 25, hence the minimum of 26 bytes. Anything else returns the
// defaults, whose colour type of -1 cannot be mistaken for grey, which is 0.
PngHeader pngHeader(const std::string& bytes) {
  PngHeader h;
  if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return h;
  auto be32 = [&](std::size_t at) {
    // The cast to unsigned char prevents sign extension where char is signed. Bytes 0, 0, 1, 44
    // give 256 + 44 = 300.
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 | std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
  };
  h.width = be32(16);
  h.height = be32(20);
  h.bitDepth = static_cast<unsigned char>(bytes[24]);
  h.colourType = static_cast<unsigned char>(bytes[25]);
  return h;
}

// Uses lstat, so a link reports its own mode. A missing file gives 0, which fails a comparison
// with 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Looks at direct entries of `dir`, not into subfolders.
bool noStagingLeft(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tagwright-")) return false;
  return true;
}

TEST_F(RenderCli, GreyAndColourPngs) {
  fs::path grey = dir_ / "grey.dcm", colour = dir_ / "colour.dcm";
  // The fixture takes rows before columns: 3 by 5 needs 15 samples and must come out as width 5,
  // height 3. Unequal sides expose a swap.
  test::writeFile(grey, test::monoImage(3, 5, 8, std::vector<std::uint16_t>(15, 9)).bytes());
  test::writeFile(colour, test::colorImage(2, 1, "RGB", 0, 8, {1, 2, 3, 4, 5, 6}).bytes());

  CliRun r = render({grey.string(), (dir_ / "grey.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), (nlohmann::json{{"width", 5}, {"height", 3}, {"channels", 1}}));
  PngHeader h = pngHeader(slurp(dir_ / "grey.png"));
  EXPECT_EQ(h.width, 5u);
  EXPECT_EQ(h.height, 3u);
  EXPECT_EQ(h.bitDepth, 8);
  EXPECT_EQ(h.colourType, 0);  // grey
  EXPECT_EQ(modeOf(dir_ / "grey.png"), 0600u);

  r = render({colour.string(), (dir_ / "colour.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), (nlohmann::json{{"width", 1}, {"height", 2}, {"channels", 4}}));
  EXPECT_EQ(pngHeader(slurp(dir_ / "colour.png")).colourType, 6);  // RGBA
  EXPECT_TRUE(noStagingLeft(dir_));
}

TEST_F(RenderCli, Jpeg2000FirstFrames) {
  // 8-bit colour with the reversible component transform, lossless.
  test::RawFrame frame{6, 10, 8, false, {{}, {}, {}}};
  std::vector<std::uint16_t> interleaved;
  for (int i = 0; i < 60; ++i)
    for (int c = 0; c < 3; ++c) {
      // The same sample goes into a plane for the encoder and into the interleaved list for the
      // image fixture. The modulo keeps it within 8 bits: i = 59, c = 2 gives 593 % 256 = 81.
      int v = (i * 7 + c * 90) % 256;
      frame.planes[c].push_back(v);
      interleaved.push_back(static_cast<std::uint16_t>(v));
    }
  test::Bytes stream = test::encodeJpeg2000(dir_, "rgb", frame);
  ASSERT_FALSE(stream.empty());
  // DICOM fragments must have even length, so an odd stream gets one zero byte.
  if (stream.size() % 2) stream.push_back(std::byte{0});
  // The fixture starts with uncompressed pixels; they are erased before the encapsulated stream is
  // added under the JPEG 2000 lossless transfer syntax.
  auto image = test::colorImage(6, 10, "YBR_RCT", 0, 8, interleaved)
                   .withSyntax("1.2.840.10008.1.2.4.90")
                   .erase(kPixelData)
                   .raw(kPixelData, test::encapsulated({}, {stream}));
  fs::path file = dir_ / "j2k.dcm", png = dir_ / "j2k.png";
  test::writeFile(file, image.bytes());

  CliRun r = render({file.string(), png.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), (nlohmann::json{{"width", 10}, {"height", 6}, {"channels", 4}}));
  PngHeader h = pngHeader(slurp(png));
  EXPECT_EQ(h.width, 10u);
  EXPECT_EQ(h.colourType, 6);

  // A stream the decoder refuses: the fixed message, no PNG.
  stream.resize(stream.size() / 2 & ~std::size_t{1});
  // Clearing the low bit keeps the shortened stream even, for example 1002 / 2 = 501 becomes 500,
  // so the truncation is what gets refused and not an odd fragment length.
  test::writeFile(file, image.erase(kPixelData).raw(kPixelData, test::encapsulated({}, {stream})).bytes());
  // A new name is needed because j2k.png now exists and would itself cause a refusal.
  fs::path none = dir_ / "none.png";
  r = render({file.string(), none.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "压缩图像解码未通过：像素编码或图像结构不匹配；仍可查看和修改 Tag\n");
  EXPECT_FALSE(fs::exists(none));
  EXPECT_TRUE(noStagingLeft(dir_));
}

// OUT is created, never replaced: whatever is at OUT (the input itself by
// any name, another file, a link, even one that leads nowhere) refuses the
// command; the input and everything in the folder stay exactly as they were.
TEST_F(RenderCli, RefusesAnythingAlreadyAtTheOutput) {
  struct Case {
    const char* name;
    // Makes OUT from the input, in the folder; returns OUT.
    std::function<fs::path(const fs::path& dir, const fs::path& input)> out;
  };
  const Case cases[] = {
      {"the input by the same path", [](const fs::path&, const fs::path& in) { return in; }},
      {"the input by another hard link",
       [](const fs::path& d, const fs::path& in) {
         fs::create_hard_link(in, d / "other-name.png");
         return d / "other-name.png";
       }},
      {"the input by another path",
       [](const fs::path& d, const fs::path& in) {
         // The alias points back at its own folder, so the input is reached by a different path
         // string.
         fs::create_directory_symlink(d, d / "alias");
         return d / "alias" / "." / in.filename();
       }},
      {"another existing file",
       [](const fs::path& d, const fs::path&) {
         test::writeFile(d / "old.png", test::toBytes("old"));
         return d / "old.png";
       }},
      {"a link to a file",
       [](const fs::path& d, const fs::path&) {
         test::writeFile(d / "target.txt", test::toBytes("keep"));
         fs::create_symlink(d / "target.txt", d / "link.png");
         return d / "link.png";
       }},
      {"a link that leads nowhere",
       [](const fs::path& d, const fs::path&) {
         // A check that follows links would report this path as absent, although the name is
         // taken.
         fs::create_symlink(d / "nowhere.png", d / "dangling.png");
         return d / "dangling.png";
       }},
  };
  // Every name in the folder with its kind and content, links not followed.
  auto snapshot = [](const fs::path& d) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(d)) {
      const std::string name = e.path().lexically_relative(d).string();
      // The link test comes first because is_regular_file follows links and would record a link to
      // a file as that file.
      if (e.is_symlink()) seen[name] = "link to " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file()) seen[name] = slurp(e.path());
      else seen[name] = "folder";
    }
    return seen;
  };
  const auto input = test::monoImage(2, 2, 8, {1, 2, 3, 4}).bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir_ / "case";
    // Starting from an empty folder keeps one case's links and files out of the next.
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::path in = folder / "x.dcm";
    test::writeFile(in, input);
    fs::path out = c.out(folder, in);
    // Taken after the case has set up OUT, so the comparison covers what the command itself
    // changes.
    const auto before = snapshot(folder);

    CliRun r = render({in.string(), out.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "输出文件已存在，未覆盖\n");
    EXPECT_EQ(test::readFile(in), input);
    EXPECT_EQ(snapshot(folder), before);
  }
}

TEST_F(RenderCli, FailuresPrintTheMessageAndLeaveTheOutputAlone) {
  fs::path out = dir_ / "out.png";
  fs::path notDicom = dir_ / "x.dcm";
  test::writeFile(notDicom, test::toBytes("not a dicom file at all"));

  CliRun r = render({notDicom.string(), out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "需要带 DICM 文件头的标准 DICOM 文件\n");
  EXPECT_FALSE(fs::exists(out));

  fs::path palette = dir_ / "p.dcm";
  // Overrides the photometric interpretation of a valid grey image, so the file parses and the
  // refusal comes from the image stage.
  test::writeFile(palette, test::monoImage(1, 1, 8, {1}).text(0x00280004, "CS", "PALETTE COLOR").bytes());
  r = render({palette.string(), out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "快速图像预览暂只支持 MONOCHROME 灰度图像；仍可查看标签\n");

  fs::path grey = dir_ / "grey.dcm";
  test::writeFile(grey, test::monoImage(1, 1, 8, {1}).bytes());
  // The input is renderable here; the absent parent folder is what makes writing fail.
  r = render({grey.string(), (dir_ / "missing-folder" / "out.png").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "无法写入 PNG 文件\n");

  // A missing output argument is a usage error with status 2, distinct from the 1 of a failed
  // render.
  EXPECT_EQ(render({grey.string()}).exitCode, 2);
  EXPECT_TRUE(noStagingLeft(dir_));
}

TEST_F(RenderCli, WriterCreatesExclusively) {
  Bitmap b{2, 1, 1, {0, 255}};
  fs::path p = dir_ / "shot.png";
  ASSERT_TRUE(writePng(p, b, PngWriteMode::CreateExclusive).has_value());
  EXPECT_EQ(modeOf(p), 0600u);
  std::string first = slurp(p);
  EXPECT_EQ(pngHeader(first).width, 2u);

  // Differs from the first bitmap in size and channels, so the header shows which of the two is on
  // disk.
  Bitmap other{1, 1, 4, {1, 2, 3, 255}};
  EXPECT_TW_ERROR(writePng(p, other, PngWriteMode::CreateExclusive), ErrorCode::PngExists, "PNG 文件已存在，未覆盖");
  EXPECT_EQ(slurp(p), first);
  EXPECT_TRUE(writePng(p, other, PngWriteMode::Replace).has_value());
  EXPECT_EQ(pngHeader(slurp(p)).colourType, 6);
  EXPECT_TRUE(noStagingLeft(dir_));

  // Two by two with one channel needs 4 bytes but gets 3. The next bitmap has the right length, 1
  // * 1 * 3, so its channel count is what is refused.
  EXPECT_TW_ERROR(encodePng(Bitmap{2, 2, 1, {0, 0, 0}}), ErrorCode::PngEncode, "PNG 图像编码失败");
  EXPECT_TW_ERROR(encodePng(Bitmap{1, 1, 3, {0, 0, 0}}), ErrorCode::PngEncode, "PNG 图像编码失败");
}

}  // namespace
}  // namespace tw
