// Where a batch meets its de-identification project; output names by UID.
#include "dicomcore/engine/project_link.h"

#include "dicomcore/engine/shard.h"
#include "dicomcore/project/keyed.h"
#include "dicomcore/project/project.h"

namespace tw::detail {

Result<std::unique_ptr<MappingLookup>> openProjectForPreview(const Session& session, const std::string& root,
                                                             const JobRequest& request, Mappings& mappings) {
  // Shards derive every value, so they agree without meeting.
  if (request.Project.empty()) {
    if (session.shard) return fail(ErrorCode::ShardNeedsKeyedProject);
    // Success with a null view: `mappings` stays exactly as the caller passed it, so
    // `keyUidsByValue` is not switched on here.
    return std::unique_ptr<MappingLookup>();
  }
  auto dir = project::locate(request.Project, session.sources, root);
  if (!dir) return std::unexpected(dir.error());
  auto keyed = project::openKeyed(*dir);
  if (!keyed) return std::unexpected(keyed.error());
  // `*keyed` is tested before the move below empties it; a project without a key is fine for an
  // unsharded run only.
  if (session.shard && !*keyed) return fail(ErrorCode::ShardNeedsKeyedProject);
  auto reader = project::openForReading(*dir);
  if (!reader) return std::unexpected(reader.error());
  // Every error return lies above, so a failed call leaves `mappings` unchanged.
  if (*keyed) {
    mappings.keyed = std::move(*keyed);
    mappings.fileKeys = stableFileKeys(session);
  }
  mappings.keyUidsByValue = true;
  // A borrowed pointer, possibly null; returning `reader` moves ownership but not the object, so
  // it stays valid while the caller keeps the result.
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
    // Empty UIDs were refused above, so `name` is empty only in the first round and no leading
    // slash appears.
    if (!name.empty()) name.push_back('/');
    name.append(uid);
  }
  return name + ".dcm";
}

}  // namespace tw::detail
