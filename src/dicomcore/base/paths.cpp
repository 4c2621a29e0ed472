// Path canonicalisation and containment.
#include "dicomcore/base/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tw {
namespace fs = std::filesystem;

Result<std::string> canonicalOutput(std::string_view path) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  if (std::all_of(path.begin(), path.end(), space)) return fail(ErrorCode::OutputDirEmpty);
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec || absolute.empty()) return fail(ErrorCode::OutputPathInvalid);
  absolute = absolute.lexically_normal();
  // A trailing slash survives normalisation as an empty last name: "/a/b/" becomes "/a/b" here,
  // while the root itself is left alone.
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();

  // The longest leading part that exists; the names set aside are appended
  // again after its links are resolved.
  std::vector<fs::path> missing;
  fs::path existing = absolute;
  for (;;) {
    struct stat st;
    // lstat does not follow the last link, so a dangling link counts as existing. The canonical()
    // call below then fails on it, instead of the link's name being taken for a folder still to be
    // made.
    if (::lstat(existing.c_str(), &st) == 0) break;
    if (errno == ENOTDIR) return fail(ErrorCode::OutputNotFolder);  // a file stands on the way
    if (errno != ENOENT) return fail(ErrorCode::OutputPathInaccessible);
    fs::path parent = existing.parent_path();
    // The root is its own parent, so this ends the climb when nothing on the way exists.
    if (parent == existing || existing.filename().empty()) return fail(ErrorCode::OutputPathInvalid);
    missing.push_back(existing.filename());
    existing = parent;
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return fail(ErrorCode::OutputPathInaccessible);
  // The names were collected from the innermost outwards, hence the reverse order. With /data/link
  // leading to /mnt/x, /data/link/a/b sets aside b, then a, and gives /mnt/x/a/b.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved.string();
}

bool within(const fs::path& path, const fs::path& base) {
  fs::path rel = path.lexically_relative(base);
  if (rel.empty()) return false;
  if (rel == ".") return true;
  auto first = rel.begin();
  // A whole component is compared, not a text prefix: /output against /out gives "../output" and
  // is outside, while a child named "..x" is inside.
  return *first != "..";
}

}  // namespace tw
