// What the user hands the window to import (dropped items, chosen paths,
// paths given at start) turned into clean absolute local paths, and the
// blocking scan behind an import.
//
// Items may be plain paths, file: URLs (percent escapes decoded), paths in
// quotes or with backslash-escaped characters (as a shell or a terminal
// pastes them), paths starting with "~", and macOS file references.
// Anything that is not a local file is refused with a message.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/engine_operations.h"
#include "app/workspace/file_reference.h"
#include "app/workspace/import_model.h"

namespace tw::app {

// The platform facts normalisation depends on; tests supply their own.
struct sourcePathContext {
  // The user's home directory; nullopt or empty when it cannot be found.
  std::function<std::optional<std::string>()> home;
  FileReferences* references = nullptr;
};

// $HOME and this system's file-reference facility.
sourcePathContext systemSourcePaths();

// Lexical clean-up: repeated separators, "." and ".." removed, no trailing
// separator; "." for an empty result of a relative path, "/" for the root.
std::string cleanPath(std::string_view path);

// `path` made absolute against the current directory, then cleaned.
std::string absolutePath(std::string_view path);

// The decoded path of a file: URL (not cleaned), or the refusal's message.
AppResult<std::string> decodeFileUrl(std::string_view text);

// Expands a leading "~" or "~/"; anything else is returned unchanged.
AppResult<std::string> expandSourceHome(std::string_view text, const sourcePathContext& context);

// A file-reference path resolved to the real path; any other path unchanged.
AppResult<std::string> resolveNativeSourcePath(std::string_view path, FileReferences& references);

// One dropped or chosen item to one absolute path.
AppResult<std::string> normalizeSourcePath(std::string_view text, const sourcePathContext& context);

// The blocking body of an import: every item normalised (the first failure
// ends the import, naming the item's 1-based number), duplicates dropped,
// the paths scanned into their folders, the summary and the common tags
// decoded.
ImportResult readSourcePaths(const std::vector<std::string>& items, const EngineOperations& engine,
                                           const jobControl& control, const sourcePathContext& context);

}  // namespace tw::app
