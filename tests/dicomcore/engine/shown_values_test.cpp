// The values the engine's records show (file summaries, common-tag samples,
// preview change rows) read as the inspector reads them, while what the
// rules compare and execution verifies stays the file's bytes.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

class ShownValues : public EngineTest {};

const nlohmann::json* findTag(const nlohmann::json& list, std::string_view tag) {
  for (const auto& r : list)
    if (r["tag"] == tag) return &r;
  return nullptr;
}

struct ShownCase {
  const char* name;
  std::string charset;  // "" for none
  std::string nameBytes;
  std::string shown;
  std::string shownAfter = "ANON";  // the value the rule writes, as shown
};

TEST_F(ShownValues, SummarySampleAndBeforeShowTheInspectorsText) {
  const std::vector<ShownCase> cases = {
      {"ascii, no charset", "", "Doe^Jane", "Doe^Jane"},
      {"latin1", "ISO_IR 100", "M\xFCller^J\xE9r\xF4me", "Müller^Jérôme"},
      {"GB18030", "GB18030", "\xD5\xC5\xC8\xFD", "张三"},
      // Shown from the value without its padding, in every record alike.
      {"undecodable GBK", "GBK", "\x81\x20\x81\x20", "无法解码的原始文本 · 3 字节 · 812081"},
      {"non-ascii without a charset", "", "M\xFCller", "非 ASCII 原始文本 · 6 字节 · 4DFC6C6C6572"},
      {"invalid UTF-8", "ISO_IR 192", "\xC3\x28", "无效 UTF-8 原始文本 · 2 字节 · C328"},
      {"cyrillic", "ISO_IR 144", "\xB8\xD2\xD0\xDD\xDE\xD2", "Иванов"},
      {"japanese", "\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", "Yamada^Tarou=山田^太郎"},
      // ASCII bytes under a set the standard does not know are not guessed at either.
      {"unknown set", "ISO_IR 999", "Doe^Jane", "未支持字符集的原始文本 · 8 字节 · 446F655E4A616E65",
       "未支持字符集的原始文本 · 4 字节 · 414E4F4E"},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src);
    fs::remove_all(out);
    DicomBuilder b(kExplicit);
    if (!c.charset.empty()) b.el(0x00080005, "CS", c.charset);  // Specific Character Set
    put("a.dcm", b.el(0x00080060, "CS", "CT")                    // Modality
                     .el(0x00100010, "PN", c.nameBytes)           // Patient's Name
                     .el(0x00100020, "LO", "P1")                  // Patient ID
                     .bytes());
    Engine engine;
    auto scan = asJson(engine.Scan({src.string()}, true));
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_EQ((*scan)["files"][0]["patientName"], c.shown);
    // The streamed form (the command line's) says the same.
    auto summary = engine.Scan({src.string()}, true);
    ASSERT_TRUE(summary);
    std::string streamed;
    summary->writeJson([&](std::string_view piece) { streamed.append(piece); });
    EXPECT_EQ(nlohmann::json::parse(streamed)["files"][0]["patientName"], c.shown);

    auto tags = asJson(engine.CommonTags(summary->scanId, ""));
    ASSERT_TRUE(tags);
    const nlohmann::json* patientName = findTag(*tags, "00100010");
    ASSERT_NE(patientName, nullptr);
    EXPECT_EQ((*patientName)["sample"], c.shown);

    auto preview = asJson(engine.Preview(request(summary->scanId, {setRule("r1", "00100010", "ANON")})));
    ASSERT_TRUE(preview) << preview.error().message();
    ASSERT_EQ((*preview)["changes"].size(), 1u);
    EXPECT_EQ((*preview)["changes"][0]["before"], c.shown);
    EXPECT_EQ((*preview)["changes"][0]["after"], c.shownAfter);

    // Execution re-applies the rules to the bytes and verifies the copy
    // against them, not against what the preview showed.
    auto result = asJson(engine.Execute(request(summary->scanId, {setRule("r1", "00100010", "ANON")})));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ((*result)["succeeded"], 1);
    EXPECT_EQ((*result)["failed"], 0);
  }
}

// The sample and the summary decode with the element's own VR, as the
// inspector does, even where it is not the dictionary's: a Modality written
// as LO carries text in the file's character set, which CS never does.
TEST_F(ShownValues, AnElementsOwnVrDecidesHowItIsShown) {
  put("a.dcm", DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 100")  // Specific Character Set
                   .el(0x00080060, "LO", "\xC9T")       // Modality, written as LO
                   .el(0x00100010, "PN", "Doe")         // Patient's Name
                   .bytes());
  put("b.dcm", DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 100")  // Specific Character Set
                   .el(0x00080060, "CS", "\xC9T")       // Modality, as the dictionary has it
                   .el(0x00100010, "PN", "Doe")         // Patient's Name
                   .bytes());
  Engine engine;
  auto summary = engine.Scan({src.string()}, true);
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->files.size(), 2u);
  EXPECT_EQ(summary->files[0]->named[FileSummary::Modality], "ÉT");
  EXPECT_EQ(summary->files[1]->named[FileSummary::Modality], "非 ASCII 原始文本 · 2 字节 · C954");
  auto tags = asJson(engine.CommonTags(summary->scanId, "ÉT"));
  ASSERT_TRUE(tags);
  const nlohmann::json* modality = findTag(*tags, "00080060");
  ASSERT_NE(modality, nullptr);
  EXPECT_EQ((*modality)["sample"], "ÉT");
  EXPECT_EQ((*modality)["vr"], "CS");
  // The raw entries stay as they were.
  std::optional<std::string> raw;
  summary->files[0]->forEachTag([&](Tag tag, std::string_view text) {
    if (tag == 0x00080060) raw = std::string(text);
  });
  EXPECT_EQ(raw, "\xC9T");
}

}  // namespace
}  // namespace tw
