// File-system failures and races during a save, injected through the
// save's file-system seam: each ends the save with its fixed message, the
// source untouched, and neither staging file nor backup left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using test::Bytes;

// The real file system, with a hook before every call. The hook gets the
// call's name and how often it has been made (1 = first time); a non-zero
// answer fails the call with that errno without making it.
class ScriptedFileSystem : public SingleFileSystem {
 public:
  std::function<int(std::string_view call, int nth)> before = [](std::string_view, int) { return 0; };

  int makeDirectory(const fs::path& p) override {
    if (int e = next("mkdir")) return e;
    return SingleFileSystem::makeDirectory(p);
  }
  int createExclusive(const fs::path& p) override {
    if (int e = next("create")) return -e;
    return SingleFileSystem::createExclusive(p);
  }
  int setMode(int fd, unsigned mode) override {
    if (int e = next("fchmod")) return e;
    return SingleFileSystem::setMode(fd, mode);
  }
  int writeAll(int fd, ByteView bytes) override {
    if (int e = next("write")) return e;
    return SingleFileSystem::writeAll(fd, bytes);
  }
  int sync(int fd) override {
    if (int e = next("sync")) return e;
    return SingleFileSystem::sync(fd);
  }
  int close(int fd) override {
    int e = next("close");
    int rc = SingleFileSystem::close(fd);  // never leak the descriptor
    return e ? e : rc;
  }
  int setPathMode(const fs::path& p, unsigned mode) override {
    if (int e = next("chmod")) return e;
    return SingleFileSystem::setPathMode(p, mode);
  }
  int link(const fs::path& from, const fs::path& to) override {
    if (int e = next("link")) return e;
    return SingleFileSystem::link(from, to);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    if (int e = next("rename")) return e;
    return SingleFileSystem::rename(from, to);
  }
  int remove(const fs::path& p) override {
    if (int e = next("remove")) return e;
    return SingleFileSystem::remove(p);
  }
  int setPathOwner(const fs::path& p, long owner, long group) override {
    if (int e = next("chown")) return e;
    return SingleFileSystem::setPathOwner(p, owner, group);
  }
  int syncDirectory(const fs::path& p) override {
    if (int e = next("syncdir")) return e;
    return SingleFileSystem::syncDirectory(p);
  }

 private:
  int next(std::string_view call) { return before(call, ++counts[std::string(call)]); }
  std::map<std::string, int> counts;
};

std::shared_ptr<ScriptedFileSystem> failing(std::string_view call, int nth, int error) {
  auto files = std::make_shared<ScriptedFileSystem>();
  files->before = [call = std::string(call), nth, error](std::string_view c, int n) {
    return c == call && n == nth ? error : 0;
  };
  return files;
}

class SaveFaults : public test::SingleFileTest {
 public:
  // Source untouched, no staging file, no backup (nor the backup folder
  // the attempt made), no save-as target.
  void expectNothingLeft(const fs::path& source, const Bytes& before) {
    expectUntouched(source, before);
    EXPECT_FALSE(fs::exists(source.parent_path() / ".tagwright-backups"));
    EXPECT_FALSE(fs::exists(source.parent_path() / "out.dcm"));
  }
};

TEST_F(SaveFaults, EachFailingCallEndsTheSaveCleanly) {
  struct Case {
    std::string_view call;
    int nth;
    int error;
    bool inPlace;
    ErrorCode code;
    std::string_view message;
  };
  // In place, the first created, written and synced file is the staging
  // file and the second the backup.
  const Case cases[] = {
      {"create", 1, EACCES, false, ErrorCode::SingleFileStageCreate, "无法在保存目录创建文件，请检查写入权限"},
      {"fchmod", 1, EPERM, false, ErrorCode::SingleFileStageMode, "无法设置保存文件权限"},
      {"write", 1, ENOSPC, false, ErrorCode::SingleFileStageWrite, "保存写入失败，原文件保持不变"},
      {"sync", 1, EIO, false, ErrorCode::SingleFileStageSync, "保存同步失败，原文件保持不变"},
      {"close", 1, EIO, false, ErrorCode::SingleFileStageClose, "保存关闭失败，原文件保持不变"},
      {"link", 1, EPERM, false, ErrorCode::SingleFileSaveAsLink,
       "无法安全另存为：目标可能已存在，或文件系统不支持安全写入"},
      {"link", 1, EEXIST, false, ErrorCode::SingleFileSaveAsLink,
       "无法安全另存为：目标可能已存在，或文件系统不支持安全写入"},
      // The save-as target's folder does not sync: the new name is taken back.
      {"syncdir", 1, EIO, false, ErrorCode::SingleFileStageSync, "保存同步失败，原文件保持不变"},
      {"create", 1, EACCES, true, ErrorCode::SingleFileStageCreate, "无法在保存目录创建文件，请检查写入权限"},
      {"write", 1, ENOSPC, true, ErrorCode::SingleFileStageWrite, "保存写入失败，原文件保持不变"},
      {"mkdir", 1, EACCES, true, ErrorCode::SingleFileBackupDir, "无法创建原件备份目录，未覆盖文件"},
      {"create", 2, EACCES, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      {"fchmod", 2, EPERM, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      {"write", 2, ENOSPC, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      {"sync", 2, EIO, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      {"close", 2, EIO, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      // The backup's folder, then the folder that just received the backup
      // folder, must sync before the source is replaced.
      {"syncdir", 1, EIO, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      {"syncdir", 2, EIO, true, ErrorCode::SingleFileBackupCreate, "无法创建原件备份，未覆盖文件"},
      {"chmod", 1, EPERM, true, ErrorCode::SingleFileKeepMode, "无法保留原文件权限，未覆盖文件"},
      {"rename", 1, EBUSY, true, ErrorCode::SingleFileReplace,
       "无法安全替换原文件，请关闭占用此文件的程序后重试"},
      // Refused by permissions (a sticky folder): no program to close.
      {"rename", 1, EPERM, true, ErrorCode::SingleFileReplaceDenied, "没有权限替换原文件"},
      {"rename", 1, EACCES, true, ErrorCode::SingleFileReplaceDenied, "没有权限替换原文件"},
  };
  const Bytes before = test::sampleFile();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) + (c.inPlace ? " in place" : " save-as"));
    fs::path source = write("case" + std::to_string(n++) + "/a.dcm", before);
    auto r = request(source, {{"00100010", "Roe^Jane"}}, c.inPlace ? "" : (source.parent_path() / "out.dcm").string(),
                     c.inPlace);
    EXPECT_TRUE(test::saveFailsWith(SaveSingleFile(r, {failing(c.call, c.nth, c.error)}), c.code, c.message));
    expectNothingLeft(source, before);
  }
}

// The source is checked a third time just before it is replaced (and just
// before a save-as is linked): a change that slips in while the new content
// is staged stops the save.
TEST_F(SaveFaults, SourceChangedWhileStagingStopsTheCommit) {
  enum class Change { Content, NewInode, Link };
  struct Case {
    std::string_view name;
    bool inPlace;
    std::string_view during;  // the call during which the source changes
    Change change;
    ErrorCode code;
    std::string_view message;
  };
  constexpr std::string_view kChanged = "原文件已改变，请重新打开 Tag 预览后再编辑；未保存";
  constexpr std::string_view kReplaced = "原文件已移动、替换或变成链接，请重新打开后编辑；未保存";
  const Case cases[] = {
      {"in place, content", true, "chmod", Change::Content, ErrorCode::SingleFileChanged, kChanged},
      {"in place, new inode", true, "chmod", Change::NewInode, ErrorCode::SingleFileReplaced, kReplaced},
      {"in place, now a link", true, "chmod", Change::Link, ErrorCode::SingleFileReplaced, kReplaced},
      {"save-as, content", false, "close", Change::Content, ErrorCode::SingleFileChanged, kChanged},
      {"save-as, new inode", false, "close", Change::NewInode, ErrorCode::SingleFileReplaced, kReplaced},
  };
  const Bytes before = test::sampleFile();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path source = write("case" + std::to_string(n++) + "/a.dcm", before);
    auto r = request(source, {{"00100010", "Roe^Jane"}}, c.inPlace ? "" : (source.parent_path() / "out.dcm").string(),
                     c.inPlace);
    Bytes changed = before;
    if (c.change == Change::Content) changed.back() = std::byte{42};
    auto files = std::make_shared<ScriptedFileSystem>();
    files->before = [&](std::string_view call, int nth) {
      if (call != c.during || nth != 1) return 0;
      if (c.change == Change::Content) {
        test::writeFile(source, changed);  // same inode
      } else {
        // The old file stays alive elsewhere, so its inode cannot be handed
        // straight to the newcomer.
        fs::rename(source, source.parent_path() / "old.dcm");
        if (c.change == Change::NewInode)
          test::writeFile(source, changed);
        else
          fs::create_symlink(source.parent_path() / "old.dcm", source);
      }
      return 0;
    };
    EXPECT_TRUE(test::saveFailsWith(SaveSingleFile(r, {files}), c.code, c.message));
    expectNothingLeft(source, changed);
    if (c.change == Change::Link) {
      EXPECT_TRUE(fs::is_symlink(source));
      EXPECT_TRUE(test::readFile(source.parent_path() / "old.dcm") == before);
    }
  }
}

// A backup that does not read back as the source's bytes is never trusted.
TEST_F(SaveFaults, BackupThatDoesNotReadBackIsRefused) {
  class CorruptingBackup : public SingleFileSystem {
   public:
    int writeAll(int fd, ByteView bytes) override {
      if (++writes != 2) return SingleFileSystem::writeAll(fd, bytes);
      ByteBuffer copy(bytes.begin(), bytes.end());
      copy[200] ^= std::byte{1};
      return SingleFileSystem::writeAll(fd, copy);
    }
    int writes = 0;
  };
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);
  auto r = request(source, {{"00100010", "Roe^Jane"}}, "", true);
  EXPECT_TRUE(test::saveFailsWith(SaveSingleFile(r, {std::make_shared<CorruptingBackup>()}),
                                  ErrorCode::SingleFileBackupVerify, "原件备份校验失败，未覆盖文件"));
  expectNothingLeft(source, before);
}

// When the committed file does not read back as written, the save still
// reports where the new content is, keeps the backup, and says the content
// is not verified.
TEST_F(SaveFaults, FinalCheckFailureComesWithTheResult) {
  class DamagingRename : public SingleFileSystem {
   public:
    int rename(const fs::path& from, const fs::path& to) override {
      int rc = SingleFileSystem::rename(from, to);
      Bytes b = test::readFile(to);
      b.push_back(std::byte{0});
      test::writeFile(to, b);
      return rc;
    }
  };
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);
  auto r = request(source, {{"00100010", "Roe^Jane"}}, "", true);
  auto out = SaveSingleFile(r, {std::make_shared<DamagingRename>()});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, ErrorCode::SingleFileFinalIntegrity);
  EXPECT_EQ(out.error->message(),
            "文件已保存，但保存后的完整性回读未通过；请检查保存位置，直接保存的原件备份已保留");
  ASSERT_TRUE(out.result);
  EXPECT_FALSE(out.result->Preview);
  EXPECT_EQ(out.result->Path, (fs::canonical(dir_) / "a.dcm").string());
  EXPECT_EQ(out.result->ChangedTags, 1);
  ASSERT_FALSE(out.result->BackupPath.empty());
  EXPECT_EQ(test::readFile(out.result->BackupPath), before);
  EXPECT_TRUE(test::stagingLeft(dir_).empty());
}

// Every new name is synced with its folder: the backup's before the source
// is replaced, the saved file's after its commit. A sync failing after the
// source was replaced cannot be undone: the save says so with its result,
// and the backup stays.
TEST_F(SaveFaults, FoldersAreSyncedAfterEachNewName) {
  auto traced = [](std::vector<std::string>& calls) {
    auto files = std::make_shared<ScriptedFileSystem>();
    files->before = [&calls](std::string_view call, int) {
      if (call == "syncdir" || call == "link" || call == "rename") calls.emplace_back(call);
      return 0;
    };
    return files;
  };
  const Bytes before = test::sampleFile();
  std::vector<std::string> calls;
  auto source = write("as/a.dcm", before);
  auto saveAs = SaveSingleFile(request(source, {{"00100010", "Roe^Jane"}}, (dir_ / "as" / "b.dcm").string()),
                               {traced(calls)});
  ASSERT_FALSE(saveAs.error) << saveAs.error->message();
  EXPECT_EQ(calls, (std::vector<std::string>{"link", "syncdir"}));

  calls.clear();
  source = write("in/a.dcm", before);
  auto inPlace = SaveSingleFile(request(source, {{"00100010", "Roe^Jane"}}, "", true), {traced(calls)});
  ASSERT_FALSE(inPlace.error) << inPlace.error->message();
  EXPECT_EQ(calls, (std::vector<std::string>{"syncdir", "syncdir", "rename", "syncdir"}))
      << "backup folder, the folder that received it, then the replaced name";

  source = write("late/a.dcm", before);
  auto late = SaveSingleFile(request(source, {{"00100010", "Roe^Jane"}}, "", true), {failing("syncdir", 3, EIO)});
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->code, ErrorCode::SingleFileFinalIntegrity);
  ASSERT_TRUE(late.result);
  EXPECT_EQ(test::readFile(late.result->BackupPath), before);
  EXPECT_NE(test::readFile(source), before);
}

// A save in place gives the new file the source's owner and group; where
// the process may not, nothing is replaced and no backup folder stays.
TEST_F(SaveFaults, SaveInPlaceKeepsOwnerAndGroupOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the right to give files away";
  const Bytes before = test::sampleFile();
  struct Case {
    const char* name;
    bool chownRefused;
  };
  for (Case c : {Case{"permitted", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    auto source = write(std::string(c.name) + "/a.dcm", before);
    ASSERT_EQ(::chown(source.c_str(), 4321, 8765), 0);
    fs::permissions(source, fs::perms(0640), fs::perm_options::replace);
    auto files = std::make_shared<ScriptedFileSystem>();
    if (c.chownRefused) files->before = [](std::string_view call, int) { return call == "chown" ? EPERM : 0; };
    auto saved = SaveSingleFile(request(source, {{"00100010", "Roe^Jane"}}, "", true), {files});
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    if (c.chownRefused) {
      EXPECT_TRUE(test::saveFailsWith(saved, ErrorCode::SingleFileKeepOwner, "无法保留原文件的所有者和组，未覆盖文件"));
      expectNothingLeft(source, before);
      EXPECT_FALSE(fs::exists(source.parent_path() / ".tagwright-backups"));
    } else {
      ASSERT_FALSE(saved.error) << saved.error->message();
      EXPECT_NE(test::readFile(source), before);
    }
  }
}

TEST_F(SaveFaults, TakenNamesAreSkippedUntilAFreeOneIsFound) {
  auto source = write("a.dcm", test::sampleFile());
  auto r = request(source, {{"00100010", "Roe^Jane"}}, "", true);
  auto files = std::make_shared<ScriptedFileSystem>();
  files->before = [](std::string_view call, int nth) { return call == "create" && nth <= 3 ? EEXIST : 0; };
  auto out = SaveSingleFile(r, {files});
  EXPECT_FALSE(out.error) << out.error->message();

  // With every name taken the save gives up rather than loop for ever.
  auto source2 = write("b/a.dcm", test::sampleFile());
  auto r2 = request(source2, {{"00100010", "Roe^Jane"}}, (dir_ / "b" / "out.dcm").string());
  auto full = std::make_shared<ScriptedFileSystem>();
  full->before = [](std::string_view call, int) { return call == "create" ? EEXIST : 0; };
  EXPECT_TRUE(test::saveFailsWith(SaveSingleFile(r2, {full}), ErrorCode::SingleFileStageCreate,
                                  "无法在保存目录创建文件，请检查写入权限"));
}

}  // namespace
}  // namespace tw
