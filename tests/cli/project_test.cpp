// The project command and apply's --project and --name-by, run as a
// separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

// Tests the table that links original identifiers to their replacements, through apply, export and
// import. Each test runs the CLI as separate processes that share state only through the project
// folder and CSV files under base. One fills a project with apply, exports it and rebuilds it
// elsewhere; others import conflicting or malformed tables and check that nothing was kept. The
// project folder does not exist at the start of a test, so its later presence or absence shows
// what a command did.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the table's CRLF line ends as they are. A file that cannot be opened gives an
// empty string.
std::string slurpFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Some failures print where the problem is before the message itself, so tests on the message look
// at the last line only.
std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

class ProjectCli : public EngineTest {
 protected:
  // Arguments are single-quoted; the test's own paths hold no quote.
  CliResult cli(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    int raw = std::system(cmd.c_str());
    // Both files are read after system() has returned, so the command has finished writing them.
    return CliResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurpFile(base / "stdout"), slurpFile(base / "stderr")};
  }
  // An existing file of that name is replaced, which lets the loops below reuse one name for many
  // tables.
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = base / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Only computes the path; creating the folder is left to the commands under test.
  fs::path project() const { return base / "project"; }
  // Series and instance UIDs vary, while study, name and patient ID are fixed. Files made here
  // therefore share one study and one patient, which the export counts below rely on.
  static Bytes slice(const std::string& series, const std::string& sop) {
    DicomBuilder b(kExplicit);
    b.el(0x00080005, "CS", "ISO_IR 192")                  // Specific Character Set
        .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
        .el(0x00080018, "UI", sop)                          // SOP Instance UID
        .el(0x00100010, "PN", "Doe^Jane")                   // Patient's Name
        .el(0x00100020, "LO", "P1")                         // Patient ID
        .el(0x0020000D, "UI", "1.2.3.1")                    // Study Instance UID
        .el(0x0020000E, "UI", series);                      // Series Instance UID
    return b.bytes();
  }
  // Two files of one patient in folders named after her.
  void putStudy() {
    put("Doe Jane/1.dcm", slice("1.2.3.1.1", "1.2.3.1.1.1"));
    put("Doe Jane/2.dcm", slice("1.2.3.1.2", "1.2.3.1.2.1"));
  }
  // Only the study UID is replaced; series and instance UIDs have no rule. For pseudonymize, value
  // is the text put before the number, as in SUBJ-000001.
  std::string deidRules() {
    return write("rules.json", R"j([
      {"id": "s", "targetTag": "0020000D", "action": "generate_uid"},
      {"id": "n", "targetTag": "00100010", "action": "pseudonymize", "value": "SUBJ-"},
      {"id": "i", "targetTag": "00100020", "action": "pseudonymize", "value": "ID-"}])j");
  }
};

TEST_F(ProjectCli, ApplyWithProjectAndUidNamesThenExportAndImport) {
  putStudy();
  CliResult apply = cli({"apply", "--rules", deidRules(), "--output", out.string(), "--project", project().string(),
                   "--name-by", "uid", src.string()});
  ASSERT_EQ(apply.status, 0) << apply.err;
  // The project holds the way back to the originals, so apply's printed record must not say where
  // it is.
  EXPECT_EQ(apply.out.find(project().string()), std::string::npos);
  auto written = filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); });
  ASSERT_EQ(written.size(), 2u);
  for (const fs::path& p : written) {
    const std::string relative = p.lexically_relative(out).string();
    // The source folder is named after the patient, so names built from the source path would fail
    // here.
    EXPECT_EQ(relative.find("Doe"), std::string::npos) << relative;
    EXPECT_TRUE(relative.starts_with("2.25.")) << relative;  // the new study UID
  }

  const fs::path table = base / "table.csv";
  CliResult exported = cli({"project", "export", project().string(), table.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Both files share one study UID, giving one uid. The name and the patient ID give one pseudonym
  // each, and no rule shifts dates, so there are no offsets.
  EXPECT_EQ(nlohmann::json::parse(exported.out)["exported"],
            nlohmann::json({{"uids", 1}, {"pseudonyms", 2}, {"offsets", 0}}));
  // The table links real names to pseudonyms, so only its owner may read it.
  EXPECT_EQ(modeOf(table), 0600u);
  const std::string csv = slurpFile(table);
  EXPECT_TRUE(csv.starts_with("kind,tag,old,new\r\n"));
  // The first name gets number 1, padded to six digits. A uid row leaves the tag empty, and a
  // counter row holds the last number used for its tag, here 1 for the patient ID.
  EXPECT_NE(csv.find("pseudonym,00100010,Doe^Jane,SUBJ-000001\r\n"), std::string::npos);
  EXPECT_NE(csv.find("uid,,1.2.3.1,2.25."), std::string::npos);
  EXPECT_NE(csv.find("counter,00100020,,1\r\n"), std::string::npos);

  // Never over an existing file.
  CliResult again = cli({"project", "export", project().string(), table.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(lastLine(again.err), "导出文件已存在，未覆盖");
  // The refused export must also leave the existing table as it was, byte for byte.
  EXPECT_EQ(slurpFile(table), csv);

  // Into a new project, and into the same one again (nothing new).
  const fs::path copy = base / "copy";
  CliResult imported = cli({"project", "import", copy.string(), table.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(modeOf(copy), 0700u);
  // Rows equal to what the project already holds are not conflicts, so importing its own table
  // succeeds.
  CliResult same = cli({"project", "import", project().string(), table.string()});
  ASSERT_EQ(same.status, 0) << same.err;
  ASSERT_EQ(cli({"project", "export", copy.string(), (base / "copy.csv").string()}).status, 0);
  // Equal bytes show that the import restored the counters too and that the export order does not
  // depend on how the project was filled.
  EXPECT_EQ(slurpFile(base / "copy.csv"), csv);
}

TEST_F(ProjectCli, ConflictingImportMergesNothing) {
  // The quoted name holds a comma, so reading and writing must both respect CSV quoting.
  const std::string first = write("first.csv",
                                  "kind,tag,old,new\r\n"
                                  "uid,,1.2.3,2.25.1\r\n"
                                  "pseudonym,00100010,\"Doe^Jane, Dr\",SUBJ-000001\r\n"
                                  "offset,,P1,-40\r\n");
  ASSERT_EQ(cli({"project", "import", project().string(), first}).status, 0);
  // The baseline for the final comparison, taken before any conflicting table is tried.
  const fs::path before = base / "before.csv";
  ASSERT_EQ(cli({"project", "export", project().string(), before.string()}).status, 0);
  EXPECT_NE(slurpFile(before).find("pseudonym,00100010,\"Doe^Jane, Dr\",SUBJ-000001"), std::string::npos);

  // Mappings must be unique both ways. In order, the tables give a known UID a second replacement,
  // reuse a replacement for another UID, reuse a pseudonym for another name, give a known name a
  // second pseudonym, and change an offset from -40 to -41.
  const char* kConflict = "对照表与项目中已有的对应关系冲突，未合并任何内容";
  // Each table has one new, harmless row first, then one conflict.
  for (const std::string conflict : {"uid,,1.2.3,2.25.2", "uid,,1.2.4,2.25.1", "pseudonym,00100010,Roe,SUBJ-000001",
                                     "pseudonym,00100010,\"Doe^Jane, Dr\",SUBJ-000009", "offset,,P1,-41"}) {
    SCOPED_TRACE(conflict);
    // The 9.9.9 row could be merged on its own. If a refused import kept it, the export at the end
    // would differ from the baseline.
    const std::string table = write("conflict.csv", "kind,tag,old,new\r\nuid,,9.9.9,2.25.99\r\n" + conflict + "\r\n");
    CliResult r = cli({"project", "import", project().string(), table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), kConflict);
  }
  // A table that contradicts itself.
  CliResult self = cli({"project", "import", project().string(),
                  write("self.csv", "kind,tag,old,new\nuid,,7.7,2.25.7\nuid,,7.7,2.25.8\n")});
  EXPECT_EQ(lastLine(self.err), kConflict);
  const fs::path after = base / "after.csv";
  ASSERT_EQ(cli({"project", "export", project().string(), after.string()}).status, 0);
  EXPECT_EQ(slurpFile(after), slurpFile(before));
}

TEST_F(ProjectCli, UsageAndRefusals) {
  // The usage errors: no subcommand, a missing table path, an unknown subcommand, a --name-by
  // value that is not accepted, and --project without its folder.
  EXPECT_EQ(cli({"project"}).status, 2);
  EXPECT_EQ(cli({"project", "export", project().string()}).status, 2);
  EXPECT_EQ(cli({"project", "merge", project().string(), "x.csv"}).status, 2);
  EXPECT_EQ(cli({"apply", "--rules", deidRules(), "--output", out.string(), "--name-by", "path", src.string()}).status,
            2);
  EXPECT_EQ(cli({"apply", "--rules", deidRules(), "--output", out.string(), "--project"}).status, 2);

  // Export needs an existing project; the check after the loop shows that it did not create one.
  CliResult missing = cli({"project", "export", project().string(), (base / "t.csv").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(lastLine(missing.err), "项目不存在");
  // One fault per table: a missing column, a uid row with a tag, an offset that is not a number,
  // an unclosed quote, an unknown kind, and a tag of four digits.
  for (const std::string bad : {"kind,tag,old\r\n", "kind,tag,old,new\r\nuid,00100010,1.2,2.25.1\r\n",
                                "kind,tag,old,new\r\noffset,,P1,soon\r\n", "kind,tag,old,new\r\nuid,,\"1.2,2.25.1\r\n",
                                "kind,tag,old,new\r\nname,,a,b\r\n", "kind,tag,old,new\r\npseudonym,0010,a,b\r\n"}) {
    CliResult r = cli({"project", "import", project().string(), write("bad.csv", bad)});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(lastLine(r.err), "对照表格式无效") << bad;
  }
  EXPECT_FALSE(fs::exists(project()));  // a refused table creates nothing
  // A table that cannot be opened gets its own message, distinct from one with bad content.
  CliResult unreadable = cli({"project", "import", project().string(), (base / "none.csv").string()});
  EXPECT_EQ(lastLine(unreadable.err), "无法读取对照表文件");

  putStudy();
  // With the project at src/p the command would write into the folder it reads from. It is refused
  // before the output folder is created.
  CliResult inside = cli({"apply", "--rules", deidRules(), "--output", out.string(), "--project", (src / "p").string(),
                    src.string()});
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(lastLine(inside.err), "项目文件夹不能位于源文件夹内，也不能包含源文件夹");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ProjectCli, ImportNamesTheRefusedRowAndTakesABareName) {
  // The second data row is refused because its new value is no UID. New UIDs also become output
  // folder names under --name-by uid, where path separators would change the location.
  const std::string bad = write("bad.csv", "kind,tag,old,new\r\nuid,,1.2.3,2.25.1\r\nuid,,1.2.4,../../etc/evil\r\n");
  CliResult refused = cli({"project", "import", project().string(), bad});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lastLine(refused.err), "对照表中有无效的值，未合并任何内容");
  EXPECT_NE(refused.err.find("对照表第 3 行\n对照表中有无效的值"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(project()));

  // A bare name is a folder of the working directory.
  const std::string good = write("good.csv", "kind,tag,old,new\r\nuid,,1.2.3,2.25.1\r\n");
  // The cli helper keeps the test's own working directory, so this command is built by hand to
  // change into base first. The program path must be absolute to work from there.
  const std::string cmd = "cd '" + base.string() + "' && '" + TW_CLI_PATH + "' project import bare '" + good +
                          "' >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
  int raw = std::system(cmd.c_str());
  // Asserted first, because the exit code below has meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << slurpFile(base / "stderr");
  // The database file inside base/bare shows that the name was resolved against the working
  // directory and the folder was created there.
  EXPECT_TRUE(fs::is_regular_file(base / "bare" / "tagwright-project.sqlite"));
}

}  // namespace
}  // namespace tw
