// tagwright-cli edit: the record it prints, its exit codes and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "dicomcore/single_file/single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Runs the CLI's edit command on a sample file in a scratch folder and checks the record, the
// messages and what is left on disk. The fixture reads stdout through a pipe and stderr from a
// file, then returns both with the exit code. The first test saves to a new name and then in place
// on the same source, so its second half relies on the first leaving the source alone. The second
// test collects refusals and checks the folder once at the end.
struct CliRun {
  int exitCode = -1;
  std::string out, err;
};

class CliEdit : public test::SingleFileTest {
 public:
  // Runs the CLI with the arguments (each single-quoted; the scratch paths
  // hold no quotes).
  CliRun cli(const std::vector<std::string>& args) {
    // The macro is a string literal joined at compile time. The subcommand is fixed here, so
    // callers pass only what follows it.
    std::string cmd = "'" TW_CLI_PATH "' edit";
    for (const auto& a : args) cmd += " '" + a + "'";
    fs::path errFile = dir_ / "stderr.txt";
    // popen in read mode carries stdout alone, so stderr needs a file of its own.
    cmd += " 2>'" + errFile.string() + "'";
    CliRun run;
    FILE* p = ::popen(cmd.c_str(), "r");
    // The default exit code of -1 marks a command that could not be started.
    if (!p) return run;
    // The pipe is drained to its end before pclose, since closing it early could cut the output
    // short. Appending by length keeps zero bytes.
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    // pclose waits for the command, so the stderr file is complete from here on.
    int status = ::pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes err = test::readFile(errFile);
    run.err.assign(reinterpret_cast<const char*>(err.data()), err.size());
    fs::remove(errFile);
    return run;
  }
};

TEST_F(CliEdit, SaveAsAndSaveInPlacePrintTheRecord) {
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);
  // The record prints resolved paths, and the scratch folder may be reached through a link.
  const std::string real = fs::canonical(dir_).string();

  CliRun saveAs = cli({source.string(), "--set", "PatientName=x", "--save-as", (dir_ / "b.dcm").string()});
  // A keyword is not a tag: the value checks run before anything is saved.
  EXPECT_EQ(saveAs.exitCode, 1);
  EXPECT_TRUE(saveAs.err.ends_with("标签格式无效\n")) << saveAs.err;

  saveAs = cli({source.string(), "--set", "00100010=Roe^Jane", "--set", "(0008,1030)=Chest", "--save-as",
                (dir_ / "b.dcm").string()});
  ASSERT_EQ(saveAs.exitCode, 0) << saveAs.err;
  auto j = nlohmann::json::parse(saveAs.out);
  // Two --set options give two changed tags, one written bare and one in parentheses. The backup
  // path is empty because the source is not replaced.
  EXPECT_EQ(j, (nlohmann::json{{"path", real + "/b.dcm"}, {"backupPath", ""}, {"changedTags", 2}, {"verified", true}}));
  EXPECT_EQ(test::readFile(source), before);

  CliRun inPlace = cli({source.string(), "--set", "00100010=Roe^Jane", "--in-place"});
  ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
  // Fields are checked one by one because the backup's name is not known in advance.
  j = nlohmann::json::parse(inPlace.out);
  EXPECT_EQ(j["path"], real + "/a.dcm");
  EXPECT_EQ(j["changedTags"], 1);
  EXPECT_EQ(j["verified"], true);
  auto backups = test::backupsIn(dir_);
  // Exactly one backup also shows that the earlier save to a new name made none.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(j["backupPath"], backups[0].string());
  EXPECT_EQ(test::readFile(backups[0]), before);
}

TEST_F(CliEdit, FailuresAndUsageErrors) {
  const Bytes before = test::sampleFile();
  auto source = write("a.dcm", before);

  // The sample already holds this name, so there is nothing to save.
  CliRun same = cli({source.string(), "--set", "00100010=Doe^John", "--in-place"});
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_EQ(same.out, "");
  EXPECT_TRUE(same.err.ends_with("标签值没有变化，无需保存\n")) << same.err;

  CliRun exists = cli({source.string(), "--set", "00100010=X", "--save-as", source.string()});
  EXPECT_EQ(exists.exitCode, 1);
  EXPECT_TRUE(exists.err.ends_with("另存为不能覆盖当前文件，请选择新的文件名或明确选择直接保存\n")) << exists.err;

  // A tag may appear once even if the values differ. The command line itself is well formed, so
  // this gives 1 and not the usage code 2.
  CliRun twice = cli({source.string(), "--set", "00100010=A", "--set", "00100010=B", "--in-place"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_TRUE(twice.err.ends_with("修改列表包含重复标签\n")) << twice.err;

  for (auto args : std::vector<std::vector<std::string>>{
           {source.string(), "--set", "00100010=A"},                                   // no mode
           {source.string(), "--set", "00100010=A", "--in-place", "--save-as", "x"},  // both modes
           {source.string(), "--in-place"},                                           // no value
           {source.string(), "--set", "00100010", "--in-place"},                      // no '='
           {"--set", "00100010=A", "--in-place"},                                     // no file
       }) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    CliRun usage = cli(args);
    EXPECT_EQ(usage.exitCode, 2) << usage.err;
    EXPECT_EQ(usage.out, "");
  }
  // These checks cover all the runs above: no refusal may alter the source or leave a staging file
  // or backup.
  EXPECT_EQ(test::readFile(source), before);
  EXPECT_TRUE(test::stagingLeft(dir_).empty());
  EXPECT_TRUE(test::backupsIn(dir_).empty());
}

}  // namespace
}  // namespace tw
