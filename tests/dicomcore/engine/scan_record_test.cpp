// The compact scan record: its streamed text is exactly the dump of its
// JSON value, whatever bytes the files' values hold, and the tag entries
// come out in tag order whatever order the file had.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

class ScanRecord : public EngineTest {};

TEST_F(ScanRecord, StreamedTextEqualsJsonDump) {
  put("a/plain.dcm", ctFile());
  // Values that need escaping or replacing: quotes, a backslash, a control
  // character, UTF-8, bytes that are not UTF-8, and a VR that is not text.
  put("a/odd.dcm", DicomBuilder(kExplicit)
                       .el(0x00080060, "CS", "C\"T\\")                         // Modality with a quote
                       .el(0x00081030, "LO", "Line\x01Two")                    // Study Description, control
                       .el(0x00100010, "PN", "\xE5\xBC\xA0\xE4\xB8\x89")       // Patient's Name, UTF-8
                       .el(0x00100020, "LO", "ID\xFF\xFE")                     // Patient ID, not UTF-8
                       .elBytes(0x00191001, "\xC3\x28", Bytes(4, std::byte{1}))  // VR bytes not UTF-8
                       .bytes());
  put("b/broken.dcm", toBytes("not a dicom file"));
  put("b/\xE6\x96\x87\xE4\xBB\xB6 \"q\".dcm", ctFile());  // a name that needs escaping

  Engine engine;
  auto summary = engine.Scan({src.string()}, true);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->valid, 3);  // every file but the broken one
  std::string streamed;
  std::size_t pieces = 0;
  summary->writeJson([&](std::string_view piece) {
    streamed.append(piece);
    ++pieces;
  });
  EXPECT_GE(pieces, 1u);
  EXPECT_EQ(streamed, summary->toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  for (const auto& f : summary->files) {
    std::string row;
    f->appendJson(row);
    EXPECT_EQ(row, f->toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

TEST_F(ScanRecord, TagEntriesInTagOrderForOutOfOrderFile) {
  put("x.dcm", DicomBuilder(kExplicit)
                   .el(0x00100020, "LO", "P9")      // Patient ID, out of order
                   .el(0x00080060, "CS", "MR")      // Modality
                   .elBytes(0x00280010, "US", Bytes{std::byte{2}, std::byte{0}})  // Rows
                   .bytes());
  Engine engine;
  auto summary = engine.Scan({src.string()}, true);
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_EQ(summary->files.size(), 1u);
  std::vector<std::pair<Tag, std::string>> entries;
  summary->files[0]->forEachTag([&](Tag t, std::string_view text) { entries.emplace_back(t, std::string(text)); });
  ASSERT_GE(entries.size(), 3u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  EXPECT_EQ(entries[entries.size() - 3], (std::pair<Tag, std::string>{0x00080060, "MR"}));
  EXPECT_EQ(entries[entries.size() - 2], (std::pair<Tag, std::string>{0x00100020, "P9"}));
  EXPECT_EQ(entries.back(), (std::pair<Tag, std::string>{0x00280010, "[US \xC2\xB7 2 bytes]"}));
}

// The session remembers the gate's verdicts by digest: a source replaced
// after the scan by bytes the gate refuses is parsed again and refused.
TEST_F(ScanRecord, ReplacedSourceIsGatedAgain) {
  put("a.dcm", ctFile());
  Engine engine;
  const std::string scanId = scanSources(engine);
  ASSERT_FALSE(scanId.empty());
  put("a.dcm", DicomBuilder(kExplicit).raw(explicitEl(0x00100010, "ZZ", toBytes("AB"))).bytes());
  auto preview = engine.Preview(request(scanId, {setRule("r1", "00100020", "X")}));
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().code, ErrorCode::ConformantParse);
  EXPECT_EQ(preview.error().message(), "DICOM 标准解析未通过，拒绝修改");
}

}  // namespace
}  // namespace tw
