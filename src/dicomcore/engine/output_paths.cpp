// Output paths: the containment tests that keep outputs away from the
// sources.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <vector>

#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/shard.h"

namespace tw {
namespace fs = std::filesystem;

namespace detail {

Result<std::string> outputRoot(const Session& session, std::string_view outputDir) {
  Result<std::string> root = canonicalOutput(outputDir);
  if (!root) return root;
  // A shard's root is its own folder below the one given, so shards that
  // share the given root never meet on a folder or a report.
  if (session.shard) {
    root = canonicalOutput((fs::path(*root) / shardFolder(*session.shard)).string());
    if (!root) return root;
  }
  // The root is canonical, so this looks at what it names, not at a link.
  // Anything but a folder there would only fail later, file by file, with a
  // message about access.
  if (struct stat st; ::stat(root->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fail(ErrorCode::OutputNotFolder);
  for (const std::string& source : session.sources) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return fail(ErrorCode::OutputSourceStatus);
    fs::path folder = S_ISDIR(st.st_mode) ? fs::path(source) : fs::path(source).parent_path();
    if (within(*root, folder)) return fail(ErrorCode::OutputInsideSource);
  }
  Result<std::set<FolderId>> sources = sourceFolders(session);
  if (!sources) return std::unexpected(sources.error());
  // The root itself may not exist yet: its folder stands for it.
  if (OutputChecks(*root, std::move(*sources)).insideSource(fs::path(*root) / "."))
    return fail(ErrorCode::OutputInsideSource);
  return root;
}

Result<std::set<FolderId>> sourceFolders(const Session& session) {
  std::set<FolderId> ids;
  for (const std::string& source : session.sources) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return fail(ErrorCode::OutputSourceStatus);
    if (!S_ISDIR(st.st_mode) && ::stat(fs::path(source).parent_path().c_str(), &st) != 0)
      return fail(ErrorCode::OutputSourceStatus);
    ids.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  }
  return ids;
}

Result<std::optional<std::string>> OutputChecks::linkOnTheWay(const fs::path& output) {
  const fs::path rel = output.lexically_relative(root_);
  fs::path at = root_;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (*it == ".") continue;
    at /= *it;
    const bool last = std::next(it) == rel.end();
    if (!last && noLinks_.contains(at.string())) continue;
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::nullopt;  // nothing below a missing name
      return fail(ErrorCode::OutputPathInaccessible);
    }
    if (S_ISLNK(st.st_mode)) return at.string();
    if (!last) noLinks_.insert(at.string());
  }
  return std::nullopt;
}

bool OutputChecks::insideSource(const fs::path& output) {
  // Upwards from the output's folder: every folder that exists, up to the
  // file-system root. Once a cleared folder is met, the rest was cleared
  // with it.
  std::vector<std::string> seen;
  bool inside = false;
  for (fs::path at = output.parent_path();; at = at.parent_path()) {
    if (notSources_.contains(at.string())) break;
    struct stat st;
    if (::stat(at.c_str(), &st) == 0 &&
        sources_.contains({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})) {
      inside = true;
      break;
    }
    seen.push_back(at.string());
    if (at == at.parent_path()) break;
  }
  if (!inside) notSources_.insert(seen.begin(), seen.end());
  return inside;
}

}  // namespace detail
}  // namespace tw
