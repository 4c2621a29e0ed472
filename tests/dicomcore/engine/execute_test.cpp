/*
 * Drives the engine through whole jobs on real files: sources are put under src, scanned into a
 * session, previewed with a JobRequest and executed, and then the JSON result, the output folder
 * and the report are compared with each other. The order matters, because Execute accepts only the
 * request approved by the latest Preview, and any Execute call uses that approval up. Tests that
 * expect a refusal therefore preview again before each attempt, and they check that nothing was
 * written as well as the error code. The later tests cover unchanged files, several rules on one
 * tag, generated UIDs, skipped outputs and parallel workers.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

class Execute : public EngineTest {};

// Parsing throws when the file is missing, empty or malformed, so a bad report fails the calling
// test instead of yielding an empty value.
nlohmann::json readJson(const fs::path& p) {
  std::ifstream f(p);
  return nlohmann::json::parse(f);
}

TEST_F(Execute, WritesVerifiedCopiesAndAReport) {
  put("s1/a.dcm", ctFile({.patientId = "P1"}));
  put("s1/b.dcm", ctFile({.patientId = "P2", .pixels = false}));
  Engine engine;
  std::string id = scanSources(engine);
  // The value ends in two spaces, yet the copy is expected to read back as "ANON": trailing
  // padding is not part of the value.
  JobRequest req = request(id, {setRule("r1", "00100020", "ANON  ")});
  ASSERT_TRUE(engine.Preview(req));
  auto result = asJson(engine.Execute(req));
  ASSERT_TRUE(result) << result.error().message();
  const auto& r = *result;
  EXPECT_TRUE(r["jobId"].get<std::string>().starts_with("2.25."));
  EXPECT_EQ(r["outputDir"], out.string());
  EXPECT_EQ(r["processed"], 2);
  EXPECT_EQ(r["succeeded"], 2);
  EXPECT_EQ(r["skipped"], 0);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["pixelDataVerified"], 1);  // b.dcm has no pixel data
  EXPECT_EQ(r["sourceIntegrityVerified"], true);
  EXPECT_EQ(r["failures"], nlohmann::json::array());
  EXPECT_EQ(r["warnings"], nlohmann::json::array());
  ASSERT_EQ(r["files"].size(), 2u);
  // The fileId is taken from the result itself, so it is not checked here. The comparison covers
  // the whole object, so an added or missing key fails the test.
  EXPECT_EQ(r["files"][0], nlohmann::json({{"fileId", r["files"][0]["fileId"]},
                                           {"relativePath", "s1/a.dcm"},
                                           {"outputPath", (out / "s1/a.dcm").string()},
                                           {"sourceUnchanged", true},
                                           {"pixelDataVerified", true},
                                           {"changeCount", 1}}));
  EXPECT_EQ(r["files"][1]["pixelDataVerified"], false);

  // The copies: new value, 0600, folders 0700, no temporary left, sources untouched.
  auto copy = readDocument(out / "s1/a.dcm");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->value(0x00100020), "ANON");
  EXPECT_EQ(modeOf(out / "s1/a.dcm"), 0600u);
  EXPECT_EQ(modeOf(out / "s1"), 0700u);
  EXPECT_EQ(modeOf(out), 0700u);
  EXPECT_TRUE(partials(out).empty());
  EXPECT_EQ(readFile(src / "s1/a.dcm"), ctFile({.patientId = "P1"}));

  // The report: one file, its own path inside, keys sorted, a trailing newline.
  auto found = reports(out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(r["reportPath"], found[0].string());
  EXPECT_EQ(modeOf(found[0]), 0600u);
  nlohmann::json report = readJson(found[0]);
  EXPECT_EQ(report, r);
  auto text = readFile(found[0]);
  EXPECT_EQ(text.back(), std::byte{'\n'});
  // The parsed comparison above ignores layout; this one fixes the bytes. dump() without arguments
  // writes one compact line, so an indented report would fail here.
  EXPECT_EQ(asText(ByteView(text)), r.dump() + "\n");
}

TEST_F(Execute, NeedsAPreviewOfExactlyThisRequest) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  const char* text = "请先预览，并保持规则及输出设置与预览一致";
  JobRequest req = request(id, {setRule("r1", "00100020", "X"), setRule("r2", "00100010", "Y")});
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved, text));

  // Each copy differs from req in one respect: output folder, rule value, rule order, conflict
  // strategy, enabled flag. The swapped rules act on different tags, so their order counts even
  // where it would not alter the result.
  std::vector<JobRequest> changed(5, req);
  changed[0].OutputDir = (base / "other").string();
  changed[1].Rules[0].Value = "Z";
  std::swap(changed[2].Rules[0], changed[2].Rules[1]);
  changed[3].ConflictStrategy = "skip";
  changed[4].Rules[1].Enabled = false;
  for (const auto& c : changed) {
    // Needed in every round: without a fresh approval the first refusal below would prove nothing
    // about the changed request.
    ASSERT_TRUE(engine.Preview(req));
    EXPECT_TRUE(failsWith(engine.Execute(c), ErrorCode::ExecuteNotApproved, text));
    // The approval was used up by the refused call.
    EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved, text));
  }
  ASSERT_TRUE(engine.Preview(req));
  engine.InvalidatePreview();
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved, text));
  // Has to come before the successful run below, which creates the folder.
  EXPECT_FALSE(fs::exists(out));

  ASSERT_TRUE(engine.Preview(req));
  EXPECT_TRUE(engine.Execute(req));
  // The outputs exist by now, yet the error is the missing approval, so approval is checked before
  // the output paths.
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved, text)) << "used once";
}

TEST_F(Execute, PreChecksStopTheRunBeforeWritingAnything) {
  put("a.dcm", ctFile({.patientId = "A"}));
  put("b.dcm", ctFile({.patientId = "B"}));
  Engine engine;
  std::string id = scanSources(engine);
  JobRequest req = request(id, {setRule("r1", "00100020", "X")});

  // A source touched between preview and execute.
  ASSERT_TRUE(engine.Preview(req));
  // The new ID is one character long like the old one, so a different value length cannot be what
  // reveals the change.
  put("b.dcm", ctFile({.patientId = "C"}));
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteSourceChanged, "源文件在预览后已改变，请重新扫描预览"));
  EXPECT_FALSE(fs::exists(out));

  // A file created at a planned output path.
  id = scanSources(engine);
  // The refused run leaves a session that describes the old b.dcm, so both the scan and the
  // request that carries its identifier are made anew.
  req = request(id, {setRule("r1", "00100020", "X")});
  ASSERT_TRUE(engine.Preview(req));
  // Created after the preview, which would otherwise report the conflict itself. Only b.dcm is
  // taken; a.dcm is free and comes first, but must not be written either, since all outputs are
  // checked before the first write.
  fs::create_directories(out);
  writeFile(out / "b.dcm", toBytes("someone else's"));
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteOutputAppeared, "输出文件在预览后已存在，请重新预览"));
  EXPECT_FALSE(fs::exists(out / "a.dcm"));
  EXPECT_EQ(readFile(out / "b.dcm"), toBytes("someone else's"));

  // The output folder replaced by a link elsewhere: the planned path moved.
  fs::remove_all(out);
  // No new scan is needed, because the sources have not changed since the last one. The preview
  // plans its paths while out does not exist, and the link is put there afterwards.
  ASSERT_TRUE(engine.Preview(req));
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", out);
  JobRequest same = req;
  EXPECT_TRUE(failsWith(engine.Execute(same), ErrorCode::ExecuteOutputMoved, "输出路径在预览后已改变"));
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));

  // The scan replaced in between.
  fs::remove(out);
  ASSERT_TRUE(engine.Preview(req));
  EXPECT_TRUE(scanSources(engine).size());
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved, "请先预览，并保持规则及输出设置与预览一致"))
      << "a new scan drops the approval first";
}

TEST_F(Execute, UnchangedFileIsWrittenAsAByteExactCopy) {
  put("a.dcm", ctFile({.accession = "A1"}));
  put("b.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  // Only a.dcm is given an accession number. With "skip", the rule changes A1 to A2 there and
  // leaves b.dcm alone, so one file is changed but two are written.
  Rule skipMissing = setRule("r1", "00080050", "A2");
  skipMissing.MissingBehavior = "skip";
  JobRequest req = request(id, {skipMissing});
  auto preview = asJson(engine.Preview(req));
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["changedFiles"], 1);
  auto result = asJson(engine.Execute(req));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["succeeded"], 2);
  EXPECT_EQ((*result)["files"][1]["changeCount"], 0);
  EXPECT_EQ(readFile(out / "b.dcm"), readFile(src / "b.dcm"));
}

TEST_F(Execute, LastRuleOnATagDecidesTheReadBack) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  // Both rules count as changes, hence a changeCount of 2, but the tag ends up removed. A
  // read-back that looked for "Head" from r1 would fail a correct copy.
  JobRequest req = request(id, {setRule("r1", "00081030", "Head"), actionRule("r2", "00081030", "remove")});
  auto preview = asJson(engine.Preview(req));
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["changeCount"], 2);
  auto result = asJson(engine.Execute(req));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["succeeded"], 1);
  auto copy = readDocument(out / "a.dcm");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->find(0x00081030), nullptr);
}

TEST_F(Execute, GeneratedUidsAreTheOnesThePreviewShowed) {
  put("a.dcm", ctFile({.study = "1.2.3"}));
  put("b.dcm", ctFile({.study = "1.2.3"}));
  put("c.dcm", ctFile({.study = "1.2.4"}));
  Engine engine;
  std::string id = scanSources(engine);
  // One new UID is made per original value: a.dcm and b.dcm share 1.2.3 and so share the
  // replacement, while c.dcm with 1.2.4 gets another.
  JobRequest req = request(id, {actionRule("r1", "0020000D", "generate_uid")});
  auto preview = asJson(engine.Preview(req));
  ASSERT_TRUE(preview);
  const auto& ch = (*preview)["changes"];
  ASSERT_EQ(ch.size(), 3u);
  EXPECT_EQ(ch[0]["after"], ch[1]["after"]);
  EXPECT_NE(ch[0]["after"], ch[2]["after"]);
  auto result = asJson(engine.Execute(req));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["succeeded"], 3);
  // The number is the file's index in the preview's changes. Execute must reuse those values;
  // generating them again would break the match with what was shown.
  for (auto [name, i] : {std::pair{"a.dcm", 0}, {"b.dcm", 1}, {"c.dcm", 2}}) {
    auto copy = readDocument(out / name);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->value(0x0020000D), ch[i]["after"].get<std::string>()) << name;
  }
}

TEST_F(Execute, EverythingSkippedWritesNothingAndNoReport) {
  put("a.dcm", ctFile());
  fs::create_directories(out);
  writeFile(out / "a.dcm", toBytes("existing"));
  Engine engine;
  std::string id = scanSources(engine);
  JobRequest req = request(id, {setRule("r1", "00100020", "X")}, "skip");
  ASSERT_TRUE(engine.Preview(req));
  auto result = asJson(engine.Execute(req));
  ASSERT_TRUE(result);
  // A skipped file is counted in "skipped" alone, not as processed. With no file to check, source
  // integrity still reports true.
  EXPECT_EQ((*result)["processed"], 0);
  EXPECT_EQ((*result)["succeeded"], 0);
  EXPECT_EQ((*result)["failed"], 0);
  EXPECT_EQ((*result)["skipped"], 1);
  EXPECT_EQ((*result)["sourceIntegrityVerified"], true);
  EXPECT_EQ((*result)["reportPath"], "");
  EXPECT_TRUE(reports(out).empty());
}

TEST_F(Execute, ASecondPreviewSeesTheFirstRunsFilesAsTaken) {
  put("a.dcm", ctFile());
  Engine engine;
  std::string id = scanSources(engine);
  JobRequest req = request(id, {setRule("r1", "00100020", "X")});
  ASSERT_TRUE(engine.Preview(req));
  ASSERT_TRUE(engine.Execute(req));
  // The same session and request are used again, so the only thing that has changed is the a.dcm
  // left in out by the first run.
  EXPECT_TRUE(failsWith(engine.Preview(req), ErrorCode::PreviewOutputExists,
                        "输出文件已存在，请选择空目录或其他冲突策略"));
}

TEST_F(Execute, ProgressCountsPlansAndWorkersKeepPlanOrder) {
  // Single digits keep name order and number order the same; with more than ten files, f10 would
  // sort before f2 and the final loop would no longer match.
  for (int i = 0; i < 8; ++i) put("d/f" + std::to_string(i) + ".dcm", ctFile({.patientId = "P" + std::to_string(i)}));
  std::vector<std::uint64_t> done;
  // Other phases are filtered out, as they would add their own counts. The vector is filled
  // without a lock, so the test relies on the observer not being called from two threads at once.
  Engine engine(EngineOptions{.progress = [&](EnginePhase phase, std::uint64_t d, std::uint64_t total) {
                                if (phase == EnginePhase::Execute) {
                                  EXPECT_EQ(total, 8u);
                                  done.push_back(d);
                                }
                              },
                              .workers = 4});
  std::string id = scanSources(engine);
  JobRequest req = request(id, {setRule("r1", "00100020", "X")});
  ASSERT_TRUE(engine.Preview(req));
  auto result = asJson(engine.Execute(req));
  ASSERT_TRUE(result);
  // The total first, before any file is read, then each file in plan order.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Four workers may finish in any order, but the result must list the files as planned.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ((*result)["files"][i]["relativePath"], "d/f" + std::to_string(i) + ".dcm");
}

}  // namespace
}  // namespace tw
