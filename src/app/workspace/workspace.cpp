#include "app/workspace/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "app/workspace/preferences.h"
#include "app/workspace/text.h"

namespace tw::app {

Workspace::Workspace()
    : rulebook(imports, jobs), batch(jobs), viewers(imports, batch), editor(imports, jobs), notices(jobs) {
  imports.inspectSources = [this](const std::vector<std::string>& paths, const jobControl& control,
                                  std::function<void(ImportResult)> done) {
    inspectSourcePaths(jobs, engineOps, paths, control, std::move(done));
  };
  rulebook.changed = [this] { invalidateDerived(); };
  editor.afterSave = [this](const SingleFileSaveRequest& request) { refreshAfterSingleFileSave(request); };
}

Workspace::~Workspace() = default;

// ---- Background work ------------------------------------------------------------

void Workspace::start(std::string label, Work work, Apply settle, std::shared_ptr<std::atomic<bool>> cancel) {
  if (!jobs.busy.empty() || jobs.win == nullptr || !work) return;
  using Outcome = std::expected<Apply, workFailure>;
  Job<Outcome> job;
  job.label = std::move(label);
  job.cancel = std::move(cancel);
  job.work = [work = std::move(work)](const JobContext&) { return work(); };
  // A job must not take the process down: anything thrown inside it becomes
  // the job's error.
  job.failed = [](std::string what) -> Outcome {
    if (what.empty()) return std::unexpected(workFailure("后台任务意外失败"));
    return std::unexpected(workFailure("后台任务意外失败：" + what));
  };
  job.settle = [this, settle = std::move(settle)] {
    batch.endProgress();
    if (settle) settle();
  };
  job.apply = [this](Outcome outcome) {
    if (!outcome) {
      err = outcome.error().message;
      errWhere = outcome.error().where;
      errWhereOf = err;
      return;
    }
    if (*outcome) (*outcome)();
  };
  err.clear();
  errWhere.clear();
  jobs.run(std::move(job));
}

// ---- Queries -------------------------------------------------------------------------

bool Workspace::canImportSources() const {
  return jobs.busy.empty() && !rulebook.ruleOpen && !releaseNotesOpen && !outputSettingsOpen && !viewers.fullTag.open &&
         !editor.active();
}

bool Workspace::canPreview() const {
  return imports.scan.has_value() && imports.scan->Valid > 0 && rulebook.hasWork() && !batch.output.empty() &&
         jobs.busy.empty() && !editor.active();
}

bool Workspace::canExecute() const {
  return !imports.demo && batch.preview.has_value() && batch.preview->FailedFiles == 0 &&
         batch.preview->ChangeCount > 0 && jobs.busy.empty() && !editor.active();
}

bool Workspace::canRemoveUnreadable() const {
  return canImportSources() && !imports.demo && imports.scan.has_value() && imports.scan->Unreadable > 0 &&
         imports.scan->Valid > 0;
}

std::string_view Workspace::errLine() const {
  if (err.empty() || err != errWhereOf) return {};
  return errWhere;
}

std::string Workspace::title() const {
  const std::optional<workspaceScan>& scan = imports.scan;
  if (imports.demo) return "CT 胸部序列";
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

void Workspace::syncFileSelection() {
  // The selection is a row of the filtered list, not a file: a search that
  // leaves fewer rows than the index clears it, otherwise the same row
  // selects whichever file now stands there.
  if (imports.fileIndex >= int(fileRows().size())) imports.fileIndex = -1;
}

// ---- Commands --------------------------------------------------------------------------

void Workspace::selectPage(Page next) {
  // The error strip speaks about what the user just did on this page; on
  // another page it would read as a fault of that page.
  if (next != page) err.clear();
  page = next;
  query.clear();
}

void Workspace::invalidateDerived() {
  batch.preview.reset();
  batch.result.reset();
  viewers.resetOutputTags();
  if (engineOps.invalidatePreview) engineOps.invalidatePreview();
}

void Workspace::clearResults() {
  if (!batch.result.has_value() || !canImportSources()) return;
  invalidateDerived();
  err.clear();
  page = Page::Rules;
  query.clear();
}

void Workspace::runPreview() {
  if (!canPreview()) return;
  invalidateDerived();
  if (imports.demo) {
    // The demonstration previews its synthetic files without the engine.
    batch.preview = demoPreview();
    selectPage(Page::Preview);
    return;
  }
  auto previewOp = engineOps.preview;
  if (!previewOp || !jobs.busy.empty() || jobs.win == nullptr) return;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobControl control = batch.beginProgress("正在预览修改", cancel);
  start(
      "正在验证并预览修改",
      [this, previewOp, control, request = batch.jobRequest(*imports.scan, rulebook.rules, rulebook.profile())]() -> std::expected<
                                                                                                 Apply, workFailure> {
        auto record = previewOp(request, control);
        if (!record) return std::unexpected(workFailure(record.error().text(), record.error().location()));
        auto decoded = std::make_shared<workspacePreview>(fromEngine(*record));
        return Apply([this, decoded] {
          batch.preview = std::move(*decoded);
          page = Page::Preview;
          query.clear();
        });
      },
      {}, cancel);
}

void Workspace::chooseConflict(std::string_view code) {
  if (!jobs.busy.empty() || code == batch.conflict) return;
  bool known = false;
  for (const conflictChoice& choice : kConflictChoices) known = known || choice.code == code;
  if (!known) return;
  batch.conflict = std::string(code);
  invalidateDerived();
}

void Workspace::removeUnreadable() {
  if (!canRemoveUnreadable() || !engineOps.excludeRefused || jobs.win == nullptr) return;
  auto exclude = engineOps.excludeRefused;
  start("正在移除无法读取的文件", [this, exclude, scanId = imports.scan->ScanID]() -> AppResult<Apply> {
    auto summary = exclude(scanId);
    if (!summary) return std::unexpected(summary.error().text());
    auto decoded = std::make_shared<workspaceScan>(fromEngine(*summary));
    return Apply([this, decoded] {
      // The files left are the ones the scan accepted, so the common tags
      // stand; everything derived from the old session goes.
      invalidateDerived();
      viewers.resetSourceView();
      imports.scan = std::move(*decoded);
      imports.fileIndex = imports.scan->Files.empty() ? -1 : 0;
    });
  });
}

void Workspace::runExecute() {
  if (imports.demo || !canExecute()) return;
  auto executeOp = engineOps.execute;
  if (!executeOp || jobs.win == nullptr) return;
  JobRequest request = batch.jobRequest(*imports.scan, rulebook.rules, rulebook.profile());
  // The engine's approval of the last preview is what execution is checked
  // against, so it is not invalidated here. The preview stays on screen
  // while the files are written (the page would otherwise say that nothing
  // was previewed) and goes when the write ends, however it ends: the
  // approval is used up either way. "安全写入" stays disabled meanwhile,
  // because the workspace is busy.
  batch.result.reset();
  viewers.resetOutputTags();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobControl control = batch.beginProgress("正在写入文件", cancel);
  start(
      "正在写入并校验输出文件",
      [this, executeOp, control, request = std::move(request)]() -> AppResult<Apply> {
        auto record = executeOp(request, control);
        if (!record) return std::unexpected(record.error().text());
        auto decoded = std::make_shared<workspaceResult>(fromEngine(*record));
        return Apply([this, decoded] {
          batch.result = std::move(*decoded);
          page = Page::Result;
          query.clear();
        });
      },
      [this] { batch.preview.reset(); }, cancel);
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
  batch.output = *directory;
}

void Workspace::chooseOutput() {
  if (!jobs.busy.empty() || imports.demo || !openDialog) return;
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
      if (directory != batch.output) {
        batch.output = directory;
        invalidateDerived();
      }
      if (!remembered) err = "本次输出目录已选择，但未能记住设置；下次启动需重新选择。";
    });
  });
}

void Workspace::openInFileManager(const std::string& path, std::function<void(const AppStatus&)> apply,
                                  const RequestCounter* guard) {
  auto opener = openOutputPath;
  if (jobs.win == nullptr) {
    apply(opener(path));
    return;
  }
  // The file manager is started off the UI thread: its launcher may take a
  // moment, or wait for the manager it starts.
  Job<AppStatus> job;
  job.guard = guard;
  job.work = [opener, path](const JobContext&) { return opener(path); };
  job.apply = [apply = std::move(apply)](AppStatus opened) { apply(opened); };
  jobs.run(std::move(job));
}

void Workspace::openResultDirectory() {
  if (!viewers.canInspectOutput() || !jobs.busy.empty() || !openOutputPath) return;
  const std::string directory = batch.result->OutputDir;
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    err = "无法打开输出目录：" + std::string(std::strerror(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = "无法打开输出目录：保存位置已不是目录";
    return;
  }
  openInFileManager(directory, [this](const AppStatus& opened) {
    if (opened) {
      err.clear();
    } else {
      err = "无法打开输出目录：" + opened.error();
    }
  });
}

// ---- After a single-file save -------------------------------------------------------------

void Workspace::refreshAfterSingleFileSave(const SingleFileSaveRequest& request) {
  invalidateDerived();
  page = Page::Files;
  if (!request.OverwriteSource) return;

  // The source file changed under the scan: its tags, image and summary are
  // read again.
  viewers.resetSourceView();
  if (!imports.scan || !imports.inspectSources) return;
  const std::vector<std::string> sources = imports.scan->Sources;
  imports.scan.reset();
  imports.tags.clear();
  const std::string savedPath = request.SourcePath;
  const std::string resolvedPath = editor.state.saved ? editor.state.saved->Path : std::string();
  using Outcome = ImportResult;
  Job<Outcome> job;
  job.label = "正在更新文件信息";
  job.apply = [this, savedPath, resolvedPath](Outcome rescanned) {
    if (!rescanned) {
      err = "文件已保存；重新扫描失败，请重新导入文件。";
      return;
    }
    imports.scan = std::move(rescanned->scan);
    imports.tags = std::move(rescanned->tags);
    query.clear();
    const std::vector<workspaceFile>& files = imports.scan->Files;
    imports.fileIndex = files.empty() ? -1 : 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].Path == savedPath || (!resolvedPath.empty() && files[i].Path == resolvedPath)) {
        imports.fileIndex = int(i);
        break;
      }
    }
  };
  sourceInspector inspect = imports.inspectSources;
  jobs.await<Outcome>(std::move(job), [inspect, sources](const JobContext&, std::function<void(Outcome)> deliver) {
    inspect(sources, jobControl{}, std::move(deliver));
  });
}

void Workspace::openSavedFolder() {
  if (!editor.state.saved || !openOutputPath) return;
  const std::string folder = std::filesystem::path(editor.state.saved->Path).parent_path().string();
  // An answer after the editor closed or moved on to another file is dropped.
  openInFileManager(
      folder,
      [this](const AppStatus& opened) {
        if (!opened) editor.state.err = "无法打开保存目录：" + opened.error();
      },
      &editor.state.request);
}

}  // namespace tw::app
