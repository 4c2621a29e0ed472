// The merge of a sharded batch's reports into the report one unsharded run
// would have stored: the same files, in the unsharded order (their
// positions in the full scan), with their change counts, and the counts
// summed. The shards must be the N shards of one request: every report a
// shard's, one count N, one key fingerprint, one rules digest and profile,
// each shard 1..N exactly once. A pseudonym code that two shards gave to
// different values (their keyed checks differ) is refused, never merged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/durable/durable.h"
#include "dicomcore/error/error.h"

namespace tw {

// The reports of the shards below `dirs`: each a shard's output folder
// ("OUT/shard-K-of-N", holding "tagwright-report-*.json") or an output
// root holding shard folders. Errors name the shard or path in `subject`:
// MergeReportMissing (a folder with no report), MergeReportInvalid,
// MergeShardCount, MergeKeyMismatch, MergeRulesMismatch,
// MergeProfileMismatch, MergeShardDuplicate, MergeShardMissing,
// ApplyPseudonymCollision, MergeOutputCollides.
Result<nlohmann::json> mergeShardReports(const std::vector<std::filesystem::path>& dirs);

// The merged report's text: one JSON object, keys in ascending order, and
// a line feed, as a stored report is written.
std::string mergedReportText(const nlohmann::json& report);

// Stores the text at `target` (0644), never over anything there
// (MergeOutputExists); MergeWrite otherwise.
Status writeMergedReport(const std::filesystem::path& target, const std::string& text, DurableFileSystem& fs);

}  // namespace tw
