// Import of dropped or chosen sources: the open dialog, the drop, and the
// background scan that installs the new scan in the workspace.
#include <unordered_set>

#include "app/workspace/source_paths.h"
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
  if (!canImportSources() || !inspectSources) return;
  std::vector<std::string> work;
  std::unordered_set<std::string> taken;
  for (const std::string& path : paths) {
    if (path.empty() || !taken.insert(path).second) continue;
    work.push_back(path);
  }
  if (work.empty()) return;

  busy = "正在扫描 DICOM 文件";
  err.clear();
  // Nothing derived from the previous import survives it.
  preview.reset();
  result.reset();
  resetOutputTags();
  if (engineOps.invalidatePreview) engineOps.invalidatePreview();
  resetSourceView();
  scan.reset();
  tags.clear();
  if (demo) {
    output = outputBeforeDemo;
    outputBeforeDemo.clear();
  }
  demo = false;
  fileIndex = -1;
  query.clear();
  tagQuery.clear();

  jobControl control = beginJob("正在扫描文件");
  std::shared_ptr<std::atomic<bool>> flag = cancelFlag;
  inspectSources(work, control, [this, flag](AppResult<importedSources> imported) {
    busy.clear();
    const bool cancelled = flag->load();
    if (cancelFlag == flag) endJob();
    if (!imported) {
      // A scan the user stopped is not a failure of the files.
      if (cancelled && imported.error() == kCancelledMessage) {
        err = imported.error();
      } else {
        err = "无法导入：" + imported.error() + "。请拖入可读取的 DICOM 文件或文件夹。";
      }
      return;
    }
    if (imported->scan.Files.empty()) {
      err = "未找到 DICOM 文件。请拖入 DICOM 文件或包含影像的文件夹。";
      return;
    }
    scan = std::move(imported->scan);
    tags = std::move(imported->tags);
    page = kFilesPage;
    fileIndex = 0;
  });
}

void Workspace::inspectSourcePaths(const std::vector<std::string>& paths, const jobControl& control,
                                   std::function<void(AppResult<importedSources>)> done) {
  if (win == nullptr) {
    done(std::unexpected(std::string("导入窗口尚未就绪")));
    return;
  }
  MainLoop* loop = win;
  EngineOperations engine = engineOps;
  runTask([loop, engine, control, paths, done = std::move(done)] {
    AppResult<importedSources> imported = std::unexpected(std::string("后台任务意外失败"));
    try {
      imported = readSourcePaths(paths, engine, control, systemSourcePaths());
    } catch (const std::exception& e) {
      imported = std::unexpected(std::string("后台任务意外失败：") + e.what());
    }
    auto shared = std::make_shared<AppResult<importedSources>>(std::move(imported));
    loop->post([done, shared] { done(std::move(*shared)); });
  });
}

}  // namespace tw::app
