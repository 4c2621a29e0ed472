// The compact scan records and their JSON forms.
//
// The text forms must equal the compact dump of the JSON values byte for
// byte (keys in ascending order, invalid UTF-8 replaced), so that a record
// streamed by the command line reads exactly like one built as a value.
#include <filesystem>

#include "dicomcore/charset/charset.h"
#include "dicomcore/engine/engine.h"

namespace tw {
namespace {

constexpr std::string_view kScanMessage = "源文件只读；导出保留原传输语法和像素数据";

// JSON keys of the seven identifying values, by FileSummary::Named.
constexpr const char* kNamedKeys[FileSummary::kNamed] = {"patientId",         "patientName",      "studyDescription",
                                                          "seriesDescription", "modality",         "studyInstanceUid",
                                                          "seriesInstanceUid"};

void put32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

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

}  // namespace

void FileSummary::addTag(Tag tag, const Element& element) {
  put32(tags_, tag);
  std::string_view vr = element.vr.text();
  if (isTextVr(vr)) {
    std::string_view text = trimTrailingSpaceNul(asText(element.value));
    if (vr == tagInfo(tag).vr) {
      tags_ += 'T';
    } else {
      tags_ += 'V';
      tags_ += element.vr.c[0];
      tags_ += element.vr.c[1];
    }
    put32(tags_, static_cast<std::uint32_t>(text.size()));
    tags_.append(text);
  } else if (vr == "SQ") {
    tags_ += 'S';
  } else {
    tags_ += 'B';
    tags_ += element.vr.c[0];
    tags_ += element.vr.c[1];
    put32(tags_, static_cast<std::uint32_t>(element.value.size()));
  }
}

std::optional<std::string> FileSummary::shownText(Tag tag) const {
  constexpr Tag kSpecificCharacterSet = 0x00080005;
  std::string_view charset;
  std::optional<std::string> text;
  std::string_view vr;
  for (std::size_t at = 0; at < tags_.size();) {
    Tag t;
    std::memcpy(&t, tags_.data() + at, 4);
    const char kind = tags_[at + 4];
    std::string_view ownVr;
    std::size_t body = at + 5;
    if (kind == 'V') {
      ownVr = std::string_view(tags_).substr(body, 2);
      body += 2;
    }
    if (kind != 'T' && kind != 'V') {
      at = body + (kind == 'S' ? 0 : 6);
      continue;
    }
    std::uint32_t n;
    std::memcpy(&n, tags_.data() + body, 4);
    const std::string_view entry = std::string_view(tags_).substr(body + 4, n);
    if (t == kSpecificCharacterSet) charset = entry;
    if (t == tag) {
      text.emplace(entry);
      vr = kind == 'V' ? ownVr : tagInfo(tag).vr;
    }
    // Entries run in tag order: nothing past both is needed.
    if (t >= tag && t >= kSpecificCharacterSet) break;
    at = body + 4 + n;
  }
  if (text) decodeForDisplay(*text, vr, charset);
  return text;
}

void FileSummary::shrink() {
  tags_.shrink_to_fit();
  for (std::string& s : named) s.shrink_to_fit();
}

nlohmann::json FileSummary::toJson() const {
  const std::string name = fileName(path);
  nlohmann::json row = {
      {"id", id},
      {"path", path},
      {"name", name},
      {"fileName", name},
      {"relativePath", relative},
      {"size", size},
      {"valid", valid()},
      {"status", valid() ? "valid" : "invalid"},
      {"warnings", nlohmann::json::array()},
      {"tagCount", tagCount},
      {"hasSequence", hasSequence},
  };
  // Entries come in key order, so each goes at the end of the object's map
  // without a search.
  nlohmann::json tags = nlohmann::json::object();
  auto& entries = tags.get_ref<nlohmann::json::object_t&>();
  forEachTag([&](Tag tag, std::string_view text) { entries.emplace_hint(entries.end(), tagText(tag), text); });
  row["tags"] = std::move(tags);
  if (!valid()) {
    row["error"] = std::string(message(error));
    return row;
  }
  row["transferSyntax"] = syntax;
  for (int i = 0; i < kNamed; ++i) row[kNamedKeys[i]] = named[i];
  return row;
}

void FileSummary::appendJson(std::string& out) const {
  // Keys in ascending order, as the JSON value dumps them.
  const std::string name = fileName(path);
  const bool ok = valid();
  out += '{';
  if (!ok) {
    appendKey(out, "error");
    appendString(out, message(error));
    out += ',';
  }
  appendKey(out, "fileName");
  appendString(out, name);
  out += ",\"hasSequence\":";
  out += hasSequence ? "true" : "false";
  out += ',';
  appendKey(out, "id");
  appendString(out, id);
  if (ok) {
    out += ',';
    appendKey(out, "modality");
    appendString(out, named[Modality]);
  }
  out += ',';
  appendKey(out, "name");
  appendString(out, name);
  out += ',';
  appendKey(out, "path");
  appendString(out, path);
  if (ok) {
    out += ',';
    appendKey(out, "patientId");
    appendString(out, named[PatientId]);
    out += ',';
    appendKey(out, "patientName");
    appendString(out, named[PatientName]);
  }
  out += ',';
  appendKey(out, "relativePath");
  appendString(out, relative);
  if (ok) {
    out += ',';
    appendKey(out, "seriesDescription");
    appendString(out, named[SeriesDescription]);
    out += ',';
    appendKey(out, "seriesInstanceUid");
    appendString(out, named[SeriesUid]);
  }
  out += ",\"size\":";
  out += std::to_string(size);
  out += ",\"status\":";
  out += ok ? "\"valid\"" : "\"invalid\"";
  if (ok) {
    out += ',';
    appendKey(out, "studyDescription");
    appendString(out, named[StudyDescription]);
    out += ',';
    appendKey(out, "studyInstanceUid");
    appendString(out, named[StudyUid]);
  }
  out += ",\"tagCount\":";
  out += std::to_string(tagCount);
  out += ",\"tags\":{";
  bool first = true;
  forEachTag([&](Tag tag, std::string_view text) {
    if (!first) out += ',';
    first = false;
    appendKey(out, tagText(tag));
    appendString(out, text);
  });
  out += '}';
  if (ok) {
    out += ',';
    appendKey(out, "transferSyntax");
    appendString(out, syntax);
  }
  out += ",\"valid\":";
  out += ok ? "true" : "false";
  out += ",\"warnings\":[]}";
}

nlohmann::json ScanSummary::toJson() const {
  nlohmann::json modalityRecord = nlohmann::json::object();
  for (const auto& [m, n] : modalities) modalityRecord[m] = n;
  nlohmann::json fileRows = nlohmann::json::array();
  for (const auto& f : files) fileRows.push_back(f->toJson());
  const std::int64_t unreadable = total - valid;
  nlohmann::json leftOutRows = nlohmann::json::array();
  for (const LeftOut& entry : leftOut) leftOutRows.push_back({{"path", entry.path}, {"reason", entry.reason}});
  return {
      {"scanId", scanId},
      {"sources", sources},
      {"total", total},
      {"valid", valid},
      {"unreadable", unreadable},
      {"warnings", warnings},
      {"warningCount", warnings.size()},
      {"leftOut", std::move(leftOutRows)},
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

}  // namespace tw
