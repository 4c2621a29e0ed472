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

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
#include "dicomcore/image/image.h"
#include "dicomcore/inspect/inspect.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/single_file/single_file.h"

namespace tw::app {

inline constexpr std::string_view kAppName = "Tagwright";
inline constexpr std::string_view kAppVersion = "0.3.0";

// A failure of workspace work as the error strip shows it: the message
// (unchanged from the layer that made it) and, under it, the line that says
// where it happened; `where` is empty when nothing more is known.
struct workFailure {
  std::string message;
  std::string where;
  workFailure(std::string text, std::string at = {}) : message(std::move(text)), where(std::move(at)) {}
};

// What a long engine call gets from the job that runs it: the job's cancel
// flag (set from the UI thread by "取消") and where its progress goes. The
// progress sink is called on the job's thread, in increasing `done` order.
struct jobControl {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(EnginePhase phase, std::uint64_t done, std::uint64_t total)> progress;
};

// The engine operations the workspace uses, as replaceable steps. The real
// ones (engine_binding.cpp) lock the engine for each call and hand back its
// records and errors as they are, so the workspace tells failures apart by
// their codes. A cancelled scan or preview fails with Cancelled; a cancelled
// execute returns its result record with `cancelled` set. The scan hands
// back the engine's compact summary, whose file rows the workspace keeps
// shared rather than copied. A failed preview also says where it failed
// (the file, the rule).
struct EngineOperations {
  std::function<Result<ScanSummary>(const std::vector<std::string>& paths, const jobControl& control)> scan;
  std::function<Result<std::vector<CommonTag>>(const std::string& scanId)> commonTags;
  std::function<PreviewResult(const JobRequest& request, const jobControl& control)> preview;
  // The session without the files the reader refused, under a new scan
  // identifier (Engine::ExcludeRefused).
  std::function<Result<ScanSummary>(const std::string& scanId)> excludeRefused;
  std::function<Result<ExecuteRecord>(const JobRequest& request, const jobControl& control)> execute;
  std::function<void()> invalidatePreview;
};

inline constexpr std::string_view kCancelledMessage = "操作已取消，未写入任何文件";

// ---- Import, pages and rules: types (WS) ------------------------------------------

// The four pages, the values of `Workspace::page`.
enum Page { kFilesPage = 0, kRulesPage = 1, kPreviewPage = 2, kResultPage = 3 };

// Progress of the running scan, preview or write; `phase` is the text the
// bottom bar shows. `started` is when the job began.
struct workProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point started{};
};

// What an import hands back: the decoded scan and its common tags.
struct importedSources {
  workspaceScan scan;
  std::vector<workspaceTag> tags;
};

// Scans import items in the background and calls `done` exactly once, on
// the UI thread (or at once when there is no window), with the result or the
// error message. `control` carries the job's cancel flag and progress sink.
using sourceInspector = std::function<void(const std::vector<std::string>& paths, const jobControl& control,
                                           std::function<void(AppResult<importedSources>)> done)>;

// The rule dialog's editable state: texts as the controls show them.
struct ruleDraft {
  int index = -1;  // position in `rules`; -1 = a new rule
  std::string tag;  // the target's choice text
  std::string action;  // an action label
  std::string source;  // for "copy": the source's choice text
  std::string value;
  std::string search;
  std::string replacement;
  std::string missing;  // a missing-tag label
};

struct ruleActionChoice {
  std::string_view code;
  std::string_view label;
  std::string_view description;
};

// The actions in the order the rule dialog lists them.
inline constexpr std::array<ruleActionChoice, 8> kRuleActions{{
    {"set", "设置为新值", "将所选 Tag 的值统一设置为输入内容。"},
    {"replace", "查找并替换", "仅替换原值中匹配的文本，其余部分保持不变。"},
    {"prefix", "添加前缀", "在原值前添加文本，最终值在预览时再次校验。"},
    {"suffix", "添加后缀", "在原值后添加文本，最终值在预览时再次校验。"},
    {"clear", "清空值", "保留 Tag，将值置空；必需字段可能不允许为空。"},
    {"remove", "移除 Tag", "从输出副本移除 Tag；保护字段不允许删除。"},
    {"copy", "复制其他 Tag 的值", "读取同一文件中的来源 Tag，复制到目标 Tag。"},
    {"generate_uid", "重新生成 UID", "生成新 UID，相同原始 UID 保持映射一致。"},
}};

struct conflictChoice {
  std::string_view code;
  std::string_view label;
};

// What a preview does when an output name is taken, in the order the bottom
// bar offers it; the codes are the engine's.
inline constexpr std::array<conflictChoice, 3> kConflictChoices{{
    {kConflictError, "冲突时报错"},
    {kConflictSkip, "跳过已存在的文件"},
    {kConflictAutoRename, "自动重命名"},
}};

// The label of a conflict strategy code; the code itself when it has none.
std::string_view conflictLabel(std::string_view code);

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

// A key that a dialog answers: Escape closes, Enter confirms.
enum class DialogKey { Escape, Enter };

// The label of an action code; the code itself when it has none.
std::string actionLabel(std::string_view code);
// The description of the action with this label; empty when none.
std::string_view actionDescription(std::string_view label);
// The code of the action with this label; empty when none.
std::string_view actionCode(std::string_view label);

// The accessible label of a rule row's control: the verb ("启用", "编辑",
// "删除"), the rule's 1-based position and its target keyword, as
// "编辑 第 2 条 PatientID". The position keeps two rules on one tag apart.
std::string ruleControlLabel(std::string_view verb, std::size_t index, std::string_view keyword);

// The choice text of a tag: "%s · %s  (%s)" of Name, Keyword and Tag.
std::string tagChoice(const workspaceTag& tag);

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

// ==== Tag viewers, image views, single-file editor (viewer block) =============

// Scroll state of one list. The model only ever asks for the top; the
// drawing side keeps the rest of the toolkit's scroll state.
struct listState {
  bool scrollToTop = false;
  void reset() { scrollToTop = true; }
};

// An engine picture on its way to the screen: RGBA pixels made on the
// background task, turned into a texture by the drawing side on the UI
// thread. The texture is released with the last reference, which the UI
// thread holds once the answer is applied.
struct previewBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4; emptied once uploaded
  std::uintptr_t texture = 0;      // 0 = not uploaded yet
  std::function<void(std::uintptr_t)> release;
  previewBitmap() = default;
  previewBitmap(const previewBitmap&) = delete;
  previewBitmap& operator=(const previewBitmap&) = delete;
  ~previewBitmap() {
    if (texture != 0 && release) release(texture);
  }
};
using previewBitmapPtr = std::shared_ptr<previewBitmap>;

// Grey (1 channel) or RGBA (4 channels) engine bitmap as RGBA.
previewBitmapPtr makePreviewBitmap(const Bitmap& picture);

// One image view's state.
struct imagePreviewState {
  previewBitmapPtr bitmap;
  bool loading = false;
  std::string err;
  // The answer of a load: the bitmap, or with an error no bitmap and the
  // error's message. An empty error means none.
  void setResult(previewBitmapPtr picture, const std::string& error);
};

// The tag list of the selected source file. `request` is the stale-answer
// guard: +1 for every load and every reset.
struct sourceTagState {
  std::string key;  // "scanId:fileId:path" of the loaded file
  std::uint64_t request = 0;
  bool loading = false;
  std::string err;
  std::optional<TagPreview> preview;
};

// State of the full-value dialog.
struct fullTagState {
  bool open = false;
  bool copied = false;
  std::string fileName;
  TagValue row;
};

// State of the output-file tag view of the result page. `request` is the
// stale-answer guard: every reset or new request increments it.
struct outputTagState {
  bool visible = false;
  bool loading = false;
  std::string choice;
  std::string path;
  std::string query;
  std::string err;
  std::uint64_t request = 0;
  std::optional<TagPreview> preview;
  listState list;
  imagePreviewState image;
};

// State of the single-file editor; it is active while `mode` is not empty
// ("edit", "save", "saved" or "discard").
struct singleFileEditState {
  std::string mode;
  std::string path;  // as the caller passed it
  std::string query;
  std::string selected;  // Tag of the field being edited
  std::string value;     // text of the new-value input
  std::string err;
  bool loading = false;
  bool saving = false;
  bool verified = false;
  std::uint64_t request = 0;
  std::optional<SingleFileEditSnapshot> snapshot;
  std::map<std::string, std::string> values;  // staged: Tag -> new value
  listState list;
  std::optional<SingleFileSaveResult> saved;

  bool active() const { return !mode.empty(); }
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
using TagPreviewCallback = std::function<void(std::optional<TagPreview>, std::string)>;
using outputInspector = std::function<void(const std::string& path, TagPreviewCallback)>;
using ImageCallback = std::function<void(previewBitmapPtr, std::string)>;
using imageInspector = std::function<void(const std::string& path, ImageCallback)>;
using SnapshotCallback = std::function<void(std::optional<SingleFileEditSnapshot>, std::string)>;
using singleFileOpener = std::function<void(const std::string& path, SnapshotCallback)>;
using SaveCallback = std::function<void(std::optional<SingleFileSaveResult>, std::string)>;
using singleFileSaver = std::function<void(const SingleFileSaveRequest&, SaveCallback)>;
using DestinationCallback = std::function<void(std::string chosen, std::string)>;
using singleFileDestinationPicker = std::function<void(const std::string& path, DestinationCallback)>;

// Rows whose Path, Tag, Keyword, VR, Value (or `name`) hold the query, or
// whose tag identity holds the query's; in order, as positions into `rows`.
// With `among`, only those positions are tested: a query that contains an
// earlier one matches a subset of that one's rows, so typing can narrow the
// last result instead of searching every row.
std::vector<std::size_t> matchingTagRows(const std::vector<TagValue>& rows, std::string_view query,
                                         const std::function<std::string(const TagValue&)>& name = {},
                                         const std::vector<std::size_t>* among = nullptr);
// "%d · %s": position + 1 and the relative path (else the file name).
std::string outputFileChoice(std::size_t index, const workspaceOutputFile& file);
// Needs the full-value button: cut, over 64 code points, or a line break.
bool needsFullValue(const TagValue& row);
// The text was cut at the display limit (it ends with the cut-off suffix).
// A byte summary is marked truncated too, because its dump stops after 32
// bytes, but nothing of the value was cut off the text: it is no "超长值".
bool valueWasCut(const TagValue& row);
// The save-as name offered: "<stem>-edited<ext>" in the file's folder.
std::string editedFileName(const std::string& path);

class Workspace;
// Sets the viewer and editor operations to the real engine reads and saves
// (inspectSource, inspectOutput, inspectImage, openSingleFile,
// saveSingleFile, chooseSingleDestination).
void wireViewerOperations(Workspace& workspace);

// ==== end of the viewer block ================================================

class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // ---- Fields (UI thread only) ----------------------------------------------
  MainLoop* win = nullptr;  // absent until the window exists; background work is refused before
  std::shared_ptr<Engine> engine;
  int page = kFilesPage;  // a Page
  bool collapsed = false;
  std::optional<workspaceScan> scan;
  std::vector<workspaceTag> tags;
  std::vector<Rule> rules;
  std::optional<workspacePreview> preview;
  std::optional<workspaceResult> result;
  std::string output;
  // The de-identification project and output naming carried into every
  // JobRequest; empty (none, names as today) until the window sets them.
  std::string projectDir;
  std::string nameBy;
  // The conflict strategy of every JobRequest (a code of kConflictChoices).
  std::string conflict = std::string(kConflictError);
  std::string busy;
  std::string err;
  // Where the failure in `err` happened (the file, the rule), shown as a
  // second line under it. It belongs to the message it came with: errLine()
  // gives it only while `err` is still that message.
  std::string errWhere;
  std::string errWhereOf;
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
  using Work = std::function<std::expected<Apply, workFailure>()>;

  // Runs `work` on a background task with `busy` = label and `err` emptied,
  // then on the UI thread empties `busy`, runs `settle` (when given; it runs
  // whether the work failed or not) and either shows the error or calls the
  // apply step. Refused silently while busy or before the window exists.
  void start(std::string label, Work work, Apply settle = {});

  // Stores the window; from then on background work can post results.
  void SetWindow(MainLoop* window) { win = window; }

  // ---- Queries ----------------------------------------------------------------------
  int activeRules() const;
  bool canImportSources() const;
  bool canPreview() const;
  bool canExecute() const;
  bool canInspectOutput() const;
  // "移除无法读取的文件": a scan with refused files and accepted ones, and
  // nothing running or open (as for an import).
  bool canRemoveUnreadable() const;
  // The line under `err`; empty when it has none.
  std::string_view errLine() const;
  std::string title() const;
  std::optional<workspaceTag> tagByID(std::string_view id) const;

  // ---- Commands -----------------------------------------------------------------------
  void selectPage(int index);
  void invalidate();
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
  void checkForUpdates();
  // Shows an information text for a few seconds.
  void showNotice(std::string text);

  void LoadDemo();

  // ---- Import, pages, rules, progress (WS) ------------------------------------------
  // Fields.
  ruleDraft draft;
  workProgress progress;
  sourceInspector inspectSources;
  // The clock of progress throttling and of showProgress's callers.
  std::function<std::chrono::steady_clock::time_point()> clock = &std::chrono::steady_clock::now;

  // Import (dialog, drop, paths given at start). importPaths takes all items
  // of one drop and does nothing unless canImportSources().
  void importFolder();
  void importSources(bool folder);
  void importPaths(const std::vector<std::string>& paths);
  // The real `inspectSources`: normalises and scans `paths` on a background
  // task with the engine operations, then posts `done`.
  void inspectSourcePaths(const std::vector<std::string>& paths, const jobControl& control,
                          std::function<void(AppResult<importedSources>)> done);

  // Progress and cancel of the running scan, preview or write.
  bool showProgress(std::chrono::steady_clock::time_point now) const;
  bool canCancel() const;
  void cancelWork();

  // Files page: indices into scan->Files of the files whose name, patient
  // ID, patient name, modality and series description match `query`, in scan
  // order; cached until the query or the scan changes.
  const std::vector<int>& fileRows();
  // Clears `fileIndex` when it is not a row of fileRows(); the files page
  // calls it every frame after the search field.
  void syncFileSelection();
  // The file `fileIndex` selects in fileRows(), or null.
  const workspaceFile* selectedFile();

  // Preview page: indices into preview->Changes matching `query`.
  const std::vector<int>& changeRows();

  // Rules page.
  bool canAddRule() const;  // "添加规则"
  void toggleRule(int index, bool enabled);
  void deleteRule(int index);
  std::string ruleName(const Rule& rule) const;       // display name
  std::string ruleCurrentValue(const Rule& rule) const;  // the tag's sample, "空值" or "不存在"
  std::string ruleNewValue(const Rule& rule) const;   // the value of "set", else the action label

  // Rule dialog.
  void openRule(int index);
  void saveRule();
  void closeRule() { ruleOpen = false; }
  // A key pressed while the dialog is open. `innerOpen`: one of its
  // drop-down lists was open when the key came, and takes the key itself
  // (Escape closes that list, Enter picks from it); the draft stays.
  // Otherwise Escape closes without saving and Enter saves (a draft that
  // does not validate stays open with its message).
  void ruleDialogKey(DialogKey key, bool innerOpen);
  std::vector<std::string> targetChoices() const;  // editable scan tags
  std::vector<std::string> sourceChoices() const;  // every scan tag
  // The first scan tag whose choice text is `choice`.
  std::optional<workspaceTag> tagOfChoice(std::string_view choice) const;
  // The line under the tag field: VR, "   原值示例：" and the sample; empty
  // when draft.tag is not a choice.
  std::string draftSampleLine() const;

  // ==== Tag viewers, single-file editor, demonstration (viewer block) ========
  // Fields.
  sourceTagState sourceTags;
  listState tagsList;
  std::string sourceImageKey;
  std::uint64_t sourceImageRequest = 0;
  imagePreviewState sourceImage;
  listState releaseNotesScroll;
  outputInspector inspectSource;
  outputInspector inspectOutput;
  imageInspector inspectImage;
  singleFileOpener openSingleFile;
  singleFileSaver saveSingleFile;
  singleFileDestinationPicker chooseSingleDestination;

  // Source side: the key of a scan file, the loads, and the rows to list.
  std::string sourceFileKey(const workspaceFile& file) const;
  void ensureSourceTags(const workspaceFile& file);
  void loadSourceTags(const workspaceFile& file);
  void loadFileImage(const workspaceFile& file);
  // The rows of the loaded preview, or the demonstration rows of the file.
  std::vector<TagValue> sourceTagRows(const workspaceFile& file) const;
  // The common-tag name of a row's tag, empty when none.
  std::string commonTagName(const TagValue& row) const;
  // Empties the source tag list, its image and the full-value dialog; loads
  // in flight are then dropped. Called by imports and saves in place.
  void resetSourceView();

  // Output side.
  std::vector<workspaceOutputFile> outputFiles() const;
  void showOutputTags();
  void hideOutputTags() { outputTags.visible = false; }
  void loadOutputTags(const std::string& path);
  void loadOutputImage(const std::string& path, std::uint64_t request);
  // The chooser's value changed to `choice`.
  void chooseOutputFile(const std::string& choice);

  // Full-value dialog.
  void openFullTag(const std::string& fileName, const TagValue& row);
  void copyFullTag();
  void closeFullTag();

  // Single-file editor.
  void beginSingleFileEdit(const std::string& path);
  void closeSingleFileEdit();
  void selectSingleField(const std::string& tag);
  void revertSingleField();
  // "保存修改": stages an unstaged input, then shows the save choice.
  bool canRequestSingleSave() const;
  void requestSingleSave();
  void saveSingleEdits(bool inPlace);
  void refreshAfterSingleFileSave(const SingleFileSaveRequest& request);
  // The discard question's answers.
  void continueSingleEdit();
  void discardSingleEdit();
  // The dialog was dismissed by the keyboard.
  void dismissSingleFileEdit();
  // A key pressed in the editor. `editingText`: a multi-line value input
  // has the keyboard (Enter is a line break there, Escape leaves the
  // input). Otherwise Escape dismisses, and Enter does what the dialog's
  // primary button does where that is unambiguous: "保存修改" in "edit",
  // "完成单文件修改" in "saved"; the save choice has two answers and waits
  // for a click.
  void singleFileEditKey(DialogKey key, bool editingText);
  void openSavedFolder();

  // Demonstration.
  workspacePreview demoPreview() const;

  // Release notes.
  void openReleaseNotes();
  void closeReleaseNotes() { releaseNotesOpen = false; }
  // ==== end of the viewer block ===============================================

 private:
  JobRequest jobRequest() const;
  void resetOutputTags();

  // The cancel flag of the running scan, preview or write; null when none.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  std::uint64_t jobNumber = 0;
  // Starts progress for a new job and gives its control: the flag and a
  // sink that posts throttled updates to the UI thread.
  jobControl beginJob(std::string phase);
  void endJob();

  struct rowCache {
    bool valid = false;
    std::string query;
    const void* data = nullptr;
    std::size_t size = 0;
    std::string key;
    std::vector<int> rows;
    std::vector<std::string> texts;  // each row's search text, made on the first search of a list
  };
  rowCache fileCache;
  rowCache changeCache;
  struct textCache {
    std::string key;
    std::string text;
  };
  mutable textCache titleCache;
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
