// The JSON forms of the engine's records: what the command line prints and
// what the report holds.
//
// A file row has two forms, a value and streamed text; both come from one
// list of its members (fileRowMembers), so its keys are written once. The
// text must equal the compact dump of the value byte for byte (keys in
// ascending order, invalid UTF-8 replaced), so that a record streamed by the
// command line reads exactly like one built as a value.
#include <filesystem>

#include "dicomcore/engine/engine.h"

namespace tw {
namespace {

constexpr std::string_view kScanMessage = "源文件只读；导出保留原传输语法和像素数据";
constexpr std::string_view kReadOnlyRisk = "只读结构标签";

// A JSON string as nlohmann's compact dump writes it. Plain printable ASCII,
// by far the most common case, is copied; anything else goes through the
// library's own encoder so escapes and replacements stay identical.
void appendString(std::string& out, std::string_view s) {
  bool plain = true;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out.append(key);
  out += "\":";
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The members of a file row handed to `out` in ascending key order, the
// order a JSON object dumps them in. A refused file has "error" and lacks
// the identifying values and the transfer syntax.
template <class Out>
void fileRowMembers(const FileSummary& f, Out& out) {
  const std::string name = fileName(f.path);
  const bool ok = f.valid();
  if (!ok) out.text("error", message(f.error));
  out.text("fileName", name);
  out.boolean("hasSequence", f.hasSequence);
  out.text("id", f.id);
  if (ok) out.text("modality", f.named[FileSummary::Modality]);
  out.text("name", name);
  out.text("path", f.path);
  if (ok) {
    out.text("patientId", f.named[FileSummary::PatientId]);
    out.text("patientName", f.named[FileSummary::PatientName]);
  }
  out.text("relativePath", f.relative);
  if (ok) {
    out.text("seriesDescription", f.named[FileSummary::SeriesDescription]);
    out.text("seriesInstanceUid", f.named[FileSummary::SeriesUid]);
  }
  out.number("size", f.size);
  out.text("status", ok ? "valid" : "invalid");
  if (ok) {
    out.text("studyDescription", f.named[FileSummary::StudyDescription]);
    out.text("studyInstanceUid", f.named[FileSummary::StudyUid]);
  }
  out.number("tagCount", f.tagCount);
  out.tags("tags", f);
  if (ok) out.text("transferSyntax", f.syntax);
  out.boolean("valid", ok);
  out.emptyList("warnings");
}

// fileRowMembers into a JSON value.
struct ValueOut {
  nlohmann::json& row;
  void text(const char* key, std::string_view value) { row[key] = value; }
  void boolean(const char* key, bool value) { row[key] = value; }
  void number(const char* key, std::uint64_t value) { row[key] = value; }
  void emptyList(const char* key) { row[key] = nlohmann::json::array(); }
  void tags(const char* key, const FileSummary& f) {
    // Entries come in key order, so each goes at the end of the object's
    // map without a search.
    nlohmann::json tags = nlohmann::json::object();
    auto& entries = tags.get_ref<nlohmann::json::object_t&>();
    f.forEachTag([&](Tag tag, std::string_view text) { entries.emplace_hint(entries.end(), tagText(tag), text); });
    row[key] = std::move(tags);
  }
};

// fileRowMembers as compact text.
struct TextOut {
  std::string& out;
  bool first = true;
  void key(const char* k) {
    out += first ? '{' : ',';
    first = false;
    appendKey(out, k);
  }
  void text(const char* k, std::string_view value) {
    key(k);
    appendString(out, value);
  }
  void boolean(const char* k, bool value) {
    key(k);
    out += value ? "true" : "false";
  }
  void number(const char* k, std::uint64_t value) {
    key(k);
    out += std::to_string(value);
  }
  void emptyList(const char* k) {
    key(k);
    out += "[]";
  }
  void tags(const char* k, const FileSummary& f) {
    key(k);
    out += '{';
    bool firstTag = true;
    f.forEachTag([&](Tag tag, std::string_view text) {
      if (!firstTag) out += ',';
      firstTag = false;
      appendKey(out, tagText(tag));
      appendString(out, text);
    });
    out += '}';
  }
};

nlohmann::json leftOutJson(const std::vector<LeftOut>& leftOut) {
  nlohmann::json rows = nlohmann::json::array();
  for (const LeftOut& entry : leftOut) rows.push_back({{"path", entry.path}, {"reason", entry.reason}});
  return rows;
}

}  // namespace

// ---- Scan ---------------------------------------------------------------------

nlohmann::json FileSummary::toJson() const {
  nlohmann::json row = nlohmann::json::object();
  ValueOut out{row};
  fileRowMembers(*this, out);
  return row;
}

void FileSummary::appendJson(std::string& out) const {
  TextOut text{out};
  fileRowMembers(*this, text);
  out += '}';
}

nlohmann::json ScanSummary::toJson() const {
  nlohmann::json modalityRecord = nlohmann::json::object();
  for (const auto& [m, n] : modalities) modalityRecord[m] = n;
  nlohmann::json fileRows = nlohmann::json::array();
  for (const auto& f : files) fileRows.push_back(f->toJson());
  const std::int64_t unreadable = total - valid;
  return {
      {"scanId", scanId},
      {"sources", sources},
      {"total", total},
      {"valid", valid},
      {"unreadable", unreadable},
      {"warnings", warnings},
      {"warningCount", warnings.size()},
      {"leftOut", leftOutJson(leftOut)},
      {"studies", studies},
      {"series", series},
      {"modalities", std::move(modalityRecord)},
      {"files", std::move(fileRows)},
      {"elapsedMs", elapsedMs},
      {"stats",
       {{"total", total},
        {"valid", valid},
        {"warnings", warnings.size()},
        {"errors", unreadable},
        {"totalBytes", totalBytes}}},
      {"messages", nlohmann::json::array({kScanMessage})},
  };
}

void ScanSummary::writeJson(const std::function<void(std::string_view)>& sink) const {
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  // Everything but the file rows as a value: it is small, and its dump
  // gives the exact text of each member.
  ScanSummary head = *this;
  head.files.clear();
  const nlohmann::json value = head.toJson();
  std::string out;
  out += '{';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    appendKey(out, it.key());
    if (it.key() != "files") {
      out += it.value().dump(-1, ' ', false, kReplace);
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i) out += ',';
      files[i]->appendJson(out);
      if (out.size() >= (1u << 20)) {
        sink(out);
        out.clear();
      }
    }
    out += ']';
  }
  out += '}';
  sink(out);
}

void to_json(nlohmann::json& j, const FileSummary& file) { j = file.toJson(); }
void to_json(nlohmann::json& j, const ScanSummary& scan) { j = scan.toJson(); }

// ---- Common tags, preview, execute -----------------------------------------------

void to_json(nlohmann::json& j, const CommonTag& tag) {
  j = {
      {"tag", tagText(tag.tag)},
      {"keyword", tag.keyword},
      {"name", tag.keyword},
      {"vr", tag.vr},
      {"vm", tag.vm},
      {"present", tag.present},
      {"total", tag.total},
      {"occurrence", tag.occurrence()},
      {"editable", tag.editable},
      {"risk", tag.editable ? std::string_view() : kReadOnlyRisk},
      {"sample", tag.sample},
      {"sensitive", tag.sensitive},
  };
}

namespace {

nlohmann::json leftoversJson(const std::vector<LeftoverWarning>& leftovers) {
  nlohmann::json out = nlohmann::json::array();
  for (const LeftoverWarning& w : leftovers)
    out.push_back({{"fileId", w.fileId}, {"output", w.output}, {"location", w.location}, {"kind", w.kind}});
  return out;
}

}  // namespace

void to_json(nlohmann::json& j, const PreviewRecord& record) {
  j = {
      {"previewId", record.previewId},
      {"scanId", record.scanId},
      {"changedFiles", record.changedFiles},
      {"skippedFiles", record.skippedFiles},
      {"failedFiles", 0},
      {"changeCount", record.changeCount},
      {"changes", record.changes},
      {"warnings", record.warnings},
      {"stats",
       {{"total", record.total}, {"changed", record.changedFiles}, {"skipped", record.skippedFiles}, {"failed", 0}}},
  };
  if (!record.leftovers.empty()) j["leftovers"] = leftoversJson(record.leftovers);
}

void to_json(nlohmann::json& j, const ExecuteRecord& record) {
  nlohmann::json failures = nlohmann::json::array();
  for (const FailureRow& row : record.failures) failures.push_back({{"fileName", row.fileName}, {"reason", row.reason}});
  nlohmann::json files = nlohmann::json::array();
  for (const OutputFileRow& row : record.files)
    files.push_back({{"fileId", row.fileId},
                     {"relativePath", row.relativePath},
                     {"outputPath", row.outputPath},
                     {"sourceUnchanged", true},
                     {"pixelDataVerified", row.pixelDataVerified},
                     {"changeCount", row.changeCount}});
  for (std::size_t i = 0; i < record.files.size(); ++i)
    if (record.files[i].order) files[i]["order"] = *record.files[i].order;
  j = {
      {"jobId", record.jobId},
      {"outputDir", record.outputDir},
      {"processed", record.processed},
      {"succeeded", record.succeeded},
      {"skipped", record.skipped},
      {"failed", record.failed},
      {"cancelled", record.cancelled},
      {"elapsedMs", record.elapsedMs},
      {"pixelDataVerified", record.pixelDataVerified},
      {"sourceIntegrityVerified", record.sourceIntegrityVerified},
      {"failures", std::move(failures)},
      {"files", std::move(files)},
      {"leftOut", leftOutJson(record.leftOut)},
      {"leftOutCount", record.leftOutCount},
      {"reportPath", record.reportPath},
      {"warnings", record.warnings},
  };
  if (!record.leftovers.empty()) j["leftovers"] = leftoversJson(record.leftovers);
  if (!record.keyFingerprint.empty()) j["keyFingerprint"] = record.keyFingerprint;
  if (record.shard) {
    nlohmann::json checks = nlohmann::json::object();
    for (const auto& [tag, codes] : record.shard->pseudonyms) checks[tag] = codes;
    j["shard"] = {{"index", record.shard->position.index},
                  {"count", record.shard->position.count},
                  {"rulesDigest", record.shard->rulesDigest},
                  {"profile", record.shard->profile},
                  {"pseudonyms", std::move(checks)}};
  }
}

}  // namespace tw
