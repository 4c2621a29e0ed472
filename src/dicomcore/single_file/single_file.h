// Single-file editing: an editable snapshot of one DICOM file, the checks a
// staged value must pass, and the save that writes the staged values either
// as a new file or over the file itself after a verified backup.
//
// This is the one place where the product may replace a user's file. The
// save therefore insists on exactly the file that was opened (same device
// and inode, same SHA-256), stages the new content in an exclusively
// created ".tagwright-edit-*.partial" file (0600) next to the destination,
// reads it back through the full reader gate and checks it, and only then
// commits it: by a hard link for a save-as (never replacing anything), or
// for a save in place by one rename after a byte-identical backup
// ".tagwright-backups/original-*.dcm.bak" exists and is synced with its
// folder. The folder that receives the new name is synced before the save
// reports success. A file saved in place keeps the source's permission bits
// (setuid, setgid and sticky included), its owner and its group: when the
// process cannot give the replacement all of them, or the file has a second
// hard link (which a rename would leave holding the old content), the save
// in place is refused and only a save-as remains. A failure
// anywhere before the commit leaves the source untouched and no staging
// file behind. Every file is written through durable.h.
//
// OpenSingleFileEdit and ValidateSingleFileValue keep no state and may run
// on any thread. SaveSingleFile holds one process-wide lock for the whole
// save, so saves never overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/document/document.h"
#include "dicomcore/durable/durable.h"
#include "dicomcore/error/error.h"
#include "dicomcore/inspect/inspect.h"

namespace tw {

// One top-level element of the opened file.
struct SingleFileEditField {
  std::string Tag;      // "%08X"
  std::string Keyword;  // "Unknown" when the dictionary has no entry or VR
  std::string VR;       // as the file holds it
  std::string VM;       // dictionary VM, "unknown" when there is no entry
  std::string Value;    // display text for text VRs, empty otherwise
  bool Editable = false;
  std::string ReadOnlyReason;  // empty when editable; one of two fixed texts
};

// The editable view of one file. Owns all its strings.
struct SingleFileEditSnapshot {
  std::string Path;        // absolute, directory links resolved
  std::string SourceHash;  // SHA-256 of the bytes read, lower-case hex
  std::vector<SingleFileEditField> Fields;  // document order, file meta included
  std::string charset;     // Specific Character Set as the document holds it
};

// Opens a file for editing. Refuses a symbolic link or anything but a
// regular file; passes the reader's errors through unchanged. Never changes
// the file.
Result<SingleFileEditSnapshot> OpenSingleFileEdit(std::string_view path);

// May `value` be staged for `tag`? `snapshot` null means no file is open.
// The value is checked exactly as typed (no trimming). Returns the first
// failure.
Status ValidateSingleFileValue(const SingleFileEditSnapshot* snapshot, std::string_view tag, std::string_view value);

struct SingleFileSaveRequest {
  std::string SourcePath;  // the path the file was opened with; resolved again
  std::string SourceHash;  // the snapshot's SourceHash
  std::map<std::string, std::string> Values;  // tag (any tag syntax) -> new value
  std::string DestinationPath;  // save-as target; empty for save in place
  bool OverwriteSource = false;  // true: save in place
};

struct SingleFileSaveResult {
  std::string Path;        // the file that now holds the new content
  std::string BackupPath;  // save in place: the backup; empty for save-as
  int ChangedTags = 0;     // tags whose value changed
  std::optional<TagPreview> Preview;  // absent when the final check failed
};

// A save's three outcomes: result and no error (saved and verified); error
// and no result (nothing saved, the source untouched); result and error (the
// new content is committed but the final read-back failed).
struct SingleFileSaveOutcome {
  std::optional<SingleFileSaveResult> result;
  std::optional<Error> error;
};

// The file-system calls a save makes to write and commit (see durable.h).
// Tests derive from it to make one call fail, or to stop the process at a
// chosen call.
using SingleFileSystem = DurableFileSystem;

struct SingleFileSaveOptions {
  // Null: the real file system.
  std::shared_ptr<SingleFileSystem> fileSystem;
};

// Writes the staged values (see the file comment). Never throws.
SingleFileSaveOutcome SaveSingleFile(const SingleFileSaveRequest& request, const SingleFileSaveOptions& options = {});

namespace detail {

// What the first status query of the source said, kept to recognise the
// same file later.
struct SingleFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;  // st_mode, type and permission bits
  unsigned owner = 0;  // st_uid, given back to the file a save in place makes
  unsigned group = 0;  // st_gid, likewise
  std::uint64_t links = 0;  // st_nlink: a save in place refuses more than one
};

struct SingleFileSource {
  std::filesystem::path path;  // absolute, directory links resolved, final name kept
  SingleFileIdentity identity;
};

// Settles which real file `path` names. Errors: SingleFilePathInvalid,
// SingleFileNotRegular, SingleFilePathInaccessible.
Result<SingleFileSource> singleFileSource(std::string_view path);

// Is the file at `path` still the recorded one with the given content?
// Errors: SingleFileReplaced, SingleFileChanged.
Status singleFileUnchanged(const std::filesystem::path& path, const SingleFileIdentity& identity,
                           std::string_view hash);

// The snapshot of a document read from `path`; `bytes` are the file's bytes
// as read.
SingleFileEditSnapshot singleFileSnapshot(const std::filesystem::path& path, const Document& document,
                                          ByteView bytes);

// Where a save writes: the real source path for a save in place, the
// checked save-as target otherwise.
Result<std::filesystem::path> singleFileDestination(const std::filesystem::path& source,
                                                    const SingleFileSaveRequest& request);

// A new, complete, synced and closed file in `directory`, named by
// `pattern` with "*" replaced by a random number, created exclusively.
// Nothing is left behind on failure. Errors: SingleFileStageCreate,
// SingleFileStageMode, SingleFileStageWrite, SingleFileStageSync,
// SingleFileStageClose.
Result<std::filesystem::path> singleFileStage(SingleFileSystem& fs, const std::filesystem::path& directory,
                                              std::string_view pattern, ByteView bytes, unsigned mode);

}  // namespace detail
}  // namespace tw
