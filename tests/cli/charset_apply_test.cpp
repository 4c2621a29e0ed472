// tagwright-cli apply on files in other character sets than UTF-8: a rule
// that builds on the old value reads it decoded, writes the result in the
// file's own set, and the preview shows both as text; a value the set
// cannot hold stops the preview naming the set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dicomcore/engine/engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;

// Checks that apply edits names stored in several character sets, using a small file built here
// around raw name bytes. The fixture writes a prefix rule followed by a copy rule and runs the CLI
// on them. For each set the first test does a dry run and compares the preview as text, then
// writes for real and compares the stored bytes. The second test uses a prefix outside the file's
// set and expects a refusal.
Bytes namedFile(std::string_view charset, std::string_view name) {
  DicomBuilder b(kExplicit);
  return b.el(0x00080005, "CS", charset)                     // Specific Character Set
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")     // SOP Class UID
      .el(0x00080060, "CS", "CT")                            // Modality
      .el(0x00100010, "PN", name)                            // Patient's Name
      .el(0x00100020, "LO", "P1")                            // Patient ID
      .el(0x0020000D, "UI", "1.2.3.1")                       // Study Instance UID
      .elBytes(0x00280010, "US", Bytes{std::byte{2}, std::byte{0}})  // Rows
      .elBytes(0x7FE00010, "OW", Bytes(8, std::byte{7}))     // Pixel Data
      .bytes();
}

class CharsetApply : public EngineTest {
 protected:
  struct Run {
    int status = -1;
    std::string out, err;
  };
  Run cli(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + TW_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (base / "stdout").string() + "' 2>'" + (base / "stderr").string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base / "stdout"), slurp(base / "stderr")};
  }
  // Rule order matters: the copy comes second, so it takes the prefixed name. The prefix is placed
  // in the JSON unescaped, so it must not hold a quote or backslash.
  std::string rules(std::string_view prefix) {
    const fs::path p = base / "rules.json";
    std::ofstream(p) << R"j([{"id": "p", "targetTag": "00100010", "action": "prefix", "value": ")j" << prefix
                     << R"j("}, {"id": "c", "targetTag": "00101001", "action": "copy", "sourceTag": "00100010"}])j";
    return p.string();
  }
};

TEST_F(CharsetApply, RulesReadTheOldValueDecodedAndWriteInTheFilesSet) {
  // The Text fields are UTF-8, as the preview prints them; the Bytes fields are what the file
  // stores.
  struct Case {
    const char* charset;
    std::string nameBytes;
    const char* nameText;
    const char* prefix;
    const char* newText;
    std::string newBytes;
  };
  // A leading backslash means an empty first value, the default repertoire, followed by an
  // extension. In the IR 87 case the stored name is ESC $B ;3ED ESC (B. Putting NkLZ in front
  // gives one escaped run, ESC $B NkLZ;3ED ESC (B, where joining two encoded strings would give
  // two. In the IR 149 case "Dr " is ASCII and needs no escape, so the existing one stays after
  // the caret.
  const Case cases[] = {
      {"GB18030", "\xD5\xC5^\xC8\xFD", "张^三", "王", "王张^三", "\xCD\xF5\xD5\xC5^\xC8\xFD"},
      {"\\ISO 2022 IR 87", "\x1B$B;3ED\x1B(B", "山田", "鈴木", "鈴木山田", "\x1B$BNkLZ;3ED\x1B(B"},
      {"\\ISO 2022 IR 149", "Hong^\x1B$)C\xC8\xAB", "Hong^홍", "Dr ", "Dr Hong^홍", "Dr Hong^\x1B$)C\xC8\xAB"},
      {"ISO_IR 100", "M\xFCller", "Müller", "Dr. ", "Dr. Müller", "Dr. M\xFCller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // Each case reuses the name a.dcm, so the previous source and copy must go first.
    fs::remove_all(src);
    fs::remove_all(out);
    put("a.dcm", namedFile(c.charset, c.nameBytes));

    Run dry = cli({"apply", "--rules", rules(c.prefix), "--output", out.string(), "--dry-run", src.string()});
    ASSERT_EQ(dry.status, 0) << dry.err;
    auto preview = nlohmann::json::parse(dry.out)["preview"];
    ASSERT_EQ(preview["changeCount"], 2);
    EXPECT_EQ(preview["changes"][0]["before"], c.nameText);
    EXPECT_EQ(preview["changes"][0]["after"], c.newText);
    // The file has no 00101001, so the copy rule creates it and there is no old value to show.
    EXPECT_EQ(preview["changes"][1]["before"], nullptr);
    EXPECT_EQ(preview["changes"][1]["after"], c.newText) << "copy reads the value as the prefix left it";

    Run write = cli({"apply", "--rules", rules(c.prefix), "--output", out.string(), "--flat", src.string()});
    ASSERT_EQ(write.status, 0) << write.err;
    auto copy = readDocument(out / "a.dcm");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->charset, c.charset);
    // Raw bytes are compared, so a wrong escape sequence fails even if it would decode to the same
    // text.
    EXPECT_EQ(copy->value(0x00100010), c.newBytes);
    EXPECT_EQ(copy->value(0x00101001), c.newBytes);
  }
}

TEST_F(CharsetApply, AValueTheSetCannotHoldStopsThePreviewNamingTheSet) {
  // ISO_IR 100 is Latin-1, which holds ü but not 王.
  put("a.dcm", namedFile("ISO_IR 100", "M\xFCller"));
  Run r = cli({"apply", "--rules", rules("王"), "--output", out.string(), "--dry-run", src.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The first line gives the file, the rule's position counted from 1 and its tag; the second
  // gives the reason and the set.
  EXPECT_EQ(r.err, "文件：" + (src / "a.dcm").string() + "；第 1 条规则（00100010）\n文件的字符集无法表示该值：ISO_IR 100\n");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tw
