// Crash safety: the saving process is killed at every file-system step of a
// save, before the call, halfway through a write, or right after the call.
// Whatever the moment, the file at the source path is the old content or
// the new verified content, never a mix; once it is the new content a
// byte-identical backup of the old one exists; and a save-as target is
// either absent or complete.
//
// Each save runs in a forked child whose file system _exit()s at the chosen
// call, so nothing in the process gets a chance to clean up, just as with a
// kill. Staging files such a death leaves behind are expected (only a
// living process can remove them); they never carry the source's name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr int kKilled = 86;

enum class Death { BeforeCall, AfterCall };

class DyingFileSystem : public SingleFileSystem {
 public:
  DyingFileSystem(int stopAt, Death when) : stopAt_(stopAt), when_(when) {}

  int makeDirectory(const fs::path& p) override { return step([&] { return SingleFileSystem::makeDirectory(p); }); }
  int createExclusive(const fs::path& p) override {
    return step([&] { return SingleFileSystem::createExclusive(p); });
  }
  int setMode(int fd, unsigned mode) override { return step([&] { return SingleFileSystem::setMode(fd, mode); }); }
  int writeAll(int fd, ByteView bytes) override {
    // Dying "before" a write means dying in the middle of it: half the
    // bytes reach the file.
    if (++calls_ == stopAt_ && when_ == Death::BeforeCall) {
      (void)SingleFileSystem::writeAll(fd, bytes.first(bytes.size() / 2));
      ::_exit(kKilled);
    }
    int rc = SingleFileSystem::writeAll(fd, bytes);
    if (calls_ == stopAt_) ::_exit(kKilled);
    return rc;
  }
  int sync(int fd) override { return step([&] { return SingleFileSystem::sync(fd); }); }
  int close(int fd) override { return step([&] { return SingleFileSystem::close(fd); }); }
  int setPathMode(const fs::path& p, unsigned mode) override {
    return step([&] { return SingleFileSystem::setPathMode(p, mode); });
  }
  int link(const fs::path& from, const fs::path& to) override {
    return step([&] { return SingleFileSystem::link(from, to); });
  }
  int rename(const fs::path& from, const fs::path& to) override {
    return step([&] { return SingleFileSystem::rename(from, to); });
  }
  int remove(const fs::path& p) override { return step([&] { return SingleFileSystem::remove(p); }); }

 private:
  template <class F>
  int step(F call) {
    if (++calls_ == stopAt_ && when_ == Death::BeforeCall) ::_exit(kKilled);
    int rc = call();
    if (calls_ == stopAt_) ::_exit(kKilled);
    return rc;
  }
  int calls_ = 0;
  int stopAt_;
  Death when_;
};

// Runs the save in a child that dies at call `stopAt`. True when the child
// was killed, false when the save ran to its end (and then succeeded).
bool saveAndDie(const SingleFileSaveRequest& request, int stopAt, Death when) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto out = SaveSingleFile(request, {std::make_shared<DyingFileSystem>(stopAt, when)});
    ::_exit(out.error ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the save failed on its own at call " << stopAt;
  return WEXITSTATUS(status) == kKilled;
}

class SaveCrash : public test::SingleFileTest {};

TEST_F(SaveCrash, SaveInPlaceKilledAtEveryStep) {
  const Bytes before = test::sampleFile();
  const std::map<std::string, std::string> values = {{"00100010", "Roe^Jane"}, {"00081030", "Chest"}};

  // The content a finished save writes, from a save of an identical copy.
  auto reference = write("reference/a.dcm", before);
  auto done = SaveSingleFile(request(reference, values, "", true));
  ASSERT_FALSE(done.error) << done.error->message();
  const Bytes after = test::readFile(reference);
  ASSERT_NE(after, before);

  for (Death when : {Death::BeforeCall, Death::AfterCall}) {
    int killedRuns = 0;
    for (int stopAt = 1; stopAt < 100; ++stopAt) {
      SCOPED_TRACE((when == Death::BeforeCall ? "before call " : "after call ") + std::to_string(stopAt));
      fs::path caseDir = dir_ / ((when == Death::BeforeCall ? "b" : "a") + std::to_string(stopAt));
      auto source = write(caseDir.filename().string() + "/a.dcm", before);
      fs::permissions(source, fs::perms(0640), fs::perm_options::replace);
      bool killed = saveAndDie(request(source, values, "", true), stopAt, when);

      Bytes now = test::readFile(source);
      ASSERT_TRUE(now == before || now == after) << "the source holds neither the old nor the new content";
      EXPECT_EQ(test::modeOf(source), 0640u);
      if (now == after) {
        bool backedUp = false;
        for (const auto& b : test::backupsIn(caseDir)) backedUp = backedUp || test::readFile(b) == before;
        EXPECT_TRUE(backedUp) << "the source was replaced without a byte-identical backup";
      }
      if (!killed) {
        EXPECT_EQ(now, after);
        EXPECT_TRUE(test::stagingLeft(caseDir).empty());
        break;
      }
      ++killedRuns;
    }
    // Every mutating step was visited: staging (create, mode, write, sync,
    // close), backup folder, backup (the same five), permissions, rename.
    EXPECT_GE(killedRuns, 13);
  }
}

TEST_F(SaveCrash, SaveAsKilledAtEveryStep) {
  const Bytes before = test::sampleFile();
  const std::map<std::string, std::string> values = {{"00100010", "Roe^Jane"}};
  auto reference = write("reference/a.dcm", before);
  auto done = SaveSingleFile(request(reference, values, (dir_ / "reference" / "b.dcm").string()));
  ASSERT_FALSE(done.error) << done.error->message();
  const Bytes after = test::readFile(dir_ / "reference" / "b.dcm");

  for (Death when : {Death::BeforeCall, Death::AfterCall}) {
    for (int stopAt = 1; stopAt < 100; ++stopAt) {
      SCOPED_TRACE((when == Death::BeforeCall ? "before call " : "after call ") + std::to_string(stopAt));
      fs::path caseDir = dir_ / ((when == Death::BeforeCall ? "b" : "a") + std::to_string(stopAt));
      auto source = write(caseDir.filename().string() + "/a.dcm", before);
      bool killed = saveAndDie(request(source, values, (caseDir / "b.dcm").string()), stopAt, when);
      EXPECT_EQ(test::readFile(source), before);
      if (fs::exists(caseDir / "b.dcm")) {
        EXPECT_EQ(test::readFile(caseDir / "b.dcm"), after);
      }
      if (!killed) {
        EXPECT_TRUE(fs::exists(caseDir / "b.dcm"));
        EXPECT_TRUE(test::stagingLeft(caseDir).empty());
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tw
