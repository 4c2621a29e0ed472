// Projects that must not be trusted: a database whose tables or indexes are
// not the ones this version makes, a damaged database, and a folder others
// may write or that belongs to someone else. Every way in refuses them: the
// preview's read, a batch's store, export and import.
#include <sys/stat.h>
#include <unistd.h>

#include "project_test_support.h"

namespace tw::test {
namespace {

constexpr const char* kDamaged = "项目数据库的结构与本版本不符或已损坏，无法使用";
constexpr const char* kUnsafe = "项目文件夹可被其他用户写入或属于其他用户，拒绝使用";
constexpr const char* kGoodTable =
    "kind,tag,old,new\r\n"
    "uid,,1.2.3,2.25.1\r\n"
    "pseudonym,00100020,P1,ID-000001\r\n";

class ProjectOpenErrors : public ProjectTest {
 protected:
  fs::path validProject(const std::string& name, const std::string& table = kGoodTable) {
    fs::path dir = base / name;
    EXPECT_TRUE(project::importTable(dir, table, durable::realFileSystem()));
    return dir;
  }
  void alter(const fs::path& dir, const char* sql) {
    auto db = sql::Database::open((dir / project::kDatabaseName).string(), sql::Database::Mode::ReadWrite, 1000);
    ASSERT_TRUE(db);
    ASSERT_EQ(db->exec(sql), sql::Rc::Ok) << sql;
  }
  // Each way into the project fails with the same code and message.
  void expectRefused(const fs::path& dir, ErrorCode code, const char* text) {
    EXPECT_TRUE(failsWith(project::openForReading(dir), code, text)) << "read";
    EXPECT_TRUE(failsWith(project::store(dir, Mappings{}, durable::realFileSystem()), code, text)) << "store";
    EXPECT_TRUE(failsWith(project::exportTable(dir), code, text)) << "export";
    EXPECT_TRUE(failsWith(project::importTable(dir, kGoodTable, durable::realFileSystem()), code, text)) << "import";
  }
};

TEST_F(ProjectOpenErrors, DefinitionsOtherThanThisVersionsAreRefused) {
  // The right names without the keys: two patients could share a pseudonym
  // and two studies a new UID.
  expectRefused(craft("no keys", R"(
      CREATE TABLE schema_version(version INTEGER NOT NULL);
      INSERT INTO schema_version VALUES(1);
      CREATE TABLE uid_map(old_uid TEXT NOT NULL, new_uid TEXT NOT NULL);
      CREATE TABLE pseudonym(tag TEXT NOT NULL, old_value TEXT NOT NULL, new_value TEXT NOT NULL);
      CREATE TABLE pseudonym_counter(tag TEXT NOT NULL, last_number INTEGER NOT NULL);
      CREATE TABLE patient_offset(patient_id TEXT NOT NULL, days INTEGER NOT NULL);
      INSERT INTO pseudonym VALUES('00100020', 'P1', 'ID-000001'), ('00100020', 'P2', 'ID-000001');
      INSERT INTO uid_map VALUES('1.2.3', '2.25.1'), ('1.2.4', '2.25.1');)"),
                ErrorCode::ProjectDamaged, kDamaged);

  // A project of this version with one thing added.
  const struct {
    const char* name;
    const char* sql;
  } added[] = {
      {"trigger", "CREATE TRIGGER t AFTER INSERT ON uid_map BEGIN DELETE FROM pseudonym; END;"},
      {"index", "CREATE INDEX i ON pseudonym(new_value);"},
      {"table", "CREATE TABLE notes(text TEXT);"},
      {"view", "CREATE VIEW v AS SELECT * FROM uid_map;"},
  };
  for (const auto& c : added) {
    SCOPED_TRACE(c.name);
    fs::path dir = validProject(c.name);
    ASSERT_TRUE(project::openForReading(dir));
    alter(dir, c.sql);
    expectRefused(dir, ErrorCode::ProjectDamaged, kDamaged);
  }
}

TEST_F(ProjectOpenErrors, DamagedPagesAreRefused) {
  std::string table = "kind,tag,old,new\r\n";
  for (int i = 0; i < 3000; ++i) table += "uid,,1.2." + std::to_string(i) + ",2.25." + std::to_string(i) + "\r\n";
  fs::path dir = validProject("big", table);
  const fs::path file = dir / project::kDatabaseName;
  ASSERT_FALSE(fs::exists(file.string() + "-wal") && fs::file_size(file.string() + "-wal") > 0);
  // The last page holds part of the pairs; its b-tree header becomes junk.
  const auto size = fs::file_size(file);
  ASSERT_GE(size, 8u * 4096);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 4096));
    const std::string junk(64, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  expectRefused(dir, ErrorCode::ProjectDamaged, kDamaged);
}

TEST_F(ProjectOpenErrors, FoldersOthersMayWriteOrOwnAreRefused) {
  struct Case {
    const char* name;
    unsigned mode;
    bool otherOwner;
    bool refused;
  };
  const Case cases[] = {
      {"private", 0700, false, false},
      {"readable by all", 0755, false, false},
      {"writable by all", 0777, false, true},
      {"writable by the group", 0770, false, true},
      {"writable by others only", 0703, false, true},
      {"another user's", 0700, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a folder away
    // With a database, and an existing folder without one yet.
    for (bool withDatabase : {true, false}) {
      fs::path dir = base / (std::string(c.name) + (withDatabase ? " db" : " empty"));
      if (withDatabase) {
        validProject(dir.filename().string());
      } else {
        fs::create_directories(dir);
      }
      ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
      }
      if (c.refused) {
        expectRefused(dir, ErrorCode::ProjectFolderUnsafe, kUnsafe);
        EXPECT_EQ(fs::exists(dir / project::kDatabaseName), withDatabase);
      } else {
        EXPECT_TRUE(project::openForReading(dir));
        EXPECT_TRUE(project::importTable(dir, kGoodTable, durable::realFileSystem()));
      }
    }
  }
}

}  // namespace
}  // namespace tw::test
