// The key file of a keyed project and imports between projects.
#include "dicomcore/project/keyed.h"

#include <sys/stat.h>
#include <unistd.h>

#include "dicomcore/base/digest.h"
#include "dicomcore/base/paths.h"
#include "dicomcore/base/random.h"
#include "dicomcore/document/document.h"
#include "dicomcore/project/project.h"

namespace tw::project {
namespace fs = std::filesystem;

Result<ProjectKey> parseKey(std::string_view text) {
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.ends_with("\r")) text.remove_suffix(1);
  // Checked before the loop, which reads two characters for each key byte and would run past the
  // end of a shorter text.
  if (text.size() != kProjectKeyBytes * 2) return fail(ErrorCode::ProjectKeyFormat);
  ProjectKey key{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail(ErrorCode::ProjectKeyFormat);
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

std::string keyText(const ProjectKey& key) { return hexText(key) + "\n"; }

namespace {

// The key file read as the project folder's other secrets are trusted:
// a regular file, the user's own, readable by nobody else.
Result<ProjectKey> readKeyFile(const fs::path& file) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link in the key's place fails the regular-file
  // test below.
  if (::lstat(file.c_str(), &st) != 0) return fail(ErrorCode::ProjectKeyRead);
  if (!S_ISREG(st.st_mode)) return fail(ErrorCode::ProjectKeyRead);
  // The mask covers every group and other permission bit: 0600 passes, while 0640 leaves 0040 and
  // is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) return fail(ErrorCode::ProjectKeyUnsafe);
  auto bytes = readWholeFile(file, 1024);
  if (!bytes) return fail(ErrorCode::ProjectKeyRead);
  return parseKey(asText(ByteView(*bytes)));
}

}  // namespace

Result<std::optional<ProjectKey>> readKey(const fs::path& dir) {
  const fs::path file = dir / kKeyName;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) {
    // Absence alone means a project without a key. Other failures, such as a folder that may not
    // be searched, must stay errors, or a keyed project would be taken for one drawn at random.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ProjectKey>();
    return fail(ErrorCode::ProjectKeyRead);
  }
  auto key = readKeyFile(file);
  if (!key) return std::unexpected(key.error());
  return std::optional<ProjectKey>(*key);
}

Result<std::shared_ptr<const KeyedDerivation>> openKeyed(const fs::path& dir) {
  auto key = readKey(dir);
  if (!key) return std::unexpected(key.error());
  // The outer result holds the error and the inner optional the absence, so callers must test for
  // failure first and then for a null pointer.
  if (!*key) return std::shared_ptr<const KeyedDerivation>();
  return std::make_shared<const KeyedDerivation>(**key);
}

Result<std::string> createKeyed(const fs::path& dir, const std::optional<ProjectKey>& given, DurableFileSystem& dfs) {
  struct stat st;
  // Going on needs a definite ENOENT. A dangling link counts as existing, and so does a path that
  // can't be examined.
  if (::lstat(dir.c_str(), &st) == 0 || errno != ENOENT) return fail(ErrorCode::ProjectExists);
  ProjectKey key{};
  if (given) {
    key = *given;
  } else if (auto drawn = randomBytes(key); !drawn) {
    return std::unexpected(drawn.error());
  }
  // The key is settled first, so a failed random draw leaves no folder behind.
  if (auto made = makeProjectFolder(dir, dfs); !made) return std::unexpected(made.error());
  const std::string text = keyText(key);
  if (!durable::writeFile(dfs, fs::absolute(dir / kKeyName), kStagingPattern, asBytes(text), durable::Commit::Link,
                          0600))
    return fail(ErrorCode::ProjectKeyWrite);
  return KeyedDerivation(key).fingerprint();
}

Status exportKey(const fs::path& dir, const fs::path& target, DurableFileSystem& dfs) {
  struct stat st;
  // readKey reports a missing folder as having no key, so without these two checks a mistyped path
  // would come back as ProjectNotKeyed.
  if (::stat(dir.c_str(), &st) != 0) return fail(ErrorCode::ProjectMissing);
  if (!S_ISDIR(st.st_mode)) return fail(ErrorCode::ProjectNotFolder);
  if (::lstat(target.c_str(), &st) == 0) return fail(ErrorCode::ProjectExportExists);
  auto key = readKey(dir);
  if (!key) return std::unexpected(key.error());
  if (!*key) return fail(ErrorCode::ProjectNotKeyed);
  const std::string text = keyText(**key);
  auto written =
      durable::writeFile(dfs, fs::absolute(target), kStagingPattern, asBytes(text), durable::Commit::Link, 0600);
  if (!written) {
    // The target may have appeared since the lstat above; the commit step then fails with EEXIST
    // and gets the same error as the early check.
    if (written.error().step == durable::Step::Commit && written.error().error == EEXIST)
      return fail(ErrorCode::ProjectExportExists);
    return fail(ErrorCode::ProjectExportWrite);
  }
  return {};
}

Result<TableCounts> importProject(const fs::path& dir, const fs::path& source, DurableFileSystem& dfs) {
  auto sourceKey = openKeyed(source);
  if (!sourceKey) return std::unexpected(sourceKey.error());
  auto targetKey = openKeyed(dir);
  if (!targetKey) return std::unexpected(targetKey.error());
  // Fingerprints are compared only when both sides have a key; a keyed and an unkeyed project may
  // be merged.
  if (*sourceKey && *targetKey && (*sourceKey)->fingerprint() != (*targetKey)->fingerprint())
    return fail(ErrorCode::ProjectKeyMismatch);
  // A keyed project that has stored nothing yet has no database: an empty
  // table.
  auto table = exportTable(source);
  if (!table && table.error().code == ErrorCode::ProjectMissing && *sourceKey) table = std::string("kind,tag,old,new\r\n");
  if (!table) return std::unexpected(table.error());
  // A conflict rolls back the whole merge, so the lookups further down see the pairs as they stood
  // before it.
  auto merged = importTable(dir, *table, dfs);
  if (merged || merged.error().code != ErrorCode::ProjectImportConflict || !(*sourceKey || *targetKey)) return merged;
  // Name a pseudonym the project gave to another value for what it is: two
  // values that drew one code.
  auto rows = tableRows(*table);
  const std::uint64_t at = merged.error().offset;
  // The offset counts the header as row 1, so offset 3 is rows[2], the second data row. Zero names
  // no row.
  if (!rows || at == 0 || at > rows->size()) return merged;
  auto row = (*rows)[at - 1];
  // importTable removed the guards from its own copy; these rows are parsed afresh and must lose
  // theirs before they can match stored values.
  for (std::string& field : row)
    if (field.starts_with('\'')) field.erase(0, 1);  // export's guard against formulas
  if (row.size() != 4 || row[0] != "pseudonym") return merged;
  auto reader = openForReading(dir);
  // From here on, a failed lookup falls back to the original conflict error.
  if (!reader || !*reader) return merged;
  auto tag = parseTag(row[1]);
  if (!tag) return merged;
  auto taken = (*reader)->pseudonymTaken(*tag, row[3]);
  auto mine = (*reader)->pseudonym(*tag, row[2]);
  // If the project holds A as P1 and the source brings B as P1, the code is taken and B has none
  // or another: a collision. If it holds A as P2 and the source brings A as P1, with P1 free, one
  // value has two codes, which stays an import conflict.
  if (taken && *taken && mine && (!*mine || **mine != row[3]))
    return fail(ErrorCode::ApplyPseudonymCollision, at);
  return merged;
}

}  // namespace tw::project
