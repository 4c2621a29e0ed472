/*
 * Checks the step from engine records to the structs the workspace shows. fromEngine writes
 * numeric tags as eight hex digits, keeps absent values absent and fills in ids and labels. The
 * scan test writes real files with DicomBuilder and reads them through Engine::Scan, so the order,
 * errors and tag texts it compares come from the engine itself. fileTags is tested both on top of
 * an engine row and with entries of its own, and lookup and iteration must follow the same rules
 * in both.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/workspace/records.h"
#include "support/dicom_builder.h"

namespace tw::app {
namespace {

using namespace tw::test;

// Collects the entries in the order forEach visits them. The callback gets views, so they are
// copied into strings, which also keeps embedded NUL bytes.
std::vector<std::pair<std::string, std::string>> entriesOf(const fileTags& tags) {
  std::vector<std::pair<std::string, std::string>> out;
  tags.forEach([&](std::string_view key, std::string_view value) { out.emplace_back(key, value); });
  return out;
}

TEST(FromEngine, ChangeValuesDistinguishAbsentFromEmpty) {
  PreviewRecord record;
  // nullopt means the tag is missing on that side: the first change adds a tag, the second removes
  // one.
  record.changes = {{.fileId = "f", .ruleId = "1", .tag = 0x00100010, .before = std::nullopt, .after = ""},
                    {.fileId = "f", .ruleId = "2", .tag = 0x00100020, .before = "P1", .after = std::nullopt}};
  const std::vector<workspaceChange> decoded = fromEngine(record).Changes;
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].Before, std::nullopt);
  EXPECT_EQ(decoded[0].After, std::optional<std::string>(""));
  EXPECT_EQ(decoded[1].Before, std::optional<std::string>("P1"));
  EXPECT_EQ(decoded[1].After, std::nullopt);
  // File id and rule id joined by a colon, so one rule's changes in different files have different
  // ids.
  EXPECT_EQ(decoded[1].ID, "f:2");
  // The number 0x00100020 keeps its leading zeros as text.
  EXPECT_EQ(decoded[1].Tag, "00100020");
}

TEST(FromEngine, PatternRemovalSummaryNamesItsTarget) {
  PreviewRecord record;
  // A pattern rule has no single target, so tag is 0 and one summary stands for all 230 elements;
  // the pattern itself travels in location.
  record.changes = {{.fileId = "f", .ruleId = "p", .tag = 0, .before = "[230 个元素]", .after = std::nullopt,
                     .location = "**.private", .count = 230}};
  const std::vector<workspaceChange> decoded = fromEngine(record).Changes;
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].Keyword, "按模式删除");
  EXPECT_EQ(decoded[0].Tag, "");  // no "00000000" in the list
  EXPECT_EQ(decoded[0].Location, "**.private");
  EXPECT_EQ(decoded[0].Count, 230u);
  EXPECT_EQ(decoded[0].Before, std::optional<std::string>("[230 个元素]"));
}

TEST(FromEngine, ResultRecordWithElapsedAndFailures) {
  // Designated initializers must follow the order in which ExecuteRecord declares its members, so
  // a new field goes in at its declared place.
  ExecuteRecord record{.jobId = "x",
                       .outputDir = "/out",
                       .processed = 3,
                       .succeeded = 2,
                       .failed = 1,
                       .pixelDataVerified = 2,
                       .elapsedMs = 1534,
                       .failures = {{"3.dcm", "源文件在写入期间已改变"}},
                       .files = {{"a", "1.dcm", "/out/1.dcm", true, 1}},
                       .reportPath = "/out/tagwright-report-1.json"};
  const workspaceResult result = fromEngine(record);
  // Still milliseconds after the conversion, not 1.534 seconds.
  EXPECT_DOUBLE_EQ(result.ElapsedMS, 1534.0);
  EXPECT_EQ(result.Failed, 1);
  ASSERT_EQ(result.Failures.size(), 1u);
  EXPECT_EQ(result.Failures[0].Reason, "源文件在写入期间已改变");
  ASSERT_EQ(result.Files.size(), 1u);
  EXPECT_EQ(result.Files[0].OutputPath, "/out/1.dcm");
  EXPECT_EQ(result.ReportPath, "/out/tagwright-report-1.json");
}

TEST(FromEngine, CommonTagList) {
  const std::vector<workspaceTag> tags = fromEngine(std::vector<CommonTag>{
      {.tag = 0x00100010, .keyword = "PatientName", .vr = "PN", .present = 3, .editable = true, .sample = "DOE^J"}});
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].Tag, "00100010");
  // This record gives a keyword and no separate display name, and Name comes out as the keyword.
  EXPECT_EQ(tags[0].Name, "PatientName");
  EXPECT_EQ(tags[0].VR, "PN");
  EXPECT_EQ(tags[0].Sample, "DOE^J");
  EXPECT_TRUE(tags[0].Editable);
}

// The compact summary read directly: every field, every tag entry, in key
// order, the rows shared with the engine's.
TEST(FromEngine, ScanSummaryKeepsEveryFileAndItsTags) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "tw-decode-summary";
  // The folder name is fixed, so anything left by an interrupted run has to go first or it would
  // add to the counts below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
  // The elements cover the kinds of value that are shown differently: text, UTF-8 text, a
  // sequence, binary numbers, a private element and pixel data.
  writeFile(dir / "a.dcm", DicomBuilder(kExplicit)
                               .el(0x00080005, "CS", "ISO_IR 192")                          // Specific Character Set
                               .el(0x00080060, "CS", "MR")                                  // Modality
                               .el(0x0008103E, "LO", "胸部 · 轴位")                           // Series Description
                               .seq(0x00081140, {cat({explicitEl(0x00081150, "UI", padded("UI", "1.2"))})})
                               .el(0x00100010, "PN", "张^三")                                // Patient's Name
                               .elBytes(0x00100020, "LO", toBytes(std::string("A\0B", 3)))  // embedded NUL
                               .elBytes(0x00280010, "US", le16s({64}))                      // Rows
                               .el(0x00291010, "LO", "")                                    // empty private value
                               .elBytes(0x7FE00010, "OW", Bytes(8))                         // Pixel Data
                               .bytes());
  // Implicit VR, so the file does not state the type of PatientID; the same scan handles both
  // encodings.
  writeFile(dir / "sub" / "b.dcm", DicomBuilder(kImplicit).el(0x00100020, "LO", "P2").bytes());
  writeFile(dir / "scan.DCM", toBytes("not a DICOM file"));  // a candidate the reader refuses

  Engine engine;
  auto summary = engine.Scan({dir.string()}, true);
  ASSERT_TRUE(summary.has_value());
  const workspaceScan direct = fromEngine(*summary);
  EXPECT_EQ(direct.ScanID, summary->scanId);
  EXPECT_EQ(direct.Sources, summary->sources);
  // Three candidates: a.dcm and sub/b.dcm are valid, scan.DCM is counted as unreadable but still
  // listed.
  EXPECT_EQ(direct.Total, 3);
  EXPECT_EQ(direct.Valid, 2);
  EXPECT_EQ(direct.Unreadable, 1);
  ASSERT_EQ(direct.Files.size(), 3u);
  for (std::size_t i = 0; i < direct.Files.size(); ++i) {
    const workspaceFile& d = direct.Files[i];
    const FileSummary& row = *summary->files[i];
    // std::tie compares all three fields at once without copying them.
    EXPECT_EQ(std::tie(d.ID, d.Path, d.RelativePath), std::tie(row.id, row.path, row.relative)) << i;
    EXPECT_EQ(d.Status, row.valid() ? "valid" : "invalid") << i;
    EXPECT_EQ(d.Tags, fileTags(summary->files[i])) << i;
  }

  // Files come in scan order: a.dcm, scan.DCM, sub/b.dcm.
  const fileTags& a = direct.Files[0].Tags;
  // The length 3 is given because a string built from the bare literal would stop at the NUL,
  // after "A".
  EXPECT_EQ(a.find("00100020"), std::string("A\0B", 3));
  EXPECT_EQ(a.find("0008103E"), "胸部 · 轴位");
  EXPECT_EQ(a.find("00081140"), "[Sequence]");
  // Binary values are described, not decoded: one 16-bit number takes 2 bytes, so the 64 itself is
  // not shown.
  EXPECT_EQ(a.find("00280010"), "[US \u00B7 2 bytes]");
  EXPECT_EQ(a.find("00291010"), "");
  EXPECT_EQ(a.find("7FE00010"), "[OW \u00B7 8 bytes]");
  // Lookup wants the exact key. Lower-case hex, punctuation and a ninth digit all miss, just like
  // a tag the file lacks.
  for (const char* absent : {"00100030", "0008103e", "(0010,0010)", "0010,0010", "", "FFFFFFFF", "001000100"}) {
    EXPECT_EQ(a.find(absent), std::nullopt) << absent;
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : entriesOf(a)) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Group 0002 is the file meta information, which none of the elements listed above belongs to;
  // it appears among the tags too.
  EXPECT_EQ(keys.front(), "00020000");
  EXPECT_EQ(keys.back(), "7FE00010");

  const workspaceFile& refused = direct.Files[1];
  // A refused file keeps its place in the list, with a reason and no tags.
  EXPECT_FALSE(refused.Valid);
  EXPECT_EQ(refused.Error, "需要带 DICM 文件头的标准 DICOM 文件");
  EXPECT_TRUE(refused.Tags.empty());
  EXPECT_EQ(refused.Tags.find("00100020"), std::nullopt);
  EXPECT_EQ(direct.Files[2].RelativePath, "sub/b.dcm");
  EXPECT_EQ(direct.Files[2].PatientID, "P2");

  // Changing a copy never reaches the engine's row or other holders of it.
  fileTags changed = a;
  changed.set("00100020", "NEW");
  changed.set("00000000", "first");
  EXPECT_EQ(changed.find("00100020"), "NEW");
  // One set replaced an entry and the other added one, so the size grows by exactly one.
  EXPECT_EQ(changed.size(), a.size() + 1);
  EXPECT_EQ(a.find("00100020"), std::string("A\0B", 3));
  EXPECT_EQ(entriesOf(changed).front(), (std::pair<std::string, std::string>{"00000000", "first"}));
  std::filesystem::remove_all(dir);
}

TEST(FileTags, OwnEntriesKeepKeyOrderAndExactBytes) {
  fileTags tags;
  EXPECT_TRUE(tags.empty());
  EXPECT_EQ(tags.find("00100010"), std::nullopt);
  EXPECT_EQ(tags, fileTags{});

  tags.set("0010,0020", "DEMO-001");
  tags.set("0008,0060", "CT");
  tags.set("00100010", std::string("A\0B", 3));
  tags.set("0020,000D", "");
  tags.set("0008,0060", "MR");  // replaces
  // Five calls but four keys, since "0008,0060" was set twice and kept the later value.
  EXPECT_EQ(tags.size(), 4u);
  // Keys sort by their bytes, not by tag number: a comma comes before the digit 0, so "0010,0020"
  // precedes "00100010".
  EXPECT_EQ(entriesOf(tags), (std::vector<std::pair<std::string, std::string>>{
                                 {"0008,0060", "MR"},
                                 {"0010,0020", "DEMO-001"},
                                 {"00100010", std::string("A\0B", 3)},
                                 {"0020,000D", ""},
                             }));
  EXPECT_EQ(tags.find("0020,000D"), "");
  EXPECT_TRUE(tags.contains("0020,000D"));
  EXPECT_FALSE(tags.contains("0020,000E"));
  // One character short or one too many is no match, so lookup does not work by prefix.
  EXPECT_FALSE(tags.contains("0010,002"));
  EXPECT_FALSE(tags.contains("0010,00200"));

  // Given in a different order from the sorted one; equality depends on the entries, not on how
  // they were put in.
  const fileTags listed{{"0010,0020", "DEMO-001"}, {"0008,0060", "MR"}, {"00100010", std::string_view("A\0B", 3)},
                        {"0020,000D", ""}};
  EXPECT_EQ(tags, listed);
  EXPECT_FALSE(tags == (fileTags{{"0008,0060", "MR"}}));
}

}  // namespace
}  // namespace tw::app
