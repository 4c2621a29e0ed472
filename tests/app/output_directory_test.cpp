/*
 * Drives choosing, saving and restoring the output directory against real files in a temporary
 * folder, with the dialog and the file manager replaced by lambdas. A choice runs as a job, so its
 * effects on the workspace are checked after the loop drains, while restoring is checked straight
 * after the call. The Preferences tests call the read and write functions directly and tell
 * failures apart by their exact message. The last test opens a result directory, where a bad path
 * is refused before the file manager is asked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/workspace/preferences.h"
#include "fake_platform.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceFixture;

// Owns a fresh folder for its lifetime; the destructor removes it with everything inside, so cases
// cannot see each other's files.
struct TempDir {
  TempDir() {
    // A writable array, because mkdtemp replaces the XXXXXX in place. The resulting name is copied
    // into path before the array goes out of scope.
    char pattern[] = "/tmp/tw-app-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Binary mode and stream iterators keep each byte, white space included, so contents can be
// compared exactly. A file that does not open reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An ofstream does not create folders, so the parents are made first. The stream is a temporary:
// the file is closed by the end of the statement and can be read at once.
void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Drops the file type bits and keeps the permission bits, so a regular file with st_mode 0100600
// gives 0600.
int mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return int(st.st_mode & 07777);
}

// A workspace whose preferences live in a temporary folder and whose dialog
// answers with `chosen`.
struct ChooseFixture : WorkspaceFixture {
  // Both hooks capture this and look up prefs and chosen when called, so a test may change the
  // answer between two choices. For the same reason the fixture must stay at one address.
  ChooseFixture() {
    // Only the temporary folder exists at this point; the save itself has to create
    // config/tag-wright.
    prefs = tmp.path + "/config/tag-wright/preferences.json";
    ws.preferencesPath = [this]() -> AppResult<std::string> { return prefs; };
    ws.openDialog = [this](const OpenDialogOptions& options) -> AppResult<std::vector<std::string>> {
      asked.push_back(options);
      return chosen;
    };
  }
  TempDir tmp;
  std::string prefs;
  // What the dialog returns: a list of paths, an empty list for a cancelled dialog, or an error
  // text.
  AppResult<std::vector<std::string>> chosen = std::vector<std::string>{"/srv/out"};
  std::vector<OpenDialogOptions> asked;
};

TEST(ChooseOutput, RemembersTheChoiceInAPrivateFolder) {
  ChooseFixture f;
  f.ws.err = "未能恢复输出目录设置，请重新选择。";  // mended by the choice
  f.ws.chooseOutput();
  // The label is already up when chooseOutput returns and stays until the loop delivers the
  // answer.
  EXPECT_EQ(f.ws.jobs.busy, "选择输出目录");
  f.loop.drain();
  ASSERT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(f.asked[0].title, "选择输出目录");
  EXPECT_EQ(f.asked[0].buttonLabel, "保存到这里");
  EXPECT_EQ(f.asked[0].message, "请使用源目录之外的独立目录。");
  EXPECT_TRUE(f.asked[0].directories);
  EXPECT_FALSE(f.asked[0].multiple);
  EXPECT_TRUE(f.asked[0].createFolders);
  EXPECT_EQ(f.ws.batch.output, "/srv/out");
  EXPECT_EQ(f.ws.err, "");
  // Compared byte for byte: two spaces of indent and no newline after the closing brace.
  EXPECT_EQ(readFile(f.prefs), "{\n  \"outputDirectory\": \"/srv/out\"\n}");
  EXPECT_EQ(mode(f.tmp.path + "/config/tag-wright"), 0700);
  EXPECT_EQ(mode(f.prefs), 0600);
  // Lists the whole folder, so a temporary file left behind by the save would show up as a second
  // name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.tmp.path + "/config/tag-wright")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

TEST(ChooseOutput, ANewDirectoryDropsThePreviewTheSameOneKeepsIt) {
  ChooseFixture f;
  // Equal to the dialog's answer, which makes the first choice a choice of the same directory.
  f.ws.batch.output = "/srv/out";
  f.ws.batch.preview = workspacePreview{};
  f.ws.chooseOutput();
  f.loop.drain();
  EXPECT_TRUE(f.ws.batch.preview.has_value());
  EXPECT_EQ(f.engineInvalidations, 0);

  f.chosen = std::vector<std::string>{"/srv/other"};
  f.ws.chooseOutput();
  f.loop.drain();
  EXPECT_EQ(f.ws.batch.output, "/srv/other");
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  // The count was still 0 after the first choice, so this one invalidation comes from the change
  // to /srv/other.
  EXPECT_EQ(f.engineInvalidations, 1);
}

TEST(ChooseOutput, CancelDialogErrorAndUnsavedPreference) {
  {
    ChooseFixture f;
    f.ws.batch.output = "/keep";
    f.chosen = std::vector<std::string>{};
    f.ws.chooseOutput();
    f.loop.drain();
    EXPECT_EQ(f.ws.batch.output, "/keep");
    EXPECT_EQ(f.ws.err, "");
    EXPECT_EQ(f.ws.jobs.busy, "");
  }
  {
    ChooseFixture f;
    f.chosen = std::unexpected(std::string("未找到 zenity，无法显示系统文件对话框；请安装 zenity 后重试"));
    f.ws.chooseOutput();
    f.loop.drain();
    EXPECT_EQ(f.ws.batch.output, "");
    EXPECT_EQ(f.ws.err, "未找到 zenity，无法显示系统文件对话框；请安装 zenity 后重试");
  }
  {
    ChooseFixture f;
    // A plain file takes the place of the folder, so the preference cannot be saved although the
    // dialog succeeded.
    writeFile(f.tmp.path + "/config/tag-wright", "a file where the folder should be");
    f.ws.chooseOutput();
    f.loop.drain();
    EXPECT_EQ(f.ws.batch.output, "/srv/out");  // still used until the program quits
    EXPECT_EQ(f.ws.err, "本次输出目录已选择，但未能记住设置；下次启动需重新选择。");
  }
  {
    ChooseFixture f;
    f.ws.imports.demo = true;
    f.ws.chooseOutput();
    EXPECT_TRUE(f.asked.empty());
  }
}

TEST(RestoreOutput, StartUpRestoresOrExplainsOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string output;
    std::string err;
  };
  const std::string failed = "未能恢复输出目录设置，请重新选择。";
  // A missing file stays silent, as on a first start. Unknown members and trailing white space are
  // accepted, but more text after the object, a relative path or a value that is not a string
  // gives the message.
  const Case cases[] = {
      {"missing file", std::nullopt, "", ""},
      {"remembered", "{\"outputDirectory\": \"/srv/out\"}", "/srv/out", ""},
      {"empty directory", "{\"outputDirectory\": \"\"}", "", ""},
      {"trailing white space", "{\"outputDirectory\": \"/a\"}\n \t\r\n", "/a", ""},
      {"unknown members", "{\"theme\": 1, \"outputDirectory\": \"/a\"}", "/a", ""},
      {"relative", "{\"outputDirectory\": \"out\"}", "", failed},
      {"second object", "{\"outputDirectory\": \"/a\"}{\"outputDirectory\": \"/b\"}", "", failed},
      {"stray text", "{\"outputDirectory\": \"/a\"} x", "", failed},
      {"not json", "outputDirectory=/a", "", failed},
      {"wrong type", "{\"outputDirectory\": 7}", "", failed},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string path = tmp.path + "/tag-wright/preferences.json";
    if (c.content) writeFile(path, *c.content);
    Workspace ws;
    ws.preferencesPath = [&]() -> AppResult<std::string> { return path; };
    ws.restoreOutputDirectory();
    EXPECT_EQ(ws.batch.output, c.output) << c.name;
    EXPECT_EQ(ws.err, c.err) << c.name;
  }
  Workspace ws;
  // A path that cannot be determined is reported like a bad file; the inner text "no home" is not
  // shown.
  ws.preferencesPath = []() -> AppResult<std::string> { return std::unexpected(std::string("no home")); };
  ws.restoreOutputDirectory();
  EXPECT_EQ(ws.err, failed);
}

TEST(Preferences, ReadingGivesEachFailureItsOwnMessage) {
  TempDir tmp;
  const std::string path = tmp.path + "/p.json";
  // A complete object followed by another counts as invalid, whereas the truncated object below
  // counts as unreadable.
  writeFile(path, "{\"outputDirectory\": \"/a\"} {}");
  EXPECT_EQ(readOutputPreferences(path).error(), "输出目录设置无效，请重新选择");
  writeFile(path, "{\"outputDirectory\": ");
  EXPECT_EQ(readOutputPreferences(path).error(), "输出目录设置无法读取，请重新选择");
  // The slash comes on top of kMaxOutputDirectoryBytes letters, so this absolute path is one byte
  // too long and only its length can be the reason for refusal.
  writeFile(path, "{\"outputDirectory\": \"/" + std::string(kMaxOutputDirectoryBytes, 'a') + "\"}");
  EXPECT_EQ(readOutputPreferences(path).error(), "输出目录设置无效，请重新选择");
  // An object that does not end within the 65537 bytes read is unreadable.
  writeFile(path, "{\"outputDirectory\": \"/a\"," + std::string(70000, ' ') + "}");
  EXPECT_EQ(readOutputPreferences(path).error(), "输出目录设置无法读取，请重新选择");
  // White space past the limit is never looked at.
  writeFile(path, "{\"outputDirectory\": \"/a\"}" + std::string(70000, ' '));
  EXPECT_EQ(readOutputPreferences(path).value(), "/a");
  fs::create_directories(tmp.path + "/dir.json");
  EXPECT_EQ(readOutputPreferences(tmp.path + "/dir.json").error(), "输出目录设置无法读取，请重新选择");
}

TEST(Preferences, WritingRefusesIncompletePathsAndKeepsTheOldFile) {
  TempDir tmp;
  const std::string path = tmp.path + "/tag-wright/preferences.json";
  // Leaves a known value on disk; the refused writes below must not disturb it.
  ASSERT_TRUE(writeOutputPreferences(path, "/first").has_value());
  for (std::string_view bad : {std::string_view(""), std::string_view("relative/dir")}) {
    EXPECT_EQ(writeOutputPreferences(path, bad).error(), "请选择完整的输出目录路径");
  }
  const std::string tooLong = "/" + std::string(kMaxOutputDirectoryBytes, 'a');
  EXPECT_EQ(writeOutputPreferences(path, tooLong).error(), "请选择完整的输出目录路径");
  // A read-only folder: the temporary file cannot be made.
  ::chmod((tmp.path + "/tag-wright").c_str(), 0500);
  // Root is not bound by the folder's permission bits, so the write would succeed there and the
  // check is skipped.
  if (::geteuid() != 0) {
    EXPECT_EQ(writeOutputPreferences(path, "/second").error(), "无法保存输出目录设置");
  }
  ::chmod((tmp.path + "/tag-wright").c_str(), 0700);
  EXPECT_EQ(readOutputPreferences(path).value(), "/first");
  // The target name taken by a folder: rename fails, no temporary file stays.
  const std::string blocked = tmp.path + "/blocked/preferences.json";
  // Makes a non-empty folder under the target name, which a file cannot be renamed onto.
  fs::create_directories(blocked + "/inside");
  EXPECT_EQ(writeOutputPreferences(blocked, "/x").error(), "无法更新输出目录设置");
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path + "/blocked")) entries += entry.exists() ? 1 : 0;
  // The one entry is the preferences.json folder itself; a leftover temporary file would make it
  // 2.
  EXPECT_EQ(entries, 1);
}

TEST(Preferences, PathFollowsXdgConfigHomeThenHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied now, because the setenv and unsetenv calls below may invalidate the text getenv points
  // to.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(outputPreferencesPath().value(), "/cfg/tag-wright/preferences.json");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative XDG_CONFIG_HOME is an error and does not fall back to HOME.
  EXPECT_FALSE(outputPreferencesPath().has_value());
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(outputPreferencesPath().value(), "/home/u/.config/tag-wright/preferences.json");
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(OpenResultDirectory, ReportsMissingDirectoriesFilesAndRefusals) {
  TempDir tmp;
  WorkspaceFixture f;
  std::vector<std::string> opened;
  AppStatus answer;
  // Returns answer by reference capture, so the test can switch the reply between calls; opened
  // records the paths that got this far.
  f.ws.openOutputPath = [&](const std::string& path) -> AppStatus {
    opened.push_back(path);
    return answer;
  };
  workspaceResult r;
  r.Succeeded = 1;
  r.OutputDir = tmp.path + "/gone";
  r.Files = {workspaceOutputFile{"f", "a.dcm", tmp.path + "/gone/a.dcm"}};
  f.ws.batch.result = r;

  f.ws.openResultDirectory();
  EXPECT_EQ(f.ws.err, "无法打开输出目录：No such file or directory");
  // The same path now exists but is not a directory, which has its own message.
  writeFile(r.OutputDir, "now a file");
  f.ws.openResultDirectory();
  EXPECT_EQ(f.ws.err, "无法打开输出目录：保存位置已不是目录");
  EXPECT_TRUE(opened.empty());

  // Changed in the workspace, since batch.result holds its own copy of r.
  f.ws.batch.result->OutputDir = tmp.path;
  answer = std::unexpected(std::string("文件管理器无法打开该目录（xdg-open 退出状态 4）"));
  f.ws.openResultDirectory();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "无法打开输出目录：文件管理器无法打开该目录（xdg-open 退出状态 4）");
  answer = {};
  f.ws.openResultDirectory();
  f.loop.drain();
  EXPECT_EQ(f.ws.err, "");
  EXPECT_EQ(opened, (std::vector<std::string>{tmp.path, tmp.path}));

  // A running labelled job blocks the request, so opened stays at its two entries.
  f.ws.jobs.busy = "x";
  f.ws.openResultDirectory();
  EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
}  // namespace tw::app
