// Shards of a batch: the split of a scan, the shard's root, and what its
// report carries for the merge.
#include "dicomcore/engine/shard.h"

#include <set>

#include "dicomcore/base/digest.h"
#include "dicomcore/rules/keyed.h"

namespace tw {
namespace fs = std::filesystem;

namespace detail {

std::string shardFolder(ShardSpec shard) {
  return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
}

unsigned shardOf(const FileSummary& file, unsigned count) {
  const std::string& study = file.named[FileSummary::StudyUid];
  // Files with no study UID are spread by their relative path instead of all hashing the same
  // empty text into one shard.
  const std::array<std::byte, 32> digest = sha256(asBytes(study.empty() ? file.relative : study));
  const auto* bytes = reinterpret_cast<const unsigned char*>(digest.data());
  // The remainder runs from 0 to count - 1, so with 4 shards a remainder of 3 means shard 4. The
  // count must not be zero; KeepShard checks that before calling.
  return 1 + static_cast<unsigned>(digestModulo(std::span<const unsigned char>(bytes, digest.size()), count));
}

std::map<std::string, std::string, std::less<>> stableFileKeys(const Session& session) {
  std::vector<fs::path> roots;
  for (const std::string& source : session.sources) {
    std::error_code ec;
    // With the error code overload, a source that cannot be examined does not throw; it counts as
    // a file, and its parent folder becomes the root.
    roots.push_back(fs::is_directory(source, ec) ? fs::path(source) : fs::path(source).parent_path());
  }
  std::map<std::string, std::string, std::less<>> keys;
  for (const Scanned& file : session.files) {
    std::size_t at = 0;
    // The first root that rebuilds the file's path wins. With sources /a (a folder) and /b/x.dcm,
    // the file /b/x.dcm with relative path x.dcm matches root 1 and gets the key "1:x.dcm". The
    // comparison is on normalized text only, so "a/./b" equals "a/b" without touching the disk.
    while (at < roots.size() && (roots[at] / file.relative).lexically_normal() != fs::path(file.path).lexically_normal())
      ++at;
    keys.emplace(file.path, std::to_string(at) + ":" + file.relative);
  }
  return keys;
}

namespace {

// The digest of what decides the shards' outputs besides the profile.
std::string rulesDigest(const JobRequest& request) {
  nlohmann::ordered_json j;
  to_json(j, request);
  // The order of these fields is part of the digest, since ordered_json keeps insertion order;
  // moving or adding one changes the digest of the same rules. The profile travels beside it in
  // ShardFacts.
  nlohmann::ordered_json kept = {{"rules", j["rules"]},
                                 {"preserveStructure", request.PreserveStructure},
                                 {"conflictStrategy", request.ConflictStrategy},
                                 {"nameBy", request.NameBy}};
  std::vector<std::uint8_t> encoded = nlohmann::ordered_json::to_cbor(kept);
  return hashBytes(ByteView(reinterpret_cast<const std::byte*>(encoded.data()), encoded.size()));
}

}  // namespace

void describeBatch(ExecuteRecord& record, const Session& session, const JobRequest& request, const Mappings& mappings,
                   const std::vector<Plan>& plans) {
  if (mappings.keyed) record.keyFingerprint = mappings.keyed->fingerprint();
  if (!session.shard) return;
  ShardFacts facts{.position = *session.shard, .rulesDigest = rulesDigest(request), .profile = request.Profile};
  if (mappings.keyed)
    for (const auto& [key, entry] : mappings.pseudonyms)
      facts.pseudonyms[tagText(key.first)][entry.value] = mappings.keyed->valueCheck(key.first, key.second);
  record.shard = std::move(facts);
  std::map<std::string, std::uint64_t> order;
  // For a shard, source.order goes back to the position KeepShard gave the file in the scan it
  // split. Rows without a plan keep the order they have.
  for (const Plan& plan : plans) order.emplace(plan.source.id, plan.source.order);
  for (OutputFileRow& row : record.files)
    if (auto it = order.find(row.fileId); it != order.end()) row.order = it->second;
}

}  // namespace detail

// On success the shard replaces every held session under a new scan id, so the old id is no longer
// found. A failure before that point leaves the sessions as they were, though the approval is
// already gone.
Result<ScanSummary> Engine::KeepShard(std::string_view scanId, ShardSpec shard) {
  std::lock_guard lock(mu);
  approved.reset();
  try {
    // The command line takes only 1 <= K <= N; anything else is a caller's fault.
    if (shard.count == 0 || shard.index < 1 || shard.index > shard.count) return fail(ErrorCode::EngineInternal);
    auto it = sessions.find(std::string(scanId));
    if (it == sessions.end()) return fail(ErrorCode::PreviewScanGone);
    const detail::Session& old = it->second;
    // The rows are shared, not re-read, as ExcludeRefused shares them.
    detail::Session session;
    // The sources are copied whole, even those with no file in this shard, because stableFileKeys
    // numbers files by source position.
    session.sources = old.sources;
    session.warnings = old.warnings;
    session.leftOut = old.leftOut;
    session.excluded = old.excluded;
    session.shard = shard;
    ScanSummary record;
    std::set<std::string> studies, series;
    std::size_t next = 0;  // the next accepted file of the old session
    for (std::uint64_t at = 0; at < old.summaries.size(); ++at) {
      const std::shared_ptr<const FileSummary>& row = old.summaries[at];
      // One cursor is enough because accepted files stand in the same order as the rows and share
      // their pointers. With rows A, B, C and accepted files A, C, the cursor waits at C while B
      // passes as not accepted.
      const bool accepted = next < old.files.size() && old.files[next].summary == row;
      // The cursor must move before the shard test; otherwise an accepted file of another shard
      // would hold it, and every later file would look refused.
      if (accepted) ++next;
      if (detail::shardOf(*row, shard.count) != shard.index) continue;
      session.summaries.push_back(row);
      record.files.push_back(row);
      record.totalBytes += row->size;
      // Refused files still count in the rows, the total and the bytes, but not in the studies,
      // series or modalities.
      if (!accepted) continue;
      detail::Scanned file = old.files[next - 1];
      file.order = at;
      session.files.push_back(std::move(file));
      if (const auto& v = row->named[FileSummary::StudyUid]; !v.empty()) studies.insert(v);
      if (const auto& v = row->named[FileSummary::SeriesUid]; !v.empty()) series.insert(v);
      if (const auto& v = row->named[FileSummary::Modality]; !v.empty()) ++record.modalities[v];
    }
    record.scanId = newId();
    record.sources = session.sources;
    record.warnings = session.warnings;
    record.leftOut = session.leftOut;
    record.total = static_cast<std::int64_t>(session.summaries.size());
    record.valid = static_cast<std::int64_t>(session.files.size());
    record.studies = static_cast<std::int64_t>(studies.size());
    record.series = static_cast<std::int64_t>(series.size());
    record.excluded = session.excluded;
    // This ends the lifetime of what old and it refer to, so everything needed from the old
    // session must be copied by now.
    sessions.clear();
    sessions.emplace(record.scanId, std::move(session));
    return record;
  } catch (...) {
    return fail(ErrorCode::EngineInternal);
  }
}

}  // namespace tw
