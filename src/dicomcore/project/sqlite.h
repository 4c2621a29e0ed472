// The one wrapper of SQLite: a connection and its prepared statements, with
// every failure turned into a plain status the project store maps to its
// own messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tw::sql {

enum class Rc { Ok, Row, Done, Busy, Constraint, Error };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  ~Statement();

  explicit operator bool() const { return stmt_ != nullptr; }
  // Binds by 1-based index; texts are copied.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  Rc step();
  // Column of the current row; texts as their exact bytes.
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  // Ready for new bindings and another run.
  void reset();

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
  bool bindFailed_ = false;
};

class Database {
 public:
  enum class Mode { ReadOnly, ReadWrite };
  // Opens an existing database file (never creates one: the caller makes
  // the file with the permissions it wants). Null on failure.
  static std::unique_ptr<Database> open(const std::string& path, Mode mode, int busyTimeoutMs);
  // A private database in memory, gone when closed. Null on failure.
  static std::unique_ptr<Database> openInMemory();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements without results.
  Rc exec(const char* sql);
  // Null statement on failure.
  Statement prepare(std::string_view sql);
  // The result of a query for one integer; nullopt when there is no row or
  // it fails.
  std::optional<std::int64_t> scalar(std::string_view sql);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace tw::sql
