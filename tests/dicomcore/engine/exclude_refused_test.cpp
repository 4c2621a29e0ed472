// Leaving the files the reader refused out of a session, so the rest can be
// previewed and written without touching anything on disk.
#include "dicomcore/engine/engine_test_support.h"

namespace tw::test {
namespace {

class ExcludeRefused : public EngineTest {};

TEST_F(ExcludeRefused, TheRestIsPreviewedAndWrittenAndTheRefusedFilesStayAsTheyAre) {
  put("a.dcm", ctFile({.study = "1.2.3.1", .series = "1.2.3.1.1"}));
  const fs::path broken = put("sub/broken.dcm", toBytes("broken"));
  put("sub/c.dcm", ctFile({.study = "1.2.3.1", .series = "1.2.3.1.2"}));
  put("z.dcm", toBytes("DICM but not really"));
  Engine engine;
  const std::string id = scanSources(engine);
  const std::vector<Rule> rules{setRule("r1", "00100020", "X")};
  ASSERT_TRUE(failsWith(engine.Preview(request(id, rules)), ErrorCode::PreviewRefusedFiles,
                        "存在无法解析或不支持的文件，请移除后重新扫描"));

  auto kept = engine.ExcludeRefused(id);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_NE(kept->scanId, id);
  EXPECT_EQ(kept->sources, std::vector<std::string>{src.string()});
  EXPECT_EQ(kept->total, 2);
  EXPECT_EQ(kept->valid, 2);
  EXPECT_EQ(kept->excluded, 2);
  EXPECT_EQ(kept->studies, 1);
  EXPECT_EQ(kept->series, 2);
  EXPECT_EQ(kept->modalities, (std::map<std::string, std::int64_t>{{"CT", 2}}));
  std::vector<std::string> relative;
  for (const auto& row : kept->files) relative.push_back(row->relative);
  EXPECT_EQ(relative, (std::vector<std::string>{"a.dcm", "sub/c.dcm"}));

  // The old identifier is gone with its session; the new one previews.
  EXPECT_TRUE(failsWith(engine.Preview(request(id, rules)), ErrorCode::PreviewScanGone, "扫描已失效，请重新扫描"));
  ASSERT_TRUE(engine.Preview(request(kept->scanId, rules)));
  auto result = asJson(engine.Execute(request(kept->scanId, rules)));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["succeeded"], 2);
  EXPECT_EQ((*result)["failed"], 0);
  EXPECT_TRUE(fs::exists(out / "a.dcm"));
  EXPECT_TRUE(fs::exists(out / "sub/c.dcm"));
  EXPECT_FALSE(fs::exists(out / "sub/broken.dcm"));
  EXPECT_EQ(readFile(broken), toBytes("broken"));

  // Excluding again keeps the count of what was left out so far.
  auto again = engine.ExcludeRefused(kept->scanId);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->excluded, 2);
  EXPECT_EQ(again->valid, 2);
}

// The approval of a preview made before the exclusion cannot write the new
// session: the request names the old scan, and the approval is dropped.
TEST_F(ExcludeRefused, DropsTheApprovalAndTheOldRequestCannotExecute) {
  put("a.dcm", ctFile());
  Engine engine;
  const std::string id = scanSources(engine);
  const JobRequest r = request(id, {setRule("r1", "00100020", "X")});
  ASSERT_TRUE(engine.Preview(r));
  auto kept = engine.ExcludeRefused(id);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(failsWith(engine.Execute(r), ErrorCode::ExecuteNotApproved, "请先预览，并保持规则及输出设置与预览一致"));
  JobRequest renamed = r;
  renamed.ScanID = kept->scanId;
  EXPECT_TRUE(failsWith(engine.Execute(renamed), ErrorCode::ExecuteNotApproved,
                        "请先预览，并保持规则及输出设置与预览一致"));
  EXPECT_NE(fingerprint(r), fingerprint(renamed));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ExcludeRefused, Errors) {
  put("broken.dcm", toBytes("broken"));
  put("notes.dcm", toBytes("no marker"));
  Engine engine;
  const std::string id = scanSources(engine);
  EXPECT_TRUE(failsWith(engine.ExcludeRefused("unknown"), ErrorCode::PreviewScanGone, "扫描已失效，请重新扫描"));
  // Nothing would be left: refused, and the session stays as it was.
  EXPECT_TRUE(failsWith(engine.ExcludeRefused(id), ErrorCode::PreviewNoFiles, "没有可以处理的 DICOM 文件"));
  EXPECT_TRUE(engine.CommonTags(id, ""));
}

}  // namespace
}  // namespace tw::test
