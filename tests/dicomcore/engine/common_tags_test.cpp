/*
 * Checks the per-tag summary of a scan and the hash helpers. The tag tests put fixture files into
 * the source folder, scan them, and pass the returned identifier to CommonTags on the same engine,
 * then compare the rows through their JSON keys. The hash tests compare digests of bytes, of a
 * file and of the pixel element with each other and with known values.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

class CommonTags : public EngineTest {};

// Compares the tag exactly, so hex letters must be upper case. The pointer refers into the list
// and is valid only while that list lives; null means there is no such row.
const nlohmann::json* findTag(const nlohmann::json& list, std::string_view tag) {
  for (const auto& r : list)
    if (r["tag"] == tag) return &r;
  return nullptr;
}

TEST_F(CommonTags, CountsSamplesAndFixedTags) {
  put("a.dcm", ctFile({.patientId = "FIRST"}));
  put("b.dcm", ctFile({.patientId = "SECOND", .pixels = false}));
  put("c.dcm", toBytes("refused"));  // refused files do not count
  Engine engine;
  std::string id = scanSources(engine);
  auto list = asJson(engine.CommonTags(id, ""));
  ASSERT_TRUE(list) << list.error().message();

  std::vector<std::string> tags;
  for (const auto& r : *list) tags.push_back(r["tag"]);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));

  const auto* patientId = findTag(*list, "00100020");
  ASSERT_NE(patientId, nullptr);
  // The whole object is compared, so an added, missing or renamed key fails here too. The sample
  // is the value from a.dcm, although b.dcm holds another one.
  EXPECT_EQ(*patientId, nlohmann::json({{"tag", "00100020"},
                                        {"keyword", "PatientID"},
                                        {"name", "PatientID"},
                                        {"vr", "LO"},
                                        {"vm", "1"},
                                        {"present", 2},
                                        {"total", 2},
                                        {"occurrence", 1.0},
                                        {"editable", true},
                                        {"risk", ""},
                                        {"sample", "FIRST"},
                                        {"sensitive", true}}));

  // Only a.dcm was built with pixels, so the row counts 1 of 2 valid files and the occurrence is 1
  // / 2 = 0.5.
  const auto* pixels = findTag(*list, "7FE00010");
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ((*pixels)["present"], 1);
  EXPECT_DOUBLE_EQ((*pixels)["occurrence"].get<double>(), 0.5);
  EXPECT_EQ((*pixels)["editable"], false);
  EXPECT_EQ((*pixels)["risk"], "只读结构标签");
  EXPECT_EQ((*pixels)["sensitive"], false);

  // The twelve fixed tags are always there; absent ones with present 0.
  for (std::string_view t : {"00100010", "00100020", "00100030", "00100040", "00080050", "00080080", "00080090",
                             "00081030", "0008103E", "0020000D", "0020000E", "00200010"})
    EXPECT_NE(findTag(*list, t), nullptr) << t;
  // The fixture leaves this element out unless a value is given, so the row exists only because
  // the tag is a fixed one.
  const auto* accession = findTag(*list, "00080050");
  EXPECT_EQ((*accession)["present"], 0);
  EXPECT_EQ((*accession)["sample"], "");
  EXPECT_EQ((*accession)["keyword"], "AccessionNumber");
  EXPECT_EQ((*accession)["sensitive"], false);
}

TEST_F(CommonTags, QueryMatchesTagKeywordOrSampleWithoutRegardToCase) {
  put("a.dcm", ctFile({.patientId = "xyz-Patient-7"}));
  Engine engine;
  std::string id = scanSources(engine);
  // The blanks and the tab around the query must be trimmed and the case ignored, or nothing would
  // match.
  auto list = asJson(engine.CommonTags(id, "  PaTiEnT \t"));
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> tags;
  for (const auto& r : *list) tags.push_back(r["tag"]);
  // Keywords with "Patient", plus Patient ID matched by keyword and sample.
  EXPECT_EQ(tags, (std::vector<std::string>{"00100010", "00100020", "00100030", "00100040"}));

  // A lower-case hex digit in the query still finds the tag, which is reported in upper case.
  auto byHex = asJson(engine.CommonTags(id, "0020000d"));
  ASSERT_TRUE(byHex);
  ASSERT_EQ(byHex->size(), 1u);
  EXPECT_EQ((*byHex)[0]["tag"], "0020000D");

  // A sequence has the text "[sequence]" as its sample, and the fixture holds just one sequence,
  // hence one row.
  auto bySample = asJson(engine.CommonTags(id, "[sequence]"));
  ASSERT_TRUE(bySample);
  ASSERT_EQ(bySample->size(), 1u);
  EXPECT_EQ((*bySample)[0]["tag"], "00081140");
}

TEST_F(CommonTags, UnknownScan) {
  Engine engine;
  EXPECT_TRUE(failsWith(engine.CommonTags("nope", ""), ErrorCode::ScanUnknown, "请先选择并扫描 DICOM 文件"));
}

class Hashes : public EngineTest {};

TEST_F(Hashes, Sha256TextsAndPixelHash) {
  // These are the published SHA-256 digests of "abc" and of empty input, so the helper is checked
  // against the standard and not only against itself.
  EXPECT_EQ(hashBytes(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hashBytes({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  fs::path p = put("abc.bin", toBytes("abc"));
  auto h = fileHash(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, hashBytes(asBytes("abc")));
  EXPECT_TRUE(failsWith(fileHash(src / "missing"), ErrorCode::HashSourceFile, "无法检查源文件"));
  // A folder exists but cannot be hashed, and gets a different error code from a missing path.
  EXPECT_TRUE(failsWith(fileHash(src), ErrorCode::ReadNotRegular, "不是普通文件"));  // a folder

  auto withPixels = readDocument(put("p.dcm", ctFile()));
  auto without = readDocument(put("n.dcm", ctFile({.pixels = false})));
  ASSERT_TRUE(withPixels && without);
  // Without pixel data the result is an empty string, not the digest of empty input, so the two
  // cases stay distinguishable.
  EXPECT_EQ(pixelHash(*without), "");
  const Element* px = withPixels->find(kPixelData);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(pixelHash(*withPixels), hashBytes(px->raw));  // header and value
}

}  // namespace
}  // namespace tw
