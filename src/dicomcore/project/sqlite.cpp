// SQLite wrapper; see sqlite.h.
#include "dicomcore/project/sqlite.h"

#include <sqlite3.h>

namespace tw::sql {
namespace {

// Extended result codes keep their primary code in the low byte, so the mask folds each family
// into one case: SQLITE_CONSTRAINT_UNIQUE, 2067 (0x813), becomes 0x13, SQLITE_CONSTRAINT.
Rc classify(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK: return Rc::Ok;
    case SQLITE_ROW: return Rc::Row;
    case SQLITE_DONE: return Rc::Done;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Rc::Busy;
    case SQLITE_CONSTRAINT: return Rc::Constraint;
    default: return Rc::Error;
  }
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would finalize the statement it is meant to keep.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    bindFailed_ = other.bindFailed_;
    other.stmt_ = nullptr;
  }
  return *this;
}

// Finalizing null is a no-op, so moved-from and failed statements need no special case.
Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
  // A blob would compare equal too, but a text keeps exported tables
  // readable; the bytes are stored as given either way.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    bindFailed_ = true;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) bindFailed_ = true;
  return *this;
}

Rc Statement::step() {
  // A parameter whose bind failed would run as NULL or its earlier value, so the failure sticks
  // until reset().
  if (bindFailed_) return Rc::Error;
  return classify(sqlite3_step(stmt_));
}

std::string Statement::text(int column) const {
  // Pointer first, then length, the order SQLite asks for; the length keeps embedded NULs. SQL
  // NULL comes back as an empty string.
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bindings; clearing them stops one run's values from reaching the next.
  sqlite3_clear_bindings(stmt_);
  bindFailed_ = false;
}

std::unique_ptr<Database> Database::open(const std::string& path, Mode mode, int busyTimeoutMs) {
  sqlite3* db = nullptr;
  const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX |
                    SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which must be released.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  return std::unique_ptr<Database>(new Database(db));
}

std::unique_ptr<Database> Database::openInMemory() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Database>(new Database(db));
}

// Statements must be destroyed before their Database: sqlite3_close refuses while one is
// unfinalized.
Database::~Database() { sqlite3_close(db_); }

// Stops at the first failing statement; earlier ones stay in effect unless a transaction is rolled
// back.
Rc Database::exec(const char* sql) { return classify(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Statement();
  }
  return Statement(stmt);
}

// A NULL result still counts as a row and reads as 0, as with max() over an empty table.
std::optional<std::int64_t> Database::scalar(std::string_view sql) {
  Statement s = prepare(sql);
  if (!s || s.step() != Rc::Row) return std::nullopt;
  return s.integer(0);
}

}  // namespace tw::sql
