// The records the engine hands out: the scan summary and its file rows,
// the common tags, the preview and the execute result. They are plain
// values owned by the caller; their JSON forms (the command line's output
// and the report) are made at the edge by to_json, one per record, with
// keys that are an external format.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/change_row.h"

namespace tw {

// ---- Scan ---------------------------------------------------------------------

// The file row of one scan candidate, kept compact: a session holds one for
// every candidate as long as it lives, and a file of a few hundred elements
// costs a few kilobytes here against tens as a JSON value. toJson and
// appendJson give its JSON form (the keys of the scan's file rows), from
// one list of its members.
class FileSummary {
 public:
  // The seven identifying values of an accepted file, in this order.
  enum Named { PatientId, PatientName, StudyDescription, SeriesDescription, Modality, StudyUid, SeriesUid, kNamed };

  std::string id;
  std::string path;      // absolute, as walked
  std::string relative;  // relative to its source's root
  std::uint64_t size = 0;
  ErrorCode error = ErrorCode::None;  // the reader's refusal; None when accepted
  std::string syntax;
  std::uint32_t tagCount = 0;
  bool hasSequence = false;
  std::array<std::string, kNamed> named;

  bool valid() const { return error == ErrorCode::None; }
  // Calls f(tag, entry text) for every "tags" entry, in ascending tag order.
  template <class F>
  void forEachTag(F&& f) const {
    std::string text;
    for (std::size_t at = 0; at < tags_.size();) at = decodeTag(at, text, f);
  }
  // Appends one "tags" entry; entries must come in ascending tag order.
  void addTag(Tag tag, const Element& element);
  // The text entry of `tag` as the inspector shows it: decoded with the
  // file's Specific Character Set (its own 00080005 entry) and the
  // element's VR. nullopt when the file holds no text entry of the tag.
  std::optional<std::string> shownText(Tag tag) const;
  // Gives back the spare capacity left by building; call when complete.
  void shrink();

  nlohmann::json toJson() const;
  // The compact JSON text of toJson() (invalid UTF-8 replaced), appended.
  void appendJson(std::string& out) const;

 private:
  template <class F>
  std::size_t decodeTag(std::size_t at, std::string& text, F& f) const;
  // Per entry: the tag (4 bytes), a kind byte; then for a text VR the
  // length (4 bytes) and the text ('T': the element has the dictionary's
  // VR; 'V': its own VR follows first in 2 bytes, which only private and
  // mis-encoded elements pay for), for "SQ" nothing, otherwise the VR
  // (2 bytes) and the value length (4 bytes). Display texts need the VR,
  // since it decides whether the character set applies.
  std::string tags_;
};

// A file or folder the walk could not read. The scan goes on without it;
// the record names it, so a batch never leaves something out unseen.
struct LeftOut {
  std::string path;    // absolute, as walked
  std::string reason;  // the walk warning: "部分目录无法读取" or "部分文件无法读取"
};

// The scan summary record. Files are shared with the engine's session, so
// holding the record costs little beyond the session itself. toJson builds
// the record's JSON value; writeJson streams the same text in pieces.
struct ScanSummary {
  std::string scanId;
  std::vector<std::string> sources;
  std::vector<std::string> warnings;
  std::vector<LeftOut> leftOut;  // "leftOut": [{"path", "reason"}], in walk order
  std::int64_t total = 0, valid = 0, studies = 0, series = 0, elapsedMs = 0;
  std::uint64_t totalBytes = 0;
  std::map<std::string, std::int64_t> modalities;
  std::vector<std::shared_ptr<const FileSummary>> files;
  // Refused files left out of the session by ExcludeRefused (not part of
  // the JSON record, which a scan never has them in).
  std::int64_t excluded = 0;

  nlohmann::json toJson() const;
  // The compact JSON text of toJson() (invalid UTF-8 replaced), handed to
  // `sink` in pieces of about a megabyte.
  void writeJson(const std::function<void(std::string_view)>& sink) const;
};


void to_json(nlohmann::json& j, const FileSummary& file);
void to_json(nlohmann::json& j, const ScanSummary& scan);

// ---- Common tags ----------------------------------------------------------------

// One tag of the common-tag list: the dictionary's view of it and how many
// of the session's accepted files hold it.
struct CommonTag {
  Tag tag = 0;
  std::string keyword;  // the dictionary's; also the JSON "name"
  std::string vr;       // the dictionary's
  std::string vm;       // the dictionary's value multiplicity
  std::int64_t present = 0;  // files holding the tag
  std::int64_t total = 0;    // accepted files of the session
  bool editable = false;     // rules may change it
  std::string sample;        // its text in the first file holding it, as the inspector shows it
  bool sensitive = false;    // the patient group

  // Share of the files holding the tag; 0 for a session without files.
  double occurrence() const { return total ? static_cast<double>(present) / static_cast<double>(total) : 0.0; }
};

// Keys "tag" ("%08X"), "keyword", "name", "vr", "vm", "present", "total",
// "occurrence", "editable", "risk" ("只读结构标签" when not editable, else
// ""), "sample" and "sensitive".
void to_json(nlohmann::json& j, const CommonTag& tag);

// ---- Preview ----------------------------------------------------------------------

// An identifying value of a source found again in its output after the
// rules. It says where and what kind, never the value itself.
struct LeftoverWarning {
  std::string fileId;
  std::string output;    // the output's path below the output root
  std::string location;  // the element, printed as a selector: "(0008,1030)", "(0040,A730)[2].(0040,A160)"
  std::string kind;      // kLeftoverPatientName, ...
};

inline constexpr std::string_view kLeftoverPatientName = "patientName";
inline constexpr std::string_view kLeftoverPatientId = "patientId";
inline constexpr std::string_view kLeftoverBirthDate = "birthDate";
inline constexpr std::string_view kLeftoverAccessionNumber = "accessionNumber";

struct PreviewRecord {
  std::string previewId;
  std::string scanId;
  std::int64_t changedFiles = 0;
  std::int64_t skippedFiles = 0;  // left out by the "skip" conflict strategy
  std::int64_t changeCount = 0;
  std::uint64_t total = 0;  // accepted files of the session
  // Every change in file order, "before" and "after" decoded with the
  // file's character set as the inspector shows them.
  std::vector<ChangeRow> changes;
  std::vector<std::string> warnings;
  std::vector<LeftoverWarning> leftovers;  // in file order
};

// Keys "previewId", "scanId", "changedFiles", "skippedFiles", "failedFiles"
// (always 0: a failure stops the preview), "changeCount", "changes",
// "warnings" and "stats" {"total", "changed", "skipped", "failed"}, then
// "leftovers" [{"fileId", "output", "location", "kind"}] only when there
// are any.
void to_json(nlohmann::json& j, const PreviewRecord& record);

// ---- Execute ------------------------------------------------------------------------

// One shard of a batch split across independent runs (shard.h): the
// index K in 1..N and the count N.
struct ShardSpec {
  unsigned index = 0, count = 0;
  friend bool operator==(const ShardSpec&, const ShardSpec&) = default;
};

// What a shard's report says about the request it ran, for the merge to
// check that all shards ran one request (report_merge.h).
struct ShardFacts {
  ShardSpec position;
  // Hex SHA-256 of the request's rules and the options that name outputs
  // (preserveStructure, conflictStrategy, nameBy); the profile is apart.
  std::string rulesDigest;
  std::string profile;
  // Per tag ("%08X"), each pseudonym the shard wrote and a keyed check of
  // the value it stands for (KeyedDerivation::valueCheck): one code with
  // two checks in two shards is a collision. No value itself.
  std::map<std::string, std::map<std::string, std::string>> pseudonyms;
};

// A file written and verified.
struct OutputFileRow {
  std::string fileId;
  std::string relativePath;  // the source's, below its root
  std::string outputPath;
  bool pixelDataVerified = false;  // it has pixel data, compared byte for byte
  std::size_t changeCount = 0;
  // A shard's file: its position in the full scan ("order"), by which the
  // merge lists the shards' files in the unsharded order.
  std::optional<std::uint64_t> order;
};

// A file that failed, or the report that could not be stored.
struct FailureRow {
  std::string fileName;
  std::string reason;  // the fixed message
};

struct ExecuteRecord {
  std::string jobId;
  std::string outputDir;
  std::int64_t processed = 0, succeeded = 0, failed = 0, pixelDataVerified = 0, elapsedMs = 0;
  std::uint64_t skipped = 0;  // accepted files the preview left out
  bool cancelled = false;
  bool sourceIntegrityVerified = false;
  std::vector<FailureRow> failures;
  std::vector<OutputFileRow> files;
  // What the scan could not read; empty (but counted) where the batch keeps
  // source names out of the output root.
  std::vector<LeftOut> leftOut;
  std::uint64_t leftOutCount = 0;
  std::string reportPath;  // "" when no report was stored
  std::vector<std::string> warnings;
  // The preview's leftover warnings, carried into the record and the report.
  std::vector<LeftoverWarning> leftovers;
  // A keyed project's key fingerprint (rules/keyed.h), "keyFingerprint";
  // "" otherwise (the key is never in a record).
  std::string keyFingerprint;
  // A shard's run: "shard" {"index", "count", "rulesDigest", "profile",
  // "pseudonyms"}.
  std::optional<ShardFacts> shard;
};

// Keys "jobId", "outputDir", "processed", "succeeded", "skipped", "failed",
// "cancelled", "elapsedMs", "pixelDataVerified", "sourceIntegrityVerified",
// "failures" [{"fileName", "reason"}], "files" [{"fileId",
// "relativePath", "outputPath", "sourceUnchanged" (always true),
// "pixelDataVerified", "changeCount"}], "leftOut" [{"path", "reason"}],
// "leftOutCount", "reportPath" and "warnings", then "leftovers" (as the
// preview's) only when there are any. The report holds the same, except
// where the batch keeps source names out of the output root (outputs named
// by UID, a project, a de-identification profile): there its "files" rows
// give as "relativePath" the output's path below the output root, and its
// "failures" rows give as "fileName" the file's id (execute.cpp).
void to_json(nlohmann::json& j, const ExecuteRecord& record);

template <class F>
std::size_t FileSummary::decodeTag(std::size_t at, std::string& text, F& f) const {
  auto u32 = [&](std::size_t p) {
    std::uint32_t v;
    std::memcpy(&v, tags_.data() + p, 4);
    return v;
  };
  const Tag tag = u32(at);
  const char kind = tags_[at + 4];
  at += 5;
  if (kind == 'V') at += 2;
  if (kind == 'T' || kind == 'V') {
    const std::uint32_t n = u32(at);
    f(tag, std::string_view(tags_).substr(at + 4, n));
    return at + 4 + n;
  }
  if (kind == 'S') {
    f(tag, std::string_view("[Sequence]"));
    return at;
  }
  std::string_view vr(tags_.data() + at, tags_[at] == '\0' ? 0 : (tags_[at + 1] == '\0' ? 1 : 2));
  text.assign("[");
  text.append(vr);
  text.append(" \xC2\xB7 ");
  char digits[10];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, u32(at + 2)).ptr);
  text.append(" bytes]");
  f(tag, std::string_view(text));
  return at + 6;
}

}  // namespace tw
