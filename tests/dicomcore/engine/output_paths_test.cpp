/*
 * Checks how an output folder is judged before files are written to it. The path functions come
 * first: whether one path lies in another, then the canonical form of an output path whose tail
 * may not exist yet. The last test runs a scan and then a preview, and shows that the engine
 * refuses an output folder inside a scanned source, even when a link hides it.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

// Whole path components are compared, not characters: "/a/bc" begins with "/a/b" but is not in it,
// and "/a/..b" is an ordinary name, not a step up. A path lies within itself, and "/" works as a
// base although it already ends in the separator.
TEST(Within, Table) {
  struct Case {
    const char* path;
    const char* base;
    bool expected;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true},  {"/a/b/c/d", "/a/b", true},
      {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},     {"/x/y", "/a/b", false},
      {"/a/..b", "/a", true},   {"/", "/a", false},        {"/a", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(within(c.path, c.base), c.expected) << c.path << " in " << c.base;
}

class OutputPaths : public EngineTest {};

TEST_F(OutputPaths, MissingTailBelowALinkedFolderIsResolvedAndNothingIsCreated) {
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  auto canonical = canonicalOutput((base / "link/new/deeper").string());
  ASSERT_TRUE(canonical) << canonical.error().message();
  EXPECT_EQ(*canonical, (base / "real/new/deeper").string());
  EXPECT_FALSE(fs::exists(base / "real/new"));

  // The "." and the "x/.." cancel out although x does not exist, the trailing slash goes, and the
  // link becomes its target, which leaves real/y.
  auto dotted = canonicalOutput((base / "link/./x/../y/").string());
  ASSERT_TRUE(dotted);
  EXPECT_EQ(*dotted, (base / "real/y").string());
}

TEST_F(OutputPaths, Errors) {
  EXPECT_TRUE(failsWith(canonicalOutput(""), ErrorCode::OutputDirEmpty, "请选择输出目录"));
  EXPECT_TRUE(failsWith(canonicalOutput(" \t "), ErrorCode::OutputDirEmpty, "请选择输出目录"));
  // Below a regular file: a file stands where a folder must be.
  writeFile(base / "file", toBytes("x"));
  EXPECT_TRUE(failsWith(canonicalOutput((base / "file/sub").string()), ErrorCode::OutputNotFolder,
                        "输出路径不是文件夹"));
  // A dangling link cannot be resolved.
  fs::create_symlink(base / "nowhere", base / "dangling");
  EXPECT_TRUE(failsWith(canonicalOutput((base / "dangling/sub").string()), ErrorCode::OutputPathInaccessible,
                        "输出路径不可访问"));
}

TEST_F(OutputPaths, OutputMustLieOutsideEverySourceFolder) {
  fs::path file = put("sub/a.dcm", ctFile());
  Engine engine;
  auto scan = asJson(engine.Scan({(src / "sub").string()}, true));
  ASSERT_TRUE(scan);
  std::string id = (*scan)["scanId"];
  auto previewTo = [&](fs::path dir) {
    JobRequest r = request(id, {setRule("r1", "00100020", "X")});
    r.Sources = {(src / "sub").string()};
    r.OutputDir = dir.string();
    return engine.Preview(r);
  };
  const char* inside = "输出目录必须位于源文件夹之外，避免覆盖或混入源文件";
  EXPECT_TRUE(failsWith(previewTo(src / "sub"), ErrorCode::OutputInsideSource, inside));
  EXPECT_TRUE(failsWith(previewTo(src / "sub/out"), ErrorCode::OutputInsideSource, inside));
  // By its spelling alias/out is not under src/sub; only resolving the link shows that it is.
  fs::create_directory_symlink(src / "sub", base / "alias");
  EXPECT_TRUE(failsWith(previewTo(base / "alias/out"), ErrorCode::OutputInsideSource, inside));
  EXPECT_TRUE(previewTo(src)) << "a folder that contains the source is fine";
  EXPECT_TRUE(previewTo(base / "elsewhere"));

  // A source file stands for its folder.
  auto single = asJson(engine.Scan({file.string()}, true));
  ASSERT_TRUE(single);
  JobRequest r = request((*single)["scanId"], {setRule("r1", "00100020", "X")});
  // The scan was given just a.dcm, yet a sibling folder is refused, because the file's parent
  // src/sub counts as the source.
  r.OutputDir = (src / "sub/next").string();
  EXPECT_TRUE(failsWith(engine.Preview(r), ErrorCode::OutputInsideSource, inside));

  // A source that vanished since the scan.
  auto again = asJson(engine.Scan({(src / "sub").string()}, true));
  ASSERT_TRUE(again);
  // The folder goes after the scan, so the scan id is still good and it is the preview that must
  // notice.
  fs::remove_all(src / "sub");
  JobRequest gone = request((*again)["scanId"], {setRule("r1", "00100020", "X")});
  EXPECT_TRUE(failsWith(engine.Preview(gone), ErrorCode::OutputSourceStatus, "源目录状态已改变，请重新扫描"));
}

}  // namespace
}  // namespace tw
