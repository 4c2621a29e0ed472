// The de-identification actions: pseudonymize, shift_date, generate_uid keyed
// by value, their validation, and the mappings they share across files.
#include <map>
#include <vector>

#include "rules_test_support.h"

namespace tw::test {
namespace {

using nlohmann::json;

// The defaults form a complete patient, so a test names just the fields it cares about. For
// patientId, nullopt leaves the element out while "" writes it empty;
// ShiftDateNeedsAPatientIdAndAValidDate relies on the difference.
struct PatientFile {
  std::optional<std::string> patientId = "P1";
  std::string name = "Doe^Jane";
  std::string studyDate = "20200228";
  std::string studyUid = "1.2.3.100";
  std::string sex = "F";
};

Bytes patientFile(const PatientFile& f) {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")                  // Specific Character Set
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")  // SOP Class UID
      .el(0x00080020, "DA", f.studyDate)                  // Study Date
      .el(0x00080050, "SH", "ACC001")                     // Accession Number
      .el(0x0008002A, "DT", "20200228101500.25+0100")     // Acquisition DateTime
      .el(0x00100010, "PN", f.name);                      // Patient's Name
  if (f.patientId) b.el(0x00100020, "LO", *f.patientId);  // Patient ID
  b.el(0x00100030, "DA", "19800229")                      // Patient's Birth Date
      .el(0x00100040, "CS", f.sex)                        // Patient's Sex
      .el(0x0020000D, "UI", f.studyUid)                   // Study Instance UID
      .el(0x00200052, "UI", f.studyUid);                  // Frame of Reference UID (same value on purpose)
  return b.bytes();
}

// value() returns its own string, so it can be compared or searched without regard to the
// document's buffers. An absent tag reads as empty here; use doc.find to tell the two apart.
struct Applied {
  Result<std::vector<json>> rows;
  Document doc;
  std::string value(Tag tag) const { return std::string(doc.value(tag)); }
};

// The mappings come in by reference and keep what a call adds, so successive calls act like files
// of one batch. Calls share the id "f1" unless told otherwise, which is harmless for mappings
// keyed by old value.
Applied applyWith(const Bytes& bytes, const std::vector<Rule>& rules, Mappings& maps, std::string fileId = "f1") {
  Applied r{std::vector<json>{}, parse(bytes)};
  ApplyContext context{.fileId = fileId, .fileName = "a.dcm", .path = "/src/a.dcm", .mappings = &maps};
  r.rows = asJson(applyRules(r.doc, rules, context));
  return r;
}

// A project held in memory.
class FakeProject : public MappingLookup {
 public:
  std::map<std::string, std::string> uids;
  // Keyed by tag and old value together, so the same text under two tags can have two pseudonyms.
  std::map<std::pair<Tag, std::string>, std::string> pseudonyms;
  // Set independently of the pseudonyms above, which lets a test place a number already in use
  // beyond the counter.
  std::map<Tag, std::uint64_t> last;
  std::map<std::string, std::int64_t> offsets;

  // An empty optional means the project has no mapping yet, which is an answer and not a failure.
  // The error side of Result is left unused throughout this fake.
  Result<std::optional<std::string>> uid(std::string_view old) const override {
    auto it = uids.find(std::string(old));
    return it == uids.end() ? std::nullopt : std::optional(it->second);
  }
  // Looks through the new UIDs rather than the old ones, so a caller can find out whether a
  // candidate is already in use.
  Result<bool> uidGiven(std::string_view uid) const override {
    for (const auto& [old, given] : uids)
      if (given == uid) return true;
    return false;
  }
  Result<std::optional<std::string>> pseudonym(Tag tag, std::string_view old) const override {
    auto it = pseudonyms.find({tag, std::string(old)});
    return it == pseudonyms.end() ? std::nullopt : std::optional(it->second);
  }
  // A pseudonym counts as taken just within its own tag; the same text given under another tag
  // does not block it.
  Result<bool> pseudonymTaken(Tag tag, std::string_view value) const override {
    for (const auto& [key, v] : pseudonyms)
      if (key.first == tag && v == value) return true;
    return false;
  }
  // A tag without a counter reports 0, so the first number handed out after it is 1.
  Result<std::uint64_t> lastNumber(Tag tag) const override {
    auto it = last.find(tag);
    return it == last.end() ? 0 : it->second;
  }
  Result<std::optional<std::int64_t>> dateOffset(std::string_view patientId) const override {
    auto it = offsets.find(std::string(patientId));
    return it == offsets.end() ? std::nullopt : std::optional(it->second);
  }
};

// ---- Validate ------------------------------------------------------------------

TEST(DeidValidate, NewActionsAndTheirMessages) {
  struct Case {
    Rule rule;
    ErrorCode code;
    const char* message;
  };
  const char* kRange = "日期平移范围格式应为“最小天数,最大天数”，例如 -3650,-30，且最小值不大于最大值";
  // A day range may have spaces around its numbers, a plus sign and equal ends, but needs exactly
  // two whole numbers in ascending order, neither beyond 100000 days either way. A prefix left
  // unset and an empty one fail alike. Tag 00080030 holds a time (TM), so it has no day to move.
  const std::vector<Case> cases{
      {rule("00100010", "pseudonymize", "SUBJ-"), ErrorCode::None, ""},
      {rule("00100020", "pseudonymize", "P"), ErrorCode::None, ""},
      {rule("00100010", "pseudonymize"), ErrorCode::RulePseudonymPrefix, "请输入假名前缀"},
      {rule("00100010", "pseudonymize", ""), ErrorCode::RulePseudonymPrefix, "请输入假名前缀"},
      {rule("0020000D", "pseudonymize", "X"), ErrorCode::RulePseudonymVr, "此 VR 不支持假名化"},
      {rule("00100030", "pseudonymize", "X"), ErrorCode::RulePseudonymVr, "此 VR 不支持假名化"},
      {rule("00080020", "shift_date", "-3650,-30"), ErrorCode::None, ""},
      {rule("0008002A", "shift_date", " -10 , +10 "), ErrorCode::None, ""},
      {rule("00080020", "shift_date", "0,0"), ErrorCode::None, ""},
      {rule("00100010", "shift_date", "-1,1"), ErrorCode::RuleShiftDateVr, "仅 DA 或 DT 类型标签支持日期平移"},
      {rule("00080030", "shift_date", "-1,1"), ErrorCode::RuleShiftDateVr, "仅 DA 或 DT 类型标签支持日期平移"},
      {rule("00080020", "shift_date"), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", ""), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", "-30"), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", "-30,-3650"), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", "-3650,-30,5"), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", "a,b"), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", "1.5,2"), ErrorCode::RuleShiftDateRange, kRange},
      {rule("00080020", "shift_date", "-100001,0"), ErrorCode::RuleShiftDateRange, kRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.Action + " " + c.rule.TargetTag + " " + c.rule.Value.value_or("<none>"));
    auto st = Validate(c.rule);
    if (c.code == ErrorCode::None)
      EXPECT_TRUE(st) << st.error().message();
    else
      EXPECT_TRUE(failsWith(st, c.code, c.message));
  }
}

// The JSON gives just target, action and value, so this also shows that the remaining fields may
// be left out and still yield a valid rule.
TEST(DeidValidate, RuleJsonAcceptsTheNewActions) {
  auto rules = rulesFromJson(json::parse(
      R"([{"targetTag":"00100010","action":"pseudonymize","value":"SUBJ-"},
          {"targetTag":"00080020","action":"shift_date","value":"-3650,-30"}])"));
  ASSERT_TRUE(rules);
  EXPECT_EQ((*rules)[0].Action, "pseudonymize");
  EXPECT_EQ((*rules)[1].Value, "-3650,-30");
  for (const Rule& r : *rules) EXPECT_TRUE(Validate(r));
}

// ---- shiftDates -------------------------------------------------------------------

TEST(ShiftDates, Table) {
  // The last two members have defaults, so a row that succeeds can stop after the shifted value.
  struct Case {
    const char* vr;
    const char* value;
    std::int64_t days;
    const char* shifted;  // null: fails
    ErrorCode code = ErrorCode::None;
    const char* message = "";
  };
  // Ten years back from 20200315 is 3653 days because of the leap days of 2012, 2016 and 2020, so
  // 3650 days lands three days later, on 20100318. A backslash separates values, and one bad value
  // fails the whole element. Results beyond year 9999 or before year 1 are refused, as is a DT
  // that stops at the year or month, for there is no day to count from.
  const std::vector<Case> cases{
      {"DA", "20200101", 1, "20200102"},
      {"DA", "20200101", -1, "20191231"},
      {"DA", "20200228", 1, "20200229"},                   // leap year
      {"DA", "20190228", 1, "20190301"},                   // common year
      {"DA", "20000301", -1, "20000229"},                  // 2000 is a leap year
      {"DA", "19000301", -1, "19000228"},                  // 1900 is not
      {"DA", "20240229", 365, "20250228"},
      {"DA", "20200315", -3650, "20100318"},               // three leap days on the way
      {"DA", "20200101\\20201231", 1, "20200102\\20210101"},  // every value
      {"DA", "20200101", 0, "20200101"},
      {"DA", "", 5, ""},
      {"DT", "20201231235959", 1, "20210101235959"},
      {"DT", "20200131123000.5+0100", 1, "20200201123000.5+0100"},  // time, fraction and offset kept
      {"DT", "20200229-0500", -366, "20190228-0500"},
      {"DT", "20200229", 1, "20200301"},
      {"DT", "20200101\\2021010112", -1, "20191231\\2020123112"},
      {"DA", "20200230", 1, nullptr, ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DA", "2020.01.01", 1, nullptr, ErrorCode::ValueLengthDA, "DA 值超过标准长度限制 8"},
      {"DA", "20200101\\x", 1, nullptr, ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DA", "99991231", 1, nullptr, ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DA", "00010101", -1, nullptr, ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"},
      {"DT", "20200230", 1, nullptr, ErrorCode::ValueDTDate, "DT 日期不存在"},
      {"DT", "202013", 1, nullptr, ErrorCode::ValueDTMonth, "DT 月份无效"},
      {"DT", "2020", 1, nullptr, ErrorCode::ApplyDateImprecise, "DT 值没有完整日期，无法平移"},
      {"DT", "202001+0100", 1, nullptr, ErrorCode::ApplyDateImprecise, "DT 值没有完整日期，无法平移"},
  };
  // Date of Last Calibration and Referenced DateTime: their VM allows
  // several values.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vr) + " " + c.value + " " + std::to_string(c.days));
    const Tag tag = std::string_view(c.vr) == "DA" ? 0x00181200 : 0x0040A13A;
    auto shifted = shiftDates(tag, c.vr, c.value, c.days);
    // A null expected text selects the failure branch; an empty string is a real expectation, used
    // for the empty DA that stays empty.
    if (c.shifted) {
      ASSERT_TRUE(shifted) << shifted.error().message();
      EXPECT_EQ(*shifted, c.shifted);
    } else {
      EXPECT_TRUE(failsWith(shifted, c.code, c.message));
    }
  }
}

TEST(ShiftDates, DayRanges) {
  EXPECT_EQ(parseDayRange("-3650,-30"), (std::pair<std::int64_t, std::int64_t>{-3650, -30}));
  EXPECT_EQ(parseDayRange(" +5 ,7"), (std::pair<std::int64_t, std::int64_t>{5, 7}));
  // The limit of 100000 is itself allowed, and both ends may be equal; 100001 is among the refused
  // texts below.
  EXPECT_EQ(parseDayRange("100000,100000"), (std::pair<std::int64_t, std::int64_t>{100000, 100000}));
  // Spaces are accepted around a number but not inside one, so "1 2,3" fails where " +5 ,7"
  // passes.
  for (const char* bad : {"", ",", "1,", ",1", "2,1", "1 2,3", "1,100001", "x,1", "1;2"})
    EXPECT_FALSE(parseDayRange(bad)) << bad;
}

TEST(ShiftDates, DrawnOffsetStaysInRange) {
  std::set<std::int64_t> seen;
  // Both ends count, so -3 to 2 offers six values. With even draws, the chance that 400 rounds
  // miss one of them is about 1 in 10^31, so the size check below does not fail by bad luck.
  for (int i = 0; i < 400; ++i) {
    auto n = randomInRange(-3, 2);
    ASSERT_TRUE(n);
    EXPECT_GE(*n, -3);
    EXPECT_LE(*n, 2);
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 6u);  // every day of a small range turns up
  // A range of one value must work too, because a rule may set both ends equal to force a fixed
  // shift.
  EXPECT_EQ(randomInRange(7, 7), 7);
}

// ---- applyRules with mappings ----------------------------------------------------------

TEST(DeidApply, PseudonymsArePaddedNumberedPerTagAndStable) {
  Mappings maps;
  // Two tags in one run show that the counters are separate: if they shared one, the first Patient
  // ID would become ID000002.
  const std::vector<Rule> rules{rule("00100010", "pseudonymize", "SUBJ-"), rule("00100020", "pseudonymize", "ID")};
  auto a = applyWith(patientFile({.patientId = "P1", .name = "Doe^Jane"}), rules, maps);
  auto b = applyWith(patientFile({.patientId = "P2", .name = "Roe^Rick"}), rules, maps);
  // Same trimmed value (leading and trailing spaces), same pseudonym.
  auto c = applyWith(patientFile({.patientId = " P1", .name = " Doe^Jane "}), rules, maps);
  ASSERT_TRUE(a.rows && b.rows && c.rows);
  // The number is padded to six digits and follows the prefix directly, so a hyphen appears just
  // where the prefix brings one.
  EXPECT_EQ(a.value(0x00100010), "SUBJ-000001");
  EXPECT_EQ(b.value(0x00100010), "SUBJ-000002");
  EXPECT_EQ(c.value(0x00100010), "SUBJ-000001");
  EXPECT_EQ(a.value(0x00100020), "ID000001");  // counted per tag
  EXPECT_EQ(b.value(0x00100020), "ID000002");
  EXPECT_EQ(c.value(0x00100020), "ID000001");
  // Three files were handled but the counter stands at 2, since the third reused the first one's
  // entry.
  EXPECT_EQ(maps.lastNumber[0x00100010], 2u);
  // The key is the trimmed old value, which is what lets " Doe^Jane " find it. Here fresh means
  // that the entry was made in this run rather than read from a project.
  EXPECT_TRUE(maps.pseudonyms.at({0x00100010, "Doe^Jane"}).fresh);
}

TEST(DeidApply, PseudonymThatFailsTheVrCheckFailsTheFile) {
  Mappings maps;
  // The prefix has 13 characters and the number adds six, so the result of 19 exceeds the 16
  // allowed for SH. The failure carries the VR check's own error, not a pseudonym one.
  auto tooLong = applyWith(patientFile({}), {rule("00080050", "pseudonymize", "ACCESSION-NO-")}, maps);
  EXPECT_TRUE(failsWith(tooLong.rows, ErrorCode::ValueLengthSH, "SH 值超过标准长度限制 16"));
  // CS allows no lower-case letters, so "sex-" followed by a number cannot be stored in Patient's
  // Sex.
  auto lower = applyWith(patientFile({}), {rule("00100040", "pseudonymize", "sex-")}, maps);
  EXPECT_TRUE(failsWith(lower.rows, ErrorCode::ValueCS, "CS 仅允许大写英文字母、数字、空格和下划线"));
}

// Numbering an empty value would give patients without a name one shared pseudonym and make them
// look like the same person, so empty and absent values are left alone. An absent tag fails the
// file just when the rule asks for "error".
TEST(DeidApply, EmptyOrAbsentValuesAreNotPseudonymized) {
  Mappings maps;
  auto empty = applyWith(patientFile({.name = ""}), {rule("00100010", "pseudonymize", "S")}, maps);
  ASSERT_TRUE(empty.rows);
  EXPECT_TRUE(empty.rows->empty());
  auto absent = applyWith(patientFile({.patientId = std::nullopt}), {rule("00100020", "pseudonymize", "S")}, maps);
  ASSERT_TRUE(absent.rows);
  EXPECT_TRUE(absent.rows->empty());
  // No records could also mean an unreported edit, so this checks that the element was not
  // created.
  EXPECT_EQ(absent.doc.find(0x00100020), nullptr);
  Rule strict = rule("00100020", "pseudonymize", "S");
  strict.MissingBehavior = "error";
  EXPECT_TRUE(failsWith(applyWith(patientFile({.patientId = std::nullopt}), {strict}, maps).rows,
                        ErrorCode::ApplyTagMissing, "必需修改的标签不存在"));
}

TEST(DeidApply, ProjectPseudonymsAreReusedAndNewNumbersContinueAfterThem) {
  FakeProject project;
  project.pseudonyms[{0x00100010, "Doe^Jane"}] = "SUBJ-000004";
  project.pseudonyms[{0x00100010, "Someone^Else"}] = "SUBJ-000006";  // imported, beyond the counter
  // The next number after 5 would be 6, but that pseudonym belongs to Someone^Else, so numbering
  // moves on to 7. Without the check against given pseudonyms, two patients would end up sharing
  // one.
  project.last[0x00100010] = 5;
  Mappings maps;
  // Mappings holds a plain pointer, so the project must live as long as the mappings are in use.
  maps.project = &project;
  const std::vector<Rule> rules{rule("00100010", "pseudonymize", "SUBJ-")};
  auto known = applyWith(patientFile({.name = "Doe^Jane"}), rules, maps);
  auto fresh = applyWith(patientFile({.name = "Roe^Rick"}), rules, maps);
  ASSERT_TRUE(known.rows && fresh.rows);
  EXPECT_EQ(known.value(0x00100010), "SUBJ-000004");
  // An entry read from the project is kept in the run's map as well, but marked as not fresh,
  // which tells it apart from newly made ones.
  EXPECT_FALSE(maps.pseudonyms.at({0x00100010, "Doe^Jane"}).fresh);
  EXPECT_EQ(fresh.value(0x00100010), "SUBJ-000007");  // 6 is taken
  EXPECT_TRUE(maps.pseudonyms.at({0x00100010, "Roe^Rick"}).fresh);
}

TEST(DeidApply, OneOffsetPerOriginalPatientIdForEveryDate) {
  Mappings maps;
  int draws = 0;
  // Stands in for the random draw so that the dates can be worked out by hand, and checks that the
  // rule's range arrives as numbers. The first patient gets -100 and any later draw -200, so a
  // needless second draw for P1 would change the dates below.
  maps.drawOffset = [&](std::int64_t low, std::int64_t high) -> Result<std::int64_t> {
    EXPECT_EQ(low, -3650);
    EXPECT_EQ(high, -30);
    return ++draws == 1 ? -100 : -200;
  };
  // The Patient ID is pseudonymized first: offsets still key on the original.
  const std::vector<Rule> rules{rule("00100020", "pseudonymize", "ID"), rule("00080020", "shift_date", "-3650,-30"),
                                rule("00100030", "shift_date", "-3650,-30"),
                                rule("0008002A", "shift_date", "-3650,-30")};
  auto first = applyWith(patientFile({.patientId = "P1", .studyDate = "20200301"}), rules, maps);
  auto again = applyWith(patientFile({.patientId = "P1", .studyDate = "20200401"}), rules, maps);
  auto other = applyWith(patientFile({.patientId = "P2", .studyDate = "20200301"}), rules, maps);
  ASSERT_TRUE(first.rows && again.rows && other.rows);
  // Nine dates are shifted across three files, yet there are two draws, one for each Patient ID.
  // This keeps the intervals between a patient's dates intact.
  EXPECT_EQ(draws, 2);
  // From 20200301, 29 days lead back to 1 February, 31 more to 1 January, and the remaining 40 to
  // 22 November 2019.
  EXPECT_EQ(first.value(0x00080020), "20191122");  // -100 days
  EXPECT_EQ(first.value(0x00100030), "19791121");
  EXPECT_EQ(first.value(0x0008002A), "20191120101500.25+0100");  // from 20200228
  EXPECT_EQ(again.value(0x00080020), "20191223");
  EXPECT_EQ(other.value(0x00080020), "20190814");  // -200 days
  EXPECT_EQ(maps.offsets.at("P1").value, -100);
  // An offset keyed on the pseudonym would show up under ID000001. It would also tie a patient's
  // shift to the order of the rules.
  EXPECT_FALSE(maps.offsets.contains("ID000001"));
}

TEST(DeidApply, ShiftDateNeedsAPatientIdAndAValidDate) {
  Mappings maps;
  // A fixed offset of one day keeps chance out of the test, so the failures below come from the
  // file's contents.
  maps.drawOffset = [](std::int64_t, std::int64_t) -> Result<std::int64_t> { return 1; };
  const std::vector<Rule> rules{rule("00080020", "shift_date", "1,1")};
  EXPECT_TRUE(failsWith(applyWith(patientFile({.patientId = std::nullopt}), rules, maps).rows,
                        ErrorCode::ApplyNoPatientId, "文件缺少患者 ID，无法平移日期"));
  // A present but empty Patient ID is refused like an absent one; otherwise unrelated patients
  // without an ID would share one offset.
  EXPECT_TRUE(failsWith(applyWith(patientFile({.patientId = ""}), rules, maps).rows, ErrorCode::ApplyNoPatientId,
                        "文件缺少患者 ID，无法平移日期"));
  EXPECT_TRUE(failsWith(applyWith(patientFile({.studyDate = "20200230"}), rules, maps).rows, ErrorCode::ValueDA,
                        "DA 必须为有效日期 YYYYMMDD"));
  // An empty date has nothing to move, Patient ID or not.
  auto empty = applyWith(patientFile({.patientId = std::nullopt, .studyDate = ""}), rules, maps);
  ASSERT_TRUE(empty.rows);
  EXPECT_TRUE(empty.rows->empty());
}

TEST(DeidApply, ProjectOffsetWinsOverTheRange) {
  FakeProject project;
  // -7 lies outside the rule's range of -3650 to -30 on purpose: the project's offset is used as
  // it stands, so a patient's new files stay in line with earlier ones even when the rule has
  // changed.
  project.offsets["P1"] = -7;
  Mappings maps;
  maps.project = &project;
  maps.drawOffset = [](std::int64_t, std::int64_t) -> Result<std::int64_t> {
    // Reports a failure if a draw happens at all; the return value is there just to satisfy the
    // signature.
    ADD_FAILURE() << "drawn although the project has one";
    return 0;
  };
  auto run = applyWith(patientFile({.studyDate = "20200301"}), {rule("00080020", "shift_date", "-3650,-30")}, maps);
  ASSERT_TRUE(run.rows);
  // Seven days before 20200301 is 20200223, since February 2020 has 29 days.
  EXPECT_EQ(run.value(0x00080020), "20200223");
  EXPECT_FALSE(maps.offsets.at("P1").fresh);
}

TEST(DeidApply, UidsKeyedByValueAcrossTagsAndFromTheProject) {
  FakeProject project;
  project.uids["1.2.3.200"] = "2.25.42";
  Mappings maps;
  maps.project = &project;
  // Keys UIDs by the old value alone, so references between tags still match after replacement.
  // The test file puts one UID in both Study Instance UID and Frame of Reference UID to show this.
  maps.keyUidsByValue = true;
  const std::vector<Rule> rules{rule("0020000D", "generate_uid"), rule("00200052", "generate_uid")};
  auto a = applyWith(patientFile({.studyUid = "1.2.3.100"}), rules, maps, "f1");
  auto b = applyWith(patientFile({.studyUid = "1.2.3.100"}), rules, maps, "f2");
  auto known = applyWith(patientFile({.studyUid = "1.2.3.200"}), rules, maps, "f3");
  ASSERT_TRUE(a.rows && b.rows && known.rows);
  // One old UID, one new UID, whatever tag holds it.
  EXPECT_EQ(a.value(0x0020000D), a.value(0x00200052));
  EXPECT_EQ(a.value(0x0020000D), b.value(0x0020000D));
  EXPECT_TRUE(a.value(0x0020000D).starts_with("2.25."));
  EXPECT_TRUE(maps.uids.at("1.2.3.100").fresh);
  // The project's UID is used unchanged. Its short form also makes it easy to tell from a
  // generated one.
  EXPECT_EQ(known.value(0x0020000D), "2.25.42");
  EXPECT_FALSE(maps.uids.at("1.2.3.200").fresh);

  // Absent tag: one fresh UID per file, kept out of the value map.
  UidMap uids;
  // Both documents come from identical bytes and differ just in the file id of their contexts, so
  // different UIDs must come from the file and not from the contents.
  Applied x{std::vector<json>{}, parse(patientFile({}))}, y{std::vector<json>{}, parse(patientFile({}))};
  // Sets both maps: uids is there for tags with no old value, while mappings serves the values
  // that do exist.
  ApplyContext inX{.fileId = "x", .fileName = "a", .path = "/a", .uids = &uids, .mappings = &maps};
  ApplyContext inY{.fileId = "y", .fileName = "b", .path = "/b", .uids = &uids, .mappings = &maps};
  x.rows = asJson(applyRules(x.doc, std::vector<Rule>{rule("00200010", "set", "S1"), rule("0020000E", "generate_uid")}, inX));
  y.rows = asJson(applyRules(y.doc, std::vector<Rule>{rule("0020000E", "generate_uid")}, inY));
  ASSERT_TRUE(x.rows && y.rows);
  // value() gives an empty string for an absent tag, so this would also fail if neither file had
  // received a UID.
  EXPECT_NE(x.value(0x0020000E), y.value(0x0020000E));
  EXPECT_EQ(maps.uids.size(), 2u);
}

}  // namespace
}  // namespace tw::test
