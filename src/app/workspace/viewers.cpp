// Placeholder bodies of the viewer commands; the views fill them in.
#include "app/workspace/workspace.h"

namespace tw::app {

// Gives null for every picture, so callers have to treat null as "no bitmap".
previewBitmapPtr makePreviewBitmap(const Bitmap& picture) { (void)picture; return nullptr; }
// Neither argument is used and the state stays as it was, its loading flag included.
void imagePreviewState::setResult(previewBitmapPtr picture, const std::string& error) { (void)picture; (void)error; }
// Null for every tag; a caller has to test the pointer before reading the field.
const SingleFileEditField* singleFileEditState::field(std::string_view tag) const { (void)tag; return nullptr; }
// The field's own Value, with no staged change taken into account.
std::string singleFileEditState::currentValue(const SingleFileEditField& f) const { return f.Value; }
// unstaged and stageValue both report false and liveCheck gives an empty message, so the edit
// state shows nothing pending and accepts no value.
bool singleFileEditState::unstaged() const { return false; }
std::string singleFileEditState::liveCheck() const { return {}; }
bool singleFileEditState::stageValue() { return false; }
// Yields no row numbers even for an empty query, so a list filtered through it is empty.
std::vector<std::size_t> matchingTagRows(const std::vector<TagValue>& rows, std::string_view query,
                                         const std::function<std::string(const TagValue&)>& name) {
  (void)rows; (void)query; (void)name; return {};
}
std::string outputFileChoice(std::size_t index, const workspaceOutputFile& file) { (void)index; (void)file; return {}; }
bool needsFullValue(const TagValue& row) { (void)row; return false; }
// Hands back the whole path, directories included.
std::string editedFileName(const std::string& path) { return path; }

// The same empty key for every file, so it cannot tell two files apart.
std::string Workspace::sourceFileKey(const workspaceFile& file) const { (void)file; return {}; }
void Workspace::ensureSourceTags(const workspaceFile& file) { (void)file; }
void Workspace::loadSourceTags(const workspaceFile& file) { (void)file; }
void Workspace::loadFileImage(const workspaceFile& file) { (void)file; }
std::vector<TagValue> Workspace::sourceTagRows(const workspaceFile& file) const { (void)file; return {}; }
std::string Workspace::commonTagName(const TagValue& row) const { (void)row; return {}; }
void Workspace::resetSourceView() {}
// With an empty list there is no output file to choose or preview.
std::vector<workspaceOutputFile> Workspace::outputFiles() const { return {}; }
void Workspace::showOutputTags() {}
void Workspace::loadOutputTags(const std::string& path) { (void)path; }
void Workspace::loadOutputImage(const std::string& path, std::uint64_t request) { (void)path; (void)request; }
void Workspace::chooseOutputFile(const std::string& choice) { (void)choice; }
void Workspace::openFullTag(const std::string& fileName, const TagValue& row) { (void)fileName; (void)row; }
void Workspace::copyFullTag() {}
void Workspace::closeFullTag() {}
void Workspace::beginSingleFileEdit(const std::string& path) { (void)path; }
void Workspace::closeSingleFileEdit() {}
void Workspace::selectSingleField(const std::string& tag) { (void)tag; }
void Workspace::revertSingleField() {}
// False at all times, in step with requestSingleSave and saveSingleEdits, which change nothing.
bool Workspace::canRequestSingleSave() const { return false; }
void Workspace::requestSingleSave() {}
void Workspace::saveSingleEdits(bool inPlace) { (void)inPlace; }
void Workspace::refreshAfterSingleFileSave(const SingleFileSaveRequest& request) { (void)request; }
void Workspace::continueSingleEdit() {}
void Workspace::discardSingleEdit() {}
void Workspace::dismissSingleFileEdit() {}
void Workspace::openSavedFolder() {}
workspacePreview Workspace::demoPreview() const { return {}; }
void Workspace::openReleaseNotes() {}

}  // namespace tw::app
