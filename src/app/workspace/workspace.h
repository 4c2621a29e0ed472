// The Workspace: everything the window shows and every command its pages
// call, composed of small models: the imported scan (Import), the rules
// (Rules), the preview and write (Batch), the tag viewers (Viewers), the
// single-file editor (SingleFileEditor) and the information texts
// (Notices). A model holds its state and the commands that touch only it;
// the commands that reach across models (an import drops the preview, a
// save in place rescans) are the Workspace's. No UI toolkit in any of it,
// so it is tested without a window.
//
// Threads. Every field is read and written on the UI thread only. Work that
// may block (engine calls, file dialogs, file I/O) runs as a Job (job.h) on
// a background task; the task gets copies of what it needs and hands back a
// value, which the main loop applies on the UI thread. Only one labelled
// job runs at a time: `jobs.busy` holds its label and refuses a second one.
//
// The engine- and platform-facing steps are std::function members, wired to
// the real implementations by NewWorkspace; tests replace them with fakes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/batch_model.h"
#include "app/workspace/dialog_key.h"
#include "app/workspace/engine_operations.h"
#include "app/workspace/import_model.h"
#include "app/workspace/job.h"
#include "app/workspace/main_loop.h"
#include "app/workspace/notices.h"
#include "app/workspace/records.h"
#include "app/workspace/rules_model.h"
#include "app/workspace/single_file_editor.h"
#include "app/workspace/viewers_model.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/rules/rules.h"
#include "tagwright/version.h"

namespace tw::app {

inline constexpr std::string_view kAppName = "Tagwright";
inline constexpr std::string_view kAppVersion = kVersion;

// The four pages, in the order of the tabs.
enum class Page { Files, Rules, Preview, Result };
inline constexpr int kPageCount = 4;

struct missingTagChoice {
  std::string_view code;
  std::string_view label;
};

// What happens when a file lacks the target, in the order the dialog lists it.
inline constexpr std::array<missingTagChoice, 3> kMissingChoices{{
    {"add", "添加 Tag"},
    {"skip", "跳过修改"},
    {"error", "报告错误"},
}};

// Actions, their labels and descriptions come from the engine's action
// table (dicomcore/rules/actions.h).
// The label of an action code; the code itself when it has none.
std::string actionLabel(std::string_view code);
// The description of the action with this label; empty when none.
std::string_view actionDescription(std::string_view label);
// The code of the action with this label; empty when none.
std::string_view actionCode(std::string_view label);


class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // ---- Models (UI thread only) ---------------------------------------------------
  Jobs jobs;
  Import imports;
  Rules rulebook;
  Batch batch;
  Viewers viewers;
  SingleFileEditor editor;
  Notices notices;

  // ---- Fields of the window (UI thread only) --------------------------------------
  std::shared_ptr<Engine> engine;
  Page page = Page::Files;
  bool collapsed = false;
  std::string err;
  // Where the failure in `err` happened (the file, the rule), shown as a
  // second line under it. It belongs to the message it came with: errLine()
  // gives it only while `err` is still that message.
  std::string errWhere;
  std::string errWhereOf;
  std::string query;  // search text of the files and preview pages
  bool releaseNotesOpen = false;
  listState releaseNotesScroll;
  // The output settings dialog (project, naming).
  bool outputSettingsOpen = false;

  // ---- Replaceable operations ---------------------------------------------------
  EngineOperations engineOps;
  OpenDialog openDialog;
  SaveDialog saveDialog;  // blocking; run off the UI thread
  std::function<AppStatus(const std::string& path)> openOutputPath;  // blocking; run off the UI thread
  std::function<AppResult<std::string>()> preferencesPath;

  // ---- Background work ------------------------------------------------------------
  // The apply step of a finished job; empty when there is nothing to store.
  using Apply = std::function<void()>;
  using Work = std::function<std::expected<Apply, workFailure>()>;

  // Runs `work` as a labelled job with `err` emptied, then on the UI thread
  // runs `settle` (when given; it runs whether the work failed or not) and
  // either shows the error or calls the apply step. Refused silently while
  // busy or before the window exists. `cancel` is the job's cancel flag.
  void start(std::string label, Work work, Apply settle = {}, std::shared_ptr<std::atomic<bool>> cancel = {});

  // Stores the window; from then on background work can post results.
  void SetWindow(MainLoop* window) { jobs.win = window; }

  // ---- Queries ----------------------------------------------------------------------
  bool canImportSources() const;
  bool canPreview() const;
  bool canExecute() const;
  // "移除无法读取的文件": a scan with refused files and accepted ones, and
  // nothing running or open (as for an import).
  bool canRemoveUnreadable() const;
  // The line under `err`; empty when it has none.
  std::string_view errLine() const;
  std::string title() const;

  // Files page: the filtered rows of the scan (see Import::fileRows).
  const std::vector<int>& fileRows() { return imports.fileRows(query); }
  // Clears the file selection when it is not a row of fileRows(); the files
  // page calls it every frame after the search field.
  void syncFileSelection();
  // The file the selection picks in fileRows(), or null.
  const workspaceFile* selectedFile() { return imports.selectedFile(query); }
  // Preview page: indices into the preview's changes matching `query`.
  const std::vector<int>& changeRows() { return batch.changeRows(query); }

  // ---- Commands -----------------------------------------------------------------------
  void selectPage(Page next);
  // Drops every result derived from the scan, the rules and the request:
  // the preview, the result, the output view and the engine's approval.
  void invalidateDerived();
  void clearResults();
  void runPreview();
  void runExecute();
  // Sets the conflict strategy; a change drops the preview like any change
  // of the request. Refused while work runs or for an unknown code.
  void chooseConflict(std::string_view code);
  // Leaves the unreadable files out of the scan (not touching them on
  // disk), so the rest can be previewed.
  void removeUnreadable();
  void chooseOutput();
  void restoreOutputDirectory();
  void restoreOutputDirectoryAt(const std::string& path);
  void openResultDirectory();

  // Import (dialog, drop, paths given at start). importPaths takes all items
  // of one drop and does nothing unless canImportSources().
  void importFolder();
  void importSources(bool folder);
  void importPaths(const std::vector<std::string>& paths);

  // The folder of the file the single-file editor saved, in the file manager.
  void openSavedFolder();

  // Demonstration.
  void LoadDemo();
  workspacePreview demoPreview() const;

  // Output settings: the de-identification project and the output names.
  // Projects and naming are refused while work runs or in the
  // demonstration; a change drops the preview like any change of the
  // request.
  void openOutputSettings();
  void closeOutputSettings() { outputSettingsOpen = false; }
  bool canChangeOutputSettings() const { return jobs.busy.empty() && !imports.demo; }
  // Picks an existing project folder, checked by the engine where a batch
  // would check it (not in or around a source or the output directory).
  void chooseProject();
  // Asks for a new folder's name and makes the project there (0700).
  void createProject();
  void clearProject();
  bool nameByUid() const { return batch.nameBy == kNameByUid; }
  void setNameByUid(bool on);

  // Rule sets in the CLI's rules JSON. Loading replaces the rule list after
  // every rule of the file passed the engine's checks; a refused file
  // changes nothing.
  bool canSaveRuleSet() const { return jobs.busy.empty() && !rulebook.rules.empty() && saveDialog != nullptr; }
  bool canLoadRuleSet() const { return jobs.busy.empty() && openDialog != nullptr; }
  void saveRuleSet();
  void loadRuleSet();

  // Release notes.
  void openReleaseNotes() { releaseNotesOpen = true; }
  void closeReleaseNotes() { releaseNotesOpen = false; }

 private:
  // After a save: drops the derived results, and after a save in place
  // rescans the sources, because a scanned file changed.
  void refreshAfterSingleFileSave(const SingleFileSaveRequest& request);
  // Puts the project chosen or made in force; a new one drops the preview.
  void useProject(const std::string& dir);
  // Runs `openOutputPath` (blocking) on `path` off the UI thread and hands
  // its answer to `apply` on it, unless `guard` moved on meanwhile; at once
  // when there is no window.
  void openInFileManager(const std::string& path, std::function<void(const AppStatus&)> apply,
                         const RequestCounter* guard = nullptr);

  struct textCache {
    std::string key;
    std::string text;
  };
  mutable textCache titleCache;
};

// $XDG_CONFIG_HOME-based preferences path, then the file written through a
// temporary file; see preferences.h.
AppStatus rememberOutputDirectory(const std::function<AppResult<std::string>()>& preferencesPath,
                                  std::string_view directory);

}  // namespace tw::app
