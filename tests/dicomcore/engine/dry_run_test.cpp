/*
 * Exercises the preview and the approval it gives to a later execute. Most tests put files into
 * the source folder, scan, preview a request, and then execute an equal request on the same
 * engine, since execute is refused without a matching preview. Requests are rebuilt for each call,
 * so the match rests on their content. The remaining tests check the fingerprint of a request
 * directly and compare previews made with different numbers of workers.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

class Preview : public EngineTest {};

// One file already holds the new value, so the preview counts 1 changed file out of 2 and lists a
// single row, yet execute still writes both copies.
TEST_F(Preview, ListsEveryChangeAndPlansUnchangedFilesToo) {
  put("a/one.dcm", ctFile({.patientId = "OLD"}));
  put("a/two.dcm", ctFile({.patientId = "NEW"}));
  Engine engine;
  std::string id = scanSources(engine);
  auto preview = asJson(engine.Preview(request(id, {setRule("r1", "00100020", "NEW")})));
  ASSERT_TRUE(preview) << preview.error().message();
  const auto& p = *preview;
  EXPECT_TRUE(p["previewId"].get<std::string>().starts_with("2.25."));
  EXPECT_EQ(p["scanId"], id);
  EXPECT_EQ(p["changedFiles"], 1);
  EXPECT_EQ(p["skippedFiles"], 0);
  EXPECT_EQ(p["failedFiles"], 0);
  EXPECT_EQ(p["changeCount"], 1);
  EXPECT_EQ(p["warnings"], nlohmann::json::array());
  EXPECT_EQ(p["stats"], nlohmann::json({{"total", 2}, {"changed", 1}, {"skipped", 0}, {"failed", 0}}));
  ASSERT_EQ(p["changes"].size(), 1u);
  const auto& row = p["changes"][0];
  EXPECT_EQ(row["before"], "OLD");
  EXPECT_EQ(row["after"], "NEW");
  EXPECT_EQ(row["fileName"], "one.dcm");
  EXPECT_EQ(row["path"], (src / "a/one.dcm").string());
  EXPECT_EQ(row["ruleId"], "r1");
  EXPECT_FALSE(fs::exists(out)) << "a preview writes nothing";

  // Both files were planned: executing writes two copies.
  auto result = asJson(engine.Execute(request(id, {setRule("r1", "00100020", "NEW")})));
  // This request is a new object with the same field values as the previewed one, which is enough
  // for the approval to apply.
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["succeeded"], 2);
}

TEST_F(Preview, RequestErrors) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  Rule disabled = setRule("r1", "00100020", "X");
  disabled.Enabled = false;
  // The tag has only seven hex digits, which makes its format invalid once the rule is enabled.
  Rule badTag = setRule("r2", "0010,001", "X");

  EXPECT_TRUE(failsWith(engine.Preview(request("unknown", {setRule("r1", "00100020", "X")})),
                        ErrorCode::PreviewScanGone, "扫描已失效，请重新扫描"));
  EXPECT_TRUE(failsWith(engine.Preview(request(id, {})), ErrorCode::PreviewNoEnabledRule,
                        "请至少添加并启用一条修改规则"));
  EXPECT_TRUE(failsWith(engine.Preview(request(id, {disabled})), ErrorCode::PreviewNoEnabledRule,
                        "请至少添加并启用一条修改规则"));
  // The enabled rule gets the request past the check for at least one enabled rule, so the error
  // is now about the tag format.
  EXPECT_TRUE(failsWith(engine.Preview(request(id, {disabled, badTag})), ErrorCode::RuleTagFormat, "标签格式无效"));
  badTag.Enabled = false;  // a disabled invalid rule is not checked
  EXPECT_TRUE(engine.Preview(request(id, {badTag, setRule("r3", "00100020", "X")})));
  EXPECT_TRUE(failsWith(engine.Preview(request(id, {setRule("r1", "00100020", "X")}, "overwrite")),
                        ErrorCode::PreviewConflictStrategy, "输出冲突策略无效"));
  JobRequest noOutput = request(id, {setRule("r1", "00100020", "X")});
  // An output folder made only of blanks counts as empty.
  noOutput.OutputDir = "  ";
  EXPECT_TRUE(failsWith(engine.Preview(noOutput), ErrorCode::OutputDirEmpty, "请选择输出目录"));
  // A rule that fails on a file ends the whole preview with its message.
  Rule required = setRule("r1", "00080050", "A1");
  // The fixture has no 00080050 element by default, so this rule meets a missing tag in a.dcm, and
  // "error" turns that into a failure.
  required.MissingBehavior = "error";
  EXPECT_TRUE(failsWith(engine.Preview(request(id, {required})), ErrorCode::ApplyTagMissing, "必需修改的标签不存在"));
  EXPECT_TRUE(failsWith(engine.Execute(request(id, {required})), ErrorCode::ExecuteNotApproved,
                        "请先预览，并保持规则及输出设置与预览一致"))
      << "a failed preview leaves no approval";
}

// The scan itself succeeds with a broken file among the candidates; the preview is what refuses,
// even though a.dcm alone could be planned.
TEST_F(Preview, RefusedCandidateBlocksThePreview) {
  put("a.dcm", ctFile());
  put("b.dcm", toBytes("broken"));
  Engine engine;
  std::string id = scanSources(engine);
  EXPECT_TRUE(failsWith(engine.Preview(request(id, {setRule("r1", "00100020", "X")})),
                        ErrorCode::PreviewRefusedFiles, "存在无法解析或不支持的文件，请移除后重新扫描"));
}

TEST_F(Preview, ConflictStrategies) {
  put("x/a.dcm", ctFile());
  put("y/a.dcm", ctFile());
  put("z/b.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  // Without the folder structure, x/a.dcm and y/a.dcm both map to a.dcm in the output folder. The
  // lambda captures id by reference, so requests built after the second scan carry the new
  // identifier.
  auto flat = [&](std::string strategy) {
    JobRequest r = request(id, {setRule("r1", "00100020", "X")}, std::move(strategy));
    r.PreserveStructure = false;
    return r;
  };
  // Executes the request and returns the output paths in the order of the record. An equal request
  // must have been previewed just before, or execute is refused and the list is empty.
  auto outputs = [&](const JobRequest& r) {
    auto result = asJson(engine.Execute(r));
    EXPECT_TRUE(result) << result.error().message();
    std::vector<std::string> paths;
    if (result)
      for (const auto& f : (*result)["files"]) paths.push_back(f["outputPath"]);
    return paths;
  };

  // Two sources both named a.dcm with "error": a collision of the sources,
  // not an existing output (output_collisions_test.cpp has every layout).
  EXPECT_TRUE(failsWith(engine.Preview(flat("error")), ErrorCode::PreviewSourcesCollide,
                        "两个源文件对应同一输出路径：%s 与 %s"));
  // An empty strategy gives the same outcome as "error".
  EXPECT_TRUE(failsWith(engine.Preview(flat("")), ErrorCode::PreviewSourcesCollide,
                        "两个源文件对应同一输出路径：%s 与 %s"));

  // auto_rename: a.dcm and a_1.dcm; with a_1.dcm taken on disk, a_2.dcm.
  fs::create_directories(out);
  // With a_1.dcm occupied, the first source takes a.dcm, the second passes over a_1.dcm and gets
  // a_2.dcm, and z/b.dcm keeps its name.
  writeFile(out / "a_1.dcm", toBytes("taken"));
  ASSERT_TRUE(engine.Preview(flat("auto_rename")));
  EXPECT_EQ(outputs(flat("auto_rename")),
            (std::vector<std::string>{(out / "a.dcm").string(), (out / "a_2.dcm").string(), (out / "b.dcm").string()}));
  // The file that was already there must keep its bytes.
  EXPECT_EQ(readFile(out / "a_1.dcm"), toBytes("taken"));

  // skip: everything now exists except nothing; one new source file is planned.
  put("z/c.dcm", ctFile());
  // The added c.dcm is known only to a new scan, so the identifier is replaced before the next
  // preview.
  id = scanSources(engine);
  auto skipped = asJson(engine.Preview(flat("skip")));
  ASSERT_TRUE(skipped) << skipped.error().message();
  // Both sources named a.dcm and the one named b.dcm find their output already present, which
  // makes 3 skipped; only c.dcm is left to change.
  EXPECT_EQ((*skipped)["skippedFiles"], 3);
  EXPECT_EQ((*skipped)["stats"]["skipped"], 3);
  EXPECT_EQ((*skipped)["changedFiles"], 1);
  ASSERT_EQ((*skipped)["changes"].size(), 1u);
  EXPECT_EQ((*skipped)["changes"][0]["fileName"], "c.dcm");
  auto result = asJson(engine.Execute(flat("skip")));
  ASSERT_TRUE(result);
  // Skipped files are counted apart and do not add to processed.
  EXPECT_EQ((*result)["processed"], 1);
  EXPECT_EQ((*result)["skipped"], 3);
}

// The only dot in the path belongs to the folder a.b. A suffix placed before the last dot of the
// whole path would give s/a_1.b/file, so the stem has to be taken from the file name alone, giving
// s/a.b/file_1.
TEST_F(Preview, AutoRenameKeepsDirectoriesInTheStem) {
  put("s/a.b/file", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  fs::create_directories(out / "s/a.b");
  writeFile(out / "s/a.b/file", toBytes("taken"));
  ASSERT_TRUE(engine.Preview(request(id, {setRule("r1", "00100020", "X")}, "auto_rename")));
  auto result = asJson(engine.Execute(request(id, {setRule("r1", "00100020", "X")}, "auto_rename")));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["files"][0]["outputPath"], (out / "s/a.b/file_1").string());
}

TEST_F(Preview, CopiesKeepThePixelElements) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  ASSERT_TRUE(engine.Preview(request(id, {setRule("r1", "00100020", "X")})));
  auto result = engine.Execute(request(id, {setRule("r1", "00100020", "X")}));
  ASSERT_TRUE(result);
  auto source = readDocument(src / "a.dcm");
  auto copy = readDocument(out / "a.dcm");
  ASSERT_TRUE(source && copy);
  // The rule changes only the Patient ID, so the pixel element of the copy must hash the same as
  // that of the source.
  EXPECT_EQ(pixelHash(*source), pixelHash(*copy));
}

// Each variant changes one thing in the same base request. A set drops equal fingerprints, so its
// size reaches 10 + 1 = 11 only if all variants differ from the base and from one another.
TEST_F(Preview, FingerprintChangesWithEveryField) {
  JobRequest base = request("s", {setRule("r1", "00100020", "X"), setRule("r2", "00100010", "Y")});
  auto fp = fingerprint(base);
  EXPECT_EQ(fp, fingerprint(base));
  std::vector<JobRequest> variants(10, base);
  variants[0].ScanID = "t";
  variants[1].Sources.push_back("/other");
  // The same rules in another order must count as a different request.
  std::swap(variants[2].Rules[0], variants[2].Rules[1]);
  variants[3].Rules[0].Enabled = false;
  variants[4].OutputDir += "/x";
  variants[5].PreserveStructure = false;
  variants[6].ConflictStrategy = "skip";
  variants[7].Rules[1].Replace = "";  // absent vs empty
  variants[8].Rules[0].Condition = nlohmann::json::object();
  // The length is given explicitly, and the byte 0xff is not valid UTF-8, so the fingerprint must
  // cope with arbitrary bytes in a value.
  variants[9].Rules[0].Value = std::string("X\xff", 2);
  std::set<std::array<std::byte, 32>> all{fp};
  for (const auto& v : variants) all.insert(fingerprint(v));
  EXPECT_EQ(all.size(), variants.size() + 1);
  // The reserved "secondaryValue" is read by nothing, so it changes nothing
  // that is approved.
  JobRequest reserved = base;
  reserved.Rules[1].SecondaryValue = "";
  EXPECT_EQ(fingerprint(reserved), fp);
}

TEST_F(Preview, ProgressAndWorkersDoNotChangeTheRecord) {
  for (int i = 0; i < 6; ++i) put("f" + std::to_string(i) + ".dcm", ctFile({.patientId = "P" + std::to_string(i)}));
  std::vector<std::uint64_t> done;
  Engine one(EngineOptions{.workers = 1});
  // The observer appends to a plain vector without a lock, so with 3 workers the test relies on
  // the engine never running two observer calls at once.
  Engine many(EngineOptions{.progress = [&](EnginePhase phase, std::uint64_t d, std::uint64_t total) {
                              if (phase == EnginePhase::Preview) {
                                EXPECT_EQ(total, 6u);
                                done.push_back(d);
                              }
                            },
                            .workers = 3});
  // Removes the identifiers, which two separate runs need not share, so that the rest can be
  // compared. The record is taken by value and the original stays intact.
  auto strip = [](nlohmann::json p) {
    p.erase("previewId");
    p.erase("scanId");
    for (auto& c : p["changes"]) {
      c.erase("id");
      c.erase("fileId");
    }
    return p;
  };
  auto a = one.Preview(request(scanSources(one), {setRule("r1", "00100020", "X")}));
  auto b = many.Preview(request(scanSources(many), {setRule("r1", "00100020", "X")}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(strip(*a), strip(*b));
  // Progress must arrive as 1 to 6 in order, without gaps or repeats, whichever worker finishes
  // first.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tw
