// The workspace's typed copies of the engine's result records.
//
// The engine hands out JSON records whose keys are an external format;
// decodeModel turns them into these plain structs on the background task,
// so drawing code never looks a key up. A key the record lacks (or holds as
// null) leaves the field empty; keys not listed here are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::app {

// A failure of workspace work: the one message the user sees in the error
// strip, unchanged from the layer that produced it.
template <class T>
using AppResult = std::expected<T, std::string>;
using AppStatus = std::expected<void, std::string>;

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
  std::map<std::string, std::string> Tags;  // "tags": "%08X" -> display value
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
};

struct workspacePreview {
  int ChangedFiles = 0;                // "changedFiles"
  int SkippedFiles = 0;                // "skippedFiles"
  int FailedFiles = 0;                 // "failedFiles"
  int ChangeCount = 0;                 // "changeCount"
  std::vector<workspaceChange> Changes;  // "changes"
  std::vector<std::string> Warnings;   // "warnings"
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

// Overloads used by decodeModel; each throws nlohmann's exceptions on a
// member of the wrong JSON type.
void decodeRecord(const nlohmann::json& j, workspaceFile& out);
void decodeRecord(const nlohmann::json& j, workspaceScan& out);
void decodeRecord(const nlohmann::json& j, workspaceTag& out);
void decodeRecord(const nlohmann::json& j, workspaceChange& out);
void decodeRecord(const nlohmann::json& j, workspacePreview& out);
void decodeRecord(const nlohmann::json& j, workspaceOutputFile& out);
void decodeRecord(const nlohmann::json& j, workspaceFailure& out);
void decodeRecord(const nlohmann::json& j, workspaceResult& out);
template <class T>
void decodeRecord(const nlohmann::json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return;
  if (!j.is_array()) throw nlohmann::json::type_error::create(302, "type must be array, but is " + std::string(j.type_name()), &j);
  out.reserve(j.size());
  for (const auto& item : j) decodeRecord(item, out.emplace_back());
}

// Converts an engine record (an object, or a list of them for the list
// targets) into `target`. Members of the wrong type fail with the decoder's
// own message; on failure `target` is left in an unspecified but valid state,
// so callers decode into a fresh value.
template <class T>
AppStatus decodeModel(const nlohmann::json& source, T& target) {
  try {
    decodeRecord(source, target);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// decodeModel for a scan summary that is no longer needed afterwards: each
// file entry is released as soon as it is decoded, so a large summary and
// its decoded copy are not held in full at the same time. Same results and
// messages as decodeModel; `record` is left emptied.
AppStatus decodeScanConsuming(nlohmann::json&& record, workspaceScan& target);

}  // namespace tw::app
