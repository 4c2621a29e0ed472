// validateValue and validVM: the value checks per VR and per VM.
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace tw::test {
namespace {

// Checks the text rules for element values: validateValue takes a tag, a VR and a text, and
// validVM a multiplicity text and a count. The VR argument selects the format and length rules,
// while the tag supplies the allowed number of values. Rows therefore pair each VR with a tag
// whose multiplicity suits the case, or with a tag outside the dictionary to leave the count out.
// Rows with more than one fault fix which check reports first. Two further tests cover empty text
// and empty values between backslashes.
constexpr Tag kPatientName = 0x00100010;         // PN, VM 1
constexpr Tag kPatientID = 0x00100020;           // LO, VM 1
// Shares VR LO with kPatientID and differs in VM, so the text A\B passes here and fails there on
// the count alone.
constexpr Tag kOtherPatientIDs = 0x00101000;     // LO, VM 1-n
// Shows that text limits count characters: sixteen CJK characters take 48 bytes in UTF-8 and still
// fit SH.
constexpr Tag kAccessionNumber = 0x00080050;     // SH
// Needs at least two values. ORIGINAL alone fails, while ORIGINAL\\PRIMARY counts as three, the
// empty middle one included.
constexpr Tag kImageType = 0x00080008;           // CS, VM 2-n
constexpr Tag kModality = 0x00080060;            // CS
constexpr Tag kRetrieveAE = 0x00080054;          // AE, VM 1-n
// The three AS errors come from different checks: 0025Y is too long, 025 and 025X have the wrong
// shape, and 0A5Y has a good shape but a letter among its digits.
constexpr Tag kPatientAge = 0x00101010;          // AS
// Dates are checked against the calendar. 1900 is divisible by 100 but not by 400, so it has no 29
// February; 2000 is divisible by 400 and has one.
constexpr Tag kStudyDate = 0x00080020;           // DA
// Surrounding spaces are trimmed before the number is read, the three-byte ideographic space
// included. A sign needs digits after it, but a leading dot is fine.
constexpr Tag kPatientSize = 0x00101020;         // DS
constexpr Tag kPixelSpacing = 0x00280030;        // DS, VM 2
// The offset is checked before the date: 20240230+1500 has both faults and reports the offset.
// Offsets run from -1200 to +1400, and -0000 is refused although +0000 is valid. Parts may be left
// off from the right, but a fraction needs full seconds before it.
constexpr Tag kAcquisitionDateTime = 0x0008002A; // DT
// Limits are those of a signed 32-bit integer, so 2147483647 passes with its plus sign and
// 2147483648 is out of range.
constexpr Tag kSeriesNumber = 0x00200011;        // IS
// Second 60 is allowed for leap seconds, but hour 24 is not. 1200.5 fails because the fraction
// follows minutes.
constexpr Tag kStudyTime = 0x00080030;           // TM
// Under roots 0 and 1 the second arc may be at most 39, so 0.39.1 passes and 1.40 fails. Root 2
// has no such bound, as 2.999.1 shows. A single arc such as 7 is reported as a root error.
constexpr Tag kStudyUID = 0x0020000D;            // UI
// In LT a backslash is ordinary text and does not split values. Line feeds are allowed, but other
// controls such as ESC are still refused.
constexpr Tag kPatientComments = 0x00104000;     // LT
constexpr Tag kInstitutionAddress = 0x00080081;  // ST
constexpr Tag kTextValue = 0x0040A160;           // UT
constexpr Tag kURN = 0x00080120;                 // UR
// With no dictionary entry there is no VM to compare, so only the checks on the values themselves
// can fail.
constexpr Tag kPrivate = 0x00091001;             // not in the dictionary

// Joins n copies of s, counting copies and not bytes: 64 copies of one CJK character give 64
// characters in 192 bytes. Zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The rule tests define a Case with other fields in the same named namespace. The unnamed
// namespace keeps the two types apart at link time.
struct Case {
  const char* name;
  Tag tag;
  const char* vr;
  // A std::string and not a pointer, because the NUL row needs its full three bytes; a C string
  // would end after the A.
  std::string value;
  ErrorCode code;  // None: valid
  const char* message;
};

// Length rows sit on both sides of a limit: "1.2." plus 60 digits is 64 bytes and passes, and one
// digit more fails. The date 2024-01-01 breaks length and pattern and reports length, so that
// check comes first. The PN limit applies to each group: a short first group does not save a
// second one of 65 characters.
const std::vector<Case>& cases() {
  // Built once on the first call, because the rows hold strings made at run time by repeat.
  static const std::vector<Case> k{
      // Text as a whole.
      {"invalid utf8", kPatientID, "LO", "A\xff", ErrorCode::ValueUtf8, "标签值不是有效 UTF-8"},
      {"overlong utf8", kPatientID, "LO", "\xc0\xaf", ErrorCode::ValueUtf8, "标签值不是有效 UTF-8"},
      {"surrogate utf8", kPatientID, "LO", "\xed\xa0\x80", ErrorCode::ValueUtf8, "标签值不是有效 UTF-8"},
      {"DEL", kPatientID, "LO", "A\x7f", ErrorCode::ValueControlChar, "标签值不能包含控制字符"},
      {"LF in LO", kPatientID, "LO", "A\nB", ErrorCode::ValueControlChar, "标签值不能包含控制字符"},
      {"LF in LT", kPatientComments, "LT", "A\nB", ErrorCode::None, ""},
      {"TAB FF CR in ST", kInstitutionAddress, "ST", "A\tB\fC\rD", ErrorCode::None, ""},
      {"ESC in LT", kPatientComments, "LT", "A\x1b", ErrorCode::ValueControlChar, "标签值不能包含控制字符"},
      {"NUL in UT", kTextValue, "UT", std::string("A\0B", 3), ErrorCode::ValueControlChar,
       "标签值不能包含控制字符"},
      {"C1 and CJK not refused", kPatientID, "LO", "\xc2\x85中", ErrorCode::None, ""},
      // Value multiplicity.
      {"LO two values, VM 1", kPatientID, "LO", "A\\B", ErrorCode::ValueVM, "标签值数量不符合标准 VM"},
      {"LO two values, VM 1-n", kOtherPatientIDs, "LO", "A\\B", ErrorCode::None, ""},
      {"LT backslash is text", kPatientComments, "LT", "A\\B", ErrorCode::None, ""},
      {"UR backslash is text", kURN, "UR", "urn:a\\b", ErrorCode::None, ""},
      {"CS one value, VM 2-n", kImageType, "CS", "ORIGINAL", ErrorCode::ValueVM, "标签值数量不符合标准 VM"},
      {"CS empty middle value", kImageType, "CS", "ORIGINAL\\\\PRIMARY", ErrorCode::None, ""},
      {"unknown tag skips VM", kPrivate, "LO", "A\\B\\C", ErrorCode::None, ""},
      {"DS empty second value", kPixelSpacing, "DS", "0.5\\", ErrorCode::ValueDS, "DS 十进制数格式无效"},
      // Length limits, in bytes or characters.
      {"LO 64 CJK", kPatientID, "LO", repeat("中", 64), ErrorCode::None, ""},
      {"LO 65 CJK", kPatientID, "LO", repeat("中", 65), ErrorCode::ValueLengthLO, "LO 值超过标准长度限制 64"},
      {"SH 16 CJK", kAccessionNumber, "SH", repeat("中", 16), ErrorCode::None, ""},
      {"SH 17", kAccessionNumber, "SH", repeat("A", 17), ErrorCode::ValueLengthSH, "SH 值超过标准长度限制 16"},
      {"LT 10241", kPatientComments, "LT", repeat("a", 10241), ErrorCode::ValueLengthLT,
       "LT 值超过标准长度限制 10240"},
      {"ST 1025", kInstitutionAddress, "ST", repeat("a", 1025), ErrorCode::ValueLengthST,
       "ST 值超过标准长度限制 1024"},
      {"CS 17", kModality, "CS", repeat("A", 17), ErrorCode::ValueLengthCS, "CS 值超过标准长度限制 16"},
      {"UI 65 bytes", kStudyUID, "UI", "1.2." + repeat("1", 61), ErrorCode::ValueLengthUI,
       "UI 值超过标准长度限制 64"},
      {"UI 64 bytes", kStudyUID, "UI", "1.2." + repeat("1", 60), ErrorCode::None, ""},
      {"length before pattern", kStudyDate, "DA", "2024-01-01", ErrorCode::ValueLengthDA, "DA 值超过标准长度限制 8"},
      {"UT has no limit", kTextValue, "UT", repeat("a", 20000), ErrorCode::None, ""},
      // AE
      {"AE ASCII", kRetrieveAE, "AE", "AE1\\AE2", ErrorCode::None, ""},
      {"AE non-ASCII", kRetrieveAE, "AE", "AÉ", ErrorCode::ValueAE, "AE 仅允许 ASCII 字符"},
      // AS
      {"AS 025Y", kPatientAge, "AS", "025Y", ErrorCode::None, ""},
      {"AS three bytes", kPatientAge, "AS", "025", ErrorCode::ValueASFormat, "AS 格式应为 025Y、006M 等"},
      {"AS bad unit", kPatientAge, "AS", "025X", ErrorCode::ValueASFormat, "AS 格式应为 025Y、006M 等"},
      {"AS letters", kPatientAge, "AS", "0A5Y", ErrorCode::ValueASDigits, "AS 年龄格式无效"},
      {"AS five bytes", kPatientAge, "AS", "0025Y", ErrorCode::ValueLengthAS, "AS 值超过标准长度限制 4"},
      // CS
      {"CS ABC_1 2", kModality, "CS", "ABC_1 2", ErrorCode::None, ""},
      {"CS lower case", kModality, "CS", "abc", ErrorCode::ValueCS, "CS 仅允许大写英文字母、数字、空格和下划线"},
      // DA
      {"DA leap day", kStudyDate, "DA", "20240229", ErrorCode::None, ""},
      {"DA 1900 not leap", kStudyDate, "DA", "19000229", ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DA 2000 leap", kStudyDate, "DA", "20000229", ErrorCode::None, ""},
      {"DA month 13", kStudyDate, "DA", "20241301", ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DA seven digits", kStudyDate, "DA", "2024013", ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DA day 31 in April", kStudyDate, "DA", "20240431", ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      // DS
      {"DS padded", kPatientSize, "DS", " 1.5 ", ErrorCode::None, ""},
      {"DS exponent", kPatientSize, "DS", "-1.5E+03", ErrorCode::None, ""},
      {"DS leading dot", kPatientSize, "DS", ".5", ErrorCode::None, ""},
      {"DS ideographic space trimmed", kPatientSize, "DS", "\xe3\x80\x80" "1", ErrorCode::None, ""},
      {"DS two dots", kPatientSize, "DS", "1.5.2", ErrorCode::ValueDS, "DS 十进制数格式无效"},
      {"DS lone sign", kPatientSize, "DS", "+", ErrorCode::ValueDS, "DS 十进制数格式无效"},
      // DT
      {"DT year", kAcquisitionDateTime, "DT", "2024", ErrorCode::None, ""},
      {"DT year month", kAcquisitionDateTime, "DT", "202402", ErrorCode::None, ""},
      {"DT odd digits", kAcquisitionDateTime, "DT", "20240", ErrorCode::ValueDTFormat, "DT 日期时间格式无效"},
      {"DT Feb 30", kAcquisitionDateTime, "DT", "20240230", ErrorCode::ValueDTDate, "DT 日期不存在"},
      {"DT fraction", kAcquisitionDateTime, "DT", "20240101120000.5", ErrorCode::None, ""},
      {"DT fraction early", kAcquisitionDateTime, "DT", "202401011200.5", ErrorCode::ValueDTFraction,
       "DT 小数秒必须在完整秒之后"},
      {"DT month 13", kAcquisitionDateTime, "DT", "202413", ErrorCode::ValueDTMonth, "DT 月份无效"},
      {"DT +1400", kAcquisitionDateTime, "DT", "20240101+1400", ErrorCode::None, ""},
      {"DT -1200", kAcquisitionDateTime, "DT", "20240101-1200", ErrorCode::None, ""},
      {"DT -1201", kAcquisitionDateTime, "DT", "20240101-1201", ErrorCode::ValueDTOffset, "DT 时区偏移无效"},
      {"DT +1430", kAcquisitionDateTime, "DT", "20240101+1430", ErrorCode::ValueDTOffset, "DT 时区偏移无效"},
      {"DT -0000", kAcquisitionDateTime, "DT", "20240101-0000", ErrorCode::ValueDTOffset, "DT 时区偏移无效"},
      {"DT +0000", kAcquisitionDateTime, "DT", "20240101+0000", ErrorCode::None, ""},
      {"DT offset minutes 60", kAcquisitionDateTime, "DT", "2024+0160", ErrorCode::ValueDTOffset,
       "DT 时区偏移无效"},
      {"DT offset before date", kAcquisitionDateTime, "DT", "20240230+1500", ErrorCode::ValueDTOffset,
       "DT 时区偏移无效"},
      {"DT hour 24", kAcquisitionDateTime, "DT", "2024010124", ErrorCode::ValueDTHour, "DT 小时无效"},
      {"DT minute 60", kAcquisitionDateTime, "DT", "202401012360", ErrorCode::ValueDTMinute, "DT 分钟无效"},
      {"DT leap second", kAcquisitionDateTime, "DT", "20240101235960", ErrorCode::None, ""},
      {"DT second 61", kAcquisitionDateTime, "DT", "20240101235961", ErrorCode::ValueDTSecond, "DT 秒数无效"},
      // IS
      {"IS padded", kSeriesNumber, "IS", " 42 ", ErrorCode::None, ""},
      {"IS min", kSeriesNumber, "IS", "-2147483648", ErrorCode::None, ""},
      {"IS plus max", kSeriesNumber, "IS", "+2147483647", ErrorCode::None, ""},
      {"IS over max", kSeriesNumber, "IS", "2147483648", ErrorCode::ValueISRange, "IS 超出 32 位整数范围"},
      {"IS under min", kSeriesNumber, "IS", "-2147483649", ErrorCode::ValueISRange, "IS 超出 32 位整数范围"},
      {"IS decimal", kSeriesNumber, "IS", "1.5", ErrorCode::ValueISFormat, "IS 整数格式无效"},
      // PN
      {"PN five components", kPatientName, "PN", "A^B^C^D^E", ErrorCode::None, ""},
      {"PN six components", kPatientName, "PN", "A^B^C^D^E^F", ErrorCode::ValuePNStructure,
       "PN 姓名结构或长度无效"},
      {"PN three groups", kPatientName, "PN", "Wang^Fang=王^芳=ワン^ファン", ErrorCode::None, ""},
      {"PN four groups", kPatientName, "PN", "A=B=C=D", ErrorCode::ValuePNGroups, "PN 最多允许三组姓名"},
      {"PN group of 64 CJK", kPatientName, "PN", repeat("王", 64), ErrorCode::None, ""},
      {"PN group of 65", kPatientName, "PN", "A=" + repeat("王", 65), ErrorCode::ValuePNStructure,
       "PN 姓名结构或长度无效"},
      // TM
      {"TM leap second", kStudyTime, "TM", "235960", ErrorCode::None, ""},
      {"TM hours only", kStudyTime, "TM", "12", ErrorCode::None, ""},
      {"TM fraction", kStudyTime, "TM", "120000.123456", ErrorCode::None, ""},
      {"TM 2400", kStudyTime, "TM", "2400", ErrorCode::ValueTM, "TM 时间格式无效"},
      {"TM colon", kStudyTime, "TM", "12:00", ErrorCode::ValueTM, "TM 时间格式无效"},
      {"TM fraction without seconds", kStudyTime, "TM", "1200.5", ErrorCode::ValueTM, "TM 时间格式无效"},
      // UI
      {"UI standard", kStudyUID, "UI", "1.2.840.10008", ErrorCode::None, ""},
      {"UI 0.0", kStudyUID, "UI", "0.0", ErrorCode::None, ""},
      {"UI 2.25 large arc", kStudyUID, "UI", "2.999.1", ErrorCode::None, ""},
      {"UI letters", kStudyUID, "UI", "1.2.a", ErrorCode::ValueUIChars, "UI 只能包含由点分隔的数字"},
      {"UI empty arc", kStudyUID, "UI", "1..2", ErrorCode::ValueUIChars, "UI 只能包含由点分隔的数字"},
      {"UI leading zero", kStudyUID, "UI", "1.02.3", ErrorCode::ValueUILeadingZero, "UID 数字段不能有前导零"},
      {"UI root 3", kStudyUID, "UI", "3.1", ErrorCode::ValueUIRoot, "UID 根节点必须为 0、1 或 2"},
      {"UI single arc", kStudyUID, "UI", "7", ErrorCode::ValueUIRoot, "UID 根节点必须为 0、1 或 2"},
      {"UI second arc 40", kStudyUID, "UI", "1.40", ErrorCode::ValueUISecondArc, "UID 第二节点超出根节点允许范围"},
      {"UI second arc 39", kStudyUID, "UI", "0.39.1", ErrorCode::None, ""},
      {"UI second arc 100", kStudyUID, "UI", "1.100", ErrorCode::ValueUISecondArc,
       "UID 第二节点超出根节点允许范围"},
  };
  return k;
}

TEST(ValidateValue, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The VR comes from the row and is not looked up from the tag, so a row must name the VR it
    // means to test.
    auto st = validateValue(c.tag, c.vr, c.value);
    // The failure text must not call error() on a success, so it picks ErrorCode::None in that
    // case.
    if (c.code == ErrorCode::None)
      EXPECT_TRUE(st) << message(st ? ErrorCode::None : st.error().code);
    else
      EXPECT_TRUE(failsWith(st, c.code, c.message));
  }
}

// Empty text is accepted before format and count are looked at. The same tag refuses 0.5\, so it
// is the wholly empty text that is let through, not a missing value.
TEST(ValidateValue, EmptyValueIsValidForEveryTextVr) {
  for (std::string_view vr : {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC",
                              "UI", "UR", "UT"}) {
    SCOPED_TRACE(vr);
    // Pixel Spacing wants two values; an empty text has none to count.
    EXPECT_TRUE(validateValue(kPixelSpacing, vr, ""));
  }
}

// The text is one backslash, which splits into two empty values. The unknown tag keeps VM out of
// it, so the verdict comes from the check on each value. LT and UR belong in neither list, as a
// backslash does not split them.
TEST(ValidateValue, EmptyValueBetweenBackslashes) {
  // Fails for the VRs whose single value cannot be empty, passes for the
  // others.
  for (std::string_view vr : {"AS", "DA", "DS", "DT", "IS", "TM", "UI"}) {
    SCOPED_TRACE(vr);
    // Asks only for a refusal, since the error code differs from VR to VR.
    EXPECT_FALSE(validateValue(kPrivate, vr, "\\"));
  }
  for (std::string_view vr : {"AE", "CS", "LO", "PN", "SH", "UC"}) {
    SCOPED_TRACE(vr);
    EXPECT_TRUE(validateValue(kPrivate, vr, "\\"));
  }
}

// validVM answers with a plain yes or no. Text it cannot read, such as unknown, n-1 or 1-2-3,
// counts as no match instead of raising an error.
TEST(ValidVM, Table) {
  struct VmCase {
    const char* vm;
    std::size_t count;
    bool ok;
  };
  // A number before n means steps of that size: 2-2n takes 2 and 4 but not 3, and 3-3n takes 6 but
  // not 5. A step of zero, as in 1-0n, matches nothing here. A plain n leaves the upper end open,
  // tried with 500.
  const VmCase k[] = {
      {"1", 1, true},      {"1", 2, false},     {"1-3", 1, true},  {"1-3", 3, true},   {"1-3", 4, false},
      {"1-n", 1, true},    {"1-n", 500, true},  {"2-n", 1, false}, {"2-2n", 2, true},  {"2-2n", 4, true},
      {"2-2n", 3, false},  {"3-3n", 6, true},   {"3-3n", 5, false}, {"1-0n", 3, false}, {"1-2-3", 1, false},
      {"unknown", 1, false}, {"", 1, false},    {"n-1", 1, false},
  };
  for (const auto& c : k) {
    // The same VM text is used with several counts, so the trace needs both, as in "1-3 x4".
    SCOPED_TRACE(std::string(c.vm) + " x" + std::to_string(c.count));
    EXPECT_EQ(validVM(c.vm, c.count), c.ok);
  }
}

}  // namespace
}  // namespace tw::test
