// The imported scan: its files and common tags, the selected file, the
// demonstration flag, and the operation that scans what the user imports.
// The commands that import (and so drop everything derived from the last
// import) are the Workspace's, because they reset every other model too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/engine_operations.h"
#include "app/workspace/job.h"
#include "app/workspace/records.h"

namespace tw::app {

// What an import hands back: the decoded scan and its common tags.
struct importedSources {
  workspaceScan scan;
  std::vector<workspaceTag> tags;
};

// Why an import failed: the text the error strip shows, and whether the scan
// stopped because the user cancelled it (the engine's Cancelled code), which
// is not a failure of the files.
struct importFailure {
  std::string message;
  bool cancelled = false;
};
using ImportResult = std::expected<importedSources, importFailure>;

// Scans import items in the background and calls `done` exactly once, on
// the UI thread (or at once when there is no window), with the result or the
// error message. `control` carries the job's cancel flag and progress sink.
using sourceInspector = std::function<void(const std::vector<std::string>& paths, const jobControl& control,
                                           std::function<void(ImportResult)> done)>;

// The real `sourceInspector`: normalises and scans `paths` on a background
// job with the engine operations `engine` gives at call time.
void inspectSourcePaths(Jobs& jobs, const EngineOperations& engine, const std::vector<std::string>& paths,
                        const jobControl& control, std::function<void(ImportResult)> done);

// What the system's open dialog is asked to show.
struct OpenDialogOptions {
  std::string title;
  std::string buttonLabel;
  std::string message;
  bool directories = false;
  bool multiple = false;
  bool showHidden = false;
  bool createFolders = false;
};

// Blocking open dialog: the chosen paths, an empty list when the user
// cancelled, or the dialog's error.
using OpenDialog = std::function<AppResult<std::vector<std::string>>(const OpenDialogOptions&)>;

// Removes every "(", ")", "," and " " and upper-cases: "(0010, 0010)" and
// "00100010" give the same identity.
std::string tagIdentity(std::string_view text);

// The choice text of a tag: "%s · %s  (%s)" of Name, Keyword and Tag.
std::string tagChoice(const workspaceTag& tag);

class Import {
 public:
  std::optional<workspaceScan> scan;  // absent = nothing imported
  std::vector<workspaceTag> tags;     // the scan's common tags, in the engine's order
  int fileIndex = -1;                 // row of the files page's filtered list; -1 = none
  bool demo = false;                  // the demonstration workspace is shown
  sourceInspector inspectSources;

  // The first common tag whose identity is that of `id`.
  std::optional<workspaceTag> tagByID(std::string_view id) const;
  // The first common tag whose choice text is `choice`.
  std::optional<workspaceTag> tagOfChoice(std::string_view choice) const;

  // Indices into scan->Files of the files whose name, patient ID, patient
  // name, modality and series description match `query`, in scan order;
  // cached until the query or the scan changes.
  const std::vector<int>& fileRows(const std::string& query);
  // The file `fileIndex` selects among fileRows(query), or null.
  const workspaceFile* selectedFile(const std::string& query);

  // Forgets the scan, its tags and the selection.
  void clear();

  // The filtered rows of one list, remembered until the list or the query
  // changes (see filterRows).
  struct rowCache {
    bool valid = false;
    std::string query;
    const void* data = nullptr;
    std::size_t size = 0;
    std::string key;
    std::vector<int> rows;
    std::vector<std::string> texts;  // each row's search text, made on the first search of a list
  };

 private:
  rowCache fileCache_;
};

// Filters `items` by `query` through `cache`: each row's search text is
// made once per list, so a keystroke only searches those texts; and when
// the new query contains the previous one, every row it keeps was kept
// before, so only those rows are tested again.
const std::vector<int>& filterRows(Import::rowCache& cache, const void* data, std::size_t size, std::string key,
                                   const std::string& query, const std::function<std::string(std::size_t)>& textOf);

}  // namespace tw::app
