// Every refusal that protects the user's file. After each one the source is
// byte-identical, no staging file remains and no backup is kept. A file
// replaced while the save runs is refused too; that race needs the
// file-system seam and is in save_faults_test.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>

#include "single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using test::Bytes;

class SaveRefusals : public test::SingleFileTest {};

struct Refusal {
  std::string_view name;
  // Prepares the case folder around `source` (already written and opened)
  // and returns the request to save.
  std::function<SingleFileSaveRequest(SaveRefusals&, const fs::path& dir, const fs::path& source)> setup;
  ErrorCode code;
  std::string_view message;
};

SingleFileSaveRequest saveAs(SaveRefusals& t, const fs::path& source, const fs::path& dest,
                             std::map<std::string, std::string> values = {{"00100010", "Roe^Jane"}}) {
  return t.request(source, std::move(values), dest.string());
}
SingleFileSaveRequest inPlace(SaveRefusals& t, const fs::path& source,
                              std::map<std::string, std::string> values = {{"00100010", "Roe^Jane"}}) {
  return t.request(source, std::move(values), "", true);
}

TEST_F(SaveRefusals, EveryRefusalLeavesSourceUntouched) {
  const Refusal cases[] = {
      {"content changed after opening",
       [](auto& t, auto&, const fs::path& s) {
         auto r = saveAs(t, s, s.parent_path() / "out.dcm");
         auto bytes = test::readFile(s);
         bytes.back() = std::byte{9};  // one pixel differs
         test::writeFile(s, bytes);    // same inode, new content
         return r;
       },
       ErrorCode::SingleFileSourceModified, "文件已被修改，请重新打开 Tag 预览后再编辑；未保存任何更改"},
      {"empty source hash",
       [](auto& t, auto&, const fs::path& s) {
         auto r = inPlace(t, s);
         r.SourceHash.clear();
         return r;
       },
       ErrorCode::SingleFileSourceModified, "文件已被修改，请重新打开 Tag 预览后再编辑；未保存任何更改"},
      {"source is a symbolic link",
       [](auto& t, const fs::path& d, const fs::path& s) {
         auto r = inPlace(t, s);
         fs::create_symlink(s, d / "link.dcm");
         r.SourcePath = (d / "link.dcm").string();
         return r;
       },
       ErrorCode::SingleFileNotRegular, "请选择可读取的普通 DICOM 文件；不支持直接编辑符号链接"},
      {"backup folder is a link",
       [](auto& t, const fs::path& d, const fs::path& s) {
         fs::create_directories(d / "elsewhere");
         fs::create_directory_symlink(d / "elsewhere", d / ".tagwright-backups");
         return inPlace(t, s);
       },
       ErrorCode::SingleFileBackupDirUnsafe, "原件备份目录不可用或为符号链接，未覆盖文件"},
      {"backup folder is a file",
       [](auto& t, const fs::path& d, const fs::path& s) {
         test::writeFile(d / ".tagwright-backups", test::toBytes("x"));
         return inPlace(t, s);
       },
       ErrorCode::SingleFileBackupDirUnsafe, "原件备份目录不可用或为符号链接，未覆盖文件"},
      {"save-as target exists",
       [](auto& t, const fs::path& d, const fs::path& s) {
         test::writeFile(d / "out.dcm", test::toBytes("keep me"));
         return saveAs(t, s, d / "out.dcm");
       },
       ErrorCode::SingleFileSaveAsExists, "另存为目标已经存在或不可访问，请选择新的文件名"},
      {"save-as target is a dangling link",
       [](auto& t, const fs::path& d, const fs::path& s) {
         fs::create_symlink(d / "nowhere.dcm", d / "out.dcm");
         return saveAs(t, s, d / "out.dcm");
       },
       ErrorCode::SingleFileSaveAsExists, "另存为目标已经存在或不可访问，请选择新的文件名"},
      {"save-as target is a directory",
       [](auto& t, const fs::path& d, const fs::path& s) {
         fs::create_directories(d / "out.dcm");
         return saveAs(t, s, d / "out.dcm");
       },
       ErrorCode::SingleFileSaveAsExists, "另存为目标已经存在或不可访问，请选择新的文件名"},
      {"save-as onto the file itself",
       [](auto& t, auto&, const fs::path& s) { return saveAs(t, s, s); },
       ErrorCode::SingleFileSaveAsOntoSource, "另存为不能覆盖当前文件，请选择新的文件名或明确选择直接保存"},
      {"save-as onto the file itself through a linked folder",
       [](auto& t, const fs::path& d, const fs::path& s) {
         fs::create_directory_symlink(d, d / "alias");
         return saveAs(t, s, d / "alias" / s.filename());
       },
       ErrorCode::SingleFileSaveAsOntoSource, "另存为不能覆盖当前文件，请选择新的文件名或明确选择直接保存"},
      {"save-as with no destination",
       [](auto& t, auto&, const fs::path& s) { return saveAs(t, s, " "); },
       ErrorCode::SingleFileSaveAsPathEmpty, "请选择另存为文件路径"},
      {"save-as into a missing folder",
       [](auto& t, const fs::path& d, const fs::path& s) { return saveAs(t, s, d / "missing" / "out.dcm"); },
       ErrorCode::SingleFileSaveDirInaccessible, "保存目录不存在或不可访问"},
      {"save in place naming another file",
       [](auto& t, const fs::path& d, const fs::path& s) {
         auto r = inPlace(t, s);
         r.DestinationPath = (d / "other.dcm").string();
         return r;
       },
       ErrorCode::SingleFileInPlaceOtherPath, "直接保存仅允许替换当前文件，请使用另存为保存到其他路径"},
      {"no values",
       [](auto& t, auto&, const fs::path& s) { return inPlace(t, s, {}); },
       ErrorCode::SingleFileNoValues, "没有需要保存的修改"},
      {"unchanged values",
       [](auto& t, auto&, const fs::path& s) {
         return inPlace(t, s, {{"00100010", "Doe^John"}, {"00081030", "Head"}});
       },
       ErrorCode::SingleFileNoChange, "标签值没有变化，无需保存"},
      {"the same tag twice",
       [](auto& t, auto&, const fs::path& s) {
         return inPlace(t, s, {{"00100010", "A"}, {"(0010,0010)", "B"}});
       },
       ErrorCode::SingleFileDuplicateTag, "修改列表包含重复标签"},
      {"a tag the file lacks",
       [](auto& t, auto&, const fs::path& s) { return inPlace(t, s, {{"00100030", "20000101"}}); },
       ErrorCode::SingleFileTagAbsent, "此文件中不存在该标签，单文件编辑不能新增标签"},
      {"a read-only tag",
       [](auto& t, auto&, const fs::path& s) { return inPlace(t, s, {{"00080018", "1.2.9"}}); },
       ErrorCode::SingleFileReadOnlyTag,
       "只读：仅支持已有的顶层标准文本标签；序列、数值、像素和结构标签不可修改"},
      {"an invalid value",
       [](auto& t, auto&, const fs::path& s) { return inPlace(t, s, {{"00080030", "1200 "}}); },
       ErrorCode::ValueTM, "TM 时间格式无效"},
  };
  const Bytes before = test::sampleFile();
  int n = 0;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path caseDir = dir_ / ("case" + std::to_string(n++));
    fs::create_directories(caseDir);
    fs::path source = caseDir / "a.dcm";
    test::writeFile(source, before);
    SingleFileSaveRequest r = c.setup(*this, caseDir, source);
    const Bytes atSave = test::readFile(source);  // some cases change it on purpose
    EXPECT_TRUE(test::saveFailsWith(SaveSingleFile(r), c.code, c.message));
    expectUntouched(source, atSave);
    EXPECT_TRUE(test::backupsIn(caseDir).empty());
    EXPECT_FALSE(fs::exists(caseDir / "elsewhere") && !fs::is_empty(caseDir / "elsewhere"));
  }
}

// Root may create files anywhere, so the case runs in a child that gives up
// root first when it has it.
TEST_F(SaveRefusals, FolderWhereFilesCannotBeCreated) {
  const Bytes before = test::sampleFile();
  auto source = write("ro/a.dcm", before);
  auto r = request(source, {{"00100010", "Roe^Jane"}}, "", true);
  fs::permissions(dir_, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(dir_ / "ro", fs::perms(0555), fs::perm_options::replace);
  fs::permissions(source, fs::perms(0644), fs::perm_options::replace);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto out = SaveSingleFile(r);
    int code = out.error ? static_cast<int>(out.error->code) : 0;
    bool hasResult = out.result.has_value();
    (void)!::write(pipeFds[1], &code, sizeof code);
    (void)!::write(pipeFds[1], &hasResult, sizeof hasResult);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int code = -1;
  bool hasResult = true;
  ASSERT_EQ(::read(pipeFds[0], &code, sizeof code), static_cast<ssize_t>(sizeof code));
  ASSERT_EQ(::read(pipeFds[0], &hasResult, sizeof hasResult), static_cast<ssize_t>(sizeof hasResult));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(static_cast<ErrorCode>(code), ErrorCode::SingleFileStageCreate)
      << codeName(static_cast<ErrorCode>(code));
  EXPECT_EQ(message(static_cast<ErrorCode>(code)), "无法在保存目录创建文件，请检查写入权限");
  EXPECT_FALSE(hasResult);
  expectUntouched(source, before);
  EXPECT_FALSE(fs::exists(dir_ / "ro" / ".tagwright-backups"));
  fs::permissions(dir_ / "ro", fs::perms(0755), fs::perm_options::replace);
}

}  // namespace
}  // namespace tw
