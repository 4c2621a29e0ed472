// The real operations behind the viewers and the single-file editor: engine
// reads and saves on background tasks, answers posted to the main loop, and
// the save dialog the workspace is handed.
#include "app/workspace/workspace.h"

namespace tw::app {
namespace {

// Runs `work` on a background task and hands its outcome to `deliver` on the
// UI thread. Without a window, `refuse` answers at once instead.
template <class Outcome>
void inBackground(Workspace* ws, std::function<Outcome()> work, std::function<void(Outcome)> deliver,
                  std::function<void()> refuse) {
  MainLoop* loop = ws->win;
  if (loop == nullptr) {
    refuse();
    return;
  }
  ws->runTask([loop, work = std::move(work), deliver = std::move(deliver)] {
    auto outcome = std::make_shared<Outcome>(work());
    loop->post([outcome, deliver] { deliver(std::move(*outcome)); });
  });
}

std::string messageOf(const Error& error) { return std::string(error.message()); }

}  // namespace

void wireViewerOperations(Workspace& workspace, SaveDialog saveDialog) {
  Workspace* ws = &workspace;

  // inspectOutputFile: the source list and the output view read alike.
  outputInspector inspectOutputFile = [ws](const std::string& path, TagPreviewCallback done) {
    using Outcome = Result<TagPreview>;
    inBackground<Outcome>(
        ws, [path] { return InspectFile(path); },
        [done](Outcome r) { r ? done(std::move(*r), {}) : done(std::nullopt, messageOf(r.error())); },
        [done] { done(std::nullopt, "输出预览窗口尚未就绪"); });
  };
  ws->inspectSource = inspectOutputFile;
  ws->inspectOutput = inspectOutputFile;

  // inspectImageFile: the picture is made RGBA off the UI thread; the
  // texture is made when it is first drawn.
  ws->inspectImage = [ws](const std::string& path, ImageCallback done) {
    using Outcome = std::pair<previewBitmapPtr, std::string>;
    inBackground<Outcome>(
        ws,
        [path]() -> Outcome {
          auto picture = PreviewImageFile(path);
          if (!picture) return {nullptr, messageOf(picture.error())};
          return {makePreviewBitmap(*picture), {}};
        },
        [done](Outcome r) { done(std::move(r.first), r.second); },
        [done] { done(nullptr, "图像预览窗口尚未就绪"); });
  };

  // openSingleFileForEditing
  ws->openSingleFile = [ws](const std::string& path, SnapshotCallback done) {
    using Outcome = Result<SingleFileEditSnapshot>;
    inBackground<Outcome>(
        ws, [path] { return OpenSingleFileEdit(path); },
        [done](Outcome r) { r ? done(std::move(*r), {}) : done(std::nullopt, messageOf(r.error())); },
        [done] { done(std::nullopt, "编辑窗口尚未就绪"); });
  };

  // persistSingleFile
  ws->saveSingleFile = [ws](const SingleFileSaveRequest& request, SaveCallback done) {
    inBackground<SingleFileSaveOutcome>(
        ws, [request] { return SaveSingleFile(request); },
        [done](SingleFileSaveOutcome r) {
          done(std::move(r.result), r.error ? messageOf(*r.error) : std::string());
        },
        [done] { done(std::nullopt, "保存窗口尚未就绪"); });
  };

  // pickSingleDestination
  ws->chooseSingleDestination = [ws, saveDialog](const std::string& path, DestinationCallback done) {
    using Outcome = AppResult<std::string>;
    inBackground<Outcome>(
        ws, [saveDialog, suggested = editedFileName(path)]() -> Outcome {
          if (!saveDialog) return std::unexpected(std::string("系统文件对话框无法显示"));
          return saveDialog({.title = "另存 DICOM 文件",
                             .buttonLabel = "保存副本",
                             .message = "选择新的文件名；已有文件不会被覆盖。",
                             .suggested = suggested});
        },
        [done](Outcome r) { r ? done(std::move(*r), {}) : done({}, r.error()); },
        [done] { done({}, "保存窗口尚未就绪"); });
  };
}

}  // namespace tw::app
