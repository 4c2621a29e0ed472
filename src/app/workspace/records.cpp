/*
 * Converts the engine's result structs into the structs the workspace pages read, and implements
 * the tag table that scanned files carry. A table has two storages: either row_ points at a shared
 * engine row, or row_ is null and the entries are offsets into arena_, sorted by key. Lookups and
 * walks branch on row_. The first set() on a row-backed table copies the row's entries into the
 * arena and lets go of the row. The fromEngine overloads copy values and narrow the engine's
 * counts to int, while the scan conversion also hands each file a share of its row.
 */
#include "app/workspace/records.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace tw::app {
namespace {

std::optional<Tag> engineKey(std::string_view key) {
  // A key that fails either test is reported as absent, so looking up arbitrary text is not an
  // error.
  if (!isTagText(key)) return std::nullopt;
  auto tag = parseTag(key);
  return tag ? std::optional<Tag>(*tag) : std::nullopt;
}

}  // namespace

// ---- fileTags -------------------------------------------------------------------------

fileTags::fileTags(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  // Going through set() means the list may come in any order, and a repeated key keeps its last
  // value.
  for (const auto& [key, value] : entries) set(key, value);
}

fileTags::fileTags(std::shared_ptr<const FileSummary> row) : row_(std::move(row)) {}

std::size_t fileTags::size() const {
  if (!row_) return entries_.size();
  std::size_t n = 0;
  // A row is counted by walking it, so size(), and empty() with it, costs a full pass over a
  // row-backed table.
  row_->forEachTag([&](Tag, std::string_view) { ++n; });
  return n;
}

std::optional<std::string> fileTags::find(std::string_view key) const {
  if (row_) {
    // Row entries carry numeric tags, so the text key is parsed once and then compared as a
    // number. Text that is no tag cannot be in a row.
    const std::optional<Tag> wanted = engineKey(key);
    if (!wanted) return std::nullopt;
    std::optional<std::string> found;
    row_->forEachTag([&](Tag tag, std::string_view text) {
      // The walk does not stop at a match; if a tag came twice, the later text would be returned.
      if (tag == *wanted) found.emplace(text);
    });
    return found;
  }
  // The search gives the first entry whose key is not below the wanted one, which may be a
  // different key or the end, hence the check that follows.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [this](const entry& e, std::string_view k) { return keyOf(e) < k; });
  if (it == entries_.end() || keyOf(*it) != key) return std::nullopt;
  return std::string(valueOf(*it));
}

void fileTags::set(std::string_view key, std::string_view value) {
  if (row_) {
    // A shared engine row is never changed: its entries become our own first.
    const std::shared_ptr<const FileSummary> row = std::move(row_);
    // Moving from row_ left it null, so these nested calls take the packed branch below instead of
    // coming back here. The local pointer keeps the row alive until the walk ends.
    row->forEachTag([&](Tag tag, std::string_view text) { set(tagText(tag), text); });
  }
  // An entry stores its offsets and sizes as 32-bit numbers, which sets this limit.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (key.size() > kLimit || value.size() > kLimit || arena_.size() > kLimit - key.size() - value.size()) {
    throw std::length_error("tag table too large");
  }
  // The appends below may move the arena's bytes, but this iterator points into entries_ and
  // entries hold offsets, not pointers, so both stay usable.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [this](const entry& e, std::string_view k) { return keyOf(e) < k; });
  const bool replacing = it != entries_.end() && keyOf(*it) == key;
  // A replaced value's bytes stay behind unused: replacing is rare (the
  // demonstration's preview works on its own copy), appending is the rule.
  entry e = replacing ? *it : entry{};
  // With 10 bytes in the arena, adding "00100010" = "DOE" puts the key at 10 and the value at 18.
  // Replacing the value with "ROE" later keeps key offset 10 and moves only the value, to 21.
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
    // Inserting at the search position keeps the entries sorted and unique, which find() and
    // forEach() rely on. Keys that arrive in ascending order land at the end and shift nothing.
    entries_.insert(it, e);
  }
}

bool fileTags::operator==(const fileTags& other) const {
  // One side may be row-backed and the other packed, so both are read through forEach. The strings
  // are copied because its views end with each call.
  std::vector<std::pair<std::string, std::string>> mine, theirs;
  forEach([&](std::string_view k, std::string_view v) { mine.emplace_back(k, v); });
  other.forEach([&](std::string_view k, std::string_view v) { theirs.emplace_back(k, v); });
  return mine == theirs;
}

// ---- Records --------------------------------------------------------------------------

std::vector<workspaceTag> fromEngine(const std::vector<CommonTag>& tags) {
  std::vector<workspaceTag> out;
  out.reserve(tags.size());
  for (const CommonTag& t : tags)
    out.push_back({.Tag = tagText(t.tag), .Keyword = t.keyword, .Name = t.keyword, .VR = t.vr,
                   .Editable = t.editable, .Sample = t.sample});
  return out;
}

workspacePreview fromEngine(const PreviewRecord& record) {
  workspacePreview out;
  out.ChangedFiles = static_cast<int>(record.changedFiles);
  out.SkippedFiles = static_cast<int>(record.skippedFiles);
  out.ChangeCount = static_cast<int>(record.changeCount);
  out.Warnings = record.warnings;
  out.Changes.reserve(record.changes.size());
  // A count above 0 marks one row that stands for many elements removed by a pattern, so no single
  // tag fits: Tag stays empty and the keyword becomes a fixed label. With count 0 the row shows
  // its own tag and keyword.
  for (const ChangeRow& row : record.changes)
    out.Changes.push_back({.ID = row.id(), .FileID = row.fileId, .FileName = row.fileName,
                           .Tag = row.count > 0 ? std::string() : tagText(row.tag),
                           .Keyword = row.count > 0 ? std::string("按模式删除") : row.keyword, .Before = row.before,
                           .After = row.after, .Status = "changed", .Location = row.location, .Review = row.review,
                           .Count = row.count});
  out.Leftovers.reserve(record.leftovers.size());
  for (const LeftoverWarning& left : record.leftovers)
    out.Leftovers.push_back({left.fileId, left.output, left.location, left.kind});
  return out;
}

std::string_view leftoverKindLabel(std::string_view kind) {
  if (kind == kLeftoverPatientName) return "姓名";
  if (kind == kLeftoverPatientId) return "患者 ID";
  if (kind == kLeftoverBirthDate) return "出生日期";
  if (kind == kLeftoverAccessionNumber) return "检查号";
  // An unknown kind comes back as the caller's own view, so the result must not outlive the string
  // passed in.
  return kind;
}

workspaceResult fromEngine(const ExecuteRecord& record) {
  workspaceResult out;
  out.OutputDir = record.outputDir;
  out.Succeeded = static_cast<int>(record.succeeded);
  out.Skipped = static_cast<int>(record.skipped);
  out.Failed = static_cast<int>(record.failed);
  out.Cancelled = record.cancelled;
  out.ElapsedMS = static_cast<double>(record.elapsedMs);
  out.PixelDataVerified = static_cast<int>(record.pixelDataVerified);
  out.SourceIntegrityVerified = record.sourceIntegrityVerified;
  out.ReportPath = record.reportPath;
  out.Warnings = record.warnings;
  for (const OutputFileRow& f : record.files) out.Files.push_back({f.fileId, f.relativePath, f.outputPath});
  for (const FailureRow& f : record.failures) out.Failures.push_back({f.fileName, f.reason});
  return out;
}

workspaceScan fromEngine(const ScanSummary& summary) {
  workspaceScan out;
  out.ScanID = summary.scanId;
  out.Sources = summary.sources;
  out.Total = static_cast<int>(summary.total);
  out.Valid = static_cast<int>(summary.valid);
  // Derived from the two totals: 10 files of which 8 are valid give 2 unreadable.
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
    // A valid row fills the display fields and an unreadable one only the error text, so whichever
    // group does not apply stays empty.
    if (file.Valid) {
      file.Modality = row->named[FileSummary::Modality];
      file.PatientName = row->named[FileSummary::PatientName];
      file.PatientID = row->named[FileSummary::PatientId];
      file.SeriesDescription = row->named[FileSummary::SeriesDescription];
    } else {
      file.Error = std::string(message(row->error));
    }
    // This copies a pointer, not the tags: the row lives as long as some file or summary still
    // holds it. A later set() on this table leaves the shared row unchanged.
    file.Tags = fileTags(row);
  }
  return out;
}

}  // namespace tw::app
