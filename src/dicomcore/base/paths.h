// Paths and the names this program gives its own files.
//
// Every file the program writes is first staged under a name of the form
// ".tagwright-" kind? token ".partial" (the token is random), so a scan can
// tell its own leftovers from the user's files; the backups of a save in
// place live in a ".tagwright-backups" folder next to the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dicomcore/error/error.h"

namespace tw {

inline constexpr std::string_view kStagingPrefix = ".tagwright-";
inline constexpr std::string_view kStagingSuffix = ".partial";
// Staging patterns; "*" becomes a random token (durable::nameFrom). Batch
// outputs, reports and project files:
inline constexpr std::string_view kStagingPattern = ".tagwright-*.partial";
// The single-file save and PNG files:
inline constexpr std::string_view kEditStagingPattern = ".tagwright-edit-*.partial";
inline constexpr std::string_view kPngStagingPattern = ".tagwright-png-*.partial";
inline constexpr std::string_view kBackupFolder = ".tagwright-backups";

// Whether a file name is one of this program's staging names.
constexpr bool isStagingName(std::string_view name) {
  return name.starts_with(kStagingPrefix) && name.ends_with(kStagingSuffix);
}
// The scan skips what this says; every pattern above must be covered.
static_assert(isStagingName(kStagingPattern) && isStagingName(kEditStagingPattern) &&
              isStagingName(kPngStagingPattern));

// The output directory as an absolute path whose longest existing leading
// part has its symbolic links resolved and the missing names appended.
// Creates nothing. Errors: OutputDirEmpty, OutputPathInvalid,
// OutputPathInaccessible, OutputNotFolder.
Result<std::string> canonicalOutput(std::string_view path);

// Whether `path` is `base` or lies inside it, lexically; both canonical.
bool within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace tw
