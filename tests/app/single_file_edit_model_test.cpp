// The single-file editor's state machine, on a real generated file opened
// through the real operations, with the save and the destination dialog
// replaced where a test needs to hold or fail them.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_platform.h"
#include "support/dicom_builder.h"

namespace tw::app {
namespace {

using namespace tw::test;
using testing::WorkspaceFixture;

constexpr const char* kName = "00100010";
constexpr const char* kPatientID = "00100020";
constexpr const char* kRows = "00280010";

// Gives the calling test its own folder. The folder is emptied first, because a copy or backup
// left by an earlier run would break the test that lists the folder and accepts nothing but the
// source file.
std::filesystem::path writeFixture(const std::string& name) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "single-edit" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "IM0001.dcm";
  writeFile(path, DicomBuilder(kExplicit)
                      .el(0x00080060, "CS", "CT")
                      .el(0x00100010, "PN", "DOE^JANE")
                      .el(0x00100020, "LO", "ID-1")
                      .elBytes(0x00280010, "US", le16s({2}))
                      .bytes());
  return path;
}

// Starts a test with the editor already open on a real file. The operations are wired before the
// edit begins, since opening calls one of them, and the loop is drained so that the answer has
// arrived when the constructor returns. The constructor does not check that the open succeeded.
struct OpenEditor : WorkspaceFixture {
  explicit OpenEditor(const std::string& name) : path(writeFixture(name)) {
    wireViewerOperations(ws);
    ws.editor.beginSingleFileEdit(path.string());
    loop.drain();
  }
  // Replaces the save with one the test answers.
  void holdSaves() {
    // The request is copied for inspection and the callback is kept instead of called, so the
    // editor stays in its saving state until the test calls pendingSave.
    ws.editor.saveSingleFile = [this](const SingleFileSaveRequest& request, SaveCallback done) {
      saves.push_back(request);
      pendingSave = std::move(done);
    };
  }
  // The pick must come first, because picking loads the field's stored value into the input. A
  // failed assertion returns from this helper only, so the calling test carries on after it.
  void stage(const char* tag, std::string value) {
    ws.editor.selectSingleField(tag);
    ws.editor.state.value = std::move(value);
    ASSERT_TRUE(ws.editor.state.stageValue()) << ws.editor.state.err;
  }
  std::filesystem::path path;
  std::vector<SingleFileSaveRequest> saves;
  SaveCallback pendingSave;
};

TEST(SingleFileEditor, OpensWithEditableAndReadOnlyFields) {
  OpenEditor f("open");
  const singleFileEditState& s = f.ws.editor.state;
  EXPECT_EQ(s.mode, EditorMode::Edit);
  EXPECT_FALSE(s.loading);
  ASSERT_TRUE(s.snapshot.has_value()) << s.err;
  ASSERT_NE(s.field(kName), nullptr);
  EXPECT_TRUE(s.field(kName)->Editable);
  ASSERT_NE(s.field(kRows), nullptr);
  EXPECT_FALSE(s.field(kRows)->Editable);
  EXPECT_FALSE(s.field(kRows)->ReadOnlyReason.empty());
  EXPECT_EQ(s.field(kRows)->Value, "2");  // shown as a number, not as "空值"
  EXPECT_FALSE(f.ws.canImportSources());
  EXPECT_FALSE(f.ws.canPreview());

  // A read-only field cannot be picked for editing.
  f.ws.editor.selectSingleField(kRows);
  EXPECT_TRUE(s.selected.empty());
}

TEST(SingleFileEditor, AnUnstagedInputBlocksPickingAnotherFieldUntilStagedOrReverted) {
  OpenEditor f("unstaged");
  singleFileEditState& s = f.ws.editor.state;
  f.ws.editor.selectSingleField(kName);
  EXPECT_EQ(s.value, "DOE^JANE");
  s.value = "ROE^JANE";
  EXPECT_TRUE(s.unstaged());
  // The input differs from the stored "DOE^JANE" and was not staged, so this pick is refused;
  // moving on would lose the typed text.
  f.ws.editor.selectSingleField(kPatientID);
  EXPECT_EQ(s.selected, kName);

  f.ws.editor.revertSingleField();
  EXPECT_FALSE(s.unstaged());
  f.ws.editor.selectSingleField(kPatientID);
  EXPECT_EQ(s.selected, kPatientID);

  // Staging the original value again takes the field off the pending list.
  s.value = "ID-2";
  ASSERT_TRUE(s.stageValue());
  // The map holds differences from the file only: "ID-2" against the original "ID-1" makes one
  // entry.
  EXPECT_EQ(s.values.size(), 1u);
  s.value = "ID-1";
  ASSERT_TRUE(s.stageValue());
  EXPECT_TRUE(s.values.empty());
}

TEST(SingleFileEditor, AnInvalidValueIsNotStagedAndSaveIsNotOffered) {
  OpenEditor f("invalid");
  singleFileEditState& s = f.ws.editor.state;
  f.ws.editor.selectSingleField(kPatientID);
  s.value = std::string(65, 'x');  // LO holds at most 64 characters
  EXPECT_FALSE(s.liveCheck().empty());
  EXPECT_FALSE(f.ws.editor.canRequestSingleSave());
  EXPECT_FALSE(s.stageValue());
  EXPECT_FALSE(s.err.empty());
  EXPECT_TRUE(s.values.empty());

  // Only an unstaged valid change: "保存修改" stages it and asks where.
  s.value = "ID-9";
  // The pending list is still empty here. A valid unstaged input is enough to offer saving.
  ASSERT_TRUE(f.ws.editor.canRequestSingleSave());
  f.ws.editor.requestSingleSave();
  EXPECT_EQ(s.mode, EditorMode::Save);
  EXPECT_EQ(s.values.at(kPatientID), "ID-9");
}

TEST(SingleFileEditor, ClosingAsksFirstWhenSomethingIsPending) {
  OpenEditor f("discard");
  singleFileEditState& s = f.ws.editor.state;
  f.ws.editor.selectSingleField(kName);
  s.value = "X^Y";  // unstaged only
  f.ws.editor.closeSingleFileEdit();
  EXPECT_EQ(s.mode, EditorMode::Discard);
  f.ws.editor.continueSingleEdit();
  EXPECT_EQ(s.mode, EditorMode::Edit);
  EXPECT_EQ(s.value, "X^Y");

  ASSERT_TRUE(s.stageValue());
  f.ws.editor.dismissSingleFileEdit();
  EXPECT_EQ(s.mode, EditorMode::Discard);
  // Read before the discard, which has to raise it: an answer still on its way under the old
  // number can then be recognised as out of date.
  const std::uint64_t before = s.request.current();
  f.ws.editor.discardSingleEdit();
  EXPECT_EQ(s.mode, EditorMode::Hidden);
  EXPECT_TRUE(s.values.empty());
  EXPECT_GT(s.request.current(), before);
}

TEST(SingleFileEditor, EnterAndEscapeFollowTheMode) {
  OpenEditor f("keys");
  singleFileEditState& s = f.ws.editor.state;
  f.ws.editor.selectSingleField(kPatientID);
  s.value = "ID-7";
  // Typing in the value box: Enter is a line break and Escape leaves the box.
  f.ws.editor.singleFileEditKey(DialogKey::Enter, true);
  // The second argument says whether the value box has the focus. While it is true, neither key
  // reaches the dialog's own actions, so the mode stays the same.
  f.ws.editor.singleFileEditKey(DialogKey::Escape, true);
  EXPECT_EQ(s.mode, EditorMode::Edit);
  // Enter is "保存修改": the unstaged value is staged and the choice opens.
  f.ws.editor.singleFileEditKey(DialogKey::Enter, false);
  EXPECT_EQ(s.mode, EditorMode::Save);
  EXPECT_EQ(s.values.at(kPatientID), "ID-7");
  // The save choice has two answers: Enter picks neither; Escape goes back.
  f.ws.editor.singleFileEditKey(DialogKey::Enter, false);
  EXPECT_EQ(s.mode, EditorMode::Save);
  EXPECT_TRUE(f.saves.empty());
  f.ws.editor.singleFileEditKey(DialogKey::Escape, false);
  EXPECT_EQ(s.mode, EditorMode::Edit);
  // Escape with a staged value asks first, and the question takes no keys.
  f.ws.editor.singleFileEditKey(DialogKey::Escape, false);
  EXPECT_EQ(s.mode, EditorMode::Discard);
  f.ws.editor.singleFileEditKey(DialogKey::Enter, false);
  f.ws.editor.singleFileEditKey(DialogKey::Escape, false);
  EXPECT_EQ(s.mode, EditorMode::Discard);
  EXPECT_EQ(s.values.size(), 1u);
}

// Uses the plain fixture, because OpenEditor drains the loop and would finish the opening before
// the test could close it.
TEST(SingleFileEditor, ClosingWhileOpeningClosesAtOnceAndIgnoresTheLateAnswer) {
  WorkspaceFixture f;
  SnapshotCallback pending;
  f.ws.editor.openSingleFile = [&](const std::string&, SnapshotCallback done) { pending = std::move(done); };
  f.ws.editor.beginSingleFileEdit("/data/a.dcm");
  EXPECT_TRUE(f.ws.editor.state.loading);
  f.ws.editor.closeSingleFileEdit();
  EXPECT_EQ(f.ws.editor.state.mode, EditorMode::Hidden);
  // An empty message is how a successful open answers, so without the close this would fill the
  // editor. The close has made it stale: the dialog stays hidden and takes no snapshot.
  pending(SingleFileEditSnapshot{}, "");
  EXPECT_EQ(f.ws.editor.state.mode, EditorMode::Hidden);
  EXPECT_FALSE(f.ws.editor.state.snapshot.has_value());
}

TEST(SingleFileEditor, CannotCloseWhileSavingAndAFailedSaveKeepsTheStagedValues) {
  OpenEditor f("failed-save");
  f.holdSaves();
  singleFileEditState& s = f.ws.editor.state;
  f.stage(kName, "ROE^JANE");
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(true);
  ASSERT_TRUE(s.saving);
  ASSERT_EQ(f.saves.size(), 1u);
  EXPECT_TRUE(f.saves[0].OverwriteSource);
  // The hash taken at opening travels with the request, so the save can notice that the file on
  // disk has changed since.
  EXPECT_EQ(f.saves[0].SourceHash, s.snapshot->SourceHash);

  // With a save in flight both ways out are ignored, and neither leads to the discard question.
  f.ws.editor.closeSingleFileEdit();
  f.ws.editor.dismissSingleFileEdit();
  EXPECT_EQ(s.mode, EditorMode::Save);
  f.ws.editor.saveSingleEdits(true);  // a second save is refused
  EXPECT_EQ(f.saves.size(), 1u);

  f.pendingSave(std::nullopt, "文件已被修改");
  EXPECT_FALSE(s.saving);
  EXPECT_EQ(s.mode, EditorMode::Edit);
  EXPECT_EQ(s.err, "文件已被修改");
  EXPECT_EQ(s.values.at(kName), "ROE^JANE");

  // Neither result nor message.
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(true);
  // An empty message would leave the user without an explanation, so the editor puts in its own
  // text, which claims neither success nor failure, and keeps the change.
  f.pendingSave(std::nullopt, "");
  EXPECT_EQ(s.err, "未能确认保存结果，请保留修改并检查文件。");
  EXPECT_EQ(s.values.size(), 1u);
}

TEST(SingleFileEditor, AFailedSaveInPlaceLeavesTheSourceByteIdentical) {
  OpenEditor f("in-place-fails");
  const Bytes original = readFile(f.path);
  singleFileEditState& s = f.ws.editor.state;
  f.stage(kName, "ROE^JANE");
  f.ws.editor.requestSingleSave();
  // The file the editor opened is no longer what is on disk.
  s.snapshot->SourceHash = std::string(64, '0');
  // Saves are not held in this test: the real operation runs from the loop and has to refuse
  // because the hashes differ.
  f.ws.editor.saveSingleEdits(true);
  f.loop.drain();
  EXPECT_EQ(s.mode, EditorMode::Edit);
  EXPECT_FALSE(s.err.empty());
  EXPECT_EQ(s.values.at(kName), "ROE^JANE");
  EXPECT_EQ(readFile(f.path), original);
  // The listing also catches a temporary or backup file that a refused save might leave next to
  // the source.
  for (const auto& entry : std::filesystem::directory_iterator(f.path.parent_path())) {
    EXPECT_EQ(entry.path(), f.path) << "left behind: " << entry.path();
  }
}

TEST(SingleFileEditor, SaveAsOffersTheEditedNameAndACancelKeepsTheChoiceOpen) {
  OpenEditor f("save-as");
  f.holdSaves();
  std::vector<std::string> asked;
  DestinationCallback answer;
  f.ws.editor.chooseSingleDestination = [&](const std::string& path, DestinationCallback done) {
    asked.push_back(path);
    answer = std::move(done);
  };
  singleFileEditState& s = f.ws.editor.state;
  f.stage(kName, "ROE^JANE");
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(false);
  ASSERT_EQ(asked.size(), 1u);
  // The callback was handed the source path, not the suggested name. Had the path been edited
  // already, the suffix would appear twice here.
  EXPECT_EQ(editedFileName(asked[0]), (f.path.parent_path() / "IM0001-edited.dcm").string());
  // An empty path with an empty message means that the user cancelled. That is no error, so the
  // question stays open and saveSingleEdits can be called again straight away.
  answer("", "");
  EXPECT_EQ(s.mode, EditorMode::Save);
  EXPECT_FALSE(s.saving);
  EXPECT_TRUE(f.saves.empty());

  f.ws.editor.saveSingleEdits(false);
  answer("", "zenity 未安装");
  EXPECT_EQ(s.mode, EditorMode::Edit);
  EXPECT_EQ(s.err, "zenity 未安装");

  // An unset function cannot be called, so the editor has to test for it and report its own
  // message. The saving flag must not stay set, or the editor could no longer be closed.
  f.ws.editor.chooseSingleDestination = nullptr;
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(false);
  EXPECT_EQ(s.err, "无法打开另存为窗口。");
  EXPECT_FALSE(s.saving);
}

// The suffix goes before the last dot of the file name. A dot in a folder name does not count: in
// "/d.x/IM0001" the name has no extension, so the suffix goes at the end.
TEST(SingleFileEditor, EditedNames) {
  EXPECT_EQ(editedFileName("/d/IM0001.dcm"), "/d/IM0001-edited.dcm");
  EXPECT_EQ(editedFileName("/d/IM0001"), "/d/IM0001-edited");
  EXPECT_EQ(editedFileName("/d/a.b.dcm"), "/d/a.b-edited.dcm");
  EXPECT_EQ(editedFileName("/d.x/IM0001"), "/d.x/IM0001-edited");
}

TEST(SingleFileEditor, ASaveAsShowsTheFileReadBackAndDropsResultsWithoutARescan) {
  OpenEditor f("save-as-real");
  const auto target = f.path.parent_path() / "copy.dcm";
  f.ws.editor.chooseSingleDestination = [&](const std::string&, DestinationCallback done) {
    done(target.string(), "");
  };
  int rescans = 0;
  f.ws.imports.inspectSources = [&](const std::vector<std::string>&, const jobControl&,
                                    std::function<void(ImportResult)>) { ++rescans; };
  f.ws.imports.scan = workspaceScan{};
  f.ws.batch.preview = workspacePreview{};
  f.ws.batch.result = workspaceResult{};
  f.ws.page = Page::Result;
  singleFileEditState& s = f.ws.editor.state;
  f.stage(kName, "ROE^JANE");
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(false);
  f.loop.drain();
  ASSERT_EQ(s.mode, EditorMode::Saved) << s.err;
  EXPECT_TRUE(s.verified);
  ASSERT_TRUE(s.saved.has_value());
  // canonical throws for a missing path, so this line also proves that the copy exists.
  EXPECT_EQ(s.saved->Path, std::filesystem::canonical(target).string());
  EXPECT_TRUE(s.saved->BackupPath.empty());
  ASSERT_TRUE(s.saved->Preview.has_value());
  EXPECT_EQ(matchingTagRows(s.saved->Preview->Rows, "ROE^JANE").size(), 1u);
  EXPECT_TRUE(s.values.empty());
  // Preview and result are dropped, and the page leaves Result, which would have nothing to show.
  // The scan stays, because the source file it describes has not changed.
  EXPECT_FALSE(f.ws.batch.preview.has_value());
  EXPECT_FALSE(f.ws.batch.result.has_value());
  EXPECT_EQ(f.ws.page, Page::Files);
  EXPECT_EQ(rescans, 0);
  EXPECT_TRUE(f.ws.imports.scan.has_value());

  f.ws.editor.closeSingleFileEdit();  // nothing pending after a save
  EXPECT_EQ(s.mode, EditorMode::Hidden);
}

TEST(SingleFileEditor, ASaveInPlaceKeepsABackupAndRescansSelectingTheSameFile) {
  OpenEditor f("in-place");
  std::vector<std::string> scanned;
  std::function<void(ImportResult)> rescanDone;
  f.ws.imports.inspectSources = [&](const std::vector<std::string>& paths, const jobControl&,
                                    std::function<void(ImportResult)> done) {
    scanned = paths;
    rescanDone = std::move(done);
  };
  workspaceScan before;
  before.ScanID = "scan-1";
  before.Sources = {f.path.parent_path().string()};
  f.ws.imports.scan = before;
  f.ws.imports.fileIndex = 0;
  // The key names the scan and the file whose tags are shown. Unless it is cleared, the old tags
  // could pass for those of the rewritten file.
  f.ws.viewers.sourceTags.key = "scan-1:f:" + f.path.string();
  singleFileEditState& s = f.ws.editor.state;
  f.stage(kName, "ROE^JANE");
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(true);
  f.loop.drain();
  ASSERT_EQ(s.mode, EditorMode::Saved) << s.err;
  ASSERT_FALSE(s.saved->BackupPath.empty());
  EXPECT_TRUE(std::filesystem::exists(s.saved->BackupPath));
  EXPECT_EQ(scanned, before.Sources);
  EXPECT_EQ(f.ws.jobs.busy, "正在更新文件信息");
  EXPECT_FALSE(f.ws.imports.scan.has_value());
  EXPECT_TRUE(f.ws.viewers.sourceTags.key.empty());

  importedSources again;
  again.scan.ScanID = "scan-2";
  // IM0001.dcm comes second in the new scan while the old index was 0, so expecting 1 below shows
  // that the selection follows the path and not the position.
  for (const char* name : {"A.dcm", "IM0001.dcm"}) {
    workspaceFile file;
    file.Path = (f.path.parent_path() / name).string();
    again.scan.Files.push_back(file);
  }
  rescanDone(again);
  EXPECT_TRUE(f.ws.jobs.busy.empty());
  EXPECT_EQ(f.ws.imports.scan->ScanID, "scan-2");
  EXPECT_EQ(f.ws.imports.fileIndex, 1);

  // A failed rescan says so.
  f.ws.editor.closeSingleFileEdit();
  // Opening again takes a new snapshot, whose hash matches the file that the first save wrote.
  f.ws.editor.beginSingleFileEdit(f.path.string());
  f.loop.drain();
  f.stage(kName, "NEW^NAME");
  f.ws.editor.requestSingleSave();
  f.ws.editor.saveSingleEdits(true);
  f.loop.drain();
  ASSERT_EQ(s.mode, EditorMode::Saved) << s.err;
  // The message goes to the workspace and not to the editor, because the save itself succeeded and
  // only the file list is out of date.
  rescanDone(std::unexpected(importFailure{"扫描失败"}));
  EXPECT_EQ(f.ws.err, "文件已保存；重新扫描失败，请重新导入文件。");
}

}  // namespace
}  // namespace tw::app
