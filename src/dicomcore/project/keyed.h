// Keyed projects: a project folder holding a 256-bit secret key, from which
// every mapping is derived (rules/keyed.h) instead of drawn and looked up.
// The key is the project: copied, and only it, to another machine, it gives
// the same outputs there; the database still records every pair a batch
// used, so the link table exports as for any project.
//
// The key file "tagwright-project.key" in the project folder holds the 32
// bytes as 64 lower-case hexadecimal digits and a line feed (a trailing
// line feed or CR LF is optional on reading; nothing else is accepted). It
// is written once, 0600, and must stay the user's own and closed to others
// (ProjectKeyUnsafe). A folder holding only the key is a keyed project
// whose database is made on the first store.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dicomcore/durable/durable.h"
#include "dicomcore/error/error.h"
#include "dicomcore/project/project.h"
#include "dicomcore/rules/keyed.h"

namespace tw::project {

inline constexpr std::string_view kKeyName = "tagwright-project.key";

// The project's key; nullopt when the folder (or its key file) does not
// exist: a project drawn at random.
Result<std::optional<ProjectKey>> readKey(const std::filesystem::path& dir);

// The key's derivation; null for a project without a key.
Result<std::shared_ptr<const KeyedDerivation>> openKeyed(const std::filesystem::path& dir);

// Parses the key file's text (see above); ProjectKeyFormat otherwise.
Result<ProjectKey> parseKey(std::string_view text);
std::string keyText(const ProjectKey& key);

// A new keyed project at `dir`, which must not exist (ProjectExists): its
// folder (0700) and the key (0600), `key` or 32 fresh random bytes. Returns
// the key's fingerprint. The location checks are the caller's (locate).
Result<std::string> createKeyed(const std::filesystem::path& dir, const std::optional<ProjectKey>& key,
                                DurableFileSystem& fs);

// Writes the project's key to `target` (0600), never over anything there
// (ProjectExportExists); ProjectNotKeyed for a project without one.
Status exportKey(const std::filesystem::path& dir, const std::filesystem::path& target, DurableFileSystem& fs);

// Merges another project's pairs (its link table) into `dir` in one
// transaction, as importTable merges a table. Two keyed projects must hold
// the same key (ProjectKeyMismatch). A pseudonym of the source that `dir`
// already gave to another value of the tag is refused with
// ApplyPseudonymCollision (the row in the error's offset), any other
// conflict with ProjectImportConflict.
Result<TableCounts> importProject(const std::filesystem::path& dir, const std::filesystem::path& source,
                                  DurableFileSystem& fs);

}  // namespace tw::project
