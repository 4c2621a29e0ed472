// The merge of a sharded batch's reports (see report_merge.h).
#include "dicomcore/engine/report_merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "dicomcore/base/paths.h"
#include "dicomcore/base/random.h"
#include "dicomcore/document/document.h"

namespace tw {
namespace fs = std::filesystem;
namespace {

// A merged report may list millions of files.
constexpr std::uint64_t kReportLimit = 1ull << 34;

// The prefix is 17 characters and the suffix 5, so the length test asks for at least one character
// between them: "tagwright-report-.json" is 22 long and is refused.
bool isReportName(const std::string& name) {
  return name.starts_with("tagwright-report-") && name.ends_with(".json") && name.size() > 22;
}

// Only the shape of the name is tested and its numbers are not parsed; a shard's index and count
// are read from the report inside.
bool isShardFolderName(const std::string& name) {
  return name.starts_with("shard-") && name.find("-of-") != std::string::npos;
}

std::unexpected<Error> failAt(ErrorCode code, std::string subject) {
  return std::unexpected(Error{.code = code, .subject = std::move(subject)});
}

// The entries of a folder, sorted by name; nullopt when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> entries(const fs::path& dir) {
  // An error part way through drops the whole list, since a partial one would make reports that
  // exist look missing.
  std::error_code ec;
  std::vector<fs::directory_entry> out;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
  if (ec) return std::nullopt;
  // Directory iteration has no set order; sorting makes the order of the reports, and so which
  // error is met first, repeatable.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

// The report files directly in `dir`.
std::optional<std::vector<fs::path>> reportsIn(const fs::path& dir) {
  // An empty list means the folder was read and holds no report, while nullopt means it could not
  // be listed. An entry whose type cannot be read counts as no report.
  auto listed = entries(dir);
  if (!listed) return std::nullopt;
  std::vector<fs::path> out;
  for (const auto& e : *listed) {
    std::error_code ec;
    if (isReportName(e.path().filename().string()) && e.is_regular_file(ec)) out.push_back(e.path());
  }
  return out;
}

// Every shard report below the folders given.
Result<std::vector<fs::path>> findReports(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> found;
  for (const fs::path& dir : dirs) {
    auto own = reportsIn(dir);
    if (!own) return failAt(ErrorCode::MergeReportMissing, dir.string());
    // Reports directly in a folder settle it as a shard's own, and its subfolders are not looked
    // at. Two reports in one folder are both taken, and the index checks of the merge decide on
    // them.
    if (!own->empty()) {
      found.insert(found.end(), own->begin(), own->end());
      continue;
    }
    // An output root: its shard folders.
    std::size_t before = found.size();
    auto listed = entries(dir);
    if (!listed) return failAt(ErrorCode::MergeReportMissing, dir.string());
    for (const auto& e : *listed) {
      std::error_code ec;
      if (!isShardFolderName(e.path().filename().string()) || !e.is_directory(ec)) continue;
      auto reports = reportsIn(e.path());
      // A shard folder without a report ends the search instead of being skipped, so the error
      // names the folder itself.
      if (!reports || reports->empty()) return failAt(ErrorCode::MergeReportMissing, e.path().string());
      found.insert(found.end(), reports->begin(), reports->end());
    }
    if (found.size() == before) return failAt(ErrorCode::MergeReportMissing, dir.string());
  }
  return found;
}

// One parsed report, with its 1-based index and the count copied out of the "shard" member for
// sorting and comparing.
struct ShardReport {
  fs::path path;
  nlohmann::json doc;
  unsigned index = 0, count = 0;
};

// The parser stores a non-negative integer as unsigned, so -1 and 1.0 both fail here. The key is
// looked up first because reading an absent key of a const value is undefined.
bool isUnsigned(const nlohmann::json& j, const char* key) { return j.contains(key) && j[key].is_number_unsigned(); }

// Checks the members that the merge later reads without a test of its own, so a new unguarded read
// there needs its check added here. The inner shape of "pseudonyms" is left to the merge.
Result<ShardReport> readReport(const fs::path& path) {
  auto bytes = readWholeFile(path, kReportLimit);
  if (!bytes) return failAt(ErrorCode::MergeReportInvalid, path.string());
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // fails the next test.
  ShardReport r{.path = path, .doc = nlohmann::json::parse(asText(ByteView(*bytes)), nullptr, false)};
  const nlohmann::json& d = r.doc;
  if (!d.is_object() || !d.contains("shard") || !d["shard"].is_object()) return failAt(ErrorCode::MergeReportInvalid, path.string());
  const nlohmann::json& s = d["shard"];
  const bool valid = isUnsigned(s, "index") && isUnsigned(s, "count") && s.contains("rulesDigest") &&
                     s["rulesDigest"].is_string() && s.contains("profile") && s["profile"].is_string() &&
                     s.contains("pseudonyms") && s["pseudonyms"].is_object() && d.contains("keyFingerprint") &&
                     d["keyFingerprint"].is_string() && d.contains("files") && d["files"].is_array() &&
                     d.contains("failures") && d["failures"].is_array();
  if (!valid) return failAt(ErrorCode::MergeReportInvalid, path.string());
  r.index = s["index"].get<unsigned>();
  r.count = s["count"].get<unsigned>();
  // Index 3 of 2, index 0 and a count of 0 all stop here; the search for missing shards relies on
  // this range.
  if (r.count == 0 || r.index < 1 || r.index > r.count) return failAt(ErrorCode::MergeReportInvalid, path.string());
  for (const auto& row : d["files"])
    if (!row.is_object() || !isUnsigned(row, "order") || !row.contains("relativePath") ||
        !row["relativePath"].is_string())
      return failAt(ErrorCode::MergeReportInvalid, path.string());
  return r;
}

// Spelled like the shard folders, so an error's subject for shard 2 of 4 reads "shard-2-of-4".
std::string shardName(unsigned index, unsigned count) {
  return "shard-" + std::to_string(index) + "-of-" + std::to_string(count);
}

// An absent member, or one that is not an integer, adds nothing to a sum.
std::int64_t number(const nlohmann::json& d, const char* key) {
  return d.contains(key) && d[key].is_number_integer() ? d[key].get<std::int64_t>() : 0;
}

}  // namespace

Result<nlohmann::json> mergeShardReports(const std::vector<fs::path>& dirs) {
  auto paths = findReports(dirs);
  if (!paths) return std::unexpected(paths.error());
  std::vector<ShardReport> shards;
  for (const fs::path& p : *paths) {
    auto r = readReport(p);
    if (!r) return std::unexpected(r.error());
    shards.push_back(std::move(*r));
  }
  // One request: one N, one key, one set of rules and one profile.
  const ShardReport& first = shards.front();
  // Comparing each report with the first is enough, as equality with one makes them all equal.
  for (const ShardReport& r : shards) {
    if (r.count != first.count) return failAt(ErrorCode::MergeShardCount, r.path.string());
    if (r.doc["keyFingerprint"] != first.doc["keyFingerprint"]) return failAt(ErrorCode::MergeKeyMismatch, r.path.string());
    if (r.doc["shard"]["rulesDigest"] != first.doc["shard"]["rulesDigest"])
      return failAt(ErrorCode::MergeRulesMismatch, r.path.string());
    if (r.doc["shard"]["profile"] != first.doc["shard"]["profile"])
      return failAt(ErrorCode::MergeProfileMismatch, r.path.string());
  }
  // `first` refers to the front slot, not to a fixed report, so from here on it is the lowest
  // index. Its count and fingerprint are the same in every report by now.
  std::sort(shards.begin(), shards.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (std::size_t i = 1; i < shards.size(); ++i)
    if (shards[i].index == shards[i - 1].index)
      return failAt(ErrorCode::MergeShardDuplicate, shardName(shards[i].index, first.count));
  // With duplicates gone and the list sorted, slot k-1 must hold index k. For a count of 4 and
  // indexes 1, 2, 4, k = 3 finds index 4 and shard 3 is named; with 1, 2, 3, k = 4 runs past the
  // list.
  for (unsigned k = 1; k <= first.count; ++k)
    if (k > shards.size() || shards[k - 1].index != k) return failAt(ErrorCode::MergeShardMissing, shardName(k, first.count));

  // A code two shards gave to different values.
  std::map<std::pair<std::string, std::string>, std::string> checks;
  for (const ShardReport& r : shards) {
    for (const auto& [tag, codes] : r.doc["shard"]["pseudonyms"].items()) {
      if (!codes.is_object()) return failAt(ErrorCode::MergeReportInvalid, r.path.string());
      for (const auto& [code, check] : codes.items()) {
        if (!check.is_string()) return failAt(ErrorCode::MergeReportInvalid, r.path.string());
        const std::string value = check.get<std::string>();
        // emplace keeps the entry already there, so a code repeated with the same check passes and
        // only a differing check is a collision.
        auto [at, fresh] = checks.emplace(std::pair{tag, code}, value);
        if (!fresh && at->second != value) return failAt(ErrorCode::ApplyPseudonymCollision, tag + " " + code);
      }
    }
  }

  nlohmann::json files = nlohmann::json::array(), failures = nlohmann::json::array(),
                 leftOut = nlohmann::json::array(), warnings = nlohmann::json::array(),
                 leftovers = nlohmann::json::array();
  // The position is kept beside the row, because "order" is erased from the row itself before the
  // sort.
  std::vector<std::pair<std::uint64_t, nlohmann::json>> rows;
  std::map<std::string, std::uint64_t> orderOfFile;
  std::set<std::string> outputs, leftOutPaths, warningTexts;
  std::int64_t processed = 0, succeeded = 0, skipped = 0, failed = 0, pixels = 0, elapsed = 0, leftOutCount = 0;
  bool cancelled = false, intact = true;
  for (const ShardReport& r : shards) {
    const nlohmann::json& d = r.doc;
    // Each row is copied, as the report is const and the row is about to lose a member.
    for (nlohmann::json row : d["files"]) {
      const std::uint64_t order = row["order"].get<std::uint64_t>();
      // Below their shard folders, two shards' outputs must not share a
      // path: the unsharded run would have refused or renamed one.
      const std::string below =
          row.contains("relativePath") && row["relativePath"].is_string() ? row["relativePath"].get<std::string>() : "";
      if (!outputs.insert(below).second) return failAt(ErrorCode::MergeOutputCollides, below);
      // Leftovers name a file by its id only; this map lets them be sorted by the file's position
      // later.
      if (row.contains("fileId") && row["fileId"].is_string()) orderOfFile[row["fileId"].get<std::string>()] = order;
      row.erase("order");
      rows.emplace_back(order, std::move(row));
    }
    for (const auto& row : d["failures"]) failures.push_back(row);
    // Every shard walked the same tree: what it could not read is the same
    // in each, listed once.
    if (d.contains("leftOut") && d["leftOut"].is_array())
      for (const auto& row : d["leftOut"])
        if (row.is_object() && row.contains("path") && leftOutPaths.insert(row["path"].dump()).second) leftOut.push_back(row);
    // Warnings are compared by their JSON text, and the first occurrence is kept, in shard order.
    if (d.contains("warnings") && d["warnings"].is_array())
      for (const auto& w : d["warnings"])
        if (warningTexts.insert(w.dump()).second) warnings.push_back(w);
    if (d.contains("leftovers") && d["leftovers"].is_array())
      for (const auto& w : d["leftovers"]) leftovers.push_back(w);
    processed += number(d, "processed");
    succeeded += number(d, "succeeded");
    skipped += number(d, "skipped");
    failed += number(d, "failed");
    pixels += number(d, "pixelDataVerified");
    // The longest shard stands for the whole: 900 and 1200 ms give 1200, not 2100.
    elapsed = std::max(elapsed, number(d, "elapsedMs"));
    // The shards count the same unread entries, so three shards with 5 each give 5, where a sum
    // would give 15.
    leftOutCount = std::max(leftOutCount, number(d, "leftOutCount"));
    // One cancelled shard marks the merge cancelled, whereas integrity needs every shard to say
    // true; a report without that member makes it false.
    cancelled = cancelled || (d.contains("cancelled") && d["cancelled"] == true);
    intact = intact && d.contains("sourceIntegrityVerified") && d["sourceIntegrityVerified"] == true;
  }
  // Shard order becomes scan order: positions 0, 3 from one shard and 1, 4 from the next come out
  // as 0, 1, 3, 4.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, row] : rows) files.push_back(std::move(row));
  auto leftoverOrder = [&](const nlohmann::json& w) {
    auto it = w.contains("fileId") && w["fileId"].is_string() ? orderOfFile.find(w["fileId"].get<std::string>())
                                                               : orderOfFile.end();
    // A leftover whose file is not among the rows sorts to the end.
    return it == orderOfFile.end() ? UINT64_MAX : it->second;
  };
  // The sort is stable, so several leftovers of one file keep the order their report gave them.
  std::stable_sort(leftovers.begin(), leftovers.end(),
                   [&](const auto& a, const auto& b) { return leftoverOrder(a) < leftoverOrder(b); });

  // The shards' common root: the folder above "shard-K-of-N".
  std::string outputDir;
  if (first.doc.contains("outputDir") && first.doc["outputDir"].is_string())
    outputDir = fs::path(first.doc["outputDir"].get<std::string>()).parent_path().string();
  // No "shard" member is written, so readReport refuses a merged report given as input to another
  // merge.
  nlohmann::json merged = {
      {"jobId", randomID()},
      {"outputDir", outputDir},
      {"processed", processed},
      {"succeeded", succeeded},
      {"skipped", skipped},
      {"failed", failed},
      {"cancelled", cancelled},
      {"elapsedMs", elapsed},
      {"pixelDataVerified", pixels},
      {"sourceIntegrityVerified", intact},
      {"failures", std::move(failures)},
      {"files", std::move(files)},
      {"leftOut", std::move(leftOut)},
      {"leftOutCount", leftOutCount},
      {"reportPath", ""},
      {"warnings", std::move(warnings)},
      {"keyFingerprint", first.doc["keyFingerprint"]},
      {"shards", first.count},
  };
  if (!leftovers.empty()) merged["leftovers"] = std::move(leftovers);
  return merged;
}

// Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
std::string mergedReportText(const nlohmann::json& report) {
  std::string text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

Status writeMergedReport(const fs::path& target, const std::string& text, DurableFileSystem& dfs) {
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link at the target counts as
  // something there.
  if (::lstat(target.c_str(), &st) == 0) return fail(ErrorCode::MergeOutputExists);
  auto written =
      durable::writeFile(dfs, fs::absolute(target), kStagingPattern, asBytes(text), durable::Commit::Link, 0644);
  if (!written) {
    // The target may appear after the check above, and the commit then fails with EEXIST. The same
    // errno from an earlier step is not about the target and is reported as MergeWrite.
    if (written.error().step == durable::Step::Commit && written.error().error == EEXIST)
      return fail(ErrorCode::MergeOutputExists);
    return fail(ErrorCode::MergeWrite);
  }
  return {};
}

}  // namespace tw
