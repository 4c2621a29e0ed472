#include "app/workspace/workspace.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "app/workspace/preferences.h"
#include "app/workspace/text.h"

namespace tw::app {
namespace {

std::atomic<int> gRunningTasks{0};

void runOnNewThread(std::function<void()> task) {
  gRunningTasks.fetch_add(1);
  std::thread([task = std::move(task)] {
    task();
    gRunningTasks.fetch_sub(1);
  }).detach();
}

// A job must not take the process down: anything thrown inside it becomes
// the job's error.
std::expected<Workspace::Apply, workFailure> runWork(const Workspace::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(workFailure(std::string("后台任务意外失败：") + e.what()));
  } catch (...) {
    return std::unexpected(workFailure("后台任务意外失败"));
  }
}

constexpr int kNoticeMilliseconds = 6000;

}  // namespace

int runningTasks() { return gRunningTasks.load(); }

Workspace::Workspace()
    : runTask(runOnNewThread),
      sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {
  inspectSources = [this](const std::vector<std::string>& paths, const jobControl& control,
                          std::function<void(AppResult<importedSources>)> done) {
    inspectSourcePaths(paths, control, std::move(done));
  };
}

Workspace::~Workspace() = default;

// ---- Background work ------------------------------------------------------------

void Workspace::start(std::string label, Work work, Apply settle) {
  if (!busy.empty() || win == nullptr || !work) return;
  busy = std::move(label);
  err.clear();
  errWhere.clear();
  MainLoop* loop = win;
  runTask([this, loop, work = std::move(work), settle = std::move(settle)] {
    auto outcome = std::make_shared<std::expected<Apply, workFailure>>(runWork(work));
    loop->post([this, outcome, settle] {
      busy.clear();
      endJob();
      if (settle) settle();
      if (!*outcome) {
        err = outcome->error().message;
        errWhere = outcome->error().where;
        errWhereOf = err;
        return;
      }
      if (**outcome) (**outcome)();
    });
  });
}

// ---- Progress and cancel ----------------------------------------------------------

namespace {

// Progress reaches the UI thread at most this often; the last file always does.
constexpr auto kProgressInterval = std::chrono::milliseconds(33);
// A job that ends sooner shows no progress bar.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);

}  // namespace

jobControl Workspace::beginJob(std::string phase) {
  cancelFlag = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t job = ++jobNumber;
  progress = workProgress{};
  progress.phase = std::move(phase);
  progress.started = clock();
  jobControl control;
  control.cancel = cancelFlag.get();
  struct throttle {
    bool posted = false;
    std::chrono::steady_clock::time_point last{};
  };
  auto state = std::make_shared<throttle>();
  MainLoop* loop = win;
  // The sink owns the flag as well, so `control.cancel` stays valid for as
  // long as the job holds the control, even after the UI thread moved on.
  control.progress = [this, loop, job, state, flag = cancelFlag, now = clock](EnginePhase, std::uint64_t done,
                                                                             std::uint64_t total) {
    if (loop == nullptr) return;
    const auto at = now();
    if (state->posted && done < total && at - state->last < kProgressInterval) return;
    state->posted = true;
    state->last = at;
    loop->post([this, job, done, total] {
      if (!cancelFlag || jobNumber != job) return;  // the job has ended meanwhile
      progress.done = done;
      progress.total = total;
    });
  };
  return control;
}

void Workspace::endJob() {
  cancelFlag.reset();
  progress = workProgress{};
}

bool Workspace::showProgress(std::chrono::steady_clock::time_point now) const {
  return cancelFlag != nullptr && now - progress.started >= kProgressDelay;
}

bool Workspace::canCancel() const { return cancelFlag != nullptr && !cancelFlag->load(); }

void Workspace::cancelWork() {
  if (cancelFlag) cancelFlag->store(true);
}

// ---- Queries -------------------------------------------------------------------------

int Workspace::activeRules() const {
  int count = 0;
  for (const Rule& rule : rules) count += rule.Enabled ? 1 : 0;
  return count;
}

bool Workspace::canImportSources() const {
  return busy.empty() && !ruleOpen && !releaseNotesOpen && !fullTag.open && singleEdit.mode.empty();
}

bool Workspace::canPreview() const {
  return scan.has_value() && scan->Valid > 0 && activeRules() > 0 && !output.empty() && busy.empty() &&
         singleEdit.mode.empty();
}

bool Workspace::canExecute() const {
  return !demo && preview.has_value() && preview->FailedFiles == 0 && preview->ChangeCount > 0 && busy.empty() &&
         singleEdit.mode.empty();
}

bool Workspace::canInspectOutput() const {
  if (!result.has_value() || result->Succeeded <= 0 || demo) return false;
  for (const workspaceOutputFile& file : result->Files) {
    if (file.OutputPath.find_first_not_of(" \t\r\n") != std::string::npos) return true;
  }
  return false;
}

bool Workspace::canRemoveUnreadable() const {
  return canImportSources() && !demo && scan.has_value() && scan->Unreadable > 0 && scan->Valid > 0;
}

std::string_view Workspace::errLine() const {
  if (err.empty() || err != errWhereOf) return {};
  return errWhere;
}

std::string_view conflictLabel(std::string_view code) {
  for (const conflictChoice& choice : kConflictChoices) {
    if (choice.code == code) return choice.label;
  }
  return code;
}

std::string Workspace::title() const {
  if (demo) return "CT 胸部序列";
  if (!scan.has_value() || scan->Sources.empty()) return "DICOM 工作台";
  const std::vector<std::string>& sources = scan->Sources;
  const std::string first = lastPathElement(sources.front());
  if (sources.size() == 1) return first;
  // Several sources: the first one names the workspace and the count says
  // there is more, so two imports that start alike are not mistaken for
  // one another. Which sources are files is worked out once per scan (the
  // title is drawn every frame).
  const std::string key = scan->ScanID + "\n" + std::to_string(sources.size()) + "\n" + sources.front();
  if (titleCache.key != key) {
    std::unordered_set<std::string_view> named(sources.begin(), sources.end());
    std::size_t files = 0;
    for (const workspaceFile& file : scan->Files) {
      if (named.erase(file.Path) > 0) ++files;
    }
    const char* noun = files == 0 ? " 个文件夹" : files == sources.size() ? " 个文件" : " 项";
    titleCache.key = key;
    titleCache.text = first + " 等 " + std::to_string(sources.size()) + noun;
  }
  return titleCache.text;
}

std::string tagIdentity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '(' || c == ')' || c == ',' || c == ' ') continue;
    out.push_back((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
  }
  return out;
}

std::optional<workspaceTag> Workspace::tagByID(std::string_view id) const {
  const std::string wanted = tagIdentity(id);
  for (const workspaceTag& tag : tags) {
    if (tagIdentity(tag.Tag) == wanted) return tag;
  }
  return std::nullopt;
}

// ---- Commands --------------------------------------------------------------------------

void Workspace::selectPage(int index) {
  // The error strip speaks about what the user just did on this page; on
  // another page it would read as a fault of that page.
  if (index != page) err.clear();
  page = index;
  query.clear();
}

void Workspace::resetOutputTags() {
  const std::uint64_t next = outputTags.request + 1;
  outputTags = outputTagState{};
  outputTags.request = next;
}

void Workspace::invalidate() {
  preview.reset();
  result.reset();
  resetOutputTags();
  if (engineOps.invalidatePreview) engineOps.invalidatePreview();
}

void Workspace::clearResults() {
  if (!result.has_value() || !canImportSources()) return;
  preview.reset();
  result.reset();
  resetOutputTags();
  if (engineOps.invalidatePreview) engineOps.invalidatePreview();
  err.clear();
  page = 1;
  query.clear();
}

JobRequest Workspace::jobRequest() const {
  JobRequest request;
  request.ScanID = scan->ScanID;
  request.Sources = scan->Sources;
  request.Rules = rules;
  request.OutputDir = output;
  request.PreserveStructure = true;
  request.ConflictStrategy = conflict;
  request.Project = projectDir;
  request.NameBy = nameBy;
  return request;
}

void Workspace::runPreview() {
  if (!canPreview()) return;
  invalidate();
  if (demo) {
    // The demonstration previews its synthetic files without the engine.
    preview = demoPreview();
    selectPage(kPreviewPage);
    return;
  }
  auto previewOp = engineOps.preview;
  if (!previewOp || !busy.empty() || win == nullptr) return;
  jobControl control = beginJob("正在预览修改");
  start("正在验证并预览修改",
        [this, previewOp, control, request = jobRequest()]() -> std::expected<Apply, workFailure> {
    auto record = previewOp(request, control);
    if (!record) return std::unexpected(workFailure(record.error().text(), record.error().location()));
    auto decoded = std::make_shared<workspacePreview>(fromEngine(*record));
    return Apply([this, decoded] {
      preview = std::move(*decoded);
      page = 2;
      query.clear();
    });
  });
}

void Workspace::chooseConflict(std::string_view code) {
  if (!busy.empty() || code == conflict) return;
  bool known = false;
  for (const conflictChoice& choice : kConflictChoices) known = known || choice.code == code;
  if (!known) return;
  conflict = std::string(code);
  invalidate();
}

void Workspace::removeUnreadable() {
  if (!canRemoveUnreadable() || !engineOps.excludeRefused || win == nullptr) return;
  auto exclude = engineOps.excludeRefused;
  start("正在移除无法读取的文件", [this, exclude, scanId = scan->ScanID]() -> AppResult<Apply> {
    auto summary = exclude(scanId);
    if (!summary) return std::unexpected(summary.error().text());
    auto decoded = std::make_shared<workspaceScan>(fromEngine(*summary));
    return Apply([this, decoded] {
      // The files left are the ones the scan accepted, so the common tags
      // stand; everything derived from the old session goes.
      invalidate();
      resetSourceView();
      scan = std::move(*decoded);
      fileIndex = scan->Files.empty() ? -1 : 0;
    });
  });
}

void Workspace::runExecute() {
  if (demo || !canExecute()) return;
  auto executeOp = engineOps.execute;
  if (!executeOp || win == nullptr) return;
  JobRequest request = jobRequest();
  // The engine's approval of the last preview is what execution is checked
  // against, so it is not invalidated here. The preview stays on screen
  // while the files are written (the page would otherwise say that nothing
  // was previewed) and goes when the write ends, however it ends: the
  // approval is used up either way. "安全写入" stays disabled meanwhile,
  // because the workspace is busy.
  result.reset();
  resetOutputTags();
  jobControl control = beginJob("正在写入文件");
  start(
      "正在写入并校验输出文件",
      [this, executeOp, control, request = std::move(request)]() -> AppResult<Apply> {
        auto record = executeOp(request, control);
        if (!record) return std::unexpected(record.error().text());
        auto decoded = std::make_shared<workspaceResult>(fromEngine(*record));
        return Apply([this, decoded] {
          result = std::move(*decoded);
          page = 3;
          query.clear();
        });
      },
      [this] { preview.reset(); });
}

// ---- Output directory ---------------------------------------------------------------------

AppStatus rememberOutputDirectory(const std::function<AppResult<std::string>()>& preferencesPath,
                                  std::string_view directory) {
  if (!preferencesPath) return std::unexpected(std::string("no preferences location"));
  auto path = preferencesPath();
  if (!path) return std::unexpected(path.error());
  return writeOutputPreferences(*path, directory);
}

void Workspace::restoreOutputDirectory() {
  AppResult<std::string> path =
      preferencesPath ? preferencesPath() : AppResult<std::string>(std::unexpected(std::string()));
  if (!path) {
    err = "未能恢复输出目录设置，请重新选择。";
    return;
  }
  restoreOutputDirectoryAt(*path);
}

void Workspace::restoreOutputDirectoryAt(const std::string& path) {
  auto directory = readOutputPreferences(path);
  if (!directory) {
    err = "未能恢复输出目录设置，请重新选择。";
    return;
  }
  output = *directory;
}

void Workspace::chooseOutput() {
  if (!busy.empty() || demo || !openDialog) return;
  OpenDialog dialog = openDialog;
  auto prefs = preferencesPath;
  start("选择输出目录", [this, dialog, prefs]() -> AppResult<Apply> {
    OpenDialogOptions options;
    options.title = "选择输出目录";
    options.buttonLabel = "保存到这里";
    options.message = "请使用源目录之外的独立目录。";
    options.directories = true;
    options.multiple = false;
    options.showHidden = false;
    options.createFolders = true;
    auto chosen = dialog(options);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty() || chosen->front().empty()) return Apply();
    const std::string directory = chosen->front();
    const bool remembered = rememberOutputDirectory(prefs, directory).has_value();
    return Apply([this, directory, remembered] {
      if (directory != output) {
        output = directory;
        invalidate();
      }
      if (!remembered) err = "本次输出目录已选择，但未能记住设置；下次启动需重新选择。";
    });
  });
}

void Workspace::openResultDirectory() {
  if (!canInspectOutput() || !busy.empty() || !openOutputPath) return;
  const std::string directory = result->OutputDir;
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    err = "无法打开输出目录：" + std::string(std::strerror(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = "无法打开输出目录：保存位置已不是目录";
    return;
  }
  auto apply = [this](const AppStatus& opened) {
    if (opened) {
      err.clear();
    } else {
      err = "无法打开输出目录：" + opened.error();
    }
  };
  auto opener = openOutputPath;
  if (win == nullptr) {
    apply(opener(directory));
    return;
  }
  // The file manager is started off the UI thread: its launcher may take a
  // moment, or wait for the manager it starts.
  MainLoop* loop = win;
  runTask([this, loop, opener, directory, apply] {
    AppStatus opened = opener(directory);
    loop->post([opened, apply] { apply(opened); });
  });
}

// ---- Information texts ----------------------------------------------------------------------

void Workspace::showNotice(std::string text) {
  notice = std::move(text);
  const std::uint64_t issued = ++noticeRequest;
  if (win == nullptr) return;
  MainLoop* loop = win;
  auto wait = sleep;
  runTask([this, loop, wait, issued] {
    if (wait) wait(kNoticeMilliseconds);
    loop->post([this, issued] {
      // A newer text has its own timer.
      if (noticeRequest == issued) notice.clear();
    });
  });
}

void Workspace::checkForUpdates() {
  if (!updater) return;
  MainLoop* loop = win;
  updater->checkNow([this, loop](std::string answer) {
    if (loop == nullptr) {
      showNotice(std::move(answer));
    } else {
      loop->post([this, answer = std::move(answer)]() mutable { showNotice(std::move(answer)); });
    }
  });
}

}  // namespace tw::app
