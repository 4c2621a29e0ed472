// Which shard a file goes to: 1 + SHA-256 of its Study Instance UID (or,
// without one, of its path below its source) mod N, the remainder taken
// exactly over all 256 bits; pinned against Python's big integers.
#include "dicomcore/engine/shard.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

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

}  // namespace
}  // namespace tw
