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

#include "dicomcore/base/step_clock.h"
#include "dicomcore/charset/charset.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"
#include "dicomcore/engine/parallel.h"

namespace tw {
namespace fs = std::filesystem;
namespace {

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

// What the walk met, in walk order: a regular file whose first bytes are
// still to be read, or an entry left out with its reason.
struct Found {
  Candidate file;  // a file when `reason` is empty
  std::string_view reason;
};

// The depth-first walk of one source, each directory's entries in lexical
// order of their names. It only lists; the files' first bytes are read
// afterwards, side by side (see sortFound).
class Walker {
 public:
  Walker(bool recursive, std::unordered_set<std::string>& seen, std::vector<Found>& found,
         const std::atomic<bool>* cancel)
      : recursive_(recursive), seen_(seen), found_(found), cancel_(cancel) {}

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
      leave(dir, kDirectoryWarning);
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
        // This program's own staging files (outputs, reports, edits, PNGs)
        // are unfinished or left behind by a run that was killed: never
        // DICOM to be taken.
        if (isStagingName(e.name)) continue;
        visitFile(path, e.size);
      } else if (e.type == fs::file_type::unknown) {
        // Listed, but what it is could not be learnt (a folder that may be
        // listed but not searched): it may well be a DICOM file.
        leave(path, kFileWarning);
      }
      // Symbolic links and anything else are ignored.
    }
  }

  void visitFile(const fs::path& path, std::uint64_t size) {
    std::string key = path.string();
    if (!seen_.insert(key).second) return;
    found_.push_back({{key, path.filename().string(), path.lexically_relative(root_).string(), size}, {}});
  }

  void leave(const fs::path& path, std::string_view reason) { found_.push_back({{path.string(), {}, {}, 0}, reason}); }

  bool recursive_;
  fs::path root_;
  std::unordered_set<std::string>& seen_;
  std::vector<Found>& found_;
  const std::atomic<bool>* cancel_;
};

// What the walk met, settled in walk order: a file that starts with the
// DICM marker or is named as DICOM becomes a candidate, one that cannot be
// opened is left out, anything else is passed over. The first bytes are
// read on the workers. Returns true when cancelled.
bool sortFound(std::vector<Found>& found, unsigned workers, const std::atomic<bool>* cancel,
               std::vector<Candidate>& candidates, std::vector<std::string>& warnings, std::vector<LeftOut>& leftOut) {
  auto leave = [&](std::string path, std::string_view reason) {
    warnings.emplace_back(reason);
    leftOut.push_back({std::move(path), std::string(reason)});
  };
  return detail::orderedParallel<std::optional<bool>>(
      found.size(), workers,
      [&](std::size_t i) { return found[i].reason.empty() ? hasDicmMarker(found[i].file.path) : std::nullopt; },
      [&](std::size_t i, std::optional<bool> marker) {
        Found& f = found[i];
        if (!f.reason.empty()) {
          leave(std::move(f.file.path), f.reason);
        } else if (!marker) {
          leave(std::move(f.file.path), kFileWarning);
        } else if (*marker || hasDicomExtension(f.file.path)) {
          candidates.push_back(std::move(f.file));
        }
        return true;
      },
      cancel);
}

// The file row of one candidate, read through the reader gate.
std::shared_ptr<const FileSummary> fileRow(const Candidate& c, std::string id, GateMemo* memo) {
  steps::PhaseScope phase(steps::Phase::Scan);
  steps::Timer whole(steps::Step::File);
  auto row = std::make_shared<FileSummary>();
  row->id = std::move(id);
  row->path = c.path;
  row->relative = c.relative;
  row->size = c.size;
  Result<Document> doc = readDocument(c.path, ParseOptions{.memo = memo});
  if (!doc) {
    row->error = doc.error().code;
    return row;
  }
  steps::Timer rowTime(steps::Step::Row);
  // Entries go in ascending tag order, as a JSON object lists them; files
  // almost always hold their elements that way already.
  const std::vector<Element>& elements = doc->elements;
  std::vector<std::uint32_t> order(elements.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!std::is_sorted(elements.begin(), elements.end(), [](const Element& a, const Element& b) { return a.tag < b.tag; }))
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return elements[a].tag < elements[b].tag; });
  for (std::uint32_t i : order) {
    row->addTag(elements[i].tag, elements[i]);
    if (elements[i].vr == std::string_view("SQ")) row->hasSequence = true;
  }
  row->syntax = doc->syntax;
  row->tagCount = static_cast<std::uint32_t>(elements.size());
  constexpr Tag kNamedTags[FileSummary::kNamed] = {0x00100020, 0x00100010, 0x00081030, 0x0008103E,
                                                   0x00080060, 0x0020000D, 0x0020000E};
  for (int i = 0; i < FileSummary::kNamed; ++i) {
    const Element* element = doc->find(kNamedTags[i]);
    if (element == nullptr) continue;
    row->named[i] = std::string(doc->value(kNamedTags[i]));
    // The UIDs are only counted, never shown, and are compared as the file
    // holds them; the other values are what the files page shows and
    // searches, so they read as the inspector reads them. They start from
    // the same trimmed value as the samples and change rows, so that a
    // summary of undecodable bytes reads alike in all of them.
    if (i != FileSummary::StudyUid && i != FileSummary::SeriesUid)
      decodeForDisplay(row->named[i], element->vr.text(), doc->charset);
  }
  row->shrink();
  return row;
}

}  // namespace

Result<ScanSummary> Engine::Scan(const std::vector<std::string>& paths, bool recursive,
                                 const std::atomic<bool>* cancel) {
  std::lock_guard lock(mu);
  approved.reset();
  try {
    auto start = now();
    detail::Session session;
    std::vector<Candidate> candidates;
    std::vector<std::string> warnings;
    std::unordered_set<std::string> seen;
    std::vector<LeftOut> leftOut;
    std::vector<Found> found;
    Walker walker(recursive, seen, found, cancel);
    steps::PhaseScope phase(steps::Phase::Scan);
    steps::Timer walking(steps::Step::Walk);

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
    if (sortFound(found, options_.workers, cancel, candidates, warnings, leftOut)) return fail(ErrorCode::Cancelled);
    found = {};
    walking.stop();
    if (candidates.empty()) return fail(ErrorCode::ScanNoDicom);

    steps::Timer naming(steps::Step::Ids);
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) ids.push_back(newId());
    naming.stop();

    // The verdicts of an earlier session are not carried over: a session's
    // memo holds what its own reads and writes saw.
    std::unique_ptr<GateMemo> memo = detail::newGateMemo();
    ScanSummary record;
    record.files.reserve(candidates.size());
    session.summaries.reserve(candidates.size());
    const std::uint64_t total = candidates.size();
    std::set<std::string> studies, series;
    bool cancelled = detail::orderedParallel<std::shared_ptr<const FileSummary>>(
        candidates.size(), options_.workers,
        [&](std::size_t i) { return fileRow(candidates[i], std::move(ids[i]), memo.get()); },
        [&](std::size_t i, std::shared_ptr<const FileSummary> row) {
          steps::PhaseScope phase(steps::Phase::Scan);
          steps::Timer consuming(steps::Step::Consume);
          record.totalBytes += candidates[i].size;
          session.summaries.push_back(row);
          if (row->valid()) {
            session.files.push_back({row->id, row->path, row->relative, row});
            if (const auto& s = row->named[FileSummary::StudyUid]; !s.empty()) studies.insert(s);
            if (const auto& s = row->named[FileSummary::SeriesUid]; !s.empty()) series.insert(s);
            if (const auto& s = row->named[FileSummary::Modality]; !s.empty()) ++record.modalities[s];
          }
          record.files.push_back(std::move(row));
          if (options_.progress) options_.progress(EnginePhase::Scan, i + 1, total);
          return true;
        },
        cancel);
    if (cancelled) return fail(ErrorCode::Cancelled);

    record.scanId = newId();
    record.sources = session.sources;
    session.warnings = warnings;
    record.warnings = std::move(warnings);
    record.leftOut = leftOut;
    session.leftOut = std::move(leftOut);
    record.total = static_cast<std::int64_t>(total);
    record.valid = static_cast<std::int64_t>(session.files.size());
    record.studies = static_cast<std::int64_t>(studies.size());
    record.series = static_cast<std::int64_t>(series.size());
    sessions.clear();
    sessions.emplace(record.scanId, std::move(session));
    gated_ = std::move(memo);
    record.elapsedMs = elapsedMs(start);
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

Result<ScanSummary> Engine::ExcludeRefused(std::string_view scanId) {
  std::lock_guard lock(mu);
  approved.reset();
  try {
    auto it = sessions.find(std::string(scanId));
    if (it == sessions.end()) return fail(ErrorCode::PreviewScanGone);
    const detail::Session& old = it->second;
    if (old.files.empty()) return fail(ErrorCode::PreviewNoFiles);

    // The rows are shared, not re-read: the files were accepted by this
    // session's reads, and the gate memo of those reads stays.
    detail::Session session;
    session.sources = old.sources;
    session.warnings = old.warnings;
    session.files = old.files;
    session.excluded = old.excluded + static_cast<std::int64_t>(old.summaries.size() - old.files.size());
    ScanSummary record;
    std::set<std::string> studies, series;
    for (const detail::Scanned& f : session.files) {
      const FileSummary& row = *f.summary;
      session.summaries.push_back(f.summary);
      record.files.push_back(f.summary);
      record.totalBytes += row.size;
      if (const auto& v = row.named[FileSummary::StudyUid]; !v.empty()) studies.insert(v);
      if (const auto& v = row.named[FileSummary::SeriesUid]; !v.empty()) series.insert(v);
      if (const auto& v = row.named[FileSummary::Modality]; !v.empty()) ++record.modalities[v];
    }
    record.scanId = newId();
    record.sources = session.sources;
    record.warnings = session.warnings;
    record.total = record.valid = static_cast<std::int64_t>(session.files.size());
    record.studies = static_cast<std::int64_t>(studies.size());
    record.series = static_cast<std::int64_t>(series.size());
    record.excluded = session.excluded;
    sessions.clear();
    sessions.emplace(record.scanId, std::move(session));
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

Result<std::vector<CommonTag>> Engine::CommonTags(std::string_view scanId, std::string_view query) {
  std::lock_guard lock(mu);
  try {
    auto it = sessions.find(std::string(scanId));
    if (it == sessions.end()) return fail(ErrorCode::ScanUnknown);
    const detail::Session& session = it->second;

    struct Count {
      std::int64_t present = 0;
      std::optional<std::string> sample;
      const FileSummary* from = nullptr;  // the file the sample comes from
    };
    std::map<Tag, Count> counts;
    for (Tag t : kFixedCommonTags) counts[t];
    for (const detail::Scanned& f : session.files) {
      f.summary->forEachTag([&](Tag tag, std::string_view text) {
        Count& c = counts[tag];
        ++c.present;
        if (!c.sample) {
          c.sample = std::string(text);
          c.from = f.summary.get();
        }
      });
    }
    // Only the one sample of each tag is decoded, not every file's entry.
    for (auto& [tag, count] : counts) {
      if (!count.from) continue;
      if (std::optional<std::string> shown = count.from->shownText(tag)) count.sample = std::move(shown);
    }

    const std::string filter = lowerAscii(trimSpace(query));
    const std::int64_t total = static_cast<std::int64_t>(session.files.size());
    std::vector<CommonTag> list;
    for (const auto& [tag, count] : counts) {
      TagInfo info = tagInfo(tag);
      std::string sample = count.sample.value_or("");
      if (!filter.empty()) {
        std::string hay = lowerAscii(tagText(tag) + " " + std::string(info.keyword) + " " + sample);
        if (hay.find(filter) == std::string::npos) continue;
      }
      list.push_back(CommonTag{.tag = tag,
                               .keyword = std::string(info.keyword),
                               .vr = std::string(info.vr),
                               .vm = std::string(tagVM(tag)),
                               .present = count.present,
                               .total = total,
                               .editable = editable(tag, info.vr),
                               .sample = std::move(sample),
                               .sensitive = groupOf(tag) == 0x0010});
    }
    return list;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

}  // namespace tw
