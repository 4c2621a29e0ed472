// The profile expanded into rules, its stamps and "clean".
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "dicomcore/rules/profile.h"
#include "rules_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

// Expands profile texts such as "basic,retain_uids" into rule lists and checks them on two levels:
// as plain data, then applied to documents built in memory. The lookup helpers turn a list and an
// ID into a rule pointer or an action string, so most data checks read as one comparison. The
// stamp and clean tests pass expanded or hand-written rules through applyRules, then judge the
// returned rows and, for stamps, the encoded and re-parsed file. A failed expansion is reported in
// the helper and gives an empty list, so the calling test goes on to its own checks.
std::vector<Rule> expanded(std::string_view profile) {
  auto rules = expandProfile(profile);
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
  // function that returns a vector.
  EXPECT_TRUE(rules) << profile << ": " << (rules ? "" : rules.error().text());
  return rules ? std::move(*rules) : std::vector<Rule>{};
}

// The pointer refers into the list passed in. Chaining a member access on a temporary list works,
// since the temporary lives to the end of the full expression, but a pointer kept for later needs
// a named list.
const Rule* byId(const std::vector<Rule>& rules, std::string_view id) {
  auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.ID == id; });
  return it == rules.end() ? nullptr : &*it;
}

// The action the profile gives a row ("" for no rule).
std::string actionFor(const std::vector<Rule>& rules, std::string_view tag) {
  // The ID holds the tag as the table writes it and is compared exactly. Pattern rows are asked
  // for as "50xx,xxxx" or "gggg,eeee", and hex letters must be in upper case, as in "0040,A730".
  const Rule* r = byId(rules, "profile:" + std::string(tag));
  return r ? r->Action : std::string();
}

TEST(Profile, BasicExpandsTheTableInOrderThenUidsThenStamps) {
  const std::vector<Rule> rules = expanded("basic");
  // ASSERT stops the test here if the expansion failed: front() and the n - 4 index below need a
  // filled list.
  ASSERT_GT(rules.size(), 400u);
  // The table's rows: "**." targets, skip when missing; never group 0000 or 0002.
  const Rule& first = rules.front();
  EXPECT_EQ(first.ID, "profile:0004,1511");  // the first row after groups 0000 and 0002
  EXPECT_EQ(first.TargetTag, "**.(0004,1511)");
  EXPECT_EQ(first.TargetKeyword, "ReferencedSOPInstanceUIDInFile");
  EXPECT_EQ(first.Action, "generate_uid");
  EXPECT_EQ(first.MissingBehavior, "skip");
  EXPECT_TRUE(first.Enabled);
  for (const Rule& r : rules) {
    // The UID rule and the stamps share the prefix ("profile:uids", "profile:stamp:0012,0064"), so
    // this holds for the whole list and not just for the table's rows.
    EXPECT_TRUE(r.ID.starts_with("profile:")) << r.ID;
    EXPECT_FALSE(r.ID.starts_with("profile:0000,") || r.ID.starts_with("profile:0002,")) << r.ID;
  }
  EXPECT_EQ(actionFor(rules, "0010,0010"), "clear");
  EXPECT_EQ(actionFor(rules, "0008,0018"), "generate_uid");
  EXPECT_EQ(actionFor(rules, "0008,1030"), "remove");
  EXPECT_EQ(actionFor(rules, "0040,A730"), "dummy");
  // A row that covers a range of tags keeps its pattern in the target, while the private row gets
  // a word in place of a pattern.
  EXPECT_EQ(byId(rules, "profile:50xx,xxxx")->TargetTag, "**.(50xx,xxxx)");
  EXPECT_EQ(byId(rules, "profile:gggg,eeee")->TargetTag, "**.private");
  EXPECT_EQ(byId(rules, "profile:gggg,eeee")->Action, "remove");

  // Then the UIDs the table does not name, then the stamps, top level.
  const std::size_t n = rules.size();
  // Three stamps fill n - 3 to n - 1, which puts the UID rule at n - 4. The offsets hold for plain
  // "basic"; retain_long_modified_dates brings a fourth stamp and would move them.
  EXPECT_EQ(rules[n - 4].ID, "profile:uids");
  EXPECT_EQ(rules[n - 4].TargetTag, "**.uids");
  EXPECT_EQ(rules[n - 4].Action, "generate_uid");
  std::vector<std::string> stamps;
  for (std::size_t i = n - 3; i < n; ++i) {
    EXPECT_EQ(rules[i].Action, "stamp");
    // "add" makes the stamp create its element in a file that lacks it; with the "skip" of the
    // table rows such a file would stay unmarked.
    EXPECT_EQ(rules[i].MissingBehavior, "add");
    EXPECT_TRUE(Validate(rules[i])) << rules[i].TargetTag;
    // An absent value becomes "?", so it shows up as a readable mismatch in the list comparison
    // below.
    stamps.push_back(rules[i].TargetTag + "=" + rules[i].Value.value_or("?"));
  }
  EXPECT_EQ(stamps, (std::vector<std::string>{"(0012,0062)=YES",
                                              "(0012,0063)=Basic Application Confidentiality Profile",
                                              "(0012,0064)=113100"}));
  // Expanding again gives the very same rules: execute re-expands.
  EXPECT_EQ(expanded("basic"), rules);
}

// What each option changes against the basic profile.
TEST(Profile, EachOptionChangesItsRows) {
  struct Case {
    std::string_view option;
    std::string_view tag;
    std::string basic;   // the row's action under the basic profile
    // Empty means that the option takes the row's rule out of the list.
    std::string chosen;  // with the option
    // The code that joins 113100 in the (0012,0064) stamp when the option is chosen.
    std::string_view code;
  };
  // retain_safe_private has the same action in both columns because it narrows the target and
  // leaves the action alone; its target is checked after the loop.
  const Case cases[] = {
      {"retain_uids", "0008,0018", "generate_uid", "", "113110"},
      {"retain_device_identity", "0018,1000", "dummy", "", "113109"},
      {"retain_institution_identity", "0008,0080", "dummy", "", "113112"},
      {"retain_patient_characteristics", "0010,0040", "clear", "", "113108"},
      {"retain_long_full_dates", "0008,0020", "clear", "", "113106"},
      {"retain_long_modified_dates", "0008,0020", "clear", "shift_date", "113107"},
      {"clean_descriptors", "0008,1030", "remove", "clean", "113105"},
      {"clean_structured_content", "0040,A730", "dummy", "clean", "113104"},
      {"clean_graphics", "60xx,4000", "remove", "clean", "113103"},
      {"retain_safe_private", "gggg,eeee", "remove", "remove", "113111"},
  };
  const std::vector<Rule> basic = expanded("basic");
  // Together with the name lookup in the loop, the equal count makes a newly added option fail
  // here until it gets a case of its own.
  EXPECT_EQ(std::size(cases), profileOptions().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::vector<Rule> rules = expanded("basic," + std::string(c.option));
    EXPECT_EQ(actionFor(basic, c.tag), c.basic);
    EXPECT_EQ(actionFor(rules, c.tag), c.chosen);
    const Rule* codes = byId(rules, "profile:stamp:0012,0064");
    ASSERT_NE(codes, nullptr);
    // The backslash separates values, so retain_uids gives the two values 113100 and 113110.
    EXPECT_EQ(codes->Value, "113100\\" + std::string(c.code));
    EXPECT_TRUE(std::any_of(profileOptions().begin(), profileOptions().end(),
                            [&](const ProfileOption& o) { return o.name == c.option && !o.label.empty(); }));
  }
  // The details the table above does not show.
  EXPECT_EQ(byId(expanded("basic,retain_safe_private"), "profile:gggg,eeee")->TargetTag, "**.private-except-safe");
  // The option has to drop the catch-all as well as the table's UID rows; left in, it would still
  // regenerate the UIDs that the table does not name.
  EXPECT_EQ(byId(expanded("basic,retain_uids"), "profile:uids"), nullptr);
  EXPECT_EQ(byId(basic, "profile:stamp:0028,0303"), nullptr);

  const std::vector<Rule> shifted = expanded("basic,retain_long_modified_dates");
  // shift_date is invalid without a day range in Value, so the profile has to supply one.
  EXPECT_EQ(byId(shifted, "profile:0008,0020")->Value, kProfileShiftRange);
  EXPECT_EQ(actionFor(shifted, "0008,002A"), "shift_date");   // DT
  EXPECT_EQ(actionFor(shifted, "0008,0030"), "");             // TM: a whole-day shift keeps it
  EXPECT_EQ(actionFor(shifted, "0008,0201"), "remove");       // SH offset: cannot move, basic X
  EXPECT_EQ(byId(shifted, "profile:stamp:0028,0303")->Value, "MODIFIED");
  // Full dates stay as they are, so the list must not claim that they were modified.
  EXPECT_EQ(byId(expanded("basic,retain_long_full_dates"), "profile:stamp:0028,0303"), nullptr);

  // Keeping wins over cleaning where two chosen options speak of one row.
  EXPECT_EQ(actionFor(shifted, "0018,1200"), "shift_date");
  EXPECT_EQ(actionFor(expanded("basic,retain_long_modified_dates,retain_device_identity"), "0018,1200"), "");
}

// The codes that offer a choice, one choice per code (profile.h says why).
TEST(Profile, AmbiguousCodesPickOneAction) {
  struct Case {
    std::string_view tag;
    // Goes into the failure message; the comparison itself is on the action.
    std::string_view code;  // as the table writes it (pinned here)
    std::string action;
  };
  const Case cases[] = {
      {"0008,0022", "X/Z", "clear"},     // may be Type 2: present and empty
      {"0008,0012", "X/D", "dummy"},     // may be Type 1: keeps a value
      {"0008,0023", "Z/D", "dummy"},
      {"0010,0020", "Z/D", "dummy"},
      {"0008,0080", "X/Z/D", "dummy"},
      {"0008,0082", "X/Z/D", "dummy"},   // a sequence: items kept, cleaned at every depth
      {"0008,1140", "X/Z/U*", ""},       // references: kept, UIDs remapped by **.uids
  };
  const std::vector<Rule> basic = expanded("basic");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(actionFor(basic, c.tag), c.action) << c.code;
  }
}

TEST(Profile, ProfileTextErrors) {
  struct Case {
    std::string_view text;
    ErrorCode code;
    // The word that was not recognised. It is empty when that word is itself empty, as after the
    // comma in "basic,", and for the conflict, which is about two words.
    std::string subject;
  };
  // Words are matched with their case, so "Basic" is unknown. The last case uses two options that
  // are each valid alone and fail just in combination.
  const Case cases[] = {
      {"basic,retain_everything", ErrorCode::ProfileUnknown, "retain_everything"},
      {"advanced", ErrorCode::ProfileUnknown, "advanced"},
      {"basic,", ErrorCode::ProfileUnknown, ""},
      {"", ErrorCode::ProfileUnknown, ""},
      {"Basic", ErrorCode::ProfileUnknown, "Basic"},
      {"basic,retain_long_full_dates,retain_long_modified_dates", ErrorCode::ProfileConflict, ""},
  };
  for (const Case& c : cases) {
    auto r = expandProfile(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, c.code) << c.text;
    EXPECT_EQ(r.error().subject, c.subject) << c.text;
  }
  // text() puts the subject after the message and a full-width colon; message() below gives the
  // wording for a code without a subject.
  EXPECT_EQ(expandProfile("basic,nope").error().text(), "未知的去标识化配置或选项：nope");
  EXPECT_EQ(message(ErrorCode::ProfileConflict), "完整日期与平移日期两个选项不能同时使用");
  // Spaces around the words, and an option named twice.
  EXPECT_EQ(expanded(" basic , retain_uids,retain_uids "), expanded("basic,retain_uids"));
}

TEST(Profile, EveryOptionHasItsCodeAndEveryStampValueFitsLo) {
  std::string all = "basic";
  for (const ProfileOption& o : profileOptions()) {
    // The two date options exclude each other, so one is left out to keep the combined text valid.
    // Its code is still looked up below.
    if (o.name != "retain_long_full_dates") all += "," + std::string(o.name);
    EXPECT_TRUE(std::any_of(deidentificationCodes().begin(), deidentificationCodes().end(),
                            [&](const DeidentificationCode& c) { return c.option == o.name && c.scheme == "DCM"; }))
        << o.name;
  }
  const std::vector<Rule> rules = expanded(all);
  const Rule* words = byId(rules, "profile:stamp:0012,0063");
  ASSERT_NE(words, nullptr);
  std::size_t values = 1;
  // The comparison adds 1 for each backslash; counting starts at 1 because n separators stand
  // between n + 1 values.
  for (char c : *words->Value) values += c == '\\';
  // Ten options less the skipped one, plus the profile's own name, make ten again, which is why
  // the count equals the number of options.
  EXPECT_EQ(values, profileOptions().size());  // the profile and nine options
  EXPECT_TRUE(Validate(*words));               // LO: at most 64 characters each
  EXPECT_TRUE(Validate(*byId(rules, "profile:stamp:0012,0064")));
}

// ---- The stamps on a file -----------------------------------------------------------

// The (code value, scheme, meaning) of each item of the code sequence.
std::vector<std::string> codeItems(const Document& doc) {
  std::vector<std::string> out;
  visitElements(doc, [&](std::string_view location, const Element& e, std::string_view) {
    // The "[" in the prefix selects locations inside an item of the sequence.
    if (!location.starts_with("(0012,0064)[")) return;
    // (0008,0100) is the lowest of the tags in an item, so meeting it starts a new entry. The
    // scheme and meaning that follow are joined to it, giving "113100|DCM|...".
    if (e.tag == 0x00080100) out.emplace_back();
    if (!out.empty()) {
      if (!out.back().empty()) out.back() += "|";
      // DICOM pads values to an even length, so the three letters of "DCM" are stored with a fill
      // character that must go before the comparison.
      out.back() += trimTrailingSpaceNul(asText(e.value));
    }
  });
  return out;
}

TEST(Profile, StampsWriteTheMarksAndTheCodeSequenceInTheFileEncoding) {
  // Implicit VR leaves the VR out of the stream, so the new sequence and its items are laid out
  // differently in the two syntaxes and both need a round trip.
  for (std::string_view syntax : {kExplicit, kImplicit}) {
    SCOPED_TRACE(syntax);
    DicomBuilder b(syntax);
    b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2").el(0x00100010, "PN", "Doe^Jane");
    Document doc = parse(b.bytes());
    std::vector<Rule> rules = expanded("basic,retain_long_modified_dates");
    // With the table's rules removed, the rows returned below come from stamps alone: three from
    // basic and (0028,0303) from the date option.
    std::erase_if(rules, [](const Rule& r) { return r.Action != "stamp"; });
    ASSERT_EQ(rules.size(), 4u);
    ApplyContext context{.fileId = "f", .fileName = "a.dcm", .path = "/a.dcm"};
    auto rows = applyRules(doc, rules, context);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 4u);
    // Rows follow the order of the rules, so index 2 is the (0012,0064) stamp. Its row shows the
    // list of codes, while the document receives one item per code.
    EXPECT_EQ((*rows)[2].keyword, "DeidentificationMethodCodeSequence");
    EXPECT_EQ((*rows)[2].after, "113100\\113107");

    auto encoded = doc.bytes();
    ASSERT_TRUE(encoded);
    Document back = parse(*encoded);  // the conformant parse included
    EXPECT_EQ(back.value(0x00120062), "YES");
    EXPECT_EQ(back.value(0x00120063),
              "Basic Application Confidentiality Profile\\Retain Longitudinal Temporal Information Modified Dates Option");
    EXPECT_EQ(back.value(0x00280303), "MODIFIED");
    EXPECT_EQ(codeItems(back),
              (std::vector<std::string>{"113100|DCM|Basic Application Confidentiality Profile",
                                        "113107|DCM|Retain Longitudinal Temporal Information Modified Dates Option"}));
    // The same stamps again change nothing.
    ApplyContext again{.fileId = "f", .fileName = "a.dcm", .path = "/a.dcm"};
    auto second = applyRules(back, rules, again);
    ASSERT_TRUE(second);
    // A value that is already in place produces no row, so an empty list shows that stamping twice
    // is harmless.
    EXPECT_TRUE(second->empty());
  }
}

TEST(Profile, StampChecksItsTargetAndValue) {
  struct Case {
    std::string target;
    std::optional<std::string> value;
    ErrorCode code;
  };
  // One unknown code refuses the whole list, even next to a known one. "yes" passes the stamp's
  // own checks and fails on the VR, since CS takes upper case letters.
  const Case cases[] = {
      {"(0010,0010)", "YES", ErrorCode::RuleStampTarget},
      {"(0012,0062)", std::nullopt, ErrorCode::RuleStampValue},
      {"(0012,0064)", "113100\\999999", ErrorCode::RuleStampValue},
      {"(0012,0062)", "yes", ErrorCode::ValueCS},
      {"(0028,0303)", "MODIFIED", ErrorCode::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Status st = Validate(rule(c.target, "stamp", c.value));
    // Success is mapped to None so that the accepted case fits the same comparison as the refused
    // ones.
    EXPECT_EQ(st ? ErrorCode::None : st.error().code, c.code);
  }
}

// ---- Clean ------------------------------------------------------------------------------

TEST(Profile, CleanTakesTheIdentifyingValuesOutOfText) {
  DicomBuilder b(kExplicit);
  b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .el(0x00080020, "DA", "19700101")
      .el(0x00080050, "SH", "ACC77")
      .el(0x0008103E, "LO", "Routine")
      .el(0x00081030, "LO", "CT for DOE jane (id 12345, acc77) born 19700101")
      .el(0x00100010, "PN", "Doe^Jane^^^X")
      .el(0x00100020, "LO", "12345")
      .el(0x00100030, "DA", "19700101");
  Document doc = parse(b.bytes());
  // The patient's name goes first: clean works from the values as they were.
  std::vector<Rule> rules{rule("(0010,0010)", "clear"), rule("(0008,1030)", "clean"), rule("(0008,103E)", "clean"),
                          rule("(0008,0020)", "clean")};
  for (Rule& r : rules) r.ID = r.TargetTag;
  ApplyContext context{.fileId = "f", .fileName = "a.dcm", .path = "/a.dcm"};
  auto rows = applyRules(doc, rules, context);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);  // "Routine" names nobody
  // Clearing is exact and needs no second look; the two clean rows below are flagged because
  // removing text by search is a judgement.
  EXPECT_FALSE((*rows)[0].review);
  // "DOE", "jane", "12345", "acc77" and the birth date are cut out whatever their case. The blanks
  // around them stay, hence three in a row after "for", and the one left at the end is trimmed.
  EXPECT_EQ((*rows)[1].after, "CT for   (id , ) born");  // one-letter "X" is left alone
  EXPECT_TRUE((*rows)[1].review);
  EXPECT_EQ((*rows)[2].tag, 0x00080020u);  // a date that is the birth date: emptied
  EXPECT_EQ((*rows)[2].after, "");
  EXPECT_TRUE((*rows)[2].review);
  EXPECT_EQ(nlohmann::json((*rows)[1])["review"], true);
}

TEST(Profile, IdentifyingTexts) {
  // The values are name, patient ID, birth date and accession number. The name is split at "^" and
  // "=", and empty components are dropped. " 7 " is trimmed to one character and left out as too
  // short, while the two characters of "A1" are enough.
  const auto texts = identifyingTexts({"Doe^Jane^^Dr=ドウ^ジェーン", " 7 ", "19700101", "A1"});
  std::vector<std::string> got;
  for (const auto& t : texts) got.push_back(std::string(t.kind) + ":" + t.text);
  EXPECT_EQ(got, (std::vector<std::string>{"patientName:Doe", "patientName:Jane", "patientName:Dr",
                                           "patientName:ドウ", "patientName:ジェーン", "birthDate:19700101",
                                           "accessionNumber:A1"}));
  EXPECT_TRUE(containsIdentifying("mr DOE", "doe"));
  // An empty needle finds nothing; otherwise a patient with an empty value would match every text.
  EXPECT_FALSE(containsIdentifying("mr DOE", ""));
  // Taking out the three words leaves two blanks, which are trimmed to nothing.
  EXPECT_EQ(removeIdentifying("jane DOE jane", texts), "");
}

// The search folds ASCII letters only and finds a needle wherever it
// starts, also right after a false start or at the very end.
TEST(Profile, ContainsIdentifyingFoldsAsciiOnly) {
  struct Case {
    std::string_view haystack, needle;
    bool found;
  };
  // In "aaab" the search for "AAB" fails at the first letter after two matches and must resume at
  // the second. The bytes C4 and E4 differ by 0x20, as ASCII cases do, yet are not folded.
  const std::vector<Case> cases = {
      {"mr DOE", "doe", true},         {"mr DOE", "DoE", true},         {"DOE", "doe", true},
      {"mr DO", "doe", false},         {"aaab", "AAB", true},           {"id 007x", "007X", true},
      {"id 00 7x", "007", false},      {"\xC4ME", "\xE4me", false},     {"caf\xC3\xA9", "CAF\xC3\xA9", true},
      {"", "a", false},                {"a", "ab", false},              {"x-ray", "-RAY", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + std::string(c.needle));
    EXPECT_EQ(containsIdentifying(c.haystack, c.needle), c.found);
  }
  // A match may end in the middle of a word: "DOE" goes and "-x" stays. The empty strings yield no
  // texts to remove.
  EXPECT_EQ(removeIdentifying("Doe doe DOE-x", identifyingTexts({"Doe", "", "", ""})), "-x");
}

}  // namespace
}  // namespace tw
