#include <gtest/gtest.h>

#include <filesystem>

#include "app/workspace/records.h"
#include "support/dicom_builder.h"

namespace tw::app {
namespace {

using nlohmann::json;
using namespace tw::test;

std::vector<std::pair<std::string, std::string>> entriesOf(const fileTags& tags) {
  std::vector<std::pair<std::string, std::string>> out;
  tags.forEach([&](std::string_view key, std::string_view value) { out.emplace_back(key, value); });
  return out;
}

TEST(DecodeModel, ScanRecordKeepsListedKeysAndIgnoresTheRest) {
  const json record = json::parse(R"({
    "scanId": "2.25.1", "sources": ["/data/ct"], "total": 3, "valid": 2, "unreadable": 1,
    "warningCount": 0, "studies": 1, "series": 2, "elapsedMs": 12, "modalities": {"CT": 2},
    "warnings": [],
    "files": [
      {"id": "a", "path": "/data/ct/1.dcm", "name": "1.dcm", "fileName": "1.dcm", "relativePath": "1.dcm",
       "size": 5000000000, "valid": true, "status": "valid", "warnings": ["ignored"],
       "tags": {"00100010": "张^三"}, "patientName": "张^三", "patientId": "P1", "modality": "CT",
       "seriesDescription": "胸部"},
      {"id": "b", "path": "/data/ct/2.dcm", "valid": false, "status": "invalid", "error": "无法读取文件",
       "tags": {}}
    ]})");
  workspaceScan scan;
  ASSERT_TRUE(decodeModel(record, scan).has_value());
  EXPECT_EQ(scan.ScanID, "2.25.1");
  EXPECT_EQ(scan.Sources, std::vector<std::string>{"/data/ct"});
  EXPECT_EQ(scan.Total, 3);
  EXPECT_EQ(scan.Unreadable, 1);
  EXPECT_EQ(scan.Series, 2);
  ASSERT_EQ(scan.Files.size(), 2u);
  EXPECT_EQ(scan.Files[0].Size, 5000000000LL);
  EXPECT_EQ(scan.Files[0].PatientID, "P1");
  EXPECT_EQ(scan.Files[0].Tags.find("00100010"), "张^三");
  EXPECT_EQ(scan.Files[0].Warning, "");  // the engine's list is "warnings"
  EXPECT_FALSE(scan.Files[1].Valid);
  EXPECT_EQ(scan.Files[1].Error, "无法读取文件");
  EXPECT_EQ(scan.Files[1].Modality, "");
  EXPECT_TRUE(scan.Files[1].Tags.empty());
}

TEST(DecodeModel, ChangeValuesDistinguishAbsentFromEmpty) {
  const json changes = json::parse(R"([
    {"id": "1", "tag": "00100010", "before": null, "after": ""},
    {"id": "2", "tag": "00100020", "before": "P1"}
  ])");
  std::vector<workspaceChange> decoded;
  ASSERT_TRUE(decodeModel(changes, decoded).has_value());
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].Before, std::nullopt);
  EXPECT_EQ(decoded[0].After, std::optional<std::string>(""));
  EXPECT_EQ(decoded[1].Before, std::optional<std::string>("P1"));
  EXPECT_EQ(decoded[1].After, std::nullopt);
}

TEST(DecodeModel, ResultRecordWithFloatElapsedAndFailures) {
  const json record = json::parse(R"({
    "jobId": "x", "outputDir": "/out", "processed": 3, "succeeded": 2, "skipped": 0, "failed": 1,
    "cancelled": false, "elapsedMs": 1534, "pixelDataVerified": 2, "sourceIntegrityVerified": false,
    "failures": [{"fileName": "3.dcm", "reason": "源文件在写入期间已改变"}],
    "files": [{"fileId": "a", "relativePath": "1.dcm", "outputPath": "/out/1.dcm", "changeCount": 1}],
    "reportPath": "/out/tagwright-report-1.json", "warnings": []})");
  workspaceResult result;
  ASSERT_TRUE(decodeModel(record, result).has_value());
  EXPECT_DOUBLE_EQ(result.ElapsedMS, 1534.0);
  EXPECT_EQ(result.Failed, 1);
  ASSERT_EQ(result.Failures.size(), 1u);
  EXPECT_EQ(result.Failures[0].Reason, "源文件在写入期间已改变");
  ASSERT_EQ(result.Files.size(), 1u);
  EXPECT_EQ(result.Files[0].OutputPath, "/out/1.dcm");
  EXPECT_EQ(result.ReportPath, "/out/tagwright-report-1.json");
}

TEST(DecodeModel, MembersOfTheWrongTypeFail) {
  struct Case {
    const char* name;
    json record;
  };
  const Case cases[] = {
      {"text for a number", {{"total", "3"}}},
      {"number for a list", {{"files", 3}}},
      {"list of non-records", {{"files", json::array({1})}}},
      {"number for a map", {{"files", json::array({{{"tags", 1}}})}}},
      {"number for a tag value", {{"files", json::array({{{"tags", {{"00100010", 1}}}}})}}},
      {"not a record", json::array()},
  };
  for (const Case& c : cases) {
    workspaceScan scan;
    auto status = decodeModel(c.record, scan);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_FALSE(status.error().empty()) << c.name;
  }
}

TEST(DecodeModel, CommonTagList) {
  std::vector<workspaceTag> tags;
  ASSERT_TRUE(decodeModel(json::parse(R"([{"tag": "00100010", "keyword": "PatientName", "name": "Patient's Name",
                                           "vr": "PN", "editable": true, "sample": "DOE^J", "count": 3}])"),
                          tags)
                  .has_value());
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].Name, "Patient's Name");
  EXPECT_TRUE(tags[0].Editable);
}

// The compact summary read directly must give exactly what its JSON form
// decodes to: every field, every tag entry, in the same order.
TEST(DecodeScanSummary, ReadsTheSameRecordAsItsJsonForm) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "tw-decode-summary";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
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
  writeFile(dir / "sub" / "b.dcm", DicomBuilder(kImplicit).el(0x00100020, "LO", "P2").bytes());
  writeFile(dir / "scan.DCM", toBytes("not a DICOM file"));  // a candidate the reader refuses

  Engine engine;
  auto summary = engine.ScanFiles({dir.string()}, true);
  ASSERT_TRUE(summary.has_value());
  const workspaceScan direct = decodeScanSummary(*summary);
  workspaceScan viaJson;
  ASSERT_TRUE(decodeModel(summary->toJson(), viaJson).has_value());

  EXPECT_EQ(direct.ScanID, viaJson.ScanID);
  EXPECT_EQ(direct.Sources, viaJson.Sources);
  EXPECT_EQ(std::tie(direct.Total, direct.Valid, direct.Unreadable, direct.WarningCount, direct.Studies, direct.Series),
            std::tie(viaJson.Total, viaJson.Valid, viaJson.Unreadable, viaJson.WarningCount, viaJson.Studies,
                     viaJson.Series));
  EXPECT_EQ(direct.Warnings, viaJson.Warnings);
  ASSERT_EQ(direct.Files.size(), 3u);
  ASSERT_EQ(viaJson.Files.size(), 3u);
  for (std::size_t i = 0; i < direct.Files.size(); ++i) {
    const workspaceFile& d = direct.Files[i];
    const workspaceFile& j = viaJson.Files[i];
    EXPECT_EQ(std::tie(d.ID, d.Path, d.FileName, d.RelativePath, d.Status, d.Error, d.Warning),
              std::tie(j.ID, j.Path, j.FileName, j.RelativePath, j.Status, j.Error, j.Warning))
        << i;
    EXPECT_EQ(std::tie(d.Size, d.Valid, d.Modality, d.PatientName, d.PatientID, d.SeriesDescription),
              std::tie(j.Size, j.Valid, j.Modality, j.PatientName, j.PatientID, j.SeriesDescription))
        << i;
    EXPECT_EQ(entriesOf(d.Tags), entriesOf(j.Tags)) << i;
    EXPECT_EQ(d.Tags, j.Tags) << i;
    EXPECT_EQ(d.Tags.size(), j.Tags.size()) << i;
  }

  // Files come in scan order: a.dcm, scan.DCM, sub/b.dcm.
  const fileTags& a = direct.Files[0].Tags;
  EXPECT_EQ(a.find("00100020"), std::string("A\0B", 3));
  EXPECT_EQ(a.find("0008103E"), "胸部 · 轴位");
  EXPECT_EQ(a.find("00081140"), "[Sequence]");
  EXPECT_EQ(a.find("00280010"), "[US \u00B7 2 bytes]");
  EXPECT_EQ(a.find("00291010"), "");
  EXPECT_EQ(a.find("7FE00010"), "[OW \u00B7 8 bytes]");
  for (const char* absent : {"00100030", "0008103e", "(0010,0010)", "0010,0010", "", "FFFFFFFF", "001000100"}) {
    EXPECT_EQ(a.find(absent), std::nullopt) << absent;
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : entriesOf(a)) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "00020000");
  EXPECT_EQ(keys.back(), "7FE00010");

  const workspaceFile& refused = direct.Files[1];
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
  EXPECT_EQ(tags.size(), 4u);
  EXPECT_EQ(entriesOf(tags), (std::vector<std::pair<std::string, std::string>>{
                                 {"0008,0060", "MR"},
                                 {"0010,0020", "DEMO-001"},
                                 {"00100010", std::string("A\0B", 3)},
                                 {"0020,000D", ""},
                             }));
  EXPECT_EQ(tags.find("0020,000D"), "");
  EXPECT_TRUE(tags.contains("0020,000D"));
  EXPECT_FALSE(tags.contains("0020,000E"));
  EXPECT_FALSE(tags.contains("0010,002"));
  EXPECT_FALSE(tags.contains("0010,00200"));

  const fileTags listed{{"0010,0020", "DEMO-001"}, {"0008,0060", "MR"}, {"00100010", std::string_view("A\0B", 3)},
                        {"0020,000D", ""}};
  EXPECT_EQ(tags, listed);
  EXPECT_FALSE(tags == (fileTags{{"0008,0060", "MR"}}));
}

}  // namespace
}  // namespace tw::app
