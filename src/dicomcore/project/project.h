// De-identification projects: a folder the user chooses, holding one SQLite
// database of the mappings that must stay the same across batches (UIDs,
// pseudonyms per tag, date offsets per patient).
//
// The database holds the secrets that link outputs back to patients: its
// folder is created 0700, its files are 0600, it may not share a tree with
// the sources or the output root, and nothing of it goes into an output or a
// report. The folder must be the user's own and closed to others' writes
// (ProjectFolderUnsafe), and every open compares the database's tables and
// indexes with the ones this version creates and runs SQLite's quick check
// (ProjectDamaged): a planted or altered database is never trusted. Writers
// take an immediate transaction, so two batches storing into
// one project wait for each other (busy timeout) and never interleave.
//
// Schema (version 1):
//   schema_version(version INTEGER)                      one row
//   uid_map(old_uid TEXT PRIMARY KEY, new_uid TEXT UNIQUE)
//   pseudonym(tag TEXT, old_value TEXT, new_value TEXT,
//             PRIMARY KEY(tag, old_value), UNIQUE(tag, new_value))
//   pseudonym_counter(tag TEXT PRIMARY KEY, last_number INTEGER)
//   patient_offset(patient_id TEXT PRIMARY KEY, days INTEGER)
// Tags are "%08X"; values are the exact bytes of the trimmed DICOM values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/durable/durable.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/rules.h"

namespace tw::project {

inline constexpr std::string_view kDatabaseName = "tagwright-project.sqlite";
inline constexpr std::int64_t kSchemaVersion = 1;
// How long a writer waits for another batch's transaction on the project.
inline constexpr int kBusyTimeoutMs = 60000;

// The canonical project folder (symbolic links of its existing part
// resolved). Refused when it lies inside, or contains, a source folder (a
// source file's folder for a file) or the output root (empty: not checked).
Result<std::filesystem::path> locate(std::string_view projectDir, const std::vector<std::string>& sources,
                                     const std::string& outputRoot);

// Read-only view of a project for a preview; null when the project has no
// database yet (it is created on first store). Opening never writes data.
Result<std::unique_ptr<MappingLookup>> openForReading(const std::filesystem::path& dir);

// Stores the batch's fresh entries in one transaction, creating the project
// (folder 0700, database 0600) when missing. Nothing is stored on failure:
// ProjectChanged when another batch took one of the keys or values since the
// preview, ProjectCommit when the transaction fails, ProjectCreate,
// ProjectUnreadable or ProjectNewerSchema when the database cannot be used.
Status store(const std::filesystem::path& dir, const Mappings& mappings, DurableFileSystem& fs);

// Counts of a link table, by kind.
struct TableCounts {
  std::int64_t uids = 0, pseudonyms = 0, offsets = 0;
};

// The link table as CSV: header "kind,tag,old,new", then rows of kind "uid"
// (tag empty), "pseudonym", "counter" (old empty, new the last number) and
// "offset" (tag empty, old the Patient ID, new the days), RFC 4180 quoting.
// A text cell that a spreadsheet would take for a formula (starting with
// =, +, -, @, TAB, CR or ') gets one leading ' (the numbers of counter and
// offset rows never do).
Result<std::string> exportTable(const std::filesystem::path& dir, TableCounts* counts = nullptr);
// exportTable written to `target` (0600), never replacing anything there.
Result<TableCounts> exportTo(const std::filesystem::path& dir, const std::filesystem::path& target,
                             DurableFileSystem& fs);
// Merges a link table in one transaction (the project is created when
// missing). Rows already present are kept; a row whose key or new value
// holds something else in the project, or earlier in the table, refuses the
// whole table with ProjectImportConflict and nothing merged. Text cells
// lose exactly one leading ' (export's guard). Every value is checked as
// apply would check it before writing it: new UIDs as UI values, pseudonyms
// against their tag's VR (only tags "pseudonymize" may target), every text
// valid UTF-8; a failure is ProjectImportFormat or ProjectImportValue. A
// refusal of a row carries its number in the error's `offset` (the header
// is row 1).
Result<TableCounts> importTable(const std::filesystem::path& dir, std::string_view csv, DurableFileSystem& fs);

// The project folder and any missing folder above it, each 0700, the
// project folder checked as every open checks it (ProjectFolderUnsafe).
Status makeProjectFolder(const std::filesystem::path& dir, DurableFileSystem& fs);

// The rows of a link table (RFC 4180), header included; nullopt when the
// text is not well-formed CSV.
std::optional<std::vector<std::vector<std::string>>> tableRows(std::string_view csv);

}  // namespace tw::project
