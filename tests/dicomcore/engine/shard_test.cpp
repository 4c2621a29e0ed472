// Which shard a file goes to: 1 + SHA-256 of its Study Instance UID (or,
// without one, of its path below its source) mod N, the remainder taken
// exactly over all 256 bits; pinned against Python's big integers.
#include "dicomcore/engine/shard.h"

#include <gtest/gtest.h>

#include "dicomcore/durable/durable.h"
#include "dicomcore/project/keyed.h"
#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

TEST(Shard, FilesGoByTheirStudyOrElseTheirPath) {
  struct Case {
    std::string study, relative;
    unsigned count, expected;
  };
  const Case cases[] = {
      {"1.2.826.0.1.1", "a.dcm", 3, 3},
      {"1.2.826.0.1.1", "b.dcm", 7, 6},  // the path does not matter beside a study
      {"1.2.826.0.1.2", "a.dcm", 7, 6},
      {"1.2.826.0.1.3", "a.dcm", 1000003, 436808},  // a modulus past one byte's reach
      {"", "loose/no-study.dcm", 7, 1},
      {"1.2.826.0.1.1", "a.dcm", 1, 1},
  };
  for (const Case& c : cases) {
    FileSummary file;
    file.named[FileSummary::StudyUid] = c.study;
    file.relative = c.relative;
    EXPECT_EQ(detail::shardOf(file, c.count), c.expected) << c.study << " " << c.relative << " " << c.count;
  }
  EXPECT_EQ(detail::shardFolder({2, 7}), "shard-2-of-7");
}

class ShardEngine : public EngineTest {};

// Shards agree only through a key: without a project, or with one drawn at
// random, the preview refuses; with a key, a shard that drew no file still
// executes and stores its empty report in its own folder.
TEST_F(ShardEngine, NeedsAKeyedProjectAndReportsEvenWithoutFiles) {
  put("a.dcm", ctFile({.study = "1.2.826.0.1.1"}));  // shard 3 of 3
  put("b.dcm", ctFile({.study = "1.2.826.0.1.5"}));  // shard 2 of 3
  Engine engine;
  const std::string scanId = scanSources(engine);
  auto kept = engine.KeepShard(scanId, {1, 3});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->total, 0);
  JobRequest req = request(kept->scanId, {actionRule("u", "0020000D", "generate_uid")});
  EXPECT_TRUE(failsWith(engine.Preview(req), ErrorCode::ShardNeedsKeyedProject, "分片运行需要使用密钥项目"));

  req.Project = (base / "random").string();
  Mappings none;
  ASSERT_TRUE(project::store(req.Project, none, durable::realFileSystem()));
  EXPECT_TRUE(failsWith(engine.Preview(req), ErrorCode::ShardNeedsKeyedProject, "分片运行需要使用密钥项目"));

  req.Project = (base / "keyed").string();
  ASSERT_TRUE(project::createKeyed(req.Project, std::nullopt, durable::realFileSystem()));
  auto preview = engine.Preview(req);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->total, 0u);
  auto done = engine.Execute(req);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->succeeded, 0);
  EXPECT_EQ(done->outputDir, (out / "shard-1-of-3").string());
  ASSERT_EQ(reports(out / "shard-1-of-3").size(), 1u);
  EXPECT_EQ(done->shard->position, (ShardSpec{1, 3}));
  EXPECT_EQ(done->keyFingerprint.size(), 16u);

  // Shard 2 holds b.dcm alone, at its unsharded path below its folder.
  auto second = engine.KeepShard(scanSources(engine), {2, 3});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->total, 1);
  req.ScanID = second->scanId;
  ASSERT_TRUE(engine.Preview(req));
  auto written = engine.Execute(req);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->files.size(), 1u);
  EXPECT_EQ(written->files[0].outputPath, (out / "shard-2-of-3" / "b.dcm").string());
  EXPECT_EQ(written->files[0].order, 1u);  // its position in the full scan
}

}  // namespace
}  // namespace tw
