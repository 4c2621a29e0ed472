// SaveSingleFile on its successful paths: save-as and save in place, what
// each leaves on disk, and what the result says.
#include <gtest/gtest.h>

#include <thread>

#include "dicomcore/engine/engine.h"
#include "single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using test::Bytes;

const TagValue* row(const TagPreview& p, std::string_view tag) {
  for (const auto& r : p.Rows)
    if (r.Path == tag) return &r;
  return nullptr;
}

class SaveSingleFileTest : public test::SingleFileTest {};

TEST_F(SaveSingleFileTest, SaveAsWritesNewFileAndLeavesSourceAlone) {
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);
  auto out = SaveSingleFile(request(source, {{"00100010", "Roe^Jane"}}, (dir_ / "b.dcm").string()));
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->Path, (fs::canonical(dir_) / "b.dcm").string());
  EXPECT_EQ(out.result->BackupPath, "");
  EXPECT_EQ(out.result->ChangedTags, 1);
  ASSERT_TRUE(out.result->Preview);
  EXPECT_EQ(out.result->Preview->Path, out.result->Path);
  ASSERT_NE(row(*out.result->Preview, "00100010"), nullptr);
  EXPECT_EQ(row(*out.result->Preview, "00100010")->Value, "Roe^Jane");

  expectUntouched(source, before);
  EXPECT_EQ(test::modeOf(dir_ / "b.dcm"), 0600u);
  EXPECT_TRUE(test::backupsIn(dir_).empty());

  // Only the edited element differs: same syntax, same pixels, same other
  // values.
  auto saved = readDocument(dir_ / "b.dcm");
  auto original = readDocument(source);
  ASSERT_TRUE(saved && original);
  EXPECT_EQ(saved->value(0x00100010), "Roe^Jane");
  EXPECT_EQ(saved->syntax, original->syntax);
  EXPECT_EQ(pixelHash(*saved), pixelHash(*original));
  ASSERT_EQ(saved->elements.size(), original->elements.size());
  for (std::size_t i = 0; i < saved->elements.size(); ++i) {
    if (saved->elements[i].tag == 0x00100010) continue;
    EXPECT_TRUE(std::ranges::equal(saved->elements[i].raw, original->elements[i].raw))
        << tagText(saved->elements[i].tag);
  }
}

TEST_F(SaveSingleFileTest, SaveInPlaceKeepsVerifiedBackupAndPermissions) {
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);
  fs::permissions(source, fs::perms(0640), fs::perm_options::replace);
  auto out = SaveSingleFile(request(source, {{"(0010,0010)", "Roe^Jane"}, {"00081030", "Chest"}}, "", true));
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->Path, (fs::canonical(dir_) / "a.dcm").string());
  EXPECT_EQ(out.result->ChangedTags, 2);
  ASSERT_TRUE(out.result->Preview);

  auto backups = test::backupsIn(dir_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(out.result->BackupPath, backups[0].string());
  std::string name = backups[0].filename().string();
  EXPECT_TRUE(name.starts_with("original-") && name.ends_with(".dcm.bak")) << name;
  EXPECT_EQ(test::readFile(backups[0]), before);
  EXPECT_EQ(test::modeOf(backups[0]), 0600u);
  EXPECT_EQ(test::modeOf(dir_ / ".tagwright-backups"), 0700u);

  EXPECT_EQ(test::modeOf(source), 0640u);
  auto saved = readDocument(source);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->value(0x00100010), "Roe^Jane");
  EXPECT_EQ(saved->value(0x00081030), "Chest");
  EXPECT_TRUE(test::stagingLeft(dir_).empty());

  // A second save in place adds a second backup: the first one is never
  // overwritten.
  const Bytes afterFirst = test::readFile(source);
  auto again = SaveSingleFile(request(source, {{"00100010", "Poe^Edgar"}}, "", true));
  ASSERT_FALSE(again.error) << again.error->message();
  EXPECT_EQ(test::backupsIn(dir_).size(), 2u);
  EXPECT_EQ(test::readFile(backups[0]), before);
  EXPECT_EQ(test::readFile(again.result->BackupPath), afterFirst);
}

// Only values that really change are counted; an entry equal to the current
// value (trailing padding aside) is not a change.
TEST_F(SaveSingleFileTest, ChangedTagsCountsChangesNotEntries) {
  auto source = write("a.dcm", test::sampleFile());
  auto out = SaveSingleFile(
      request(source, {{"00100010", "Doe^John"}, {"00100020", "ID2"}, {"00081030", "Head"}}, (dir_ / "b.dcm").string()));
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.result->ChangedTags, 1);
}

TEST_F(SaveSingleFileTest, SaveAsThroughLinkedDirectoryLandsInRealDirectory) {
  auto source = write("src/a.dcm", test::sampleFile());
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  auto out = SaveSingleFile(request(source, {{"00100010", "Roe^Jane"}}, (dir_ / "alias" / "b.dcm").string()));
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.result->Path, (fs::canonical(dir_) / "real" / "b.dcm").string());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "b.dcm"));
}

// Saves of the same file from several threads, all from the same opening:
// the lock lets one commit at a time, so exactly one wins and every other
// sees a file that is no longer the one it opened.
TEST_F(SaveSingleFileTest, ConcurrentSavesOfOneFileCommitOnce) {
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);
  const std::string hash = open(source).SourceHash;
  constexpr int kThreads = 4;
  std::vector<SingleFileSaveOutcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      SingleFileSaveRequest r;
      r.SourcePath = source.string();
      r.SourceHash = hash;
      r.Values = {{"00100020", "ID-" + std::to_string(i)}};
      r.OverwriteSource = true;
      outcomes[i] = SaveSingleFile(r);
    });
  }
  for (auto& t : threads) t.join();

  int saved = 0;
  for (const auto& o : outcomes) {
    if (!o.error) {
      ++saved;
      continue;
    }
    EXPECT_TRUE(test::saveFailsWith(o, ErrorCode::SingleFileSourceModified,
                                    "文件已被修改，请重新打开 Tag 预览后再编辑；未保存任何更改"));
  }
  EXPECT_EQ(saved, 1);
  auto backups = test::backupsIn(dir_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(test::readFile(backups[0]), before);
  EXPECT_TRUE(test::stagingLeft(dir_).empty());
}

}  // namespace
}  // namespace tw
