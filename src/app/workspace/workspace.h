// The Workspace: everything the window shows and every command its pages
// call. A plain class with no UI toolkit in it, so it is tested without a
// window.
//
// Threads. Every field is read and written on the UI thread only. Work that
// may block (engine calls, file dialogs, file I/O) runs through start() on a
// background task; the task gets copies of what it needs and hands back one
// closure, which the main loop runs on the UI thread. Only one start() job
// runs at a time: `busy` holds its label and refuses a second one.
//
// The engine- and platform-facing steps are std::function members, wired to
// the real implementations by NewWorkspace; tests replace them with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/workspace/main_loop.h"
#include "app/workspace/records.h"
#include "app/workspace/updater.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/rules/rules.h"

namespace tw::app {

inline constexpr std::string_view kAppName = "Tagwright";
inline constexpr std::string_view kAppVersion = "0.3.0";

// The engine operations the workspace uses, as replaceable steps. The real
// ones (engine_binding.cpp) lock the engine for each call and turn its
// errors into their fixed messages.
struct EngineOperations {
  std::function<AppResult<nlohmann::json>(const std::vector<std::string>& paths)> scan;
  std::function<AppResult<nlohmann::json>(const std::string& scanId)> commonTags;
  std::function<AppResult<nlohmann::json>(const JobRequest& request)> preview;
  std::function<AppResult<nlohmann::json>(const JobRequest& request)> execute;
  std::function<void()> invalidatePreview;
};

// What the system's open dialog is asked to show.
struct OpenDialogOptions {
  std::string title;
  std::string buttonLabel;
  std::string message;
  bool directories = false;
  bool multiple = false;
  bool showHidden = false;
  bool createFolders = false;
};

// Blocking open dialog: the chosen paths, an empty list when the user
// cancelled, or the dialog's error.
using OpenDialog = std::function<AppResult<std::vector<std::string>>(const OpenDialogOptions&)>;

// State of the full-value dialog; the viewer fills in the rest.
struct fullTagState {
  bool open = false;
};

// State of the output-file tag view of the result page. `request` is the
// stale-answer guard: every reset or new request increments it.
struct outputTagState {
  bool visible = false;
  std::uint64_t request = 0;
};

// State of the single-file editor; it is active while `mode` is not empty.
struct singleFileEditState {
  std::string mode;
};

class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // ---- Fields (UI thread only) ----------------------------------------------
  MainLoop* win = nullptr;  // absent until the window exists; background work is refused before
  std::shared_ptr<Engine> engine;
  int page = 0;  // 0 files, 1 rules, 2 preview, 3 result
  bool collapsed = false;
  std::optional<workspaceScan> scan;
  std::vector<workspaceTag> tags;
  std::vector<Rule> rules;
  std::optional<workspacePreview> preview;
  std::optional<workspaceResult> result;
  std::string output;
  std::string busy;
  std::string err;
  std::string query;
  std::string tagQuery;
  std::string outputBeforeDemo;
  bool demo = false;
  int fileIndex = -1;
  bool ruleOpen = false;
  std::string ruleError;
  bool releaseNotesOpen = false;
  fullTagState fullTag;
  outputTagState outputTags;
  singleFileEditState singleEdit;
  // An information text (the updater's answer), shown in the information
  // strip until it is replaced or dismissed by `noticeRequest` running out.
  std::string notice;
  std::uint64_t noticeRequest = 0;

  // ---- Replaceable operations ---------------------------------------------------
  EngineOperations engineOps;
  OpenDialog openDialog;
  std::function<AppStatus(const std::string& path)> openOutputPath;  // blocking; run off the UI thread
  std::function<void(const std::string& text)> copyText;
  std::function<AppResult<std::string>()> preferencesPath;
  // Starts a background task. The default runs it on a new detached thread.
  std::function<void(std::function<void()>)> runTask;
  // Waits on a background task before it clears `notice` (default: sleeps).
  std::function<void(int milliseconds)> sleep;
  std::shared_ptr<Updater> updater;

  // ---- Background work ------------------------------------------------------------
  // The apply step of a finished job; empty when there is nothing to store.
  using Apply = std::function<void()>;
  using Work = std::function<AppResult<Apply>()>;

  // Runs `work` on a background task with `busy` = label and `err` emptied,
  // then on the UI thread empties `busy` and either shows the error or calls
  // the apply step. Refused silently while busy or before the window exists.
  void start(std::string label, Work work);

  // Stores the window; from then on background work can post results.
  void SetWindow(MainLoop* window) { win = window; }

  // ---- Queries ----------------------------------------------------------------------
  int activeRules() const;
  bool canImportSources() const;
  bool canPreview() const;
  bool canExecute() const;
  bool canInspectOutput() const;
  std::string title() const;
  std::optional<workspaceTag> tagByID(std::string_view id) const;

  // ---- Commands -----------------------------------------------------------------------
  void selectPage(int index);
  void invalidate();
  void clearResults();
  void runPreview();
  void runExecute();
  void chooseOutput();
  void restoreOutputDirectory();
  void restoreOutputDirectoryAt(const std::string& path);
  void openResultDirectory();
  void checkForUpdates();
  // Shows an information text for a few seconds.
  void showNotice(std::string text);

  // Import and the demonstration (filled in with their pages).
  void importFolder();
  void importSources(bool folder);
  void importPaths(const std::vector<std::string>& paths);
  void LoadDemo();

 private:
  JobRequest jobRequest() const;
  void resetOutputTags();
};

// Removes every "(", ")", "," and " " and upper-cases: "(0010, 0010)" and
// "00100010" give the same identity.
std::string tagIdentity(std::string_view text);

// $XDG_CONFIG_HOME-based preferences path, then the file written through a
// temporary file; see preferences.h.
AppStatus rememberOutputDirectory(const std::function<AppResult<std::string>()>& preferencesPath,
                                  std::string_view directory);

// The workspace with a fresh engine and every operation wired to its real
// implementation.
std::unique_ptr<Workspace> NewWorkspace();

// Background tasks still running; the process waits for none of them at exit.
int runningTasks();

}  // namespace tw::app
