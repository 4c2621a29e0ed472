// Scan sessions, file summaries and the common-tag list.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/parallel.h"

namespace tw {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBackupFolder = ".tagwright-backups";
constexpr std::string_view kScanMessage = "源文件只读；导出保留原传输语法和像素数据";
constexpr std::string_view kDirectoryWarning = "部分目录无法读取";
constexpr std::string_view kFileWarning = "部分文件无法读取";

// The tags every common-tag list shows, present or not.
constexpr Tag kFixedCommonTags[] = {0x00100010, 0x00100020, 0x00100030, 0x00100040, 0x00080050, 0x00080080,
                                    0x00080090, 0x00081030, 0x0008103E, 0x0020000D, 0x0020000E, 0x00200010};

struct Candidate {
  std::string path;
  std::string name;
  std::string relative;
  std::uint64_t size = 0;
};

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the first 132 bytes. nullopt when the file cannot be opened.
std::optional<bool> hasDicmMarker(const fs::path& path) {
  int fd;
  // O_NOFOLLOW and O_NONBLOCK: the entry was a regular file when listed; if
  // it has since become a link or a FIFO, neither is followed nor waited on.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  unsigned char head[132];
  std::size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
}

bool hasDicomExtension(const fs::path& path) {
  std::string ext = lowerAscii(path.extension().string());
  return ext == ".dcm" || ext == ".dicom";
}

// The depth-first walk of one source, each directory's entries in lexical
// order of their names.
class Walker {
 public:
  Walker(bool recursive, std::unordered_set<std::string>& seen, std::vector<Candidate>& candidates,
         std::vector<std::string>& warnings, const std::atomic<bool>* cancel)
      : recursive_(recursive), seen_(seen), candidates_(candidates), warnings_(warnings), cancel_(cancel) {}

  // A walk of a large tree can take long on its own; it stops early once
  // the flag is set and the caller reports the cancellation.
  bool cancelled() const { return detail::cancelRequested(cancel_); }

  Status walkSource(const fs::path& source, const fs::path& root) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(source, ec);
    if (ec) return fail(ErrorCode::ScanWalk);
    root_ = root;
    if (fs::is_directory(st)) {
      walkDirectory(source);
    } else if (fs::is_regular_file(st)) {
      std::uint64_t size = fs::file_size(source, ec);
      visitFile(source, ec ? 0 : size);
    }
    return {};
  }

 private:
  struct Entry {
    std::string name;
    fs::file_type type;
    std::uint64_t size;
  };

  void walkDirectory(const fs::path& dir) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code typeEc;
      fs::file_type type = it->symlink_status(typeEc).type();
      if (typeEc) type = fs::file_type::unknown;
      std::uint64_t size = 0;
      if (type == fs::file_type::regular) {
        std::error_code sizeEc;
        size = it->file_size(sizeEc);
        if (sizeEc) size = 0;
      }
      entries.push_back({it->path().filename().string(), type, size});
    }
    if (ec) {
      warnings_.emplace_back(kDirectoryWarning);
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
      if (cancelled()) return;
      fs::path path = dir / e.name;
      if (e.type == fs::file_type::directory) {
        if (e.name == kBackupFolder || !recursive_) continue;
        walkDirectory(path);
      } else if (e.type == fs::file_type::regular) {
        visitFile(path, e.size);
      }
      // Symbolic links and anything else are ignored.
    }
  }

  void visitFile(const fs::path& path, std::uint64_t size) {
    std::string key = path.string();
    if (!seen_.insert(key).second) return;
    std::optional<bool> marker = hasDicmMarker(path);
    if (!marker) {
      warnings_.emplace_back(kFileWarning);
      return;
    }
    if (!*marker && !hasDicomExtension(path)) return;
    candidates_.push_back({key, path.filename().string(), path.lexically_relative(root_).string(), size});
  }

  bool recursive_;
  fs::path root_;
  std::unordered_set<std::string>& seen_;
  std::vector<Candidate>& candidates_;
  std::vector<std::string>& warnings_;
  const std::atomic<bool>* cancel_;
};

std::string tagEntryText(const Element& e) {
  std::string_view vr = e.vr.text();
  if (isTextVr(vr)) return std::string(trimTrailingSpaceNul(asText(e.value)));
  if (vr == "SQ") return "[Sequence]";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "[%.*s \xC2\xB7 %zu bytes]", static_cast<int>(vr.size()), vr.data(),
                e.value.size());
  return buffer;
}

// The file row of one candidate, read through the reader gate.
nlohmann::json fileRow(const Candidate& c, const std::string& id) {
  nlohmann::json row = {
      {"id", id},
      {"path", c.path},
      {"name", c.name},
      {"fileName", c.name},
      {"relativePath", c.relative},
      {"size", c.size},
      {"valid", false},
      {"status", "invalid"},
      {"warnings", nlohmann::json::array()},
      {"tags", nlohmann::json::object()},
      {"tagCount", 0},
      {"hasSequence", false},
  };
  Result<Document> doc = readDocument(c.path);
  if (!doc) {
    row["error"] = std::string(doc.error().message());
    return row;
  }
  nlohmann::json tags = nlohmann::json::object();
  bool hasSequence = false;
  for (const Element& e : doc->elements) {
    tags[tagText(e.tag)] = tagEntryText(e);
    if (e.vr == std::string_view("SQ")) hasSequence = true;
  }
  row["valid"] = true;
  row["status"] = "valid";
  row["transferSyntax"] = doc->syntax;
  row["tagCount"] = doc->elements.size();
  row["hasSequence"] = hasSequence;
  row["tags"] = std::move(tags);
  auto text = [&](Tag t) { return std::string(doc->value(t)); };
  row["patientId"] = text(0x00100020);
  row["patientName"] = text(0x00100010);
  row["studyDescription"] = text(0x00081030);
  row["seriesDescription"] = text(0x0008103E);
  row["modality"] = text(0x00080060);
  row["studyInstanceUid"] = text(0x0020000D);
  row["seriesInstanceUid"] = text(0x0020000E);
  return row;
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

Result<nlohmann::json> Engine::Scan(const std::vector<std::string>& paths, bool recursive,
                                    const std::atomic<bool>* cancel) {
  std::lock_guard lock(mu);
  approved.reset();
  try {
    auto start = std::chrono::steady_clock::now();
    detail::Session session;
    std::vector<Candidate> candidates;
    std::vector<std::string> warnings;
    std::unordered_set<std::string> seen;
    Walker walker(recursive, seen, candidates, warnings, cancel);

    for (const std::string& p : paths) {
      std::error_code ec;
      if (p.empty()) return fail(ErrorCode::ScanInputInvalid);
      fs::path absolute = fs::absolute(p, ec);
      if (ec || absolute.empty()) return fail(ErrorCode::ScanInputInvalid);
      fs::path resolved = fs::canonical(absolute, ec);
      if (ec) return fail(ErrorCode::ScanInputInaccessible);
      fs::file_status st = fs::status(resolved, ec);
      if (ec) return fail(ErrorCode::ScanInputInaccessible);
      session.sources.push_back(resolved.string());
      fs::path root = fs::is_directory(st) ? resolved : resolved.parent_path();
      if (auto walked = walker.walkSource(resolved, root); !walked) return std::unexpected(walked.error());
      if (walker.cancelled()) return fail(ErrorCode::Cancelled);
    }
    if (candidates.empty()) return fail(ErrorCode::ScanNoDicom);

    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) ids.push_back(randomID());

    std::uint64_t totalBytes = 0;
    const std::uint64_t total = candidates.size();
    nlohmann::json files = nlohmann::json::array();
    std::set<std::string> studies, series;
    std::map<std::string, std::int64_t> modalities;
    bool cancelled = detail::orderedParallel<nlohmann::json>(
        candidates.size(), options_.workers, [&](std::size_t i) { return fileRow(candidates[i], ids[i]); },
        [&](std::size_t i, nlohmann::json row) {
          totalBytes += candidates[i].size;
          detail::PackedRow cbor = nlohmann::json::to_cbor(row);
          cbor.shrink_to_fit();  // the encoder grows its buffer by doubling
          auto packed = std::make_shared<const detail::PackedRow>(std::move(cbor));
          session.summaries.push_back(packed);
          if (row["valid"].get<bool>()) {
            session.files.push_back({ids[i], candidates[i].path, candidates[i].relative, packed});
            if (auto s = row["studyInstanceUid"].get<std::string>(); !s.empty()) studies.insert(s);
            if (auto s = row["seriesInstanceUid"].get<std::string>(); !s.empty()) series.insert(s);
            if (auto s = row["modality"].get<std::string>(); !s.empty()) ++modalities[s];
          }
          files.push_back(std::move(row));
          if (options_.progress) options_.progress(EnginePhase::Scan, i + 1, total);
          return true;
        },
        cancel);
    if (cancelled) return fail(ErrorCode::Cancelled);

    const std::int64_t valid = static_cast<std::int64_t>(session.files.size());
    const std::int64_t unreadable = static_cast<std::int64_t>(total) - valid;
    nlohmann::json modalityRecord = nlohmann::json::object();
    for (const auto& [m, n] : modalities) modalityRecord[m] = n;

    std::string scanId = randomID();
    nlohmann::json record = {
        {"scanId", scanId},
        {"sources", session.sources},
        {"total", total},
        {"valid", valid},
        {"unreadable", unreadable},
        {"warnings", warnings},
        {"warningCount", warnings.size()},
        {"studies", studies.size()},
        {"series", series.size()},
        {"modalities", std::move(modalityRecord)},
        {"files", std::move(files)},
        {"stats",
         {{"total", total},
          {"valid", valid},
          {"warnings", warnings.size()},
          {"errors", unreadable},
          {"totalBytes", totalBytes}}},
        {"messages", nlohmann::json::array({kScanMessage})},
    };
    sessions.clear();
    sessions.emplace(scanId, std::move(session));
    record["elapsedMs"] = elapsedMs(start);
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

Result<nlohmann::json> Engine::CommonTags(std::string_view scanId, std::string_view query) {
  std::lock_guard lock(mu);
  try {
    auto it = sessions.find(std::string(scanId));
    if (it == sessions.end()) return fail(ErrorCode::ScanUnknown);
    const detail::Session& session = it->second;

    struct Count {
      std::int64_t present = 0;
      std::optional<std::string> sample;
    };
    std::map<Tag, Count> counts;
    for (Tag t : kFixedCommonTags) counts[t];
    for (const detail::Scanned& f : session.files) {
      const nlohmann::json row = nlohmann::json::from_cbor(*f.summary);
      const nlohmann::json& tags = row["tags"];
      for (auto entry = tags.begin(); entry != tags.end(); ++entry) {
        Result<Tag> tag = parseTag(entry.key());
        if (!tag) continue;
        Count& c = counts[*tag];
        ++c.present;
        if (!c.sample) c.sample = entry.value().get<std::string>();
      }
    }

    const std::string filter = lowerAscii(trimSpace(query));
    const std::int64_t total = static_cast<std::int64_t>(session.files.size());
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [tag, count] : counts) {
      TagInfo info = tagInfo(tag);
      std::string hex = tagText(tag);
      std::string sample = count.sample.value_or("");
      if (!filter.empty()) {
        std::string hay = lowerAscii(hex + " " + std::string(info.keyword) + " " + sample);
        if (hay.find(filter) == std::string::npos) continue;
      }
      bool canEdit = editable(tag, info.vr);
      list.push_back({
          {"tag", hex},
          {"keyword", info.keyword},
          {"name", info.keyword},
          {"vr", info.vr},
          {"vm", tagVM(tag)},
          {"present", count.present},
          {"total", total},
          {"occurrence", total ? static_cast<double>(count.present) / static_cast<double>(total) : 0.0},
          {"editable", canEdit},
          {"risk", canEdit ? "" : "只读结构标签"},
          {"sample", sample},
          {"sensitive", groupOf(tag) == 0x0010},
      });
    }
    return list;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

}  // namespace tw
