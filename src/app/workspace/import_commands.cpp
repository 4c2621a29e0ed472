// The Workspace's import commands: the open dialog, the drop, and the
// background scan that installs the new scan. An import replaces everything
// the last one produced, in every model.
#include <unordered_set>

#include "app/workspace/workspace.h"

namespace tw::app {

void Workspace::importFolder() { importSources(true); }

void Workspace::importSources(bool folder) {
  if (!canImportSources() || !openDialog) return;
  OpenDialog dialog = openDialog;
  start("选择要导入的文件", [this, dialog, folder]() -> AppResult<Apply> {
    OpenDialogOptions options;
    options.title = folder ? "选择 DICOM 文件夹" : "选择 DICOM 文件";
    options.buttonLabel = "导入";
    options.message = "文件仅在本机读取；批量修改写入独立目录。";
    options.directories = folder;
    options.multiple = true;
    options.showHidden = false;
    options.createFolders = false;
    auto chosen = dialog(options);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return Apply();
    return Apply([this, paths = std::move(*chosen)] { importPaths(paths); });
  });
}

void Workspace::importPaths(const std::vector<std::string>& paths) {
  if (!canImportSources() || !imports.inspectSources) return;
  std::vector<std::string> work;
  std::unordered_set<std::string> taken;
  for (const std::string& path : paths) {
    if (path.empty() || !taken.insert(path).second) continue;
    work.push_back(path);
  }
  if (work.empty()) return;

  err.clear();
  // Nothing derived from the previous import survives it.
  invalidateDerived();
  viewers.resetSourceView();
  imports.clear();
  if (imports.demo) {
    batch.output = batch.outputBeforeDemo;
    batch.outputBeforeDemo.clear();
  }
  imports.demo = false;
  query.clear();
  viewers.tagQuery.clear();

  using Outcome = ImportResult;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobControl control = batch.beginProgress("正在扫描文件", cancel);
  Job<Outcome> job;
  job.label = "正在扫描 DICOM 文件";
  job.cancel = cancel;
  job.settle = [this] { batch.endProgress(); };
  job.apply = [this, cancel](Outcome imported) {
    if (!imported) {
      // A scan the user stopped is not a failure of the files.
      if (imported.error().cancelled) {
        err = imported.error().message;
      } else {
        err = "无法导入：" + imported.error().message + "。请拖入可读取的 DICOM 文件或文件夹。";
      }
      return;
    }
    if (imported->scan.Files.empty()) {
      err = "未找到 DICOM 文件。请拖入 DICOM 文件或包含影像的文件夹。";
      return;
    }
    imports.scan = std::move(imported->scan);
    imports.tags = std::move(imported->tags);
    page = Page::Files;
    imports.fileIndex = 0;
  };
  sourceInspector inspect = imports.inspectSources;
  auto operation = [inspect, work, control](const JobContext&, std::function<void(Outcome)> deliver) {
    inspect(work, control, std::move(deliver));
  };
  jobs.await<Outcome>(std::move(job), std::move(operation));
}

}  // namespace tw::app
