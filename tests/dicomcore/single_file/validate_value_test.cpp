// ValidateSingleFileValue: the checks a value passes before the editor
// stages it.
#include <gtest/gtest.h>

#include "single_file_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using test::DicomBuilder;

class ValidateSingleFile : public test::SingleFileTest {};

TEST_F(ValidateSingleFile, RefusalsAndAcceptedValues) {
  auto plain = open(write("plain.dcm", DicomBuilder(test::kExplicit)
                                           .el(0x00080018, "UI", "1.2.3")                // SOP Instance UID
                                           .el(0x00080030, "TM", "101500")               // Study Time
                                           .el(0x00100010, "PN", "Doe^John")             // Patient's Name
                                           .el(0x00104000, "LT", std::string(17000, 'x'))  // Patient Comments
                                           .bytes()));
  auto utf8 = open(write("utf8.dcm", DicomBuilder(test::kExplicit)
                                         .el(0x00080005, "CS", "ISO_IR 192")  // Specific Character Set
                                         .el(0x00100010, "PN", "Doe^John")    // Patient's Name
                                         .bytes()));
  auto latin1 = open(write("latin1.dcm", DicomBuilder(test::kExplicit)
                                             .el(0x00080005, "CS", "ISO_IR 100")  // Specific Character Set
                                             .el(0x00100010, "PN", "Doe^John")    // Patient's Name
                                             .bytes()));
  struct Case {
    std::string_view name;
    const SingleFileEditSnapshot* snapshot;
    std::string_view tag, value;
    ErrorCode code;  // None: accepted
    std::string_view message;
  };
  const Case cases[] = {
      {"no snapshot", nullptr, "00100010", "A", ErrorCode::SingleFileNoSnapshot, "请重新打开 DICOM 文件后编辑"},
      {"bad tag", &plain, "0010-0010", "A", ErrorCode::SingleFileTagFormat, "标签格式无效"},
      {"absent tag", &plain, "00100030", "20000101", ErrorCode::SingleFileTagAbsent,
       "此文件中不存在该标签，单文件编辑不能新增标签"},
      {"structure tag", &plain, "00080018", "1.2.4", ErrorCode::SingleFileReadOnlyTag,
       "只读：仅支持已有的顶层标准文本标签；序列、数值、像素和结构标签不可修改"},
      {"cut value", &plain, "00104000", "short", ErrorCode::SingleFileReadOnlyValue,
       "只读：原值过长或无法完整解码，请勿用截断的预览值覆盖文件"},
      {"trailing space in TM", &plain, "00080030", "1200 ", ErrorCode::ValueTM, "TM 时间格式无效"},
      {"Chinese name, no charset", &plain, "00100010", "王^小明", ErrorCode::SingleFileCharsetUnencodable,
       "文件的字符集无法表示该值"},
      {"Chinese name, Latin-1 file", &latin1, "00100010", "王^小明", ErrorCode::SingleFileCharsetUnencodable,
       "文件的字符集无法表示该值"},
      {"Latin-1 name, Latin-1 file", &latin1, "00100010", "Müller^Hans", ErrorCode::None, ""},
      {"Chinese name, UTF-8 file", &utf8, "00100010", "王^小明", ErrorCode::None, ""},
      {"other tag syntax", &plain, "(0010,0010)", "Roe^Jane", ErrorCode::None, ""},
      {"empty value", &plain, "00100010", "", ErrorCode::None, ""},
      {"valid TM", &plain, "0008 0030", "1200", ErrorCode::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = ValidateSingleFileValue(c.snapshot, c.tag, c.value);
    if (c.code == ErrorCode::None) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      EXPECT_TRUE(test::failsWith(st, c.code, c.message));
    }
  }
}

}  // namespace
}  // namespace tw
