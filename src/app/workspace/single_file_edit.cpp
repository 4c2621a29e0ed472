// The single-file editor's state machine: open a file, stage checked
// values, save as a new file or in place, and show the saved file as read
// back from disk. Opening, choosing a destination and saving run through
// the injectable operations; `request` drops answers of an abandoned edit.
#include <filesystem>

#include "app/workspace/workspace.h"

namespace tw::app {
namespace {

// Carries only the request number over, raised by one; every other field falls back to its
// default. Starting again from zero instead could let a late callback of an earlier edit match the
// new one.
singleFileEditState hiddenAfter(const singleFileEditState& state) {
  singleFileEditState next;
  next.request = state.request + 1;
  return next;
}

}  // namespace

// Splits at the last dot of the file name alone, so a dot in a folder name does not count:
// "d.1/scan.v2.dcm" gives "d.1/scan.v2-edited.dcm", and "d.1/IM01" gives "d.1/IM01-edited".
std::string editedFileName(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return (p.parent_path() / (stem + "-edited" + ext)).string();
}

// ---- State ------------------------------------------------------------------------------

const SingleFileEditField* singleFileEditState::field(std::string_view tag) const {
  // An empty tag means no field is selected. The pointer returned below points into the snapshot,
  // so it lasts only until the snapshot is replaced or reset.
  if (!snapshot || tag.empty()) return nullptr;
  for (const SingleFileEditField& f : snapshot->Fields) {
    if (f.Tag == tag) return &f;
  }
  return nullptr;
}

std::string singleFileEditState::currentValue(const SingleFileEditField& f) const {
  auto staged = values.find(f.Tag);
  return staged != values.end() ? staged->second : f.Value;
}

// Compares with the staged value first: with "A" in the file and "B" staged, an input of "B" is
// not unstaged, while "A" is.
bool singleFileEditState::unstaged() const {
  const SingleFileEditField* f = selectedField();
  return f != nullptr && value != currentValue(*f);
}

std::string singleFileEditState::liveCheck() const {
  const SingleFileEditField* f = selectedField();
  if (f == nullptr) return {};
  // A field was found, so the snapshot holds a value and can be dereferenced here.
  Status checked = ValidateSingleFileValue(&*snapshot, f->Tag, value);
  return checked ? std::string() : std::string(checked.error().message());
}

bool singleFileEditState::stageValue() {
  const SingleFileEditField* f = selectedField();
  if (f == nullptr || !f->Editable) return false;
  if (std::string problem = liveCheck(); !problem.empty()) {
    err = std::move(problem);
    return false;
  }
  err.clear();
  // Typing the file's own value back removes the staged entry, so `values` holds only real
  // differences and is empty when there is nothing to save.
  if (value == f->Value) {
    values.erase(f->Tag);
  } else {
    values[f->Tag] = value;
  }
  return true;
}

// ---- Commands ---------------------------------------------------------------------------

void Workspace::beginSingleFileEdit(const std::string& path) {
  if (demo || !busy.empty() || singleEdit.active() || !openSingleFile || path.empty()) return;
  singleEdit = hiddenAfter(singleEdit);
  singleEdit.mode = "edit";
  singleEdit.path = path;
  singleEdit.loading = true;
  // The callback keeps this number by value and compares it with the live one, so an answer that
  // arrives after the editor was hidden or reopened changes nothing.
  const std::uint64_t request = singleEdit.request;
  openSingleFile(path, [this, request](std::optional<SingleFileEditSnapshot> snapshot, std::string error) {
    if (singleEdit.request != request || singleEdit.mode.empty()) return;
    singleEdit.loading = false;
    // An error wins over a snapshot delivered with it. In both failing cases the editor stays open
    // without a snapshot, which leaves no field to select and nothing to save.
    if (!error.empty()) {
      singleEdit.err = std::move(error);
    } else if (snapshot) {
      singleEdit.snapshot = std::move(snapshot);
    } else {
      singleEdit.err = "未能读取可编辑的 DICOM 文件。";
    }
  });
}

void Workspace::closeSingleFileEdit() {
  if (singleEdit.saving || !busy.empty()) return;
  // After a successful save the values and the selection are cleared, so closing the saved view
  // passes here without the discard question.
  if (singleEdit.values.empty() && !singleEdit.unstaged()) {
    singleEdit = hiddenAfter(singleEdit);
    return;
  }
  singleEdit.mode = "discard";
}

void Workspace::continueSingleEdit() {
  if (singleEdit.mode == "discard") singleEdit.mode = "edit";
}

void Workspace::discardSingleEdit() {
  if (singleEdit.mode == "discard") singleEdit = hiddenAfter(singleEdit);
}

// Escape on the save choice goes one step back to the fields with the staged values intact;
// elsewhere it is an ordinary close, which does nothing while a save runs.
void Workspace::dismissSingleFileEdit() {
  if (singleEdit.mode == "save" && !singleEdit.saving) {
    singleEdit.mode = "edit";
    return;
  }
  closeSingleFileEdit();
}

void Workspace::singleFileEditKey(DialogKey key, bool editingText) {
  if (!singleEdit.active() || singleEdit.mode == "discard" || editingText) return;
  if (key == DialogKey::Escape) {
    dismissSingleFileEdit();
  } else if (singleEdit.mode == "edit") {
    requestSingleSave();
  } else if (singleEdit.mode == "saved" && busy.empty()) {
    closeSingleFileEdit();
  }
}

void Workspace::selectSingleField(const std::string& tag) {
  // The edit buttons are disabled while the input holds an unstaged value;
  // a call anyway changes nothing.
  if (singleEdit.mode != "edit" || singleEdit.saving || singleEdit.unstaged()) return;
  const SingleFileEditField* f = singleEdit.field(tag);
  if (f == nullptr || !f->Editable) return;
  singleEdit.selected = f->Tag;
  // Loading the staged value rather than the file's makes the input equal to the current value, so
  // a fresh selection never counts as unstaged.
  singleEdit.value = singleEdit.currentValue(*f);
  singleEdit.err.clear();
}

void Workspace::revertSingleField() {
  const SingleFileEditField* f = singleEdit.selectedField();
  if (f == nullptr || singleEdit.saving) return;
  singleEdit.value = f->Value;
  singleEdit.values.erase(f->Tag);
  singleEdit.err.clear();
}

bool Workspace::canRequestSingleSave() const {
  const singleFileEditState& s = singleEdit;
  if (s.mode != "edit" || !s.snapshot || s.saving || s.loading) return false;
  const bool checkPasses = s.liveCheck().empty();
  // Staged values alone are enough when no field is selected. With one selected, its input must
  // pass the check too, since requestSingleSave would stage it.
  if (!s.values.empty()) return s.selected.empty() || checkPasses;
  return s.unstaged() && checkPasses;
}

void Workspace::requestSingleSave() {
  if (!canRequestSingleSave()) return;
  if (singleEdit.unstaged() && !singleEdit.stageValue()) return;
  // Staging can empty the map: with "A" in the file, "B" the only staged value and "A" typed
  // again, the entry is erased and the editor stays on the fields.
  if (singleEdit.values.empty()) return;
  singleEdit.mode = "save";
  singleEdit.err.clear();
}

void Workspace::saveSingleEdits(bool inPlace) {
  singleFileEditState& s = singleEdit;
  if (s.saving || !s.snapshot || !saveSingleFile || s.values.empty()) return;
  SingleFileSaveRequest request;
  request.SourcePath = s.path;
  request.SourceHash = s.snapshot->SourceHash;
  request.Values = s.values;
  request.OverwriteSource = inPlace;
  // Set before any operation starts and held through the destination choice as well, so closing,
  // selecting, reverting and a second save are refused until a callback clears it.
  s.saving = true;
  s.err.clear();
  const std::uint64_t issued = s.request;

  // Shared by both ways of saving. It holds its own copy of the request, taken before a
  // destination is known, so the refresh may rely on the source path and the overwrite flag but
  // not on DestinationPath.
  auto onSaved = [this, issued, request](std::optional<SingleFileSaveResult> saved, std::string error) {
    if (singleEdit.request != issued) return;
    singleEdit.saving = false;
    if (!saved) {
      // Nothing was written: back to the editor with every staged value.
      singleEdit.mode = "edit";
      singleEdit.err = error.empty() ? std::string("未能确认保存结果，请保留修改并检查文件。") : error;
      return;
    }
    // Read before the move on the next line empties `saved`. A result that comes with an error
    // still counts as written, only not as verified.
    singleEdit.verified = error.empty() && saved->Preview.has_value();
    singleEdit.saved = std::move(saved);
    singleEdit.mode = "saved";
    if (!error.empty()) singleEdit.err = "文件已经保存；保存后校验未完成：" + error;
    singleEdit.values.clear();
    singleEdit.selected.clear();
    singleEdit.value.clear();
    singleEdit.list.reset();
    // Comes last because the refresh reads the path from singleEdit.saved.
    refreshAfterSingleFileSave(request);
  };

  if (inPlace) {
    saveSingleFile(request, onSaved);
    return;
  }
  if (!chooseSingleDestination) {
    s.saving = false;
    s.err = "无法打开另存为窗口。";
    return;
  }
  // A copy, so the save that follows the choice uses the operation that was set when the save
  // began.
  auto saver = saveSingleFile;
  chooseSingleDestination(s.path, [this, issued, request, saver, onSaved](std::string chosen,
                                                                         std::string error) mutable {
    if (singleEdit.request != issued) return;
    if (!error.empty()) {
      singleEdit.saving = false;
      singleEdit.err = std::move(error);
      singleEdit.mode = "edit";
      return;
    }
    if (chosen.empty()) {
      // Cancelled: the save choice stays open.
      singleEdit.saving = false;
      return;
    }
    // `saving` stays true here; onSaved clears it when the write answers.
    request.DestinationPath = std::move(chosen);
    saver(request, onSaved);
  });
}

void Workspace::refreshAfterSingleFileSave(const SingleFileSaveRequest& request) {
  // Results derived before the save are dropped for both ways of saving, including the engine's
  // own preview.
  preview.reset();
  result.reset();
  resetOutputTags();
  if (engineOps.invalidatePreview) engineOps.invalidatePreview();
  page = kFilesPage;
  // A save to a new file leaves the scanned source as it was, so the scan and its tags stay valid.
  if (!request.OverwriteSource) return;

  // The source file changed under the scan: its tags, image and summary are
  // read again.
  resetSourceView();
  if (!scan || !inspectSources) return;
  // Copied out first, because the reset on the next line destroys the list inside the scan.
  const std::vector<std::string> sources = scan->Sources;
  scan.reset();
  tags.clear();
  // A non-empty text marks the workspace as occupied: the editor can't be closed or opened on
  // another file until the rescan answers. It is cleared before the result is looked at, so a
  // failure does not leave it set.
  busy = "正在更新文件信息";
  const std::string savedPath = request.SourcePath;
  const std::string resolvedPath = singleEdit.saved ? singleEdit.saved->Path : std::string();
  inspectSources(sources, jobControl{}, [this, savedPath, resolvedPath](AppResult<importedSources> rescanned) {
    busy.clear();
    if (!rescanned) {
      err = "文件已保存；重新扫描失败，请重新导入文件。";
      return;
    }
    scan = std::move(rescanned->scan);
    tags = std::move(rescanned->tags);
    query.clear();
    // Falls back to the first file, or -1 for an empty scan; the loop then looks for the saved
    // file, whose position may have changed. It is matched by the path the edit was opened with or
    // the one the save reported, as the two may be spelled differently.
    fileIndex = scan->Files.empty() ? -1 : 0;
    for (std::size_t i = 0; i < scan->Files.size(); ++i) {
      if (scan->Files[i].Path == savedPath || (!resolvedPath.empty() && scan->Files[i].Path == resolvedPath)) {
        fileIndex = int(i);
        break;
      }
    }
  });
}

void Workspace::openSavedFolder() {
  if (!singleEdit.saved || !openOutputPath) return;
  const std::string folder = std::filesystem::path(singleEdit.saved->Path).parent_path().string();
  const std::uint64_t issued = singleEdit.request;
  // Drops the message if the editor has moved on to another edit while the folder was opening.
  auto apply = [this, issued](const AppStatus& opened) {
    if (singleEdit.request != issued) return;
    if (!opened) singleEdit.err = "无法打开保存目录：" + opened.error();
  };
  auto opener = openOutputPath;
  // Without a main loop there is nowhere to post the answer, so the folder is opened and the
  // outcome applied in this call.
  if (win == nullptr) {
    apply(opener(folder));
    return;
  }
  // The file manager's launcher may wait; it runs off the UI thread.
  MainLoop* loop = win;
  // Everything the task needs is captured by value. Only the posted part touches the editor's
  // state, so that state is changed on the loop and not by the task.
  runTask([loop, opener, folder, apply] {
    AppStatus opened = opener(folder);
    loop->post([opened, apply] { apply(opened); });
  });
}

}  // namespace tw::app
