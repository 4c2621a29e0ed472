// The real operations behind the viewers and the single-file editor: engine
// reads and saves as background jobs, answers applied on the UI thread, and
// the save dialog the workspace is handed.
#include "app/workspace/workspace.h"

namespace tw::app {
namespace {

// A job that runs `work` and hands its value to `deliver`; without a window
// `refuse` answers at once instead.
template <class Outcome>
void inspect(Jobs& jobs, std::function<Outcome()> work, std::function<void(Outcome)> deliver,
             std::function<void()> refuse) {
  Job<Outcome> job;
  job.work = [work = std::move(work)](const JobContext&) { return work(); };
  job.apply = std::move(deliver);
  job.noWindow = std::move(refuse);
  jobs.run(std::move(job));
}

// With its subject: a value the file's character set cannot hold names the set.
std::string messageOf(const Error& error) { return error.text(); }

}  // namespace

void wireViewerOperations(Workspace& workspace, SaveDialog saveDialog) {
  Jobs* jobs = &workspace.jobs;

  // inspectOutputFile: the source list and the output view read alike.
  outputInspector inspectOutputFile = [jobs](const std::string& path, TagPreviewCallback done) {
    using Outcome = Result<TagPreview>;
    inspect<Outcome>(
        *jobs, [path] { return InspectFile(path); },
        [done](Outcome r) { r ? done(std::move(*r), {}) : done(std::nullopt, messageOf(r.error())); },
        [done] { done(std::nullopt, "输出预览窗口尚未就绪"); });
  };
  workspace.viewers.inspectSource = inspectOutputFile;
  workspace.viewers.inspectOutput = inspectOutputFile;

  // inspectImageFile: the picture is made RGBA off the UI thread; the
  // texture is made when it is first drawn.
  workspace.viewers.inspectImage = [jobs](const std::string& path, ImageCallback done) {
    using Outcome = std::pair<previewBitmapPtr, std::string>;
    inspect<Outcome>(
        *jobs,
        [path]() -> Outcome {
          auto picture = PreviewImageFile(path);
          if (!picture) return {nullptr, messageOf(picture.error())};
          return {makePreviewBitmap(*picture), {}};
        },
        [done](Outcome r) { done(std::move(r.first), r.second); },
        [done] { done(nullptr, "图像预览窗口尚未就绪"); });
  };

  // openSingleFileForEditing
  workspace.editor.openSingleFile = [jobs](const std::string& path, SnapshotCallback done) {
    using Outcome = Result<SingleFileEditSnapshot>;
    inspect<Outcome>(
        *jobs, [path] { return OpenSingleFileEdit(path); },
        [done](Outcome r) { r ? done(std::move(*r), {}) : done(std::nullopt, messageOf(r.error())); },
        [done] { done(std::nullopt, "编辑窗口尚未就绪"); });
  };

  // persistSingleFile
  workspace.editor.saveSingleFile = [jobs](const SingleFileSaveRequest& request, SaveCallback done) {
    inspect<SingleFileSaveOutcome>(
        *jobs, [request] { return SaveSingleFile(request); },
        [done](SingleFileSaveOutcome r) {
          done(std::move(r.result), r.error ? messageOf(*r.error) : std::string());
        },
        [done] { done(std::nullopt, "保存窗口尚未就绪"); });
  };

  // pickSingleDestination
  workspace.editor.chooseSingleDestination = [jobs, saveDialog](const std::string& path, DestinationCallback done) {
    using Outcome = AppResult<std::string>;
    inspect<Outcome>(
        *jobs, [saveDialog, suggested = editedFileName(path)]() -> Outcome {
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
