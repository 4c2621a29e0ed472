// Single-file editing in every character set: a file whose names decode is
// editable, a new name is saved in the file's own set (escape sequences
// included) and reads back as typed, and a name the set cannot hold is
// refused with the set named.
#include <gtest/gtest.h>

#include "dicomcore/document/document.h"
#include "single_file_test_support.h"

namespace tw {
namespace {

using test::Bytes;

// Builds a minimal explicit-VR file around one name. The name goes in as raw bytes, already
// encoded, so the caller must pass bytes that match the charset. Elements are added in ascending
// tag order, as DICOM requires, which also puts the character set ahead of the name it governs.
Bytes nameFile(std::string_view charset, std::string_view name) {
  return test::DicomBuilder(test::kExplicit)
      .el(0x00080005, "CS", charset)                      // Specific Character Set
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")  // SOP Class UID
      .el(0x00080018, "UI", "1.2.3.4")                    // SOP Instance UID
      .el(0x00100010, "PN", name)                         // Patient's Name
      .el(0x00100020, "LO", "ID1")                        // Patient ID
      .bytes();
}

// One round trip: oldBytes must open as oldText, and typing newText must store newBytes. The byte
// strings are written out by hand so that a matching mistake in encoder and decoder cannot cancel
// out.
struct SetCase {
  const char* charset;
  std::string oldBytes;
  const char* oldText;
  const char* newText;
  std::string newBytes;  // as the saved file holds it, padding dropped
};

// A backslash separates the values of a multi-valued set, and an empty first value means the
// default repertoire. In the IR 87 row, ESC $ B switches to two-byte kanji and ESC ( B returns to
// ASCII; with IR 13 first, the return is ESC ( J instead. The IR 149 and IR 58 rows repeat their
// escape after ^, because the delimiter resets the designation. The IR 159 row needs both kanji
// sets in one name, switching straight from ESC $ B to ESC $ ( D.
const SetCase kSets[] = {
    {"ISO_IR 100", "M\xFCller^Hans", "Müller^Hans", "Jérôme^Dupont", "J\xE9r\xF4me^Dupont"},
    {"ISO_IR 144", "\xB8\xD2\xD0\xDD\xDE\xD2", "Иванов", "Петров", "\xBF\xD5\xE2\xE0\xDE\xD2"},
    {"ISO_IR 127", "\xE2\xC8\xC7\xE6\xEA", "قباني", "مريم", "\xE5\xD1\xEA\xE5"},
    {"ISO_IR 126", "\xC4\xE9\xEF\xED\xF5\xF3\xE9\xEF\xF2", "Διονυσιος", "Γιάννης", "\xC3\xE9\xDC\xED\xED\xE7\xF2"},
    {"ISO_IR 138", "\xF9\xF8\xE5\xEF", "שרון", "כהן", "\xEB\xE4\xEF"},
    {"ISO_IR 166", "\xE4\xB7\xC2", "ไทย", "สมชาย", "\xCA\xC1\xAA\xD2\xC2"},
    {"ISO_IR 13", "\xD4\xCF\xC0\xDE", "ﾔﾏﾀﾞ", "ﾀﾛｳ", "\xC0\xDB\xB3"},
    {"GB18030", "\xD5\xC5\xC8\xFD", "张三", "王五", "\xCD\xF5\xCE\xE5"},
    {"GBK", "\xD5\xC5\xC8\xFD", "张三", "李四", "\xC0\xEE\xCB\xC4"},
    {"\\ISO 2022 IR 87", "Yamada=\x1B$B;3ED\x1B(B", "Yamada=山田", "Suzuki=鈴木", "Suzuki=\x1B$BNkLZ\x1B(B"},
    {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE=\x1B$B;3ED\x1B(J", "ﾔﾏﾀﾞ=山田", "ﾀﾛｳ=太郎",
     "\xC0\xDB\xB3=\x1B$BB@O:\x1B(J"},
    {"\\ISO 2022 IR 149", "Hong=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF", "Hong=홍^길동", "Kim=김^민수",
     "Kim=\x1B$)C\xB1\xE8^\x1B$)C\xB9\xCE\xBC\xF6"},
    {"\\ISO 2022 IR 58", "Zhang=\x1B$)A\xD5\xC5^\x1B$)A\xC8\xFD", "Zhang=张^三", "Wang=王^五",
     "Wang=\x1B$)A\xCD\xF5^\x1B$)A\xCE\xE5"},
    {"\\ISO 2022 IR 87\\ISO 2022 IR 159", "\x1B$(D0!\x1B(B", "丂", "山丂", "\x1B$B;3\x1B$(D0!\x1B(B"},
    {"ISO_IR 192", "张三", "张三", "王五", "王五"},
};

class CharsetEdit : public test::SingleFileTest {};

TEST_F(CharsetEdit, EverySetOpensEditableAndSavesInItsOwnSet) {
  int n = 0;
  for (const SetCase& c : kSets) {
    SCOPED_TRACE(c.charset);
    const auto source = write("src" + std::to_string(n) + ".dcm", nameFile(c.charset, c.oldBytes));
    // The increment waits until here so that source and target of a case share a number: src0.dcm
    // goes with out0.dcm.
    const auto target = dir_ / ("out" + std::to_string(n++) + ".dcm");
    SingleFileEditSnapshot snapshot = open(source);
    for (const SingleFileEditField& f : snapshot.Fields) {
      // Checked on every field, not just the name: others may be read-only, but not because their
      // value failed to decode.
      EXPECT_NE(f.ReadOnlyReason, "只读：原值过长或无法完整解码，请勿用截断的预览值覆盖文件") << f.Tag;
      if (f.Tag == "00100010") {
        EXPECT_TRUE(f.Editable);
        EXPECT_EQ(f.Value, c.oldText);
      }
    }
    EXPECT_TRUE(ValidateSingleFileValue(&snapshot, "00100010", c.newText));

    auto saved = SaveSingleFile(request(source, {{"00100010", c.newText}}, target.string()));
    ASSERT_FALSE(saved.error) << saved.error->text();
    EXPECT_EQ(saved.result->ChangedTags, 1);
    auto document = readDocument(target);
    ASSERT_TRUE(document);
    // Compares stored bytes, not decoded text, so a wrong or missing escape sequence shows up even
    // if the reader would tolerate it.
    EXPECT_EQ(document->value(0x00100010), c.newBytes);
    EXPECT_EQ(document->charset, c.charset) << "the file's character set is never changed";
    // Without this flag the loop would pass silently if the saved file had lost its name field.
    bool found = false;
    for (const SingleFileEditField& f : open(target).Fields)
      if (f.Tag == "00100010") {
        found = true;
        EXPECT_EQ(f.Value, c.newText);
      }
    EXPECT_TRUE(found);
  }
}

TEST_F(CharsetEdit, TheUnchangedNameIsNoChange) {
  // The editor hands back the decoded text; it is the value the file holds.
  const auto source = write("gb.dcm", nameFile("GB18030", "\xD5\xC5\xC8\xFD"));
  // D5 C5 C8 FD decodes to the same two characters submitted here, so the save ends with an error
  // instead of writing an identical copy.
  auto saved = SaveSingleFile(request(source, {{"00100010", "张三"}}, (dir_ / "out.dcm").string()));
  ASSERT_TRUE(saved.error);
  EXPECT_EQ(saved.error->code, ErrorCode::SingleFileNoChange);
}

TEST_F(CharsetEdit, ANameTheSetCannotHoldIsRefusedNamingTheSet) {
  const Bytes before = nameFile("ISO_IR 100", "M\xFCller^Hans");
  const auto source = write("latin1.dcm", before);
  SingleFileEditSnapshot snapshot = open(source);
  // The ^ exists in Latin-1 but the two ideographs do not, so a partly encodable name is refused
  // as a whole.
  Status st = ValidateSingleFileValue(&snapshot, "00100010", "张^三");
  ASSERT_TRUE(test::failsWith(st, ErrorCode::SingleFileCharsetUnencodable, "文件的字符集无法表示该值"));
  EXPECT_EQ(st.error().text(), "文件的字符集无法表示该值：ISO_IR 100");

  // The save gets only the request, not the snapshot validated above, so it has to reach the same
  // refusal by itself.
  auto saved = SaveSingleFile(request(source, {{"00100010", "张^三"}}, (dir_ / "out.dcm").string()));
  EXPECT_TRUE(test::saveFailsWith(saved, ErrorCode::SingleFileCharsetUnencodable, "文件的字符集无法表示该值"));
  EXPECT_EQ(saved.error->text(), "文件的字符集无法表示该值：ISO_IR 100");
  expectUntouched(source, before);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.dcm"));
}

}  // namespace
}  // namespace tw
