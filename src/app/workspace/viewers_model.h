// The tag viewers' model: the source tag list and first frame of the
// selected file, the output tag view of the result page and the full-value
// dialog. Loads run through the injectable inspectors; every answer carries
// the request counter's ticket (and the key or path) it was issued with and
// is dropped when the state has moved on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/batch_model.h"
#include "app/workspace/import_model.h"
#include "app/workspace/job.h"
#include "dicomcore/image/image.h"
#include "dicomcore/inspect/inspect.h"

namespace tw::app {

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
// guard: it moves on for every load and every reset.
struct sourceTagState {
  std::string key;  // "scanId:fileId:path" of the loaded file
  RequestCounter request;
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
// stale-answer guard: every reset or new request moves it on.
struct outputTagState {
  bool visible = false;
  bool loading = false;
  std::string choice;
  std::string path;
  std::string query;
  std::string err;
  RequestCounter request;
  std::optional<TagPreview> preview;
  listState list;
  imagePreviewState image;
};

// Operation types; each ends by calling its callback exactly once, on the
// UI thread. An empty error text means no error.
using TagPreviewCallback = std::function<void(std::optional<TagPreview>, std::string)>;
using outputInspector = std::function<void(const std::string& path, TagPreviewCallback)>;
using ImageCallback = std::function<void(previewBitmapPtr, std::string)>;
using imageInspector = std::function<void(const std::string& path, ImageCallback)>;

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

class Viewers {
 public:
  // `imports` gives the scan and the demonstration flag, `batch` the result
  // whose output files the output view lists.
  Viewers(const Import& imports, const Batch& batch) : imports_(imports), batch_(batch) {}

  sourceTagState sourceTags;
  listState tagsList;
  std::string tagQuery;  // search text of the selected file's tag list
  std::string sourceImageKey;
  RequestCounter sourceImageRequest;
  imagePreviewState sourceImage;
  outputTagState outputTags;
  fullTagState fullTag;

  outputInspector inspectSource;
  outputInspector inspectOutput;
  imageInspector inspectImage;
  std::function<void(const std::string& text)> copyText;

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
  bool canInspectOutput() const;
  std::vector<workspaceOutputFile> outputFiles() const;
  void showOutputTags();
  void hideOutputTags() { outputTags.visible = false; }
  void loadOutputTags(const std::string& path);
  void loadOutputImage(const std::string& path, RequestCounter::Ticket request);
  // The chooser's value changed to `choice`.
  void chooseOutputFile(const std::string& choice);
  // Empties the output view; loads in flight are then dropped.
  void resetOutputTags();

  // Full-value dialog.
  void openFullTag(const std::string& fileName, const TagValue& row);
  void copyFullTag();
  void closeFullTag();

 private:
  const Import& imports_;
  const Batch& batch_;
};

// What the system's save dialog is asked to show: its texts and the path it
// suggests (folder and file name).
struct SaveDialogOptions {
  std::string title;
  std::string buttonLabel;
  std::string message;
  std::string suggested;
};

// Blocking save dialog: the chosen path, an empty path when the user
// cancelled, or the dialog's error.
using SaveDialog = std::function<AppResult<std::string>(const SaveDialogOptions&)>;

class Workspace;
// Sets the viewer and editor operations to the real engine reads and saves
// (inspectSource, inspectOutput, inspectImage, openSingleFile,
// saveSingleFile, chooseSingleDestination). chooseSingleDestination asks
// `saveDialog`; without one it answers that no dialog can be shown.
void wireViewerOperations(Workspace& workspace, SaveDialog saveDialog = {});

}  // namespace tw::app
