// Saves in place by an ordinary user: a file with a second hard link,
// another user's file, the setuid, setgid and sticky bits, a sticky folder.
// The fixtures are made as root; each save runs in a forked child that has
// given up root for an unprivileged uid, as a user at a desk would.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dicomcore/single_file/single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kEditor = 65534;  // nobody
constexpr uid_t kOwner = 65533;   // another unprivileged user

// What a save in a child reported: the error's code name ("" when saved).
std::string saveAs(uid_t uid, const SingleFileSaveRequest& request) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer = "could not drop root";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
      SingleFileSaveOutcome out = SaveSingleFile(request);
      answer = out.error ? std::string(codeName(out.error->code)) : std::string();
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

class SaveInPlacePermissions : public test::SingleFileTest {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
    test::SingleFileTest::SetUp();
    ::chmod(dir_.c_str(), 0755);  // every uid may reach the fixtures
  }
  // A folder of `owner` with `mode`, holding a.dcm of `fileOwner`.
  fs::path fixture(const std::string& name, uid_t owner, unsigned mode, uid_t fileOwner, unsigned fileMode) {
    fs::path folder = dir_ / name;
    fs::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    fs::path file = write(name + "/a.dcm", test::sampleFile());
    EXPECT_EQ(::chown(file.c_str(), fileOwner, fileOwner), 0);
    EXPECT_EQ(::chmod(file.c_str(), fileMode), 0);
    return file;
  }
};

TEST_F(SaveInPlacePermissions, RefusalsLeaveTheFileAndNoBackupFolder) {
  struct Case {
    const char* name;
    uid_t folderOwner;
    unsigned folderMode;
    uid_t fileOwner;
    unsigned fileMode;
    bool secondLink;
    const char* code;
  };
  const Case cases[] = {
      // The other name would keep the old patient name.
      {"second hard link", kEditor, 0755, kEditor, 0644, true, "SingleFileHardLinks"},
      // Writable by the editor, in the editor's folder: a rename would hand
      // the file to the editor.
      {"another user's file", kEditor, 0755, 0, 0666, false, "SingleFileKeepOwner"},
      {"another user's file in a sticky folder", 0, 01777, kOwner, 0666, false, "SingleFileKeepOwner"},
  };
  const test::Bytes before = test::sampleFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path source = fixture(std::string(c.name), c.folderOwner, c.folderMode, c.fileOwner, c.fileMode);
    fs::path other = source.parent_path() / "b.dcm";
    if (c.secondLink) {
      ASSERT_EQ(::link(source.c_str(), other.c_str()), 0);
    }
    EXPECT_EQ(saveAs(kEditor, request(source, {{"00100010", "Roe^Jane"}}, "", true)), c.code);
    expectUntouched(source, before);
    struct stat st = statOf(source);
    EXPECT_EQ(st.st_uid, c.fileOwner);
    EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    EXPECT_FALSE(fs::exists(source.parent_path() / ".tagwright-backups"));
    if (c.secondLink) {
      EXPECT_EQ(test::readFile(other), before);
    }
  }
}

// The editor's failed attempt in a shared sticky folder leaves nothing that
// stops the file's owner from saving there.
TEST_F(SaveInPlacePermissions, OwnerSavesAfterAnotherUsersFailedAttempt) {
  fs::path source = fixture("shared", 0, 01777, kOwner, 0666);
  auto values = std::map<std::string, std::string>{{"00100010", "Roe^Jane"}};
  ASSERT_EQ(saveAs(kEditor, request(source, values, "", true)), "SingleFileKeepOwner");
  EXPECT_EQ(saveAs(kOwner, request(source, values, "", true)), "");
  EXPECT_NE(test::readFile(source), test::sampleFile());
  struct stat st = statOf(source);
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kOwner);
  EXPECT_EQ(statOf(source.parent_path() / ".tagwright-backups").st_uid, kOwner);
}

TEST_F(SaveInPlacePermissions, SpecialBitsOwnerAndGroupAreKept) {
  for (unsigned mode : {02644u, 04755u, 01644u, 06750u}) {
    SCOPED_TRACE(mode);
    fs::path source = fixture("mode" + std::to_string(mode), kEditor, 0755, kEditor, mode);
    ASSERT_EQ(saveAs(kEditor, request(source, {{"00100010", "Roe^Jane"}}, "", true)), "");
    struct stat st = statOf(source);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, kEditor);
    EXPECT_EQ(st.st_gid, kEditor);
    EXPECT_NE(test::readFile(source), test::sampleFile());
  }
}

}  // namespace
}  // namespace tw
