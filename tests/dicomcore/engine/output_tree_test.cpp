// The output tree as the preview and execute find it: outputs that would
// land in a source folder under another name (a nested source, a link, a
// bind mount), links below the output root, and a root that other users
// can write to.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

constexpr std::string_view kInsideSource = "输出目录必须位于源文件夹之外，避免覆盖或混入源文件";

class OutputTree : public EngineTest {
 protected:
  void TearDown() override {
    for (const fs::path& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
    EngineTest::TearDown();
  }
  // Bind-mounts `from` on `to` (made here); false when this process may not
  // mount (not root, or no mount namespace of its own).
  bool bind(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.push_back(to);
    return true;
  }
  // Scans `sources` and previews into `output`.
  Result<nlohmann::json> preview(Engine& engine, const std::vector<fs::path>& sources, const fs::path& output,
                                 std::string strategy = "error") {
    std::vector<std::string> paths;
    for (const auto& s : sources) paths.push_back(s.string());
    auto scan = asJson(engine.Scan(paths, true));
    EXPECT_TRUE(scan) << (scan ? "" : std::string(scan.error().message()));
    if (!scan) return std::unexpected(scan.error());
    JobRequest r = request((*scan)["scanId"], {setRule("r1", "00100020", "X")}, std::move(strategy));
    r.Sources = paths;
    r.OutputDir = output.string();
    return engine.Preview(r);
  }
  std::vector<fs::path> mounts;
};

// The output root lies outside every source by its path, yet a planned
// output's folder is a source folder: caught by device and inode.
TEST_F(OutputTree, OutputsLandingInASourceFolderAreRefused) {
  struct Case {
    const char* name;
    std::function<std::pair<fs::path, fs::path>()> make;  // source, output root
  } cases[] = {
      // apply --output X X/sub, with X/sub/sub holding a file: its output
      // X/sub/f.dcm would be written into the source X/sub.
      {"output root above a source that has a folder of the same name",
       [&] {
         put("x/sub/sub/f.dcm", ctFile());
         return std::pair{src / "x/sub", src / "x"};
       }},
      // The same source reached through a link to its parent: the root is
      // canonical, the source is resolved, so this is the path case again.
      {"source given through a link to the output root",
       [&] {
         put("x/sub/sub/f.dcm", ctFile());
         fs::create_directory_symlink(src / "x", base / "xlink");
         return std::pair{base / "xlink/sub", src / "x"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(src);
    auto [source, output] = c.make();
    Engine engine;
    auto p = preview(engine, {source}, output);
    EXPECT_TRUE(failsWith(p, ErrorCode::OutputInsideSource, kInsideSource));
    EXPECT_EQ(filesUnder(src, [](const std::string&) { return true; }).size(), 1u) << "nothing was written";
  }
}

TEST_F(OutputTree, OutputsThroughABindMountOfASourceAreRefused) {
  put("f.dcm", ctFile());
  if (!bind(src, base / "mnt")) GTEST_SKIP() << "this process may not bind-mount (needs root)";
  fs::create_directories(base / "plain");
  struct Case {
    const char* name;
    fs::path source, output;
  } cases[] = {
      // The output root is a folder inside the source, reached through the mount.
      {"output root inside the source through a bind mount", src, base / "mnt/out"},
      // The source is given through the mount; the output root lies inside
      // the same folder under its own path.
      {"source given through a bind mount", base / "mnt", src / "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    auto p = preview(engine, {c.source}, c.output);
    EXPECT_TRUE(failsWith(p, ErrorCode::OutputInsideSource, kInsideSource));
    EXPECT_FALSE(fs::exists(src / "out"));
  }
}

// A link anywhere between the output root and a planned output stops the
// preview with a message that names it, whatever the conflict strategy: a
// skipped file would otherwise leave the link serving the original.
TEST_F(OutputTree, ALinkBelowTheOutputRootStopsThePreviewAndIsNamed) {
  struct Case {
    const char* name;
    const char* strategy;
    std::function<fs::path()> make;  // returns the link
  } cases[] = {
      {"output sub-folder linked into the source, skip", "skip",
       [&] {
         put("a/f.dcm", ctFile());
         fs::create_directories(out);
         fs::create_directory_symlink(src / "a", out / "a");
         return out / "a";
       }},
      {"a deeper folder linked elsewhere", "error",
       [&] {
         put("a/b/f.dcm", ctFile());
         fs::create_directories(out / "a");
         fs::create_directories(base / "elsewhere");
         fs::create_directory_symlink(base / "elsewhere", out / "a/b");
         return out / "a/b";
       }},
      {"the output's own name linked to its source, auto_rename", "auto_rename",
       [&] {
         put("a/f.dcm", ctFile());
         fs::create_directories(out / "a");
         fs::create_symlink(src / "a/f.dcm", out / "a/f.dcm");
         return out / "a/f.dcm";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(src);
    const fs::path link = c.make();
    Engine engine;
    auto p = preview(engine, {src}, out, c.strategy);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().code, ErrorCode::PreviewOutputLink);
    EXPECT_EQ(p.error().message(), "输出目录中不能有符号链接");
    EXPECT_EQ(p.error().subject, link.string());
    EXPECT_EQ(p.error().text(), "输出目录中不能有符号链接：" + link.string());
  }
}

// Others who can write to the root can rename what is in it: the run holds
// against that, and says so in the record and the report.
TEST_F(OutputTree, ARootWritableByOthersIsAWarning) {
  put("a.dcm", ctFile());
  struct Case {
    const char* name;
    std::optional<unsigned> mode;  // none: the root does not exist yet
    bool warned;
  } cases[] = {
      {"writable by others", 0777, true},
      {"sticky and writable by others", 01777, true},
      {"writable by its group only", 0775, false},
      {"made by the run", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    if (c.mode) {
      fs::create_directories(out);
      fs::permissions(out, static_cast<fs::perms>(*c.mode));
    }
    Engine engine;
    JobRequest req = request(scanSources(engine), {setRule("r1", "00100020", "X")});
    ASSERT_TRUE(engine.Preview(req));
    auto r = asJson(engine.Execute(req));
    ASSERT_TRUE(r) << r.error().message();
    const nlohmann::json expected =
        c.warned ? nlohmann::json::array({"输出目录可被其他用户写入"}) : nlohmann::json::array();
    EXPECT_EQ((*r)["warnings"], expected);
    EXPECT_EQ((*r)["succeeded"], 1);
    ASSERT_EQ(reports(out).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(reports(out)[0]))["warnings"], expected);
  }
}

}  // namespace
}  // namespace tw
