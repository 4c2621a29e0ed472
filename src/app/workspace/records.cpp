#include "app/workspace/records.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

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

void tagMap(const json& j, const char* key, fileTags& field) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  requireObject(*it);
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    const json& value = entry.value();
    if (!value.is_string()) {
      throw json::type_error::create(302, "type must be string, but is " + std::string(value.type_name()), &value);
    }
    field.set(entry.key(), value.get_ref<const std::string&>());
  }
}

// Whether `key` is a tag as the engine writes it, and which.
std::optional<Tag> engineKey(std::string_view key) {
  if (!isTagText(key)) return std::nullopt;
  auto tag = parseTag(key);
  return tag ? std::optional<Tag>(*tag) : std::nullopt;
}

}  // namespace

// ---- fileTags -------------------------------------------------------------------------

fileTags::fileTags(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

fileTags::fileTags(std::shared_ptr<const FileSummary> row) : row_(std::move(row)) {}

std::size_t fileTags::size() const {
  if (!row_) return entries_.size();
  std::size_t n = 0;
  row_->forEachTag([&](Tag, std::string_view) { ++n; });
  return n;
}

std::optional<std::string> fileTags::find(std::string_view key) const {
  if (row_) {
    const std::optional<Tag> wanted = engineKey(key);
    if (!wanted) return std::nullopt;
    std::optional<std::string> found;
    row_->forEachTag([&](Tag tag, std::string_view text) {
      if (tag == *wanted) found.emplace(text);
    });
    return found;
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [this](const entry& e, std::string_view k) { return keyOf(e) < k; });
  if (it == entries_.end() || keyOf(*it) != key) return std::nullopt;
  return std::string(valueOf(*it));
}

void fileTags::set(std::string_view key, std::string_view value) {
  if (row_) {
    // A shared engine row is never changed: its entries become our own first.
    const std::shared_ptr<const FileSummary> row = std::move(row_);
    row->forEachTag([&](Tag tag, std::string_view text) { set(tagText(tag), text); });
  }
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (key.size() > kLimit || value.size() > kLimit || arena_.size() > kLimit - key.size() - value.size()) {
    throw std::length_error("tag table too large");
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [this](const entry& e, std::string_view k) { return keyOf(e) < k; });
  const bool replacing = it != entries_.end() && keyOf(*it) == key;
  // A replaced value's bytes stay behind unused: replacing is rare (the
  // demonstration's preview works on its own copy), appending is the rule.
  entry e = replacing ? *it : entry{};
  if (!replacing) {
    e.key = static_cast<std::uint32_t>(arena_.size());
    e.keySize = static_cast<std::uint32_t>(key.size());
    arena_.append(key);
  }
  e.value = static_cast<std::uint32_t>(arena_.size());
  e.valueSize = static_cast<std::uint32_t>(value.size());
  arena_.append(value);
  if (replacing) {
    *it = e;
  } else {
    entries_.insert(it, e);
  }
}

bool fileTags::operator==(const fileTags& other) const {
  std::vector<std::pair<std::string, std::string>> mine, theirs;
  forEach([&](std::string_view k, std::string_view v) { mine.emplace_back(k, v); });
  other.forEach([&](std::string_view k, std::string_view v) { theirs.emplace_back(k, v); });
  return mine == theirs;
}

// ---- Records --------------------------------------------------------------------------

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
  tagMap(j, "tags", out.Tags);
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

workspaceScan decodeScanSummary(const ScanSummary& summary) {
  workspaceScan out;
  out.ScanID = summary.scanId;
  out.Sources = summary.sources;
  out.Total = static_cast<int>(summary.total);
  out.Valid = static_cast<int>(summary.valid);
  out.Unreadable = static_cast<int>(summary.total - summary.valid);
  out.WarningCount = static_cast<int>(summary.warnings.size());
  out.Studies = static_cast<int>(summary.studies);
  out.Series = static_cast<int>(summary.series);
  out.Warnings = summary.warnings;
  out.Excluded = static_cast<int>(summary.excluded);
  out.Files.reserve(summary.files.size());
  for (const std::shared_ptr<const FileSummary>& row : summary.files) {
    workspaceFile& file = out.Files.emplace_back();
    file.ID = row->id;
    file.Path = row->path;
    file.FileName = std::filesystem::path(row->path).filename().string();
    file.RelativePath = row->relative;
    file.Size = static_cast<std::int64_t>(row->size);
    file.Valid = row->valid();
    file.Status = file.Valid ? "valid" : "invalid";
    if (file.Valid) {
      file.Modality = row->named[FileSummary::Modality];
      file.PatientName = row->named[FileSummary::PatientName];
      file.PatientID = row->named[FileSummary::PatientId];
      file.SeriesDescription = row->named[FileSummary::SeriesDescription];
    } else {
      file.Error = std::string(message(row->error));
    }
    file.Tags = fileTags(row);
  }
  return out;
}

}  // namespace tw::app
