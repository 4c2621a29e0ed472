/*
 * Takes one DICOM file through an edit: a snapshot is read, field values are checked and staged
 * against it, and the staged set is written in place or to a chosen destination. `state` holds all
 * of this, and its mode decides which commands have an effect; out of turn they return without
 * changing anything. Opening, choosing and saving answer through callbacks, each of which first
 * compares its ticket with the request counter. While `saving` is set or another job is busy, the
 * editor can't be closed, so staged values outlast a failed save.
 */
#include "app/workspace/single_file_editor.h"

#include <filesystem>

namespace tw::app {
// The extension starts at the last dot of the name: "head.dcm" becomes "head-edited.dcm", and a
// name without a dot just gets the suffix at its end.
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
  // Null covers three cases alike: no snapshot yet, nothing selected, and a tag the snapshot
  // lacks. The callers treat each as no field to work on.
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

bool singleFileEditState::unstaged() const {
  const SingleFileEditField* f = selectedField();
  return f != nullptr && value != currentValue(*f);
}

std::string singleFileEditState::liveCheck() const {
  const SingleFileEditField* f = selectedField();
  // With no field selected there is nothing to check, and the empty text reads as passed;
  // canRequestSingleSave therefore tests for a selection or an unstaged input separately.
  if (f == nullptr) return {};
  Status checked = ValidateSingleFileValue(&*snapshot, f->Tag, value);
  return checked ? std::string() : checked.error().text();  // names the set a value does not fit
}

bool singleFileEditState::stageValue() {
  const SingleFileEditField* f = selectedField();
  if (f == nullptr || !f->Editable) return false;
  // A failed check leaves both the input and any earlier staged value as they were, and only the
  // message changes.
  if (std::string problem = liveCheck(); !problem.empty()) {
    err = std::move(problem);
    return false;
  }
  err.clear();
  // With "10" in the file, staging "12" adds an entry and staging "10" afterwards removes it, so
  // going back to the original leaves no edit behind.
  if (value == f->Value) {
    values.erase(f->Tag);
  } else {
    values[f->Tag] = value;
  }
  return true;
}

void SingleFileEditor::hide() {
  // The counter is taken out before the state is replaced and put back after, already dropped. A
  // plain reset would lose it, and an old ticket might then pass as current.
  RequestCounter counter = state.request;
  counter.drop();
  state = singleFileEditState{};
  state.request = counter;
}

// ---- Commands ---------------------------------------------------------------------------

void SingleFileEditor::beginSingleFileEdit(const std::string& path) {
  if (imports_.demo || !jobs_.busy.empty() || state.active() || !openSingleFile || path.empty()) return;
  hide();
  state.mode = EditorMode::Edit;
  state.path = path;
  state.loading = true;
  // Taken after hide() has dropped the earlier requests, so it belongs to this opening alone.
  const RequestCounter::Ticket request = state.request.current();
  openSingleFile(path, [this, request](std::optional<SingleFileEditSnapshot> snapshot, std::string error) {
    if (!state.request.isCurrent(request) || !state.active()) return;
    state.loading = false;
    if (!error.empty()) {
      state.err = std::move(error);
    } else if (snapshot) {
      state.snapshot = std::move(snapshot);
    } else {
      state.err = "未能读取可编辑的 DICOM 文件。";
    }
  });
}

void SingleFileEditor::closeSingleFileEdit() {
  if (state.saving || !jobs_.busy.empty()) return;
  if (state.values.empty() && !state.unstaged()) {
    hide();
    return;
  }
  // The staged values and the input stay untouched behind the question, so continueSingleEdit only
  // has to switch the mode back.
  state.mode = EditorMode::Discard;
}

void SingleFileEditor::continueSingleEdit() {
  if (state.mode == EditorMode::Discard) state.mode = EditorMode::Edit;
}

void SingleFileEditor::discardSingleEdit() {
  if (state.mode == EditorMode::Discard) hide();
}

void SingleFileEditor::dismissSingleFileEdit() {
  if (state.mode == EditorMode::Save && !state.saving) {
    state.mode = EditorMode::Edit;
    return;
  }
  closeSingleFileEdit();
}

void SingleFileEditor::singleFileEditKey(DialogKey key, bool editingText) {
  if (!state.active() || state.mode == EditorMode::Discard || editingText) return;
  if (key == DialogKey::Escape) {
    dismissSingleFileEdit();
  } else if (state.mode == EditorMode::Edit) {
    requestSingleSave();
  } else if (state.mode == EditorMode::Saved && jobs_.busy.empty()) {
    closeSingleFileEdit();
  }
}

void SingleFileEditor::selectSingleField(const std::string& tag) {
  // The edit buttons are disabled while the input holds an unstaged value;
  // a call anyway changes nothing.
  if (state.mode != EditorMode::Edit || state.saving || state.unstaged()) return;
  const SingleFileEditField* f = state.field(tag);
  if (f == nullptr || !f->Editable) return;
  state.selected = f->Tag;
  state.value = state.currentValue(*f);
  state.err.clear();
}

void SingleFileEditor::revertSingleField() {
  const SingleFileEditField* f = state.selectedField();
  if (f == nullptr || state.saving) return;
  state.value = f->Value;
  // Clears this field's staged value along with the input; values staged for other fields remain.
  state.values.erase(f->Tag);
  state.err.clear();
}

bool SingleFileEditor::canRequestSingleSave() const {
  const singleFileEditState& s = state;
  if (s.mode != EditorMode::Edit || !s.snapshot || s.saving || s.loading) return false;
  const bool checkPasses = s.liveCheck().empty();
  // For example, with one field staged and another selected whose input fails its check, saving is
  // refused until that input is corrected or reverted.
  if (!s.values.empty()) return s.selected.empty() || checkPasses;
  return s.unstaged() && checkPasses;
}

void SingleFileEditor::requestSingleSave() {
  if (!canRequestSingleSave()) return;
  if (state.unstaged() && !state.stageValue()) return;
  if (state.values.empty()) return;
  state.mode = EditorMode::Save;
  state.err.clear();
}

void SingleFileEditor::saveSingleEdits(bool inPlace) {
  singleFileEditState& s = state;
  if (s.saving || !s.snapshot || !saveSingleFile || s.values.empty()) return;
  SingleFileSaveRequest request;
  request.SourcePath = s.path;
  // Sends the hash from the time the file was read, so the request identifies the contents the
  // staged values were based on.
  request.SourceHash = s.snapshot->SourceHash;
  request.Values = s.values;
  request.OverwriteSource = inPlace;
  s.saving = true;
  s.err.clear();
  const RequestCounter::Ticket issued = s.request.current();

  auto onSaved = [this, issued, request](std::optional<SingleFileSaveResult> saved, std::string error) {
    if (!state.request.isCurrent(issued)) return;
    state.saving = false;
    if (!saved) {
      // Nothing was written: back to the editor with every staged value.
      state.mode = EditorMode::Edit;
      state.err = error.empty() ? std::string("未能确认保存结果，请保留修改并检查文件。") : error;
      return;
    }
    // Needs both an empty error and a preview; it must be worked out before `saved` is moved from.
    state.verified = error.empty() && saved->Preview.has_value();
    state.saved = std::move(saved);
    state.mode = EditorMode::Saved;
    if (!error.empty()) state.err = "文件已经保存；保存后校验未完成：" + error;
    state.values.clear();
    state.selected.clear();
    state.value.clear();
    state.list.reset();
    // Runs after the state already shows the saved file, so the handler sees the result and no
    // staged values.
    if (afterSave) afterSave(request);
  };

  if (inPlace) {
    saveSingleFile(request, onSaved);
    return;
  }
  if (!chooseSingleDestination) {
    // Nothing was started, so the flag is undone here; the save choice stays open and saving in
    // place can still be picked.
    s.saving = false;
    s.err = "无法打开另存为窗口。";
    return;
  }
  auto saver = saveSingleFile;
  chooseSingleDestination(s.path, [this, issued, request, saver, onSaved](std::string chosen,
                                                                         std::string error) mutable {
    if (!state.request.isCurrent(issued)) return;
    if (!error.empty()) {
      state.saving = false;
      state.err = std::move(error);
      // A failing picker leads back to the fields, whereas a cancelled one, answered by an empty
      // path and no error, leaves the save choice showing.
      state.mode = EditorMode::Edit;
      return;
    }
    if (chosen.empty()) {
      // Cancelled: the save choice stays open.
      state.saving = false;
      return;
    }
    // Changes the lambda's own copy of the request, which is why it is mutable; the copy inside
    // onSaved keeps its destination unset.
    request.DestinationPath = std::move(chosen);
    saver(request, onSaved);
  });
}

}  // namespace tw::app
