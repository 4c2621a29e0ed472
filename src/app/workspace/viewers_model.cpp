// The tag viewers' model: the source tag list and first frame of the
// selected file, the output tag view of the result page and the full-value
// dialog. Loads run through the injectable inspectors; every answer carries
// the request ticket (and key or path) it was issued with and is dropped when the
// state has moved on.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/workspace/viewers_model.h"

#include "app/workspace/text.h"

namespace tw::app {
namespace {

// True for an empty text too, as the search then finds no character at all.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Counts code points; a value longer than this many gets the full-value button.
constexpr std::size_t kInlineValueLength = 64;

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the six bytes of "中文"
  // count as 2.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

previewBitmapPtr makePreviewBitmap(const Bitmap& picture) {
  // The cast makes the product a size_t, so large dimensions are not multiplied in a narrower
  // type. A 512 x 512 grey picture needs 262144 bytes of input and a four-channel one 1048576;
  // fewer give null, surplus bytes are ignored.
  const std::size_t pixels = std::size_t(picture.width) * picture.height;
  if (pixels == 0 || (picture.channels != 1 && picture.channels != 4) ||
      picture.pixels.size() < pixels * picture.channels) {
    return nullptr;
  }
  auto out = std::make_shared<previewBitmap>();
  out->width = picture.width;
  out->height = picture.height;
  if (picture.channels == 4) {
    out->rgba.assign(picture.pixels.begin(), picture.pixels.begin() + std::ptrdiff_t(pixels * 4));
    return out;
  }
  // Grey becomes opaque RGBA: an input byte of 128 turns into 128, 128, 128, 255.
  out->rgba.resize(pixels * 4);
  std::uint8_t* dst = out->rgba.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t g = picture.pixels[i];
    dst[0] = g;
    dst[1] = g;
    dst[2] = g;
    dst[3] = 255;
    dst += 4;
  }
  return out;
}

// An error wins over a picture passed with it. A null picture with an empty error ends the loading
// with neither a bitmap nor a message.
void imagePreviewState::setResult(previewBitmapPtr picture, const std::string& error) {
  loading = false;
  if (!error.empty()) {
    bitmap.reset();
    err = error;
    return;
  }
  bitmap = std::move(picture);
  err.clear();
}

// Returns indices into rows, in the order the candidates are visited. `among` narrows the search
// to an earlier result; its entries have to be valid indices into rows, and rows it leaves out are
// not looked at again, so the new query must not match more than the earlier one did.
std::vector<std::size_t> matchingTagRows(const std::vector<TagValue>& rows, std::string_view query,
                                         const std::function<std::string(const TagValue&)>& name,
                                         const std::vector<std::size_t>* among) {
  std::vector<std::size_t> out;
  if (blank(query)) {
    if (among != nullptr) return *among;
    out.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = i;
    return out;
  }
  const std::string identity = tagIdentity(query);
  // A needle without a space cannot reach across the space that joins the
  // fields, so each field is searched on its own, without copies; that
  // keeps a search over 100000 rows quick enough for every keystroke.
  std::string needle(query);
  while (!needle.empty() && std::isspace(static_cast<unsigned char>(needle.back()))) needle.pop_back();
  std::size_t lead = 0;
  while (lead < needle.size() && std::isspace(static_cast<unsigned char>(needle[lead]))) ++lead;
  needle.erase(0, lead);
  // A needle with inner white space, such as "id 42", might span two fields, so it goes through
  // matches and its joined copy of the row.
  const bool perField = needle.find_first_of(" \t\r\n\v\f") == std::string::npos;
  for (char& c : needle) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  // Only the field is lower-cased while comparing, so the second argument has to be lower-case
  // already.
  auto holds = [](std::string_view field, std::string_view lowered) {
    if (lowered.size() > field.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::search(field.begin(), field.end(), lowered.begin(), lowered.end(),
                       [&](char a, char b) { return lower(a) == b; }) != field.end();
  };
  std::string identityLowered = identity;
  for (char& c : identityLowered) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  const std::size_t candidates = among != nullptr ? among->size() : rows.size();
  for (std::size_t k = 0; k < candidates; ++k) {
    const std::size_t i = among != nullptr ? (*among)[k] : k;
    const TagValue& row = rows[i];
    bool found = false;
    if (perField) {
      // name may be empty; it is called last, and only when no stored field matched.
      found = holds(row.Path, needle) || holds(row.Tag, needle) || holds(row.Keyword, needle) ||
              holds(row.VR, needle) || holds(row.Value, needle) || (name && holds(name(row), needle));
    } else {
      const std::string rowName = name ? name(row) : std::string();
      found = matches(query, {row.Path, row.Tag, row.Keyword, row.VR, row.Value, rowName});
    }
    // The tag as written by the user: "(0010,0010)", "0010,0010", "00100010".
    if (!found) {
      // A stored tag without brackets, commas or spaces is searched as it stands, which spares a
      // tagIdentity call for that row.
      found = identityLowered.empty() ||
              (row.Tag.find_first_of("(), ") == std::string::npos ? holds(row.Tag, identityLowered)
                                                                   : holds(tagIdentity(row.Tag), identityLowered));
    }
    if (found) out.push_back(i);
  }
  return out;
}

std::string outputFileChoice(std::size_t index, const workspaceOutputFile& file) {
  // The 1-based number keeps labels distinct when two files share a name: index 0 with "a.dcm"
  // gives "1 · a.dcm". chooseOutputFile finds a file by comparing these labels.
  const std::string name = file.RelativePath.empty() ? lastPathElement(file.OutputPath) : file.RelativePath;
  return std::to_string(index + 1) + " · " + name;
}

// Both are required: a value that merely happens to end in the suffix does not count as cut.
bool valueWasCut(const TagValue& row) { return row.Truncated && row.Value.ends_with(kTruncatedSuffix); }

bool needsFullValue(const TagValue& row) {
  // 64 code points still fit inline and 65 do not; a line break qualifies a value of any length.
  return valueWasCut(row) || codePoints(row.Value) > kInlineValueLength ||
         row.Value.find_first_of("\r\n") != std::string::npos;
}

// ---- Source side --------------------------------------------------------------------

std::string Viewers::sourceFileKey(const workspaceFile& file) const {
  // The scan ID makes the key change with a new scan, even for the same file, so tags of an
  // earlier import are not reused.
  return (imports_.scan ? imports_.scan->ScanID : std::string()) + ":" + file.ID + ":" + file.Path;
}

void Viewers::ensureSourceTags(const workspaceFile& file) {
  if (imports_.demo) return;
  // A load that failed keeps its key, so the file is not read again from here; calling
  // loadSourceTags directly forces a new read.
  if (sourceFileKey(file) == sourceTags.key) return;
  loadSourceTags(file);
}

void Viewers::loadSourceTags(const workspaceFile& file) {
  if (imports_.demo || !imports_.scan || !inspectSource) return;
  // The counter is carried across the reset below. A fresh one could hand out a ticket that an
  // unanswered earlier request also holds.
  RequestCounter counter = sourceTags.request;
  const RequestCounter::Ticket request = counter.issue();
  sourceTags = sourceTagState{};
  sourceTags.key = sourceFileKey(file);
  sourceTags.request = counter;
  sourceTags.loading = true;
  tagsList.reset();
  // Key, ticket and loading flag are set before the call, so the inspector may answer during it.
  // The callback holds a bare this, so the Viewers object has to outlive the answer.
  inspectSource(file.Path, [this, scanId = imports_.scan->ScanID, key = sourceTags.key, request](
                               std::optional<TagPreview> preview, std::string error) {
    // A stale answer leaves the state untouched, the loading flag included, since that may already
    // belong to a newer request.
    const std::optional<workspaceScan>& scan = imports_.scan;
    if (imports_.demo || !scan || scan->ScanID != scanId || sourceTags.key != key ||
        !sourceTags.request.isCurrent(request)) {
      return;
    }
    sourceTags.loading = false;
    if (!error.empty()) {
      sourceTags.err = "无法读取文件的完整 Tag：" + error;
    } else if (preview) {
      sourceTags.preview = std::move(preview);
    } else {
      sourceTags.err = "文件没有可读取的 Tag。";
    }
  });
}

void Viewers::loadFileImage(const workspaceFile& file) {
  if (imports_.demo || !inspectImage || !imports_.scan) return;
  // The current tag ticket is part of the key, so reloading a file's tags also reloads its image,
  // while repeated calls in between do nothing. Asking for the image before the tags would read it
  // twice.
  const std::string key = sourceFileKey(file) + ":" + std::to_string(sourceTags.request.current());
  if (key == sourceImageKey) return;
  sourceImageKey = key;
  const RequestCounter::Ticket request = sourceImageRequest.issue();
  sourceImage = imagePreviewState{};
  sourceImage.loading = true;
  inspectImage(file.Path, [this, key, request](previewBitmapPtr bitmap, std::string error) {
    if (sourceImageKey != key || !sourceImageRequest.isCurrent(request)) return;
    sourceImage.setResult(std::move(bitmap), error);
  });
}

std::string Viewers::commonTagName(const TagValue& row) const {
  auto tag = imports_.tagByID(row.Tag);
  return tag ? tag->Name : std::string();
}

std::vector<TagValue> Viewers::sourceTagRows(const workspaceFile& file) const {
  // Outside demo mode the rows come from the inspected file, so the list is empty while loading or
  // after an error.
  if (!imports_.demo) return sourceTags.preview ? sourceTags.preview->Rows : std::vector<TagValue>{};
  std::vector<TagValue> rows;
  file.Tags.forEach([&](std::string_view key, std::string_view value) {
    const std::string tag(key);
    TagValue row;
    row.Path = tagIdentity(tag);
    row.Tag = row.Path;
    // The raw key serves as keyword unless tagByID knows the tag.
    row.Keyword = tag;
    row.Value = value;
    if (auto common = imports_.tagByID(tag)) {
      row.Keyword = common->Keyword;
      row.VR = common->VR;
    }
    rows.push_back(std::move(row));
  });
  std::sort(rows.begin(), rows.end(), [](const TagValue& a, const TagValue& b) { return a.Path < b.Path; });
  return rows;
}

void Viewers::resetSourceView() {
  // The dropped counter is put back into the cleared state, so answers still on their way fail
  // isCurrent. Clearing sourceImageKey further down lets the same file's image load again.
  RequestCounter counter = sourceTags.request;
  counter.drop();
  sourceTags = sourceTagState{};
  sourceTags.request = counter;
  tagsList.reset();
  fullTag = fullTagState{};
  sourceImageKey.clear();
  sourceImageRequest.drop();
  sourceImage = imagePreviewState{};
}

// ---- Output side --------------------------------------------------------------------

bool Viewers::canInspectOutput() const {
  const std::optional<workspaceResult>& result = batch_.result;
  if (!result.has_value() || result->Succeeded <= 0 || imports_.demo) return false;
  // Stops at the first usable path, without building the list outputFiles returns.
  for (const workspaceOutputFile& file : result->Files) {
    if (!blank(file.OutputPath)) return true;
  }
  return false;
}

std::vector<workspaceOutputFile> Viewers::outputFiles() const {
  std::vector<workspaceOutputFile> files;
  const std::optional<workspaceResult>& result = batch_.result;
  if (!result || result->Succeeded == 0 || imports_.demo) return files;
  for (const workspaceOutputFile& file : result->Files) {
    // Files without an output path are left out, so an index into this list can differ from the
    // one in result->Files.
    if (!blank(file.OutputPath)) files.push_back(file);
  }
  return files;
}

void Viewers::showOutputTags() {
  const std::vector<workspaceOutputFile> files = outputFiles();
  if (files.empty()) return;
  outputTags.visible = true;
  // A file chosen earlier is kept when the view is shown again.
  if (!outputTags.path.empty()) return;
  outputTags.choice = outputFileChoice(0, files.front());
  loadOutputTags(files.front().OutputPath);
}

void Viewers::loadOutputTags(const std::string& path) {
  if (!inspectOutput) return;
  const std::vector<workspaceOutputFile> files = outputFiles();
  // Only a path listed in the current result is read.
  const bool known = std::any_of(files.begin(), files.end(),
                                 [&](const workspaceOutputFile& f) { return f.OutputPath == path; });
  if (!known) return;
  // The ticket also goes to loadOutputImage, so choosing another file makes the earlier tags and
  // image stale together. Ticket and path are set before either inspector runs, as both callbacks
  // compare them.
  const RequestCounter::Ticket request = outputTags.request.issue();
  outputTags.path = path;
  outputTags.err.clear();
  outputTags.loading = true;
  outputTags.preview.reset();
  outputTags.list.reset();
  loadOutputImage(path, request);
  inspectOutput(path, [this, request, path](std::optional<TagPreview> preview, std::string error) {
    // outputFiles is empty once the result is gone or demo mode is on, and the answer is then
    // dropped as well.
    if (!outputTags.request.isCurrent(request) || outputTags.path != path || outputFiles().empty()) return;
    outputTags.loading = false;
    if (!error.empty()) {
      outputTags.err = "无法读取输出文件：" + error;
    } else if (preview) {
      outputTags.preview = std::move(preview);
    } else {
      outputTags.err = "输出文件没有可预览的 Tag。";
    }
  });
}

void Viewers::loadOutputImage(const std::string& path, RequestCounter::Ticket request) {
  // Cleared even without an inspector, so the previous file's picture does not stay beside the new
  // tags.
  outputTags.image = imagePreviewState{};
  if (!inspectImage) return;
  outputTags.image.loading = true;
  inspectImage(path, [this, request, path](previewBitmapPtr bitmap, std::string error) {
    if (!outputTags.request.isCurrent(request) || outputTags.path != path || outputFiles().empty()) return;
    outputTags.image.setResult(std::move(bitmap), error);
  });
}

void Viewers::chooseOutputFile(const std::string& choice) {
  outputTags.choice = choice;
  const std::vector<workspaceOutputFile> files = outputFiles();
  // The labels are built again from the current list; a choice that matches none loads nothing.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (outputFileChoice(i, files[i]) == choice) {
      loadOutputTags(files[i].OutputPath);
      return;
    }
  }
}

void Viewers::resetOutputTags() {
  // Keeping the dropped counter makes pending tag and image answers stale. The path ends up empty,
  // so the next showOutputTags starts at the first file.
  RequestCounter counter = outputTags.request;
  counter.drop();
  outputTags = outputTagState{};
  outputTags.request = counter;
}

// ---- Full-value dialog ------------------------------------------------------------------

void Viewers::openFullTag(const std::string& fileName, const TagValue& row) {
  // The full reset clears the copied mark of the previous value. The row is copied, so the dialog
  // does not depend on the list it came from.
  fullTag = fullTagState{};
  fullTag.open = true;
  fullTag.fileName = fileName;
  fullTag.row = row;
}

void Viewers::copyFullTag() {
  if (!fullTag.open) return;
  if (copyText) copyText(fullTag.row.Value);
  fullTag.copied = true;
}

// Only the flag changes; name and row stay until the next openFullTag or resetSourceView.
void Viewers::closeFullTag() { fullTag.open = false; }

}  // namespace tw::app
