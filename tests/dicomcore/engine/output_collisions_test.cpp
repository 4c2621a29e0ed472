// Two sources of one batch that map to the same output path: decided by the
// preview, apart from outputs that already exist on disk.
#include "dicomcore/engine/engine_test_support.h"

namespace tw::test {
namespace {

constexpr std::string_view kCollide = "两个源文件对应同一输出路径：%s 与 %s";

class OutputCollisions : public EngineTest {};

enum class Layout {
  TwoFolders,  // one/a.dcm and two/a.dcm, given as two sources
  Subfolders,  // x/a.dcm and y/a.dcm under one source
};

struct Case {
  const char* name;
  Layout layout;
  bool flat;
  const char* strategy;
  // Output paths relative to the output root, in session order; empty when
  // the two sources collide.
  std::vector<std::string> outputs;
};

TEST_F(OutputCollisions, EveryLayoutAndStrategy) {
  const std::vector<std::string> renamed{"a.dcm", "a_1.dcm"};
  const std::vector<std::string> apart{"x/a.dcm", "y/a.dcm"};
  const Case cases[] = {
      {"two folders, tree, error", Layout::TwoFolders, false, "error", {}},
      {"two folders, tree, empty", Layout::TwoFolders, false, "", {}},
      {"two folders, tree, skip", Layout::TwoFolders, false, "skip", {}},
      {"two folders, tree, auto_rename", Layout::TwoFolders, false, "auto_rename", renamed},
      {"two folders, flat, error", Layout::TwoFolders, true, "error", {}},
      {"two folders, flat, empty", Layout::TwoFolders, true, "", {}},
      {"two folders, flat, skip", Layout::TwoFolders, true, "skip", {}},
      {"two folders, flat, auto_rename", Layout::TwoFolders, true, "auto_rename", renamed},
      {"subfolders, tree, error", Layout::Subfolders, false, "error", apart},
      {"subfolders, tree, empty", Layout::Subfolders, false, "", apart},
      {"subfolders, tree, skip", Layout::Subfolders, false, "skip", apart},
      {"subfolders, tree, auto_rename", Layout::Subfolders, false, "auto_rename", apart},
      {"subfolders, flat, error", Layout::Subfolders, true, "error", {}},
      {"subfolders, flat, empty", Layout::Subfolders, true, "", {}},
      {"subfolders, flat, skip", Layout::Subfolders, true, "skip", {}},
      {"subfolders, flat, auto_rename", Layout::Subfolders, true, "auto_rename", renamed},
  };
  std::vector<fs::path> sources[2];
  sources[int(Layout::TwoFolders)] = {put("pair/one/a.dcm", ctFile()), put("pair/two/a.dcm", ctFile())};
  sources[int(Layout::Subfolders)] = {put("nested/x/a.dcm", ctFile()), put("nested/y/a.dcm", ctFile())};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    const std::vector<fs::path>& files = sources[int(c.layout)];
    std::vector<std::string> roots;
    if (c.layout == Layout::TwoFolders) {
      roots = {(src / "pair/one").string(), (src / "pair/two").string()};
    } else {
      roots = {(src / "nested").string()};
    }
    auto scan = asJson(engine.Scan(roots, true));
    ASSERT_TRUE(scan);
    JobRequest r = request((*scan)["scanId"].get<std::string>(), {setRule("r1", "00100020", "X")}, c.strategy);
    r.Sources = roots;
    r.PreserveStructure = !c.flat;
    r.OutputDir = (out / std::to_string(row++)).string();

    auto preview = asJson(engine.Preview(r));
    if (c.outputs.empty()) {
      const std::string text = "两个源文件对应同一输出路径：" + files[0].string() + " 与 " + files[1].string();
      ASSERT_TRUE(failsWith(preview, ErrorCode::PreviewSourcesCollide, kCollide));
      EXPECT_EQ(preview.error().text(), text);
      EXPECT_EQ(preview.error().location(), "");  // the message names both files
      EXPECT_TRUE(failsWith(engine.Execute(r), ErrorCode::ExecuteNotApproved,
                            "请先预览，并保持规则及输出设置与预览一致"));
      EXPECT_FALSE(fs::exists(r.OutputDir));
      continue;
    }
    ASSERT_TRUE(preview) << preview.error().text();
    EXPECT_EQ((*preview)["skippedFiles"], 0);
    auto result = asJson(engine.Execute(r));
    ASSERT_TRUE(result) << result.error().message();
    std::vector<std::string> written;
    for (const auto& f : (*result)["files"])
      written.push_back(fs::path(f["outputPath"].get<std::string>()).lexically_relative(r.OutputDir).string());
    EXPECT_EQ(written, c.outputs);
  }
}

// Files already on disk stay the other conflict: "skip" leaves such a file
// out and still plans the rest; "error" names the existing output.
TEST_F(OutputCollisions, AnOutputOnDiskIsNotACollisionOfSources) {
  const fs::path first = put("x/a.dcm", ctFile());
  put("y/b.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  fs::create_directories(out);
  writeFile(out / "a.dcm", toBytes("taken"));
  JobRequest r = request(id, {setRule("r1", "00100020", "X")}, "skip");
  r.PreserveStructure = false;
  auto skipped = asJson(engine.Preview(r));
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ((*skipped)["skippedFiles"], 1);
  EXPECT_EQ((*skipped)["changedFiles"], 1);

  r.ConflictStrategy = "error";
  auto refused = engine.Preview(r);
  EXPECT_TRUE(failsWith(refused, ErrorCode::PreviewOutputExists, "输出文件已存在，请选择空目录或其他冲突策略"));
  EXPECT_EQ(refused.error().location(), "文件：" + first.string());
}

// A renamed output is a planned path like any other: a later source whose
// own name is that path is numbered in turn.
TEST_F(OutputCollisions, AutoRenameNumbersPastRenamedOutputs) {
  put("x/a.dcm", ctFile());
  put("y/a.dcm", ctFile());
  put("z/a_1.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  JobRequest r = request(id, {setRule("r1", "00100020", "X")}, "auto_rename");
  r.PreserveStructure = false;
  ASSERT_TRUE(engine.Preview(r));
  auto result = asJson(engine.Execute(r));
  ASSERT_TRUE(result);
  std::vector<std::string> written;
  for (const auto& f : (*result)["files"]) written.push_back(f["outputPath"]);
  EXPECT_EQ(written, (std::vector<std::string>{(out / "a.dcm").string(), (out / "a_1.dcm").string(),
                                               (out / "a_1_1.dcm").string()}));
}

}  // namespace
}  // namespace tw::test
