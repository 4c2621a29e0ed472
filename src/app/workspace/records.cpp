#include "app/workspace/records.h"

namespace tw::app {
namespace {

using nlohmann::json;

void requireObject(const json& j) {
  if (!j.is_object()) throw json::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), &j);
}

// A missing or null member leaves the field as it is (its zero value in a
// fresh record), the way the engine's optional members are meant to read.
template <class T>
void member(const json& j, const char* key, T& field) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    if (!it->is_number()) throw json::type_error::create(302, std::string("member \"") + key + "\" must be a number, but is " + it->type_name(), &*it);
  }
  it->get_to(field);
}

template <class T>
void member(const json& j, const char* key, std::optional<T>& field) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    field.reset();
    return;
  }
  field = it->get<T>();
}

template <class T>
void list(const json& j, const char* key, std::vector<T>& field) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  decodeRecord(*it, field);
}

}  // namespace

void decodeRecord(const json& j, workspaceFile& out) {
  requireObject(j);
  member(j, "id", out.ID);
  member(j, "path", out.Path);
  member(j, "fileName", out.FileName);
  member(j, "relativePath", out.RelativePath);
  member(j, "size", out.Size);
  member(j, "valid", out.Valid);
  member(j, "status", out.Status);
  member(j, "error", out.Error);
  member(j, "warning", out.Warning);
  member(j, "modality", out.Modality);
  member(j, "patientName", out.PatientName);
  member(j, "patientId", out.PatientID);
  member(j, "seriesDescription", out.SeriesDescription);
  member(j, "tags", out.Tags);
}

void decodeRecord(const json& j, workspaceScan& out) {
  requireObject(j);
  member(j, "scanId", out.ScanID);
  member(j, "sources", out.Sources);
  member(j, "total", out.Total);
  member(j, "valid", out.Valid);
  member(j, "unreadable", out.Unreadable);
  member(j, "warningCount", out.WarningCount);
  member(j, "studies", out.Studies);
  member(j, "series", out.Series);
  list(j, "files", out.Files);
  member(j, "warnings", out.Warnings);
}

void decodeRecord(const json& j, workspaceTag& out) {
  requireObject(j);
  member(j, "tag", out.Tag);
  member(j, "keyword", out.Keyword);
  member(j, "name", out.Name);
  member(j, "vr", out.VR);
  member(j, "editable", out.Editable);
  member(j, "sample", out.Sample);
}

void decodeRecord(const json& j, workspaceChange& out) {
  requireObject(j);
  member(j, "id", out.ID);
  member(j, "fileId", out.FileID);
  member(j, "fileName", out.FileName);
  member(j, "tag", out.Tag);
  member(j, "keyword", out.Keyword);
  member(j, "before", out.Before);
  member(j, "after", out.After);
  member(j, "status", out.Status);
  member(j, "message", out.Message);
}

void decodeRecord(const json& j, workspacePreview& out) {
  requireObject(j);
  member(j, "changedFiles", out.ChangedFiles);
  member(j, "skippedFiles", out.SkippedFiles);
  member(j, "failedFiles", out.FailedFiles);
  member(j, "changeCount", out.ChangeCount);
  list(j, "changes", out.Changes);
  member(j, "warnings", out.Warnings);
}

void decodeRecord(const json& j, workspaceOutputFile& out) {
  requireObject(j);
  member(j, "fileId", out.FileID);
  member(j, "relativePath", out.RelativePath);
  member(j, "outputPath", out.OutputPath);
}

void decodeRecord(const json& j, workspaceFailure& out) {
  requireObject(j);
  member(j, "fileName", out.FileName);
  member(j, "reason", out.Reason);
}

void decodeRecord(const json& j, workspaceResult& out) {
  requireObject(j);
  member(j, "outputDir", out.OutputDir);
  member(j, "succeeded", out.Succeeded);
  member(j, "skipped", out.Skipped);
  member(j, "failed", out.Failed);
  member(j, "cancelled", out.Cancelled);
  member(j, "elapsedMs", out.ElapsedMS);
  member(j, "pixelDataVerified", out.PixelDataVerified);
  member(j, "sourceIntegrityVerified", out.SourceIntegrityVerified);
  member(j, "reportPath", out.ReportPath);
  member(j, "warnings", out.Warnings);
  list(j, "files", out.Files);
  list(j, "failures", out.Failures);
}

AppStatus decodeScanConsuming(json&& record, workspaceScan& target) {
  try {
    requireObject(record);
    json files;
    if (auto it = record.find("files"); it != record.end()) {
      files = std::move(*it);
      record.erase(it);
    }
    decodeRecord(record, target);
    record = json();
    target.Files.clear();
    if (!files.is_null()) {
      if (!files.is_array()) {
        throw json::type_error::create(302, "type must be array, but is " + std::string(files.type_name()), &files);
      }
      target.Files.reserve(files.size());
      for (json& entry : files) {
        decodeRecord(entry, target.Files.emplace_back());
        entry = json();
      }
    }
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tw::app
