// Shared helpers of the project store's tests: a scratch folder per test
// (0755, so an unprivileged uid can reach it) and a project folder in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dicomcore/durable/durable.h"
#include "dicomcore/project/project.h"
#include "dicomcore/project/sqlite.h"
#include "support/assertions.h"

namespace tw::test {

namespace fs = std::filesystem;

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base = fs::canonical(fs::temp_directory_path()) /
           ("tw-project-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(base);
    fs::create_directories(base);
    ::chmod(base.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // A database file made by hand in a fresh project folder (0700), run
  // through `sql` with the store's own SQLite wrapper.
  fs::path craft(const std::string& name, const char* sql) {
    fs::path dir = base / name;
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    fs::path file = dir / project::kDatabaseName;
    std::ofstream{file};
    ::chmod(file.c_str(), 0600);
    auto db = sql::Database::open(file.string(), sql::Database::Mode::ReadWrite, 1000);
    EXPECT_TRUE(db);
    if (db) {
      EXPECT_EQ(db->exec(sql), sql::Rc::Ok) << sql;
    }
    return dir;
  }

  fs::path base;
};

}  // namespace tw::test
