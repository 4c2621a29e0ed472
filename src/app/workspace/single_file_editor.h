// The single-file editor's state machine: open a file, stage checked
// values, save as a new file or in place, and show the saved file as read
// back from disk. Opening, choosing a destination and saving run through
// the injectable operations; the request counter drops answers of an
// abandoned edit.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/dialog_key.h"
#include "app/workspace/import_model.h"
#include "app/workspace/job.h"
#include "app/workspace/viewers_model.h"
#include "dicomcore/single_file/single_file.h"

namespace tw::app {

// What the editor shows: nothing, the field list, the save choice, the
// file as saved, or the question whether to discard staged values.
enum class EditorMode { Hidden, Edit, Save, Saved, Discard };

// State of the single-file editor; it is active while `mode` is not Hidden.
struct singleFileEditState {
  EditorMode mode = EditorMode::Hidden;
  std::string path;  // as the caller passed it
  std::string query;
  std::string selected;  // Tag of the field being edited
  std::string value;     // text of the new-value input
  std::string err;
  bool loading = false;
  bool saving = false;
  bool verified = false;
  RequestCounter request;
  std::optional<SingleFileEditSnapshot> snapshot;
  std::map<std::string, std::string> values;  // staged: Tag -> new value
  listState list;
  std::optional<SingleFileSaveResult> saved;

  bool active() const { return mode != EditorMode::Hidden; }
  const SingleFileEditField* field(std::string_view tag) const;
  const SingleFileEditField* selectedField() const { return field(selected); }
  // The staged value of a field, else its value in the snapshot.
  std::string currentValue(const SingleFileEditField& f) const;
  // A field is selected and the input differs from its current value.
  bool unstaged() const;
  // The live check of the selected field's input; empty when it passes.
  std::string liveCheck() const;
  bool stageValue();
};

// Operation types; each ends by calling its callback exactly once, on the
// UI thread. An empty error text means no error.
using SnapshotCallback = std::function<void(std::optional<SingleFileEditSnapshot>, std::string)>;
using singleFileOpener = std::function<void(const std::string& path, SnapshotCallback)>;
using SaveCallback = std::function<void(std::optional<SingleFileSaveResult>, std::string)>;
using singleFileSaver = std::function<void(const SingleFileSaveRequest&, SaveCallback)>;
using DestinationCallback = std::function<void(std::string chosen, std::string)>;
using singleFileDestinationPicker = std::function<void(const std::string& path, DestinationCallback)>;

// The save-as name offered: "<stem>-edited<ext>" in the file's folder.
std::string editedFileName(const std::string& path);

class SingleFileEditor {
 public:
  // `imports` says whether the demonstration is shown (it has no files to
  // edit); `jobs` whether other work runs.
  SingleFileEditor(const Import& imports, const Jobs& jobs) : imports_(imports), jobs_(jobs) {}

  singleFileEditState state;
  singleFileOpener openSingleFile;
  singleFileSaver saveSingleFile;
  singleFileDestinationPicker chooseSingleDestination;
  // Called once a save succeeded, with its request, before the saved view
  // shows; the Workspace drops what the file's old contents produced there.
  std::function<void(const SingleFileSaveRequest&)> afterSave;

  bool active() const { return state.active(); }

  void beginSingleFileEdit(const std::string& path);
  void closeSingleFileEdit();
  void selectSingleField(const std::string& tag);
  void revertSingleField();
  // "保存修改": stages an unstaged input, then shows the save choice.
  bool canRequestSingleSave() const;
  void requestSingleSave();
  void saveSingleEdits(bool inPlace);
  // The discard question's answers.
  void continueSingleEdit();
  void discardSingleEdit();
  // The dialog was dismissed by the keyboard.
  void dismissSingleFileEdit();
  // A key pressed in the editor. `editingText`: a multi-line value input
  // has the keyboard (Enter is a line break there, Escape leaves the
  // input). Otherwise Escape dismisses, and Enter does what the dialog's
  // primary button does where that is unambiguous: "保存修改" while
  // editing, "完成单文件修改" once saved; the save choice has two answers
  // and waits for a click.
  void singleFileEditKey(DialogKey key, bool editingText);

 private:
  // Hides the editor; answers still on their way are dropped.
  void hide();
  const Import& imports_;
  const Jobs& jobs_;
};

}  // namespace tw::app
