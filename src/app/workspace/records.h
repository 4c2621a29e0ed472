// The workspace's views of the engine's records: the fields the pages show,
// filled from the engine's structs on the background task (fromEngine). The
// comments name the JSON key each field stands for in the engine's records.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dicomcore/engine/engine.h"

namespace tw::app {

// A failure of workspace work: the one message the user sees in the error
// strip, unchanged from the layer that produced it.
template <class T>
using AppResult = std::expected<T, std::string>;
using AppStatus = std::expected<void, std::string>;

// The "tags" of one file: key -> display value, in ascending key order
// (plain byte order of the keys, so "%08X" keys run in tag order).
//
// A file from an engine scan shares the engine's compact file row and reads
// its entries from it on demand: an import of a large archive costs no
// second copy of every file's tags. Files made any other way (a decoded
// record, the demonstration) keep their entries packed in one text arena.
// Keys and values are byte strings; embedded NULs are kept.
class fileTags {
 public:
  fileTags() = default;
  fileTags(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);
  // The entries of an engine file row, keyed by "%08X".
  explicit fileTags(std::shared_ptr<const FileSummary> row);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The value under exactly this key; nullopt when there is none.
  std::optional<std::string> find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).has_value(); }
  // Calls f(key, value) for every entry in ascending key order. The views
  // are valid during the call only.
  template <class F>
  void forEach(F&& f) const;
  // Adds an entry or replaces the value under an existing key.
  void set(std::string_view key, std::string_view value);

  // Same entries in the same order, whatever the storage.
  bool operator==(const fileTags& other) const;

 private:
  struct entry {
    std::uint32_t key = 0, keySize = 0;      // in arena_
    std::uint32_t value = 0, valueSize = 0;  // in arena_
  };
  std::string_view keyOf(const entry& e) const { return std::string_view(arena_).substr(e.key, e.keySize); }
  std::string_view valueOf(const entry& e) const { return std::string_view(arena_).substr(e.value, e.valueSize); }

  std::shared_ptr<const FileSummary> row_;
  std::string arena_;
  std::vector<entry> entries_;  // sorted by key, keys unique
};

struct workspaceFile {
  std::string ID;                 // "id"
  std::string Path;               // "path"
  std::string FileName;           // "fileName"
  std::string RelativePath;       // "relativePath"
  std::int64_t Size = 0;          // "size", bytes
  bool Valid = false;             // "valid"
  std::string Status;             // "status"
  std::string Error;              // "error"
  std::string Warning;            // "warning"; the engine never fills it
  std::string Modality;           // "modality"
  std::string PatientName;        // "patientName"
  std::string PatientID;          // "patientId"
  std::string SeriesDescription;  // "seriesDescription"
  fileTags Tags;                  // "tags": "%08X" -> display value
};

struct workspaceScan {
  std::string ScanID;                // "scanId"
  std::vector<std::string> Sources;  // "sources"
  int Total = 0;                     // "total"
  int Valid = 0;                     // "valid"
  int Unreadable = 0;                // "unreadable"
  int WarningCount = 0;              // "warningCount"
  int Studies = 0;                   // "studies"
  int Series = 0;                    // "series"
  std::vector<workspaceFile> Files;  // "files"
  std::vector<std::string> Warnings;  // "warnings"
  int Excluded = 0;                  // unreadable files left out of the session; not in the record
};

struct workspaceTag {
  std::string Tag;      // "tag"
  std::string Keyword;  // "keyword"
  std::string Name;     // "name"
  std::string VR;       // "vr"
  bool Editable = false;  // "editable"
  std::string Sample;   // "sample"
};

struct workspaceChange {
  std::string ID;                     // "id"
  std::string FileID;                 // "fileId"
  std::string FileName;               // "fileName"
  std::string Tag;                    // "tag"
  std::string Keyword;                // "keyword"
  std::optional<std::string> Before;  // "before"; absent = the tag did not exist
  std::optional<std::string> After;   // "after"; absent = the tag was removed
  std::string Status;                 // "status"
  std::string Message;                // "message"; the engine never fills it
  std::string Location;               // "location": the place inside sequences; empty at top level
  bool Review = false;                // "review": a person should look at the new value
  std::size_t Count = 0;              // "count": the elements a pattern rule removed, in one row
};

// An identifying value a preview found still in an output: where, and what
// kind, never the value.
struct workspaceLeftover {
  std::string FileID;    // "fileId"
  std::string Output;    // "output", below the output root
  std::string Location;  // "location"
  std::string Kind;      // "kind": kLeftoverPatientName, ...
};

// The kind of a leftover as the preview page names it ("姓名", "患者 ID",
// "出生日期", "检查号"); the code itself when it is none of those.
std::string_view leftoverKindLabel(std::string_view kind);

struct workspacePreview {
  int ChangedFiles = 0;                // "changedFiles"
  int SkippedFiles = 0;                // "skippedFiles"
  int FailedFiles = 0;                 // "failedFiles"
  int ChangeCount = 0;                 // "changeCount"
  std::vector<workspaceChange> Changes;  // "changes"
  std::vector<std::string> Warnings;   // "warnings"
  std::vector<workspaceLeftover> Leftovers;  // "leftovers", in file order
};

struct workspaceOutputFile {
  std::string FileID;        // "fileId"
  std::string RelativePath;  // "relativePath"
  std::string OutputPath;    // "outputPath"
};

struct workspaceFailure {
  std::string FileName;  // "fileName"
  std::string Reason;    // "reason"
};

struct workspaceResult {
  std::string OutputDir;                  // "outputDir"
  int Succeeded = 0;                      // "succeeded"
  int Skipped = 0;                        // "skipped"
  int Failed = 0;                         // "failed"
  bool Cancelled = false;                 // "cancelled"
  double ElapsedMS = 0;                   // "elapsedMs"
  int PixelDataVerified = 0;              // "pixelDataVerified"
  bool SourceIntegrityVerified = false;   // "sourceIntegrityVerified"
  std::string ReportPath;                 // "reportPath"
  std::vector<std::string> Warnings;      // "warnings"
  std::vector<workspaceOutputFile> Files;  // "files"
  std::vector<workspaceFailure> Failures;  // "failures"
};

// The engine's records as the workspace keeps them: the same values under
// the names the pages read, and fileTags over the scan's shared rows.
// File rows are shared with the summary (and so with the engine's session),
// not copied.
workspaceScan fromEngine(const ScanSummary& summary);
std::vector<workspaceTag> fromEngine(const std::vector<CommonTag>& tags);
workspacePreview fromEngine(const PreviewRecord& record);
workspaceResult fromEngine(const ExecuteRecord& record);

template <class F>
void fileTags::forEach(F&& f) const {
  if (row_) {
    char key[8];
    row_->forEachTag([&](Tag tag, std::string_view text) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (int i = 0; i < 8; ++i) key[i] = kHex[(tag >> (28 - 4 * i)) & 0xF];
      f(std::string_view(key, 8), text);
    });
    return;
  }
  for (const entry& e : entries_) f(keyOf(e), valueOf(e));
}

}  // namespace tw::app
