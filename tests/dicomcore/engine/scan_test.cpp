/*
 * Scans small folders built for each test and checks the record that comes back: which files count
 * as candidates, in what order they are listed, what is reported for accepted and refused ones,
 * and which errors stop a scan. The usual path is to put files under the source folder, scan them
 * with an engine and compare the result as JSON. Some tests go on to preview, execute or list
 * common tags, because an engine keeps the last successful scan as a session and those calls must
 * name its identifier.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

class Scan : public EngineTest {};

// Five files make four candidates: readme.md has neither the extension nor the marker and appears
// nowhere in the record. The refused scan.DCM still counts in the total and has a row of its own.
TEST_F(Scan, SummarisesAcceptedAndRefusedCandidates) {
  put("a/one.dcm", ctFile({.patientId = "P1", .study = "1.2.3", .series = "1.2.3.1"}));
  put("a/two.dcm", ctFile({.patientId = "P2", .study = "1.2.3", .series = "1.2.3.2"}));
  put("b/scan.DCM", toBytes("not a dicom file at all"));  // candidate by its extension only
  put("b/notes.txt", ctFile());                           // candidate by its DICM marker
  put("b/readme.md", toBytes("ignored"));

  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan) << scan.error().message();
  const auto& s = *scan;
  EXPECT_EQ(s["sources"], nlohmann::json::array({src.string()}));
  EXPECT_EQ(s["total"], 4);
  EXPECT_EQ(s["valid"], 3);
  EXPECT_EQ(s["unreadable"], 1);
  EXPECT_EQ(s["studies"], 2);  // 1.2.3 and the default 1.2.3.1 of notes.txt
  EXPECT_EQ(s["series"], 3);
  EXPECT_EQ(s["modalities"], nlohmann::json({{"CT", 3}}));
  EXPECT_EQ(s["warnings"], nlohmann::json::array());
  EXPECT_EQ(s["warningCount"], 0);
  EXPECT_EQ(s["messages"], nlohmann::json::array({"源文件只读；导出保留原传输语法和像素数据"}));
  EXPECT_EQ(s["stats"]["errors"], 1);
  // The size of the refused file is included, that of the ignored readme.md is not.
  EXPECT_EQ(s["stats"]["totalBytes"],
            fs::file_size(src / "a/one.dcm") + fs::file_size(src / "a/two.dcm") +
                fs::file_size(src / "b/scan.DCM") + fs::file_size(src / "b/notes.txt"));
  EXPECT_TRUE(s["elapsedMs"].is_number_integer());

  // Depth-first, lexical order within each folder.
  ASSERT_EQ(s["files"].size(), 4u);
  std::vector<std::string> order;
  for (const auto& row : s["files"]) order.push_back(row["relativePath"]);
  EXPECT_EQ(order, (std::vector<std::string>{"a/one.dcm", "a/two.dcm", "b/notes.txt", "b/scan.DCM"}));

  const auto& one = s["files"][0];
  EXPECT_EQ(one["path"], (src / "a/one.dcm").string());
  EXPECT_EQ(one["name"], "one.dcm");
  EXPECT_EQ(one["fileName"], "one.dcm");
  EXPECT_EQ(one["valid"], true);
  EXPECT_EQ(one["status"], "valid");
  EXPECT_EQ(one["transferSyntax"], "1.2.840.10008.1.2.1");
  EXPECT_EQ(one["patientId"], "P1");
  EXPECT_EQ(one["patientName"], "Doe^Jane");
  EXPECT_EQ(one["studyDescription"], "Chest");
  // An accepted file without a description has the key with empty text, whereas a refused row
  // leaves such keys out, as checked further down.
  EXPECT_EQ(one["seriesDescription"], "");
  EXPECT_EQ(one["modality"], "CT");
  EXPECT_EQ(one["studyInstanceUid"], "1.2.3");
  EXPECT_EQ(one["seriesInstanceUid"], "1.2.3.1");
  EXPECT_EQ(one["hasSequence"], true);
  EXPECT_EQ(one["tagCount"], one["tags"].size());
  EXPECT_EQ(one["tags"]["00100010"], "Doe^Jane");
  EXPECT_EQ(one["tags"]["00081140"], "[Sequence]");
  // Binary values are shown as their type and length, so pixel data does not end up in the record.
  EXPECT_EQ(one["tags"]["00280010"], "[US · 2 bytes]");
  EXPECT_EQ(one["tags"]["7FE00010"], "[OW · 8 bytes]");
  EXPECT_EQ(one["tags"]["00020010"], "1.2.840.10008.1.2.1");  // file meta listed too
  EXPECT_FALSE(one.contains("error"));

  // Index 3 is scan.DCM, the last in scan order, and its row depends on the order asserted above.
  const auto& refused = s["files"][3];
  EXPECT_EQ(refused["valid"], false);
  EXPECT_EQ(refused["status"], "invalid");
  EXPECT_EQ(refused["error"], "需要带 DICM 文件头的标准 DICOM 文件");
  EXPECT_EQ(refused["tags"], nlohmann::json::object());
  EXPECT_EQ(refused["tagCount"], 0);
  EXPECT_EQ(refused["hasSequence"], false);
  EXPECT_EQ(refused["warnings"], nlohmann::json::array());
  EXPECT_FALSE(refused.contains("transferSyntax"));
  EXPECT_FALSE(refused.contains("patientId"));
}

TEST_F(Scan, EachFileOnceUnderTheSourceThatReachedItFirst) {
  fs::path file = put("sub/x.dcm", ctFile());
  put("y.dcm", ctFile());
  Engine engine;
  // The sources overlap on purpose: a subfolder, its parent twice, and a file inside the
  // subfolder. A file is listed once, with its path relative to the first source that led to it,
  // so x.dcm does not appear as sub/x.dcm.
  auto scan = asJson(engine.Scan({(src / "sub").string(), src.string(), src.string(), file.string()}, true));
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ((*scan)["total"], 2);
  EXPECT_EQ((*scan)["files"][0]["relativePath"], "x.dcm");  // under src/sub, the first source
  EXPECT_EQ((*scan)["files"][1]["relativePath"], "y.dcm");
  // Only files are merged; the list of sources keeps all four entries, the repeated one included.
  EXPECT_EQ((*scan)["sources"].size(), 4u);
}

TEST_F(Scan, SingleFileGetsItsOwnNameAsRelativePath) {
  fs::path file = put("deep/er/z.dcm", ctFile());
  Engine engine;
  auto scan = asJson(engine.Scan({file.string()}, true));
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ((*scan)["files"][0]["relativePath"], "z.dcm");
  EXPECT_EQ((*scan)["files"][0]["size"], fs::file_size(file));
}

TEST_F(Scan, SkipsBackupFoldersLinksAndNonRecursiveSubfolders) {
  put("top.dcm", ctFile());
  put(".tagwright-backups/original-1.dcm", ctFile());
  put("nested/inner.dcm", ctFile());
  fs::create_directories(base / "elsewhere");
  // The real file lies outside the source folder, so it could turn up in the scan only if one of
  // the two links were followed.
  writeFile(base / "elsewhere/linked.dcm", ctFile());
  fs::create_symlink(base / "elsewhere/linked.dcm", src / "link.dcm");
  fs::create_directory_symlink(base / "elsewhere", src / "linkdir");

  Engine engine;
  auto all = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> names;
  for (const auto& row : (*all)["files"]) names.push_back(row["relativePath"]);
  EXPECT_EQ(names, (std::vector<std::string>{"nested/inner.dcm", "top.dcm"}));

  // The same folder without recursion leaves only top.dcm, since inner.dcm is one level down.
  auto flat = asJson(engine.Scan({src.string()}, false));
  ASSERT_TRUE(flat) << flat.error().message();
  ASSERT_EQ((*flat)["files"].size(), 1u);
  EXPECT_EQ((*flat)["files"][0]["relativePath"], "top.dcm");
}

TEST_F(Scan, SourceThroughALinkIsResolved) {
  put("a.dcm", ctFile());
  // Links met while walking a folder are skipped, but a source that is itself a link is followed,
  // and the record then shows the real paths instead of the alias.
  fs::create_directory_symlink(src, base / "alias");
  Engine engine;
  auto scan = asJson(engine.Scan({(base / "alias").string()}, true));
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ((*scan)["sources"][0], src.string());
  EXPECT_EQ((*scan)["files"][0]["path"], (src / "a.dcm").string());
}

TEST_F(Scan, SourceErrors) {
  Engine engine;
  EXPECT_TRUE(failsWith(engine.Scan({(base / "missing").string()}, true), ErrorCode::ScanInputInaccessible,
                        "输入路径不可访问"));
  // An empty path gets an error code of its own, apart from a path that does not exist.
  EXPECT_TRUE(failsWith(engine.Scan({""}, true), ErrorCode::ScanInputInvalid, "输入路径无效"));
  // A source error stops the scan even after a good source.
  put("a.dcm", ctFile());
  EXPECT_TRUE(failsWith(engine.Scan({src.string(), (base / "missing").string()}, true),
                        ErrorCode::ScanInputInaccessible, "输入路径不可访问"));
}

TEST_F(Scan, NothingFoundKeepsThePreviousSessionButDropsTheApproval) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string first = scanSources(engine);
  // Gives the engine an approved preview, so that the refused execute at the end can be blamed on
  // the scan in between.
  ASSERT_TRUE(engine.Preview(request(first, {setRule("r1", "00100020", "X")})));

  fs::create_directories(base / "empty");
  writeFile(base / "empty/notes.txt", toBytes("plain text"));
  EXPECT_TRUE(failsWith(engine.Scan({(base / "empty").string()}, true), ErrorCode::ScanNoDicom, "未找到 DICOM 文件"));

  EXPECT_TRUE(engine.CommonTags(first, ""));  // the first scan is still known
  // Exactly the request that was previewed. The failed scan withdrew the approval while leaving
  // the session usable, so a new preview is needed before anything is written.
  EXPECT_TRUE(failsWith(engine.Execute(request(first, {setRule("r1", "00100020", "X")})),
                        ErrorCode::ExecuteNotApproved, "请先预览，并保持规则及输出设置与预览一致"));
}

TEST_F(Scan, UnreadableEntriesBecomeWarnings) {
  // Root reads files whatever their mode, so the warnings this test expects would not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  put("a.dcm", ctFile());
  put("locked/b.dcm", ctFile());
  fs::path noRead = put("c.dcm", ctFile());
  fs::permissions(src / "locked", fs::perms::none);
  fs::permissions(noRead, fs::perms::none);
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  // Restored before the first assertion: ASSERT_TRUE returns from the test, and a locked folder
  // left behind could not be emptied during cleanup.
  fs::permissions(src / "locked", fs::perms::owner_all);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ((*scan)["total"], 1);
  // The warnings follow scan order, with c.dcm before the folder locked. Neither entry counts in
  // the total, which covers only a.dcm.
  EXPECT_EQ((*scan)["warnings"], nlohmann::json::array({"部分文件无法读取", "部分目录无法读取"}));
  EXPECT_EQ((*scan)["warningCount"], 2);
  EXPECT_EQ((*scan)["leftOut"],
            nlohmann::json::array({{{"path", noRead.string()}, {"reason", "部分文件无法读取"}},
                                   {{"path", (src / "locked").string()}, {"reason", "部分目录无法读取"}}}));
}

// An engine holds one scan at a time. Even a scan of unchanged files gets a new identifier and
// makes requests with the old one fail.
TEST_F(Scan, ANewScanMakesTheOldIdentifierUnknown) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string first = scanSources(engine);
  std::string second = scanSources(engine);
  EXPECT_NE(first, second);
  EXPECT_TRUE(engine.CommonTags(second, ""));
  EXPECT_TRUE(failsWith(engine.CommonTags(first, ""), ErrorCode::ScanUnknown, "请先选择并扫描 DICOM 文件"));
}

TEST_F(Scan, IdentifiersAreUniqueUuidDerivedUids) {
  put("a.dcm", ctFile());
  put("b.dcm", ctFile());
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan);
  std::set<std::string> ids{(*scan)["scanId"], (*scan)["files"][0]["id"], (*scan)["files"][1]["id"]};
  EXPECT_EQ(ids.size(), 3u);
  for (const auto& id : ids) {
    // The limit is the five characters of the prefix plus 39 digits, the most a 128-bit number
    // needs in decimal.
    EXPECT_TRUE(id.starts_with("2.25.")) << id;
    EXPECT_LE(id.size(), 44u);
  }
}

TEST_F(Scan, ProgressCountsEveryCandidateInOrder) {
  for (int i = 0; i < 7; ++i) put("f" + std::to_string(i) + ".dcm", ctFile());
  // Declared before the engine because the callback refers to it, so it outlives the engine.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  Engine engine(EngineOptions{.progress = [&](EnginePhase phase, std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(phase, EnginePhase::Scan);
    seen.emplace_back(done, total);
  }});
  ASSERT_TRUE(engine.Scan({src.string()}, true));
  ASSERT_EQ(seen.size(), 7u);
  // The pairs run from (1, 7) to (7, 7): the count goes up by one per file and the total is
  // already final at the first call.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], (std::pair<std::uint64_t, std::uint64_t>(i + 1, 7)));
}

TEST_F(Scan, WorkersDoNotChangeTheRecord) {
  // Nine files spread over three folders, with differing patient IDs, so a row that landed in the
  // wrong place would change the record.
  for (int i = 0; i < 9; ++i)
    put("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dcm", ctFile({.patientId = "P" + std::to_string(i)}));
  // A refused file is included so that its row and the counts of failures are compared as well.
  put("d1/bad.dcm", toBytes("broken"));
  // Drops what differs between any two scans, namely the generated identifiers and the elapsed
  // time. The argument is taken by value, so erasing does not touch the caller's result.
  auto strip = [](nlohmann::json s) {
    s.erase("scanId");
    s.erase("elapsedMs");
    for (auto& row : s["files"]) row.erase("id");
    return s;
  };
  Engine one(EngineOptions{.workers = 1});
  Engine many(EngineOptions{.workers = 4});
  auto a = one.Scan({src.string()}, true);
  auto b = many.Scan({src.string()}, true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(strip(*a), strip(*b));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

using namespace tw::test;

// Staging files a killed run left behind look like DICOM (they are copies
// being written) but must never be taken as sources; neither are backups.
TEST_F(Scan, TheProgramsOwnStagingNamesAreIgnored) {
  // The same valid DICOM content goes under each name, so only the name can decide whether a file
  // is taken.
  const Bytes dicom = ctFile();
  for (const char* name : {".tagwright-0123abcd.partial",        // an output or report being staged
                           ".tagwright-edit-0123abcd.partial",   // a single-file save being staged
                           ".tagwright-png-0123abcd.partial",    // a rendered frame being staged
                           ".tagwright-backups/original-1.dcm",  // a single-file save's backup
                           "sub/.tagwright-9f9f9f9f.partial"})
    put(name, dicom);
  put("kept.dcm", dicom);
  put(".tagwright-notes.dcm", dicom);  // the prefix alone is not a staging name
  put("x.partial", dicom);             // nor the suffix alone
  Engine engine;
  auto scan = asJson(engine.Scan({src.string()}, true));
  ASSERT_TRUE(scan) << scan.error().message();
  std::vector<std::string> found;
  for (const auto& f : (*scan)["files"]) found.push_back(f["relativePath"]);
  // The file under sub is missing too, so the staging pattern applies at any depth, not just at
  // the top of the source. The leading dot sorts before letters, which puts .tagwright-notes.dcm
  // first.
  EXPECT_EQ(found, (std::vector<std::string>{".tagwright-notes.dcm", "kept.dcm", "x.partial"}));
}

}  // namespace
}  // namespace tw
