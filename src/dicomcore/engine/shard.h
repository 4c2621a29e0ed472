// Shards: one batch split across independent runs (a scheduler's array
// job), each run writing one shard's outputs and report, with nothing
// shared between the runs but the sources, the rules and a keyed project's
// key. A file goes to shard 1 + (SHA-256 of its Study Instance UID, as the
// file holds it, mod N), so a study never spans two shards; a file without
// one (or refused by the reader) goes by SHA-256 of its path below its
// source's root. Each shard writes below "shard-K-of-N" in the output root,
// with the paths an unsharded run would use below the root.
// Helpers of the engine's own files; not part of its interface.
#pragma once

#include <string>
#include <vector>

#include "dicomcore/engine/engine.h"

namespace tw::detail {

// "shard-K-of-N".
std::string shardFolder(ShardSpec shard);

// The shard (1..count) of a scanned file.
unsigned shardOf(const FileSummary& file, unsigned count);

// With a key: by each file's path, the name every run gives it (its
// source's position in the session, a colon, its path below the source's
// root).
std::map<std::string, std::string, std::less<>> stableFileKeys(const Session& session);

// Fills in what a keyed or sharded batch's record and report say beyond
// the rest: the key's fingerprint, and for a shard its facts and each
// file's position in the full scan. Call before the report is stored.
void describeBatch(ExecuteRecord& record, const Session& session, const JobRequest& request, const Mappings& mappings,
                   const std::vector<Plan>& plans);

// Whether a batch must store its report even with no file written: a
// shard's, so the merge sees every shard.
inline bool reportAlways(const Session& session) { return session.shard.has_value(); }

}  // namespace tw::detail
