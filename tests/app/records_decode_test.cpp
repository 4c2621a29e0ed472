#include <gtest/gtest.h>

#include "app/workspace/records.h"

namespace tw::app {
namespace {

using nlohmann::json;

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
  EXPECT_EQ(scan.Files[0].Tags.at("00100010"), "张^三");
  EXPECT_EQ(scan.Files[0].Warning, "");  // the engine's list is "warnings"
  EXPECT_FALSE(scan.Files[1].Valid);
  EXPECT_EQ(scan.Files[1].Error, "无法读取文件");
  EXPECT_EQ(scan.Files[1].Modality, "");

  // The consuming form reads the same record the same way.
  json copy = record;
  workspaceScan consumed;
  ASSERT_TRUE(decodeScanConsuming(std::move(copy), consumed).has_value());
  EXPECT_EQ(consumed.ScanID, scan.ScanID);
  EXPECT_EQ(consumed.Total, scan.Total);
  EXPECT_EQ(consumed.Sources, scan.Sources);
  ASSERT_EQ(consumed.Files.size(), 2u);
  EXPECT_EQ(consumed.Files[0].Size, scan.Files[0].Size);
  EXPECT_EQ(consumed.Files[0].Tags, scan.Files[0].Tags);
  EXPECT_EQ(consumed.Files[1].Error, scan.Files[1].Error);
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
      {"not a record", json::array()},
  };
  for (const Case& c : cases) {
    workspaceScan scan;
    auto status = decodeModel(c.record, scan);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_FALSE(status.error().empty()) << c.name;
    workspaceScan consumed;
    auto consuming = decodeScanConsuming(json(c.record), consumed);
    ASSERT_FALSE(consuming.has_value()) << c.name;
    EXPECT_EQ(consuming.error(), status.error()) << c.name;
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

}  // namespace
}  // namespace tw::app
