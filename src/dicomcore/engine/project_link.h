// Where a batch meets its de-identification project, and output names by
// UID. Helpers of dry_run.cpp and execute.cpp; not part of the interface.
#pragma once

#include <memory>
#include <string>

#include "dicomcore/engine/engine.h"

namespace tw::detail {

// With a project in the request: its location checked against the sources
// and the output root, `mappings` set to key UIDs by value and to read from
// it. The returned view must outlive the preview's use of `mappings`; null
// without a project or while it has no database yet.
Result<std::unique_ptr<MappingLookup>> openProjectForPreview(const Session& session, const std::string& root,
                                                             const JobRequest& request, Mappings& mappings);

// With a project in the request: its location checked again and the fresh
// entries of `mappings` stored in one transaction. Without one: nothing.
Status storeProject(const Session& session, const std::string& root, const JobRequest& request,
                    const Mappings& mappings, DurableFileSystem& fs);

// "<Study Instance UID>/<Series Instance UID>/<SOP Instance UID>.dcm" of
// the document as it stands. Fails with PreviewNameUidMissing when one is
// absent or empty, with the UI value check's message when one is not a
// valid UID (so it cannot name a path).
Result<std::string> uidOutputName(const Document& document);

}  // namespace tw::detail
