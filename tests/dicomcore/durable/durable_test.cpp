// The durable-write sequence: what stays on disk after each failing step,
// that commits never replace by link, and that the folder is synced after
// the commit (seen through the recorded calls of the file-system seam).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>

#include "dicomcore/durable/durable.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using durable::Commit;
using test::Bytes;
using durable::Step;

// The real calls, each recorded as "call path"; `failing` makes the named
// call fail with EIO instead (the descriptor is still closed for "close").
class RecordingFileSystem : public DurableFileSystem {
 public:
  std::string failing;
  std::vector<std::string> calls;

  int createExclusive(const fs::path& p) override {
    if (int e = record("create", p)) return -e;
    return DurableFileSystem::createExclusive(p);
  }
  int setMode(int fd, unsigned mode) override {
    if (int e = record("mode", {})) return e;
    return DurableFileSystem::setMode(fd, mode);
  }
  int writeAll(int fd, ByteView bytes) override {
    if (int e = record("write", {})) return e;
    return DurableFileSystem::writeAll(fd, bytes);
  }
  int sync(int fd) override {
    if (int e = record("sync", {})) return e;
    return DurableFileSystem::sync(fd);
  }
  int close(int fd) override {
    int e = record("close", {});
    int rc = DurableFileSystem::close(fd);
    return e ? e : rc;
  }
  int link(const fs::path& from, const fs::path& to) override {
    if (int e = record("link", to)) return e;
    return DurableFileSystem::link(from, to);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    if (int e = record("rename", to)) return e;
    return DurableFileSystem::rename(from, to);
  }
  int remove(const fs::path& p) override {
    record("remove", {});
    return DurableFileSystem::remove(p);
  }
  int syncDirectory(const fs::path& dir) override {
    if (int e = record("syncdir", dir)) return e;
    return DurableFileSystem::syncDirectory(dir);
  }

 private:
  int record(std::string call, const fs::path& p) {
    std::lock_guard lock(m_);
    calls.push_back(p.empty() ? call : call + " " + p.string());
    return call == failing ? EIO : 0;
  }
  std::mutex m_;
};

class Durable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tw-durable-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir;
};

const ByteView kBytes = asBytes("new content");

TEST_F(Durable, WriteFileCommitsThenSyncsTheFolder) {
  for (Commit commit : {Commit::Link, Commit::Rename}) {
    SCOPED_TRACE(commit == Commit::Link ? "link" : "rename");
    fs::remove(dir / "a.png");
    RecordingFileSystem files;
    ASSERT_TRUE(durable::writeFile(files, dir / "a.png", ".tagwright-x-*.partial", kBytes, commit));
    EXPECT_EQ(test::readFile(dir / "a.png"), Bytes(kBytes.begin(), kBytes.end()));
    EXPECT_EQ(names(), std::vector<std::string>{"a.png"});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The folder's sync is the last call, after the commit and after the
    // staging name is gone.
    ASSERT_FALSE(files.calls.empty());
    EXPECT_EQ(files.calls.back(), "syncdir " + dir.string());
    auto commitAt = std::find(files.calls.begin(), files.calls.end(),
                              std::string(commit == Commit::Link ? "link " : "rename ") + (dir / "a.png").string());
    EXPECT_NE(commitAt, files.calls.end());
  }
}

TEST_F(Durable, EachFailingStepLeavesNothingBehindAndSaysWhichStep) {
  struct Case {
    std::string call;
    Step step;
  };
  const Case cases[] = {{"create", Step::Create}, {"mode", Step::Mode},     {"write", Step::Write},
                        {"sync", Step::Sync},     {"close", Step::Close},   {"link", Step::Commit},
                        {"syncdir", Step::FolderSync}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fs::remove(dir / "a.png");
    RecordingFileSystem files;
    files.failing = c.call;
    auto done = durable::writeFile(files, dir / "a.png", ".tagwright-x-*.partial", kBytes, Commit::Link);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().step, c.step);
    EXPECT_EQ(done.error().error, EIO);
    // Only a failed folder sync comes after the commit.
    EXPECT_EQ(names(), c.step == Step::FolderSync ? std::vector<std::string>{"a.png"} : std::vector<std::string>{});
  }
}

TEST_F(Durable, LinkNeverReplacesRenameDoes) {
  test::writeFile(dir / "a.png", Bytes(3, std::byte{1}));
  auto linked = durable::writeFile(durable::realFileSystem(), dir / "a.png", ".tagwright-x-*.partial", kBytes,
                                   Commit::Link);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().step, Step::Commit);
  EXPECT_EQ(linked.error().error, EEXIST);
  EXPECT_EQ(test::readFile(dir / "a.png"), Bytes(3, std::byte{1}));
  EXPECT_EQ(names(), std::vector<std::string>{"a.png"});

  ASSERT_TRUE(durable::writeFile(durable::realFileSystem(), dir / "a.png", ".tagwright-x-*.partial", kBytes,
                                 Commit::Rename));
  EXPECT_EQ(test::readFile(dir / "a.png"), Bytes(kBytes.begin(), kBytes.end()));
  EXPECT_EQ(names(), std::vector<std::string>{"a.png"});
}

TEST_F(Durable, TakenNamesAreRetriedAndTheModeIsExact) {
  class TakenFirst : public DurableFileSystem {
   public:
    int tries = 0;
    int createExclusive(const fs::path& p) override {
      return ++tries <= 3 ? -EEXIST : DurableFileSystem::createExclusive(p);
    }
  } files;
  const mode_t old = ::umask(0277);
  auto file = durable::NewFile::create(files, dir, ".tagwright-x-*.partial", 0640);
  ::umask(old);
  ASSERT_TRUE(file);
  EXPECT_EQ(files.tries, 4);
  struct stat st {};
  ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  class AllTaken : public DurableFileSystem {
   public:
    int createExclusive(const fs::path&) override { return -EEXIST; }
  } full;
  auto none = durable::NewFile::create(full, dir, ".tagwright-x-*.partial");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().step, Step::Create);
}

TEST_F(Durable, AKeptFileStaysAnUnkeptOneGoes) {
  fs::path kept, dropped;
  {
    auto a = durable::NewFile::create(durable::realFileSystem(), dir, "keep-*.json");
    auto b = durable::NewFile::create(durable::realFileSystem(), dir, ".drop-*.partial");
    ASSERT_TRUE(a && b);
    a->keep();
    ASSERT_TRUE(a->finish(kBytes));
    kept = a->path();
    dropped = b->path();  // never finished: closed and removed
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(durable::sameContent(kept, kBytes));
  EXPECT_FALSE(durable::sameContent(kept, asBytes("new conten")));
  EXPECT_FALSE(durable::sameContent(kept, asBytes("new content!")));
}

}  // namespace
}  // namespace tw
