// Where a batch meets its de-identification project; output names by UID.
#include "dicomcore/engine/project_link.h"

#include "dicomcore/project/project.h"

namespace tw::detail {

Result<std::unique_ptr<MappingLookup>> openProjectForPreview(const Session& session, const std::string& root,
                                                             const JobRequest& request, Mappings& mappings) {
  if (request.Project.empty()) return std::unique_ptr<MappingLookup>();
  auto dir = project::locate(request.Project, session.sources, root);
  if (!dir) return std::unexpected(dir.error());
  auto reader = project::openForReading(*dir);
  if (!reader) return std::unexpected(reader.error());
  mappings.keyUidsByValue = true;
  mappings.project = reader->get();
  return reader;
}

Status storeProject(const Session& session, const std::string& root, const JobRequest& request,
                    const Mappings& mappings, DurableFileSystem& fs) {
  if (request.Project.empty()) return {};
  auto dir = project::locate(request.Project, session.sources, root);
  if (!dir) return std::unexpected(dir.error());
  return project::store(*dir, mappings, fs);
}

Result<std::string> uidOutputName(const Document& document) {
  std::string name;
  for (Tag tag : {Tag{0x0020000D}, Tag{0x0020000E}, Tag{0x00080018}}) {
    if (!document.find(tag)) return fail(ErrorCode::PreviewNameUidMissing, 0, tag);
    std::string_view uid = document.value(tag);
    if (uid.empty()) return fail(ErrorCode::PreviewNameUidMissing, 0, tag);
    if (auto valid = validateValue(tag, "UI", uid); !valid) return std::unexpected(valid.error());
    if (!name.empty()) name.push_back('/');
    name.append(uid);
  }
  return name + ".dcm";
}

}  // namespace tw::detail
