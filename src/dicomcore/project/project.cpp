// The project store: location checks, the read-only view a preview uses, the
// one transaction of an execute, and the link table's export and import.
#include "dicomcore/project/project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>

#include "dicomcore/base/paths.h"
#include "dicomcore/project/keyed.h"
#include "dicomcore/project/sqlite.h"

namespace tw::project {
namespace fs = std::filesystem;
namespace {

using sql::Rc;

constexpr const char* kCreateSchema = R"(
CREATE TABLE schema_version(version INTEGER NOT NULL);
CREATE TABLE uid_map(old_uid TEXT NOT NULL PRIMARY KEY, new_uid TEXT NOT NULL UNIQUE) WITHOUT ROWID;
CREATE TABLE pseudonym(tag TEXT NOT NULL, old_value TEXT NOT NULL, new_value TEXT NOT NULL,
                       PRIMARY KEY(tag, old_value), UNIQUE(tag, new_value)) WITHOUT ROWID;
CREATE TABLE pseudonym_counter(tag TEXT NOT NULL PRIMARY KEY, last_number INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE patient_offset(patient_id TEXT NOT NULL PRIMARY KEY, days INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO schema_version(version) VALUES(1);
)";

fs::path databasePath(const fs::path& dir) { return dir / kDatabaseName; }

// One row of sqlite_master: type, name, table, SQL text (empty for the
// indexes SQLite makes for PRIMARY KEY and UNIQUE).
using SchemaRow = std::array<std::string, 4>;

std::optional<std::vector<SchemaRow>> schemaRows(sql::Database& db) {
  auto s = db.prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
  if (!s) return std::nullopt;
  std::vector<SchemaRow> rows;
  Rc rc;
  while ((rc = s.step()) == Rc::Row) rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
  if (rc != Rc::Done) return std::nullopt;
  return rows;
}

// What this version creates, read back from a database made in memory, so
// the comparison follows the schema text rather than a second copy of it.
const std::optional<std::vector<SchemaRow>>& expectedSchema() {
  static const std::optional<std::vector<SchemaRow>> rows = []() -> std::optional<std::vector<SchemaRow>> {
    auto db = sql::Database::openInMemory();
    if (!db || db->exec(kCreateSchema) != Rc::Ok) return std::nullopt;
    return schemaRows(*db);
  }();
  return rows;
}

// The checks every connection makes before it trusts the tables: the
// version, then every table and index exactly as this version defines them
// (a table of the right name without its UNIQUE constraints would let two
// patients share a pseudonym), then SQLite's own consistency check.
Status checkSchema(sql::Database& db) {
  auto present = db.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_version'");
  if (!present || *present != 1) return fail(ErrorCode::ProjectUnreadable);
  auto version = db.scalar("SELECT max(version) FROM schema_version");
  if (!version) return fail(ErrorCode::ProjectUnreadable);
  if (*version > kSchemaVersion) return fail(ErrorCode::ProjectNewerSchema);
  if (*version < kSchemaVersion) return fail(ErrorCode::ProjectUnreadable);
  const auto& expected = expectedSchema();
  auto actual = schemaRows(db);
  if (!expected || !actual) return fail(ErrorCode::ProjectUnreadable);
  if (*actual != *expected) return fail(ErrorCode::ProjectDamaged);
  auto check = db.prepare("PRAGMA quick_check");
  if (!check) return fail(ErrorCode::ProjectUnreadable);
  if (check.step() != Rc::Row || check.text(0) != "ok") return fail(ErrorCode::ProjectDamaged);
  return {};
}

// Anyone who may write the folder may swap the database for one of theirs
// (or remove it), so the folder must be the user's own and closed to others.
Status checkFolderOwner(const struct stat& st) {
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(ErrorCode::ProjectFolderUnsafe);
  return {};
}

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sql::Database& db) : db_(db) {}
  ~Transaction() {
    if (open_) db_.exec("ROLLBACK");
  }
  // BEGIN IMMEDIATE takes the write lock at once, so a second writer waits
  // here (busy timeout) rather than failing halfway through.
  bool begin() { return open_ = db_.exec("BEGIN IMMEDIATE") == Rc::Ok; }
  bool commit() {
    if (db_.exec("COMMIT") != Rc::Ok) return false;
    open_ = false;
    return true;
  }

 private:
  sql::Database& db_;
  bool open_ = false;
};

// The folder and any missing folder above it, each 0700.
Status makeFolders(DurableFileSystem& dfs, const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir;; p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(p == dir ? ErrorCode::ProjectNotFolder : ErrorCode::ProjectCreate);
      break;
    }
    if (errno != ENOENT || p.parent_path() == p) return fail(ErrorCode::ProjectCreate);
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int rc = dfs.makeDirectory(*it);
    if (rc != 0 && rc != EEXIST) return fail(ErrorCode::ProjectCreate);
  }
  return {};
}

// The project's database for writing, created (0600) with its folder when
// missing, in WAL mode with full syncs, its schema checked or made.
Result<std::unique_ptr<sql::Database>> openWritable(const fs::path& given, DurableFileSystem& dfs) {
  // A bare name means a folder of the working directory, as in a shell.
  std::error_code ec;
  const fs::path dir = fs::absolute(given, ec);
  if (ec || dir.empty()) return fail(ErrorCode::ProjectPathInvalid);
  if (auto made = makeFolders(dfs, dir); !made) return std::unexpected(made.error());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail(ErrorCode::ProjectCreate);
  if (auto owned = checkFolderOwner(st); !owned) return std::unexpected(owned.error());
  const fs::path file = databasePath(dir);
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(ErrorCode::ProjectUnreadable);
    // Created here rather than by SQLite, whose default mode would let
    // others read it; its -wal and -shm files take this file's mode.
    int fd = dfs.createExclusive(file);
    if (fd < 0 && fd != -EEXIST) return fail(ErrorCode::ProjectCreate);
    if (fd >= 0) {
      const bool moded = dfs.setMode(fd, 0600) == 0;
      if (dfs.close(fd) != 0 || !moded) return fail(ErrorCode::ProjectCreate);
    }
  } else if (!S_ISREG(st.st_mode)) {
    return fail(ErrorCode::ProjectUnreadable);
  }
  auto db = sql::Database::open(file.string(), sql::Database::Mode::ReadWrite, kBusyTimeoutMs);
  if (!db) return fail(ErrorCode::ProjectUnreadable);
  if (db->exec("PRAGMA journal_mode=WAL") != Rc::Ok || db->exec("PRAGMA synchronous=FULL") != Rc::Ok)
    return fail(ErrorCode::ProjectUnreadable);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = file.string() + suffix;
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
      (void)dfs.setPathMode(side, 0600);
  }
  {
    Transaction tx(*db);
    if (!tx.begin()) return fail(ErrorCode::ProjectCommit);
    auto present = db->scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_version'");
    if (!present) return fail(ErrorCode::ProjectUnreadable);
    if (*present == 0) {
      auto tables = db->scalar("SELECT count(*) FROM sqlite_master");
      // A database that holds something else is not a project of ours.
      if (!tables || *tables != 0) return fail(ErrorCode::ProjectUnreadable);
      if (db->exec(kCreateSchema) != Rc::Ok || !tx.commit()) return fail(ErrorCode::ProjectCreate);
    } else if (!tx.commit()) {
      return fail(ErrorCode::ProjectUnreadable);
    }
  }
  if (auto st2 = checkSchema(*db); !st2) return std::unexpected(st2.error());
  return db;
}

// The database for reading; null when there is none yet.
Result<std::unique_ptr<sql::Database>> openReadable(const fs::path& given) {
  std::error_code ec;
  const fs::path dir = fs::absolute(given, ec);
  if (ec || dir.empty()) return fail(ErrorCode::ProjectPathInvalid);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unique_ptr<sql::Database>();
    return fail(ErrorCode::ProjectUnreadable);
  }
  if (!S_ISDIR(st.st_mode)) return fail(ErrorCode::ProjectNotFolder);
  if (auto owned = checkFolderOwner(st); !owned) return std::unexpected(owned.error());
  const fs::path file = databasePath(dir);
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unique_ptr<sql::Database>();
    return fail(ErrorCode::ProjectUnreadable);
  }
  if (!S_ISREG(st.st_mode)) return fail(ErrorCode::ProjectUnreadable);
  auto db = sql::Database::open(file.string(), sql::Database::Mode::ReadOnly, kBusyTimeoutMs);
  if (!db) return fail(ErrorCode::ProjectUnreadable);
  if (auto checked = checkSchema(*db); !checked) return std::unexpected(checked.error());
  return db;
}

// The lookups of a pair by its key, shared by a preview's reader and an
// imported table's merge.
constexpr const char* kFindUid = "SELECT new_uid FROM uid_map WHERE old_uid = ?1";
constexpr const char* kFindPseudonym = "SELECT new_value FROM pseudonym WHERE tag = ?1 AND old_value = ?2";

class Reader final : public MappingLookup {
 public:
  explicit Reader(std::unique_ptr<sql::Database> db) : db_(std::move(db)) {
    uid_ = db_->prepare(kFindUid);
    given_ = db_->prepare("SELECT 1 FROM uid_map WHERE new_uid = ?1");
    pseudonym_ = db_->prepare(kFindPseudonym);
    taken_ = db_->prepare("SELECT 1 FROM pseudonym WHERE tag = ?1 AND new_value = ?2");
    last_ = db_->prepare("SELECT last_number FROM pseudonym_counter WHERE tag = ?1");
    offset_ = db_->prepare("SELECT days FROM patient_offset WHERE patient_id = ?1");
  }
  bool ready() const { return uid_ && given_ && pseudonym_ && taken_ && last_ && offset_; }

  Result<std::optional<std::string>> uid(std::string_view old) const override {
    std::lock_guard lock(m_);
    return text(uid_.bind(1, old));
  }
  Result<bool> uidGiven(std::string_view uid) const override {
    std::lock_guard lock(m_);
    auto n = number(given_.bind(1, uid));
    if (!n) return std::unexpected(n.error());
    return n->has_value();
  }
  Result<std::optional<std::string>> pseudonym(Tag tag, std::string_view old) const override {
    std::lock_guard lock(m_);
    return text(pseudonym_.bind(1, tagText(tag)).bind(2, old));
  }
  Result<bool> pseudonymTaken(Tag tag, std::string_view value) const override {
    std::lock_guard lock(m_);
    auto n = number(taken_.bind(1, tagText(tag)).bind(2, value));
    if (!n) return std::unexpected(n.error());
    return n->has_value();
  }
  Result<std::uint64_t> lastNumber(Tag tag) const override {
    std::lock_guard lock(m_);
    auto n = number(last_.bind(1, tagText(tag)));
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, n->value_or(0)));
  }
  Result<std::optional<std::int64_t>> dateOffset(std::string_view patientId) const override {
    std::lock_guard lock(m_);
    return number(offset_.bind(1, patientId));
  }

 private:
  template <class F>
  static auto run(sql::Statement& s, F column) -> Result<std::optional<decltype(column(s))>> {
    Rc rc = s.step();
    std::optional<decltype(column(s))> out;
    if (rc == Rc::Row) out = column(s);
    s.reset();
    if (rc != Rc::Row && rc != Rc::Done) return fail(ErrorCode::ApplyMappingRead);
    return out;
  }
  static Result<std::optional<std::string>> text(sql::Statement& s) {
    return run(s, [](sql::Statement& st) { return st.text(0); });
  }
  static Result<std::optional<std::int64_t>> number(sql::Statement& s) {
    return run(s, [](sql::Statement& st) { return st.integer(0); });
  }

  std::unique_ptr<sql::Database> db_;
  mutable std::mutex m_;
  mutable sql::Statement uid_, given_, pseudonym_, taken_, last_, offset_;
};

// ---- CSV ----------------------------------------------------------------------

// A spreadsheet opening the table runs a cell that starts with one of these
// as a formula; a leading apostrophe makes it text there, and import takes
// exactly one away again, so a value that itself starts with one survives.
constexpr std::string_view kFormulaStarts = "=+-@\t\r'";

void csvField(std::string& out, std::string_view field, bool guard = true) {
  const bool guarded = guard && !field.empty() && kFormulaStarts.find(field.front()) != std::string_view::npos;
  const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out.push_back('"');
  if (guarded) out.push_back('\'');
  for (char c : field) {
    if (quoted && c == '"') out.push_back('"');
    out.push_back(c);
  }
  if (quoted) out.push_back('"');
}

// One row; `number` says the last field is a whole number written by this
// program (a counter, an offset's days), which is never guarded.
void csvRow(std::string& out, std::string_view a, std::string_view b, std::string_view c, std::string_view d,
            bool number = false) {
  csvField(out, a);
  out.push_back(',');
  csvField(out, b);
  out.push_back(',');
  csvField(out, c);
  out.push_back(',');
  csvField(out, d, !number);
  out.append("\r\n");
}

void unguard(std::string& field) {
  if (field.starts_with('\'')) field.erase(0, 1);
}

// RFC 4180 records; false on an unterminated quote or text after a closing
// quote.
bool parseCsv(std::string_view text, std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, wasQuoted = false;
  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
    wasQuoted = false;
  };
  auto endRow = [&] {
    endField();
    if (!(row.size() == 1 && row[0].empty())) rows.push_back(std::move(row));
    row.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
        wasQuoted = true;
      }
    } else if (c == '"') {
      if (!field.empty() || wasQuoted) return false;
      quoted = true;
    } else if (c == ',') {
      endField();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
    } else {
      if (wasQuoted) return false;
      field.push_back(c);
    }
  }
  if (quoted) return false;
  if (!field.empty() || wasQuoted || !row.empty()) endRow();
  return true;
}

// Any tag of a UID pair: the check of a UI value does not depend on which.
constexpr Tag kUidCheckTag = 0x0020000D;

// A tag "pseudonymize" may target, judged as a rule naming it would be.
bool pseudonymTag(const std::string& tag) {
  Rule rule;
  rule.TargetTag = tag;
  rule.Action = std::string(kActionPseudonymize);
  rule.Value.emplace(1, 'X');  // any prefix: only the tag is in question
  return Validate(rule).has_value();
}

std::optional<std::int64_t> wholeNumber(std::string_view s) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Inserts one pair unless the same pair is there; Constraint when the key
// or the value belongs to another pair.
Rc mergePair(sql::Statement& find, sql::Statement& insert, std::string_view newValue) {
  Rc rc = find.step();
  if (rc == Rc::Row) {
    bool same = find.text(0) == newValue;
    find.reset();
    return same ? Rc::Done : Rc::Constraint;
  }
  find.reset();
  if (rc != Rc::Done) return rc;
  rc = insert.step();
  insert.reset();
  return rc;
}

}  // namespace

Result<fs::path> locate(std::string_view projectDir, const std::vector<std::string>& sources,
                        const std::string& outputRoot) {
  Result<std::string> canonical = canonicalOutput(projectDir);
  if (!canonical) return fail(ErrorCode::ProjectPathInvalid);
  const fs::path dir(*canonical);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fail(ErrorCode::ProjectNotFolder);
  for (const std::string& source : sources) {
    if (::stat(source.c_str(), &st) != 0) return fail(ErrorCode::OutputSourceStatus);
    Result<std::string> folder = canonicalOutput(S_ISDIR(st.st_mode) ? source : fs::path(source).parent_path().string());
    if (!folder) return fail(ErrorCode::OutputSourceStatus);
    if (within(dir, *folder) || within(*folder, dir)) return fail(ErrorCode::ProjectInsideSource);
  }
  if (!outputRoot.empty() && (within(dir, outputRoot) || within(outputRoot, dir)))
    return fail(ErrorCode::ProjectInsideOutput);
  return dir;
}

Result<std::unique_ptr<MappingLookup>> openForReading(const fs::path& dir) {
  auto db = openReadable(dir);
  if (!db) return std::unexpected(db.error());
  if (!*db) return std::unique_ptr<MappingLookup>();
  auto reader = std::make_unique<Reader>(std::move(*db));
  if (!reader->ready()) return fail(ErrorCode::ProjectUnreadable);
  return std::unique_ptr<MappingLookup>(std::move(reader));
}

// The statements that add to the link tables, shared by a batch's store and
// an imported table. A counter only ever rises.
constexpr const char* kInsertUid = "INSERT INTO uid_map(old_uid, new_uid) VALUES(?1, ?2)";
constexpr const char* kInsertPseudonym = "INSERT INTO pseudonym(tag, old_value, new_value) VALUES(?1, ?2, ?3)";
constexpr const char* kRaiseCounter =
    "INSERT INTO pseudonym_counter(tag, last_number) VALUES(?1, ?2) "
    "ON CONFLICT(tag) DO UPDATE SET last_number = max(last_number, excluded.last_number)";
constexpr const char* kInsertOffset = "INSERT INTO patient_offset(patient_id, days) VALUES(?1, ?2)";

Status store(const fs::path& dir, const Mappings& mappings, DurableFileSystem& dfs) {
  auto db = openWritable(dir, dfs);
  if (!db) return std::unexpected(db.error());
  sql::Database& d = **db;
  Transaction tx(d);
  if (!tx.begin()) return fail(ErrorCode::ProjectCommit);
  auto insertUid = d.prepare(kInsertUid);
  auto insertPseudonym = d.prepare(kInsertPseudonym);
  auto raiseCounter = d.prepare(kRaiseCounter);
  auto insertOffset = d.prepare(kInsertOffset);
  if (!insertUid || !insertPseudonym || !raiseCounter || !insertOffset) return fail(ErrorCode::ProjectCommit);
  // A key or value another batch stored since this batch's preview means
  // the preview's values are no longer the project's.
  auto run = [](sql::Statement& s) -> Status {
    Rc rc = s.step();
    s.reset();
    if (rc == Rc::Done) return {};
    return fail(rc == Rc::Constraint ? ErrorCode::ProjectChanged : ErrorCode::ProjectCommit);
  };
  // With a key another batch (a shard sharing the project) stores the
  // very pairs this one derived: an identical pair is no change.
  auto findUid = d.prepare(kFindUid);
  auto findPseudonym = d.prepare(kFindPseudonym);
  auto findOffset = d.prepare("SELECT CAST(days AS TEXT) FROM patient_offset WHERE patient_id = ?1");
  if (!findUid || !findPseudonym || !findOffset) return fail(ErrorCode::ProjectCommit);
  const bool keyed = mappings.keyed != nullptr;
  auto merge = [&](sql::Statement& find, sql::Statement& insert, std::string_view value) -> Status {
    if (!keyed) return run(insert);
    Rc rc = mergePair(find, insert, value);
    if (rc == Rc::Done) return {};
    return fail(rc == Rc::Constraint ? ErrorCode::ProjectChanged : ErrorCode::ProjectCommit);
  };
  for (const auto& [old, entry] : mappings.uids)
    if (entry.fresh)
      if (auto st = merge(findUid.bind(1, old), insertUid.bind(1, old).bind(2, entry.value), entry.value); !st)
        return st;
  for (const auto& [key, entry] : mappings.pseudonyms)
    if (entry.fresh)
      if (auto st = merge(findPseudonym.bind(1, tagText(key.first)).bind(2, key.second),
                          insertPseudonym.bind(1, tagText(key.first)).bind(2, key.second).bind(3, entry.value),
                          entry.value);
          !st)
        return st;
  for (const auto& [tag, last] : mappings.lastNumber)
    if (auto st = run(raiseCounter.bind(1, tagText(tag)).bind(2, static_cast<std::int64_t>(last))); !st) return st;
  for (const auto& [patient, entry] : mappings.offsets)
    if (entry.fresh)
      if (auto st = merge(findOffset.bind(1, patient), insertOffset.bind(1, patient).bind(2, entry.value),
                          std::to_string(entry.value));
          !st)
        return st;
  if (!tx.commit()) return fail(ErrorCode::ProjectCommit);
  return {};
}

Result<std::string> exportTable(const fs::path& dir, TableCounts* counts) {
  auto db = openReadable(dir);
  if (!db) return std::unexpected(db.error());
  if (!*db) {
    // A keyed project is whole with its key alone: its table is empty
    // until a batch stores into it.
    auto key = readKey(dir);
    if (!key) return std::unexpected(key.error());
    if (!*key) return fail(ErrorCode::ProjectMissing);
    if (counts != nullptr) *counts = {};
    return std::string("kind,tag,old,new\r\n");
  }
  sql::Database& d = **db;
  // One read transaction, so the table is one consistent state.
  if (d.exec("BEGIN") != Rc::Ok) return fail(ErrorCode::ProjectUnreadable);
  TableCounts n;
  std::string out = "kind,tag,old,new\r\n";
  auto each = [&](const char* query, auto&& row) -> bool {
    auto s = d.prepare(query);
    if (!s) return false;
    Rc rc;
    while ((rc = s.step()) == Rc::Row) row(s);
    return rc == Rc::Done;
  };
  bool ok = each("SELECT old_uid, new_uid FROM uid_map ORDER BY old_uid",
                 [&](sql::Statement& s) {
                   csvRow(out, "uid", "", s.text(0), s.text(1));
                   ++n.uids;
                 }) &&
            each("SELECT tag, old_value, new_value FROM pseudonym ORDER BY tag, new_value",
                 [&](sql::Statement& s) {
                   csvRow(out, "pseudonym", s.text(0), s.text(1), s.text(2));
                   ++n.pseudonyms;
                 }) &&
            each("SELECT tag, last_number FROM pseudonym_counter ORDER BY tag",
                 [&](sql::Statement& s) {
                   csvRow(out, "counter", s.text(0), "", std::to_string(s.integer(1)), true);
                 }) &&
            each("SELECT patient_id, days FROM patient_offset ORDER BY patient_id", [&](sql::Statement& s) {
              csvRow(out, "offset", "", s.text(0), std::to_string(s.integer(1)), true);
              ++n.offsets;
            });
  d.exec("COMMIT");
  if (!ok) return fail(ErrorCode::ProjectUnreadable);
  if (counts) *counts = n;
  return out;
}

Result<TableCounts> exportTo(const fs::path& dir, const fs::path& target, DurableFileSystem& dfs) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return fail(ErrorCode::ProjectExportExists);
  TableCounts counts;
  auto text = exportTable(dir, &counts);
  if (!text) return std::unexpected(text.error());
  fs::path absolute = fs::absolute(target);
  auto written = durable::writeFile(dfs, absolute, kStagingPattern, asBytes(*text), durable::Commit::Link, 0600);
  if (!written) {
    if (written.error().step == durable::Step::Commit && written.error().error == EEXIST)
      return fail(ErrorCode::ProjectExportExists);
    return fail(ErrorCode::ProjectExportWrite);
  }
  return counts;
}

Status makeProjectFolder(const fs::path& given, DurableFileSystem& dfs) {
  std::error_code ec;
  const fs::path dir = fs::absolute(given, ec);
  if (ec || dir.empty()) return fail(ErrorCode::ProjectPathInvalid);
  if (auto made = makeFolders(dfs, dir); !made) return made;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail(ErrorCode::ProjectCreate);
  return checkFolderOwner(st);
}

std::optional<std::vector<std::vector<std::string>>> tableRows(std::string_view csv) {
  std::vector<std::vector<std::string>> rows;
  if (!parseCsv(csv, rows)) return std::nullopt;
  return rows;
}

Result<TableCounts> importTable(const fs::path& dir, std::string_view csv, DurableFileSystem& dfs) {
  std::vector<std::vector<std::string>> rows;
  if (!parseCsv(csv, rows) || rows.empty() || rows[0] != std::vector<std::string>{"kind", "tag", "old", "new"})
    return fail(ErrorCode::ProjectImportFormat);
  // Every row is checked before the project is touched, each value as apply
  // would check it before writing it into a file: a value merged here is
  // written by later batches, and one they refuse would fail their files.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    auto& r = rows[i];
    const std::uint64_t row = i + 1;  // the header is row 1
    if (r.size() != 4) return fail(ErrorCode::ProjectImportFormat, row);
    const std::string& kind = r[0];
    const bool number = kind == "counter" || kind == "offset";
    for (std::size_t column = 1; column < 4; ++column)
      if (column != 3 || !number) unguard(r[column]);
    bool ok = false, valid = true;
    if (kind == "uid") {
      ok = r[1].empty() && !r[2].empty() && !r[3].empty();
      valid = validUtf8(r[2]) && validateValue(kUidCheckTag, "UI", r[3]).has_value();
    } else if (kind == "pseudonym") {
      ok = isTagText(r[1]) && !r[2].empty() && !r[3].empty();
      if (ok) {
        const Tag tag = *parseTag(r[1]);
        valid = pseudonymTag(r[1]) && validUtf8(r[2]) && validateValue(tag, tagInfo(tag).vr, r[3]).has_value();
      }
    } else if (kind == "counter") {
      auto n = wholeNumber(r[3]);
      ok = isTagText(r[1]) && r[2].empty() && n && *n >= 0;
      valid = !ok || pseudonymTag(r[1]);
    } else if (kind == "offset") {
      auto n = wholeNumber(r[3]);
      ok = r[1].empty() && !r[2].empty() && n && *n >= -kShiftDateLimit && *n <= kShiftDateLimit;
      valid = validUtf8(r[2]);
    }
    if (!ok) return fail(ErrorCode::ProjectImportFormat, row);
    if (!valid) return fail(ErrorCode::ProjectImportValue, row);
  }

  auto db = openWritable(dir, dfs);
  if (!db) return std::unexpected(db.error());
  sql::Database& d = **db;
  Transaction tx(d);
  if (!tx.begin()) return fail(ErrorCode::ProjectImportWrite);
  auto findUid = d.prepare(kFindUid);
  auto insertUid = d.prepare(kInsertUid);
  auto findPseudonym = d.prepare(kFindPseudonym);
  auto insertPseudonym = d.prepare(kInsertPseudonym);
  auto raiseCounter = d.prepare(kRaiseCounter);
  auto findOffset = d.prepare("SELECT CAST(days AS TEXT) FROM patient_offset WHERE patient_id = ?1");
  auto insertOffset = d.prepare(kInsertOffset);
  if (!findUid || !insertUid || !findPseudonym || !insertPseudonym || !raiseCounter || !findOffset || !insertOffset)
    return fail(ErrorCode::ProjectImportWrite);
  TableCounts merged;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    Rc rc = Rc::Done;
    if (r[0] == "uid") {
      rc = mergePair(findUid.bind(1, r[2]), insertUid.bind(1, r[2]).bind(2, r[3]), r[3]);
      ++merged.uids;
    } else if (r[0] == "pseudonym") {
      rc = mergePair(findPseudonym.bind(1, r[1]).bind(2, r[2]), insertPseudonym.bind(1, r[1]).bind(2, r[2]).bind(3, r[3]),
                     r[3]);
      ++merged.pseudonyms;
    } else if (r[0] == "counter") {
      rc = raiseCounter.bind(1, r[1]).bind(2, *wholeNumber(r[3])).step();
      raiseCounter.reset();
    } else {
      const std::string days = std::to_string(*wholeNumber(r[3]));
      rc = mergePair(findOffset.bind(1, r[2]), insertOffset.bind(1, r[2]).bind(2, *wholeNumber(r[3])), days);
      ++merged.offsets;
    }
    if (rc == Rc::Constraint) return fail(ErrorCode::ProjectImportConflict, i + 1);
    if (rc != Rc::Done) return fail(ErrorCode::ProjectImportWrite);
  }
  if (!tx.commit()) return fail(ErrorCode::ProjectImportWrite);
  return merged;
}

}  // namespace tw::project
