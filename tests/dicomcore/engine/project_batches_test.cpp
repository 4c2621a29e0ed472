// De-identification projects seen through the engine: mappings shared by
// batches and checked on the written files, the project's location and
// database refusals, the commit before the first link (and a crash right
// after it), and output names by UID.
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "dicomcore/project/project.h"
#include "dicomcore/project/sqlite.h"
#include "engine_test_support.h"
#include "support/read_file.h"

namespace tw::test {
namespace {

// The defaults describe one CT slice of one patient, and a test overrides just the fields it is
// about. Overrides use designated initialisers, which C++ requires in declaration order, so moving
// a field here breaks callers that name several.
struct Slice {
  std::string patientId = "P1";
  std::string name = "Doe^Jane";
  std::string study = "1.2.3.1";
  std::string series = "1.2.3.1.1";
  std::string sop = "1.2.3.1.1.1";
  std::string studyDate = "20200315";
  std::string birthDate = "19800229";
};

// Builds the whole file in memory, with the elements in ascending tag order. Rows is the 16-bit
// value 2 in little-endian bytes, and the eight pixel bytes are the same in each file, so two
// slices differ only by what their Slice says.
Bytes sliceFile(const Slice& s) {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")                  // Specific Character Set
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
      .el(0x00080018, "UI", s.sop)                        // SOP Instance UID
      .el(0x00080020, "DA", s.studyDate)                  // Study Date
      .el(0x00080060, "CS", "CT")                         // Modality
      .el(0x00100010, "PN", s.name)                       // Patient's Name
      .el(0x00100020, "LO", s.patientId)                  // Patient ID
      .el(0x00100030, "DA", s.birthDate)                  // Patient's Birth Date
      .el(0x0020000D, "UI", s.study)                      // Study Instance UID
      .el(0x0020000E, "UI", s.series)                     // Series Instance UID
      .elBytes(0x00280010, "US", Bytes{std::byte{2}, std::byte{0}})  // Rows
      .elBytes(0x7FE00010, "OW", Bytes(8, std::byte{7}));             // Pixel Data
  return b.bytes();
}

// Neither the SOP Instance UID nor the Patient ID has a rule here. The tests rely on that: they
// recognise an output by its unchanged SOP Instance UID.
std::vector<Rule> deidRules() {
  Rule name = actionRule("name", "00100010", "pseudonymize");
  name.Value = "SUBJ-";
  Rule studyDate = actionRule("sd", "00080020", "shift_date");
  studyDate.Value = "-3650,-30";
  Rule birthDate = actionRule("bd", "00100030", "shift_date");
  // The same range as for the study date. Both dates of a patient are expected to move by one
  // common offset, which is what keeps the age at the study unchanged.
  birthDate.Value = "-3650,-30";
  return {actionRule("study", "0020000D", "generate_uid"), actionRule("series", "0020000E", "generate_uid"), name,
          studyDate, birthDate};
}

// Takes exactly eight digits in year, month, day order; std::stoi throws if a part does not start
// with a number. For example 20200315 gives 737300 + 505 - 20 + 5 + 0 + 15 = 737805, and 20200316
// gives 737806.
std::int64_t dayNumber(std::string_view yyyymmdd) {
  // Days since 0000-03-01; differences are all that matter here.
  int y = std::stoi(std::string(yyyymmdd.substr(0, 4)));
  int m = std::stoi(std::string(yyyymmdd.substr(4, 2)));
  int d = std::stoi(std::string(yyyymmdd.substr(6, 2)));
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. So 19800229 becomes month 14 of 1979, and 19800301 comes out
  // exactly one day later.
  if (m <= 2) --y, m += 12;
  // The month term is the number of days between 1 March and the start of month m: 0 for March,
  // 155 / 5 = 31 for April, 308 / 5 = 61 for May. It depends on integer division and on m being at
  // least 3.
  return 365LL * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + d;
}


// Fixture for batches that share one project folder. A batch goes through scan, preview and
// execute in that order, and the tests then read the written files back from disk instead of
// trusting the result record alone.
class ProjectBatches : public EngineTest {
 protected:
  // A sibling of the source and output folders, since the engine refuses a project that overlaps
  // either. The folder is not created here; a test that needs it to exist beforehand makes it
  // itself.
  fs::path project() const { return base / "project"; }

  // One batch: scan `sources`, preview and execute into `output`.
  Result<nlohmann::json> batch(const fs::path& sources, const fs::path& output, std::vector<Rule> rules,
                               std::string nameBy = "", std::string strategy = "error",
                               std::shared_ptr<OutputFileSystem> fsys = nullptr) {
    // A new engine for each batch, so nothing held in memory carries over. Whatever two batches
    // have in common must have come through the project folder.
    Engine engine(EngineOptions{.fileSystem = std::move(fsys)});
    auto scan = asJson(engine.Scan({sources.string()}, true));
    // A failed scan or preview comes back as the batch's own error, so a caller checking for an
    // error code sees the first step that failed.
    if (!scan) return std::unexpected(scan.error());
    JobRequest r = requestFor(*scan, output, std::move(rules), nameBy, strategy);
    auto preview = asJson(engine.Preview(r));
    if (!preview) return std::unexpected(preview.error());
    // The request has to be the one just previewed: execute refuses a request that differs from
    // the approved preview.
    return engine.Execute(r);
  }
  // Takes the scan in its JSON form and repeats the sources that the scan reported, not the paths
  // the test passed in. The project is filled in by default, so tests that want none clear it
  // afterwards.
  JobRequest requestFor(const nlohmann::json& scan, const fs::path& output, std::vector<Rule> rules,
                        std::string nameBy = "", std::string strategy = "error") {
    JobRequest r;
    r.ScanID = scan["scanId"].get<std::string>();
    r.Sources = scan["sources"].get<std::vector<std::string>>();
    r.Rules = std::move(rules);
    r.OutputDir = output.string();
    r.ConflictStrategy = std::move(strategy);
    r.Project = project().string();
    r.NameBy = std::move(nameBy);
    return r;
  }
  fs::path putAt(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    writeFile(p, bytes);
    return p;
  }
  // An unreadable file is recorded as a non-fatal failure and an empty document is returned. The
  // caller's loop therefore goes on and reports the remaining files too.
  static Document readBack(const fs::path& p) {
    auto doc = readDocument(p);
    EXPECT_TRUE(doc) << p << (doc ? "" : std::string(doc.error().message()));
    return doc ? std::move(*doc) : Document{};
  }
  static std::string v(const Document& d, Tag tag) { return std::string(d.value(tag)); }
  // Filters by extension, which leaves the reports in the output folder out of the count.
  static std::vector<fs::path> dicomFiles(const fs::path& dir) {
    return filesUnder(dir, [](const std::string& n) { return n.ends_with(".dcm"); });
  }
};

TEST_F(ProjectBatches, TwoBatchesOfOneStudyShareUidsPseudonymAndDateOffset) {
  const fs::path week1 = base / "week1", week2 = base / "week2";
  // Half a study in each batch; a second patient only in the second.
  putAt(week1 / "a1.dcm", sliceFile({.sop = "1.2.3.1.1.1", .studyDate = "20200315"}));
  putAt(week1 / "a2.dcm", sliceFile({.sop = "1.2.3.1.1.2", .studyDate = "20200316"}));
  putAt(week2 / "a3.dcm", sliceFile({.sop = "1.2.3.1.1.3", .studyDate = "20200317"}));
  // This file has its own patient, study and series, so a mapping wrongly shared between patients
  // would show up in the checks below.
  putAt(week2 / "b1.dcm", sliceFile({.patientId = "P2", .name = "Roe^Rick", .study = "1.2.3.9",
                                     .series = "1.2.3.9.1", .sop = "1.2.3.9.1.1", .birthDate = "19700101"}));
  auto first = batch(week1, base / "out1", deidRules());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["succeeded"], 2);
  auto second = batch(week2, base / "out2", deidRules());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)["succeeded"], 2);

  std::vector<Document> p1;
  Document other;
  for (const fs::path& dir : {base / "out1", base / "out2"})
    for (const fs::path& p : dicomFiles(dir)) {
      Document d = readBack(p);
      // The SOP Instance UID has no rule, so it still tells the second patient's file from the
      // three of the first, whatever order the folders list them in.
      if (v(d, 0x00080018) == "1.2.3.9.1.1")
        other = std::move(d);
      else
        p1.push_back(std::move(d));
    }
  ASSERT_EQ(p1.size(), 3u);
  const std::vector<std::string> sourceStudyDates{"20200315", "20200316", "20200317"};
  std::set<std::int64_t> offsets;
  for (const Document& d : p1) {
    EXPECT_EQ(v(d, 0x0020000D), v(p1[0], 0x0020000D));
    EXPECT_EQ(v(d, 0x0020000E), v(p1[0], 0x0020000E));
    EXPECT_NE(v(d, 0x0020000D), "1.2.3.1");
    EXPECT_EQ(v(d, 0x00100010), "SUBJ-000001");
    const std::string sop = v(d, 0x00080018);
    // The last digit of the SOP Instance UID picks the source date: 1.2.3.1.1.2 gives '2' - '1' =
    // 1, hence 20200316. Adding slices means keeping the digits and the date list in step.
    const std::int64_t shift = dayNumber(v(d, 0x00080020)) - dayNumber(sourceStudyDates[sop.back() - '1']);
    // Equal offsets collapse in the set, so a size of one after the loop proves that both batches
    // used the same shift.
    offsets.insert(shift);
    EXPECT_GE(shift, -3650);
    EXPECT_LE(shift, -30);
    // Age at the study, in days, exactly as before.
    EXPECT_EQ(dayNumber(v(d, 0x00080020)) - dayNumber(v(d, 0x00100030)),
              dayNumber(sourceStudyDates[sop.back() - '1']) - dayNumber("19800229"));
  }
  EXPECT_EQ(offsets.size(), 1u);
  // The other patient: the next number, a study of its own.
  EXPECT_EQ(v(other, 0x00100010), "SUBJ-000002");
  EXPECT_NE(v(other, 0x0020000D), v(p1[0], 0x0020000D));

  // The project's secrets are private and not in the reports.
  EXPECT_EQ(modeOf(project()), 0700u);
  EXPECT_EQ(modeOf(project() / project::kDatabaseName), 0600u);
  // SQLite's side files hold database content as well, so they need the same mode. They may be
  // gone once the last connection has closed, hence the test for existence.
  for (const char* side : {"-wal", "-shm"}) {
    fs::path p = project() / (std::string(project::kDatabaseName) + side);
    if (fs::exists(p)) {
      EXPECT_EQ(modeOf(p), 0600u) << side;
    }
  }
  for (const fs::path& dir : {base / "out1", base / "out2"})
    for (const fs::path& report : reports(dir)) {
      EXPECT_EQ(slurp(report).find(project().string()), std::string::npos);
      // Wider than the path check before it: a field naming the project would be caught as well as
      // its location.
      EXPECT_EQ(slurp(report).find("project"), std::string::npos);
    }
}

TEST_F(ProjectBatches, PseudonymsAreNumberedInFileOrderWhateverTheWorkers) {
  // Files read on several workers still reach the rules one at a time, in
  // the scan's order: the numbers follow the files, not the timing.
  const fs::path in = base / "in";
  constexpr int kFiles = 24;
  // The two-digit padding makes lexical order equal to numeric order, so f02 is scanned before f10
  // and the index i can stand for the file's place in the scan.
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.dcm", i);
    // A different patient and name for each file, so that each one needs a pseudonym of its own
    // and any reordering changes the numbers.
    putAt(in / name, sliceFile({.patientId = "P" + std::to_string(i), .name = "Doe^N" + std::to_string(i),
                                .sop = "1.2.3.1.1." + std::to_string(i + 1)}));
  }
  Rule name = actionRule("name", "00100010", "pseudonymize");
  name.Value = "S";
  for (unsigned workers : {1u, 4u}) {
    Engine engine(EngineOptions{.workers = workers});
    auto scan = asJson(engine.Scan({in.string()}, true));
    ASSERT_TRUE(scan);
    JobRequest r = requestFor(*scan, base / "out", {name});
    // Without a project nothing is remembered between the two rounds, so both must start again
    // from number one.
    r.Project.clear();
    auto preview = asJson(engine.Preview(r));
    ASSERT_TRUE(preview) << preview.error().message();
    const nlohmann::json& changes = (*preview)["changes"];
    // One rule that changes each file gives one row per file, which is what lets row i be compared
    // with file i below.
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
      char expected[16];
      // The number is one above the index: file 0 expects S000001 and file 23 expects S000024.
      std::snprintf(expected, sizeof expected, "S%06d", i + 1);
      EXPECT_EQ(changes[i]["after"], expected) << "workers " << workers << ", file " << i;
    }
  }
}

// The order of steps matters: the first preview runs with no project on disk, execute then creates
// it, and only after that can a preview be checked against stored mappings.
TEST_F(ProjectBatches, PreviewReadsTheProjectAndNeverWritesIt) {
  putAt(src / "a.dcm", sliceFile({}));
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan);
  ASSERT_TRUE(engine.Preview(requestFor(*scan, out, deidRules())));
  EXPECT_FALSE(fs::exists(project()));  // created on first execute only
  ASSERT_TRUE(engine.Execute(requestFor(*scan, out, deidRules())));
  ASSERT_TRUE(fs::exists(project() / project::kDatabaseName));

  // A second preview of other files reuses the stored pseudonym; the file
  // does not change.
  const std::string before = slurp(project() / project::kDatabaseName);
  // The request goes to a new output folder, so the files written by the first batch play no part
  // in this preview.
  auto again = asJson(engine.Preview(requestFor(*scan, base / "out2", deidRules())));
  ASSERT_TRUE(again) << again.error().message();
  for (const auto& row : (*again)["changes"])
    if (row["tag"] == "00100010") {
      EXPECT_EQ(row["after"], "SUBJ-000001");
    }
  // Compares the database file byte for byte, so even a write that left the mappings equal would
  // be noticed.
  EXPECT_EQ(slurp(project() / project::kDatabaseName), before);
}

TEST_F(ProjectBatches, ProjectMayNotShareATreeWithSourcesOrOutput) {
  putAt(src / "a.dcm", sliceFile({}));
  struct Case {
    fs::path projectDir;
    ErrorCode code;
    const char* message;
  };
  // Covers the project inside the sources, equal to them and around them, then inside the output
  // and equal to it. The remaining direction, a project around the output, needs a folder of its
  // own and follows after the loop.
  const std::vector<Case> cases{
      {src / "proj", ErrorCode::ProjectInsideSource, "项目文件夹不能位于源文件夹内，也不能包含源文件夹"},
      {src, ErrorCode::ProjectInsideSource, "项目文件夹不能位于源文件夹内，也不能包含源文件夹"},
      {base, ErrorCode::ProjectInsideSource, "项目文件夹不能位于源文件夹内，也不能包含源文件夹"},
      {out / "proj", ErrorCode::ProjectInsideOutput, "项目文件夹不能位于输出目录内，也不能包含输出目录"},
      {out, ErrorCode::ProjectInsideOutput, "项目文件夹不能位于输出目录内，也不能包含输出目录"},
  };
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projectDir.string());
    JobRequest r = requestFor(*scan, out, deidRules());
    r.Project = c.projectDir.string();
    EXPECT_TRUE(failsWith(engine.Preview(r), c.code, c.message));
  }
  // An output root inside the project folder is refused too.
  fs::create_directories(base / "holder");
  // The sources lie outside this folder, so the refusal can only be about the output.
  JobRequest r = requestFor(*scan, base / "holder" / "out", deidRules());
  r.Project = (base / "holder").string();
  EXPECT_TRUE(failsWith(engine.Preview(r), ErrorCode::ProjectInsideOutput,
                        "项目文件夹不能位于输出目录内，也不能包含输出目录"));
  // A refused preview must leave no trace: no output folder, and no file with the project's prefix
  // anywhere under the base folder, which was itself one of the refused locations.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(filesUnder(base, [](const std::string& n) { return n.starts_with("tagwright-project"); }).empty());
}

// One scan serves three broken states of the project, each replacing the one before: a newer
// schema version, a file that is no database, and a plain file where the folder should be. A
// working project is made first so that the version has a table to be changed in.
TEST_F(ProjectBatches, UnusableDatabasesAreRefused) {
  putAt(src / "a.dcm", sliceFile({}));
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan);
  ASSERT_TRUE(engine.Preview(requestFor(*scan, out, deidRules())));
  ASSERT_TRUE(engine.Execute(requestFor(*scan, out, deidRules())));
  {
    // The inner scope closes this connection before the next preview opens the database.
    auto db = sql::Database::open((project() / project::kDatabaseName).string(), sql::Database::Mode::ReadWrite, 1000);
    ASSERT_TRUE(db);
    ASSERT_EQ(db->exec("UPDATE schema_version SET version = 2"), sql::Rc::Ok);
  }
  EXPECT_TRUE(failsWith(engine.Preview(requestFor(*scan, base / "o2", deidRules())), ErrorCode::ProjectNewerSchema,
                        "项目数据库由更新版本创建，无法使用"));

  // Removes the whole folder and not just the database, so no SQLite side file from the earlier
  // state is left beside the text file.
  fs::remove_all(project());
  fs::create_directories(project());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // preview reads it.
  std::ofstream(project() / project::kDatabaseName) << "not a database, just text that is long enough to matter";
  EXPECT_TRUE(failsWith(engine.Preview(requestFor(*scan, base / "o3", deidRules())), ErrorCode::ProjectUnreadable,
                        "无法读取项目数据库"));
  fs::remove_all(project());
  std::ofstream(project()) << "a file";
  EXPECT_TRUE(failsWith(engine.Preview(requestFor(*scan, base / "o4", deidRules())), ErrorCode::ProjectNotFolder,
                        "项目路径不是文件夹"));
}

TEST_F(ProjectBatches, SecondBatchPreviewedBeforeTheFirstStoredIsRefusedWithNothingWritten) {
  const fs::path one = base / "one", two = base / "two";
  putAt(one / "a.dcm", sliceFile({.patientId = "P1", .name = "Doe^Jane"}));
  putAt(two / "b.dcm", sliceFile({.patientId = "P2", .name = "Roe^Rick", .study = "1.2.3.9"}));
  // Two engines stand for two sessions: each keeps its own scan and its own approved preview, and
  // the project folder is all they share.
  Engine a, b;
  auto scanA = asJson(a.Scan({one.string()}, true));
  auto scanB = asJson(b.Scan({two.string()}, true));
  ASSERT_TRUE(scanA && scanB);
  JobRequest ra = requestFor(*scanA, base / "outA", deidRules());
  JobRequest rb = requestFor(*scanB, base / "outB", deidRules());
  ASSERT_TRUE(a.Preview(ra));
  ASSERT_TRUE(b.Preview(rb));  // both would give out SUBJ-000001
  auto doneA = asJson(a.Execute(ra));
  ASSERT_TRUE(doneA);
  EXPECT_EQ((*doneA)["succeeded"], 1);
  // The approval in b is still valid for its request. What has changed is the project underneath
  // it, which is why the error differs from that of a missing preview.
  EXPECT_TRUE(failsWith(b.Execute(rb), ErrorCode::ProjectChanged, "项目在预览后已被其他批次修改，请重新预览"));
  EXPECT_FALSE(fs::exists(base / "outB"));
  // Previewed again, it takes the next number.
  ASSERT_TRUE(b.Preview(rb));
  // The repeated preview has read what the first batch stored, so P1 keeps number one and P2 gets
  // number two.
  ASSERT_TRUE(b.Execute(rb));
  auto files = dicomFiles(base / "outB");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(v(readBack(files[0]), 0x00100010), "SUBJ-000002");
}

TEST_F(ProjectBatches, TwoExecutesAtOnceAreSerialisedNotInterleaved) {
  const fs::path one = base / "one", two = base / "two";
  putAt(one / "a.dcm", sliceFile({.patientId = "P1", .name = "Doe^Jane"}));
  putAt(two / "b.dcm", sliceFile({.patientId = "P2", .name = "Roe^Rick", .study = "1.2.3.9"}));
  // Created first, so both previews read the same (empty) project.
  ASSERT_TRUE(project::importTable(project(), "kind,tag,old,new\n", durable::realFileSystem()));
  Engine a, b;
  auto scanA = asJson(a.Scan({one.string()}, true));
  auto scanB = asJson(b.Scan({two.string()}, true));
  ASSERT_TRUE(scanA && scanB);
  JobRequest ra = requestFor(*scanA, base / "outA", deidRules());
  JobRequest rb = requestFor(*scanB, base / "outB", deidRules());
  ASSERT_TRUE(a.Preview(ra));
  ASSERT_TRUE(b.Preview(rb));
  // Placeholders so that the results exist before the threads start. Each thread assigns only its
  // own variable, and both are read only after the joins, so no lock is needed.
  Result<nlohmann::json> doneA = fail(ErrorCode::None), doneB = fail(ErrorCode::None);
  std::thread ta([&] { doneA = a.Execute(ra); });
  std::thread tb([&] { doneB = b.Execute(rb); });
  ta.join();
  tb.join();
  // Both claimed SUBJ-000001: whichever stored first wins whole, the other
  // stored nothing and wrote nothing.
  ASSERT_NE(doneA.has_value(), doneB.has_value());
  // Exactly one of the two succeeded, as asserted just before, so this picks the failed one; which
  // engine it is may change from run to run.
  const auto& lost = doneA ? doneB : doneA;
  EXPECT_TRUE(failsWith(lost, ErrorCode::ProjectChanged, "项目在预览后已被其他批次修改，请重新预览"));
  EXPECT_FALSE(fs::exists(doneA ? base / "outB" : base / "outA"));
  auto exported = project::exportTable(project());
  ASSERT_TRUE(exported);
  // Six lines in all are the rows of a single batch. If the loser had stored even part of its
  // mappings, the count would be higher.
  EXPECT_EQ(std::count(exported->begin(), exported->end(), '\n'), 1 + 2 + 1 + 1 + 1);  // header, 2 UIDs, name, counter, offset
}

// A file system whose first link ends the process, as a crash would.
class DieAtLink : public OutputFileSystem {
 public:
  // _exit runs no destructors and no exit handlers, so staged files and the database connection
  // are left as a crash would leave them. The status 42 differs from the 0 and 1 the child uses
  // for a batch that returned.
  int linkAt(const Folder&, const std::string&, const std::string&) override { ::_exit(42); }
};

TEST_F(ProjectBatches, KilledBetweenProjectCommitAndFirstLinkLeavesAUsableProject) {
  putAt(src / "a.dcm", sliceFile({.sop = "1.2.3.1.1.1"}));
  putAt(src / "b.dcm", sliceFile({.sop = "1.2.3.1.1.2"}));
  // The batch runs in a child process because the simulated crash ends the process it happens in.
  // Parent and child work on the same folders, so the parent can inspect what was left.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child reports through its exit status only; assertions made there would not reach the
    // parent's test result.
    auto r = batch(src, out, deidRules(), "", "error", std::make_shared<DieAtLink>());
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 42 shows that the batch got as far as its first link. Without this check, an earlier
  // failure would also leave no outputs and the next expectation would hold for the wrong reason.
  ASSERT_EQ(WEXITSTATUS(status), 42);
  EXPECT_TRUE(dicomFiles(out).empty());

  std::string storedStudy;
  {
    auto db = sql::Database::open((project() / project::kDatabaseName).string(), sql::Database::Mode::ReadOnly, 1000);
    ASSERT_TRUE(db);
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_EQ(check.step(), sql::Rc::Row);
    EXPECT_EQ(check.text(0), "ok");
    auto study = db->prepare("SELECT new_uid FROM uid_map WHERE old_uid = '1.2.3.1'");
    ASSERT_EQ(study.step(), sql::Rc::Row);
    storedStudy = study.text(0);
  }
  // The next batch gets what the killed one stored.
  auto next = batch(src, out, deidRules());
  // Uses the same output folder as the killed run, which also shows that its remains do not block
  // a later batch.
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ((*next)["succeeded"], 2);
  for (const fs::path& p : dicomFiles(out)) {
    Document d = readBack(p);
    EXPECT_EQ(v(d, 0x0020000D), storedStudy);
    EXPECT_EQ(v(d, 0x00100010), "SUBJ-000001");
  }
}

TEST_F(ProjectBatches, FailedProjectCommitWritesNothing) {
  putAt(src / "a.dcm", sliceFile({}));
  // The project's folder cannot be made: the batch fails before any output.
  struct NoFolders : OutputFileSystem {
    fs::path refused;
    int makeDirectory(const fs::path& dir) override {
      // Returns an errno value as the base class does. Only the project folder is refused; other
      // folders go to the real implementation, so a wrongly early output folder would really
      // appear and be caught.
      return dir == refused ? EACCES : OutputFileSystem::makeDirectory(dir);
    }
  };
  auto fsys = std::make_shared<NoFolders>();
  fsys->refused = project();
  auto r = batch(src, out, deidRules(), "", "error", fsys);
  EXPECT_TRUE(failsWith(r, ErrorCode::ProjectCreate, "无法创建项目"));
  EXPECT_FALSE(fs::exists(out));
}

// ---- Output names by UID -------------------------------------------------------------

TEST_F(ProjectBatches, NamesByUidAfterTheRulesAndConflictsAsForOtherLayouts) {
  // Folder names that would leak; the same UIDs in both.
  putAt(src / "Doe Jane" / "img1.dcm", sliceFile({.sop = "1.2.3.1.1.7"}));
  putAt(src / "Jane Doe" / "copy.dcm", sliceFile({.sop = "1.2.3.1.1.7"}));
  putAt(src / "Other" / "x.dcm", sliceFile({.sop = "1.2.3.1.1.8"}));
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan);
  // Only the study UID is replaced, so the series and instance parts of the expected paths stay
  // known in advance.
  std::vector<Rule> rules{actionRule("study", "0020000D", "generate_uid")};
  auto request = [&](std::string strategy) {
    JobRequest r = requestFor(*scan, out, rules, "uid", std::move(strategy));
    r.Project.clear();
    return r;
  };
  // Two sources named alike collide, "skip" included: it is for outputs
  // already on disk and never drops one of the two.
  for (const char* strategy : {"error", "skip"}) {
    auto collided = engine.Preview(request(strategy));
    ASSERT_TRUE(failsWith(collided, ErrorCode::PreviewSourcesCollide, "两个源文件对应同一输出路径：%s 与 %s"));
    // The message is a template, while text() has the two paths filled in. They come in scan
    // order, and "Doe Jane" sorts before "Jane Doe".
    EXPECT_EQ(collided.error().text(), "两个源文件对应同一输出路径：" + (src / "Doe Jane" / "img1.dcm").string() +
                                           " 与 " + (src / "Jane Doe" / "copy.dcm").string());
  }

  ASSERT_TRUE(engine.Preview(request("auto_rename")));
  auto done = asJson(engine.Execute(request("auto_rename")));
  ASSERT_TRUE(done);
  ASSERT_EQ((*done)["succeeded"], 3);
  std::set<std::string> relative;
  std::string newStudy;
  for (const auto& f : (*done)["files"]) {
    const fs::path output = f["outputPath"].get<std::string>();
    relative.insert(output.lexically_relative(out).string());
    // Overwritten for each file, which is enough because the three share one source study; a
    // differing UID would fail the comparison of paths below.
    newStudy = v(readBack(output), 0x0020000D);
  }
  ASSERT_TRUE(newStudy.starts_with("2.25."));
  const std::string dir = newStudy + "/1.2.3.1.1/";
  // The first of the two clashing files keeps the plain name, the second gets _1, and the file
  // ending in 8 clashes with nothing and is left alone.
  EXPECT_EQ(relative, (std::set<std::string>{dir + "1.2.3.1.1.7.dcm", dir + "1.2.3.1.1.7_1.dcm",
                                             dir + "1.2.3.1.1.8.dcm"}));
  JobRequest plain = request("error");
  plain.NameBy = "study";
  EXPECT_TRUE(failsWith(engine.Preview(plain), ErrorCode::PreviewNameBy, "输出命名方式无效"));
}

TEST_F(ProjectBatches, NameByUidNeedsAllThreeUids) {
  // The element is present but its value is empty, which counts as missing, since a name could not
  // be built from it.
  putAt(src / "a.dcm", sliceFile({.sop = ""}));
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan);
  JobRequest r = requestFor(*scan, out, {setRule("n", "00100010", "X")}, "uid");
  r.Project.clear();
  EXPECT_TRUE(failsWith(engine.Preview(r), ErrorCode::PreviewNameUidMissing,
                        "按 UID 命名输出需要研究、序列和实例 UID，此文件缺少其中之一"));
}

// An unset field leaves no key in the JSON at all, not an empty one. Once set, either field must
// change the fingerprint, and the two must not be mistaken for each other.
TEST_F(ProjectBatches, NewFieldsAreFingerprintedOnlyWhenSet) {
  JobRequest plain;
  nlohmann::ordered_json j;
  to_json(j, plain);
  EXPECT_FALSE(j.contains("project"));
  EXPECT_FALSE(j.contains("nameBy"));
  JobRequest withProject = plain, named = plain;
  withProject.Project = "/p";
  named.NameBy = "uid";
  EXPECT_NE(fingerprint(plain), fingerprint(withProject));
  EXPECT_NE(fingerprint(plain), fingerprint(named));
  EXPECT_NE(fingerprint(withProject), fingerprint(named));
}

}  // namespace
}  // namespace tw::test
