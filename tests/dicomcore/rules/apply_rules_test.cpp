// applyRules: each action, the missing-tag behaviours, change records,
// generated UIDs and the character-set guard.
#include <gmock/gmock.h>

#include <set>
#include <vector>

#include "rules_test_support.h"

namespace tw::test {
namespace {

using nlohmann::json;

// A small CT-like file: no Patient ID, so missing-tag behaviours show.
Bytes baseFile(std::string_view syntax = kExplicit, std::string_view charset = "ISO_IR 192") {
  // Elements outside group 0002 are listed here in full, because RemoveDropsOnlyThatElement
  // compares the exact tag sequence. Adding a tag means updating that test, and adding a Patient
  // ID or a Study Description would defeat the tests that rely on their absence.
  DicomBuilder b(syntax);
  // An empty charset leaves the element out altogether instead of writing it empty; the
  // character-set table uses this to get a file that declares none.
  if (!charset.empty()) b.el(0x00080005, "CS", charset);  // Specific Character Set
  b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")       // SOP Class UID
      .el(0x00080018, "UI", "1.2.3.4.5.6.7")                // SOP Instance UID
      .el(0x00080020, "DA", "20240101")                     // Study Date
      .el(0x00080050, "SH", "ACC001")                       // Accession Number
      .el(0x00080060, "CS", "CT")                           // Modality
      .el(0x00100010, "PN", "Doe^John")                     // Patient's Name
      .el(0x0020000D, "UI", "1.2.3.100");                   // Study Instance UID
  return b.bytes();
}

// Keeps the edited document beside the records, so a test can check that what was reported and
// what was stored agree, also after a failure.
struct Applied {
  Result<std::vector<json>> result;
  Document doc;
};

// Parses the bytes and applies the rules with a shared UID map.
Applied applyTo(const Bytes& bytes, std::vector<Rule> rules, UidMap& uids, std::string fileId = "f1",
                const UidSource& source = {}) {
  // The empty vector is just a starting value: the document has to exist before applyRules can
  // edit it in place, and the real result is assigned afterwards.
  Applied a{std::vector<json>{}, parse(bytes)};
  // The context points at the caller's map, so two calls given the same map share their generated
  // UIDs. The fileId becomes the first half of a record's id, as in "f1:r".
  ApplyContext context{.fileId = fileId, .fileName = "a.dcm", .path = "/src/a.dcm", .uids = &uids, .uidSource = source};
  a.result = asJson(applyRules(a.doc, rules, context));
  return a;
}
// Uses a throwaway map, so nothing generated here carries over to another call. Tests about stable
// UIDs need the overload above.
Applied applyTo(const Bytes& bytes, std::vector<Rule> rules) {
  UidMap uids;
  return applyTo(bytes, std::move(rules), uids);
}

// Works on its own copy of the rule and returns it, so it can wrap a rule() call inside an
// initializer list.
Rule missing(Rule r, std::string behavior) {
  r.MissingBehavior = std::move(behavior);
  return r;
}

// Compares the whole JSON object, so an extra key fails the test just as a lost or renamed one
// does. The id joins file and rule: "f1" and "r" give "f1:r".
TEST(ApplyRules, ChangeRecordHasExactlyTheKeys) {
  auto a = applyTo(baseFile(), {rule("00100010", "set", "Roe^Jane")});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 1u);
  const json expected = {
      {"id", "f1:r"},         {"fileId", "f1"},     {"fileName", "a.dcm"},  {"path", "/src/a.dcm"},
      {"ruleId", "r"},        {"tag", "00100010"},  {"keyword", "PatientName"}, {"before", "Doe^John"},
      {"after", "Roe^Jane"},  {"status", "changed"}, {"sensitive", true},
  };
  EXPECT_EQ(a.result->front(), expected);
  EXPECT_EQ(a.doc.value(0x00100010), "Roe^Jane");
}

// Tags 00100010 and 00100020 are in group 0010 and flagged; 00080050 is not. Patient ID is absent
// from the base file, so its rule needs "add" to yield a record at all.
TEST(ApplyRules, SensitiveOnlyForThePatientGroup) {
  Rule id = missing(rule("00100020", "set", "P1"), "add");
  id.ID = "id";
  Rule acc = rule("00080050", "set", "ACC002");
  acc.ID = "acc";
  auto a = applyTo(baseFile(), {rule("00100010", "set", "X"), id, acc});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 3u);
  EXPECT_EQ((*a.result)[0]["sensitive"], true);
  EXPECT_EQ((*a.result)[1]["sensitive"], true);
  EXPECT_EQ((*a.result)[2]["sensitive"], false);
  EXPECT_EQ((*a.result)[2]["keyword"], "AccessionNumber");
}

// The rule is wrong twice over, with an unknown action and a pixel data target. It must be passed
// over before validation, or the call would fail instead of returning the one Accession Number
// record.
TEST(ApplyRules, DisabledInvalidRuleIsSkipped) {
  Rule bad = rule("7FE00010", "frobnicate");
  bad.Enabled = false;
  auto a = applyTo(baseFile(), {bad, rule("00080050", "set", "ACC002")});
  ASSERT_TRUE(a.result);
  EXPECT_EQ(a.result->size(), 1u);
}

// The first rule is valid and would give a record, but the second has no value. The caller gets
// the error in place of a partial list of records.
TEST(ApplyRules, InvalidEnabledRuleEndsTheCall) {
  auto a = applyTo(baseFile(), {rule("00080050", "set", "ACC002"), rule("00100010", "set")});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::RuleValueRequired, "请输入修改后的值"));
}

TEST(ApplyRules, SetToCurrentValueChangesNothing) {
  auto a = applyTo(baseFile(), {rule("00100010", "set", "Doe^John")});
  ASSERT_TRUE(a.result) << a.result.error().message();
  EXPECT_TRUE(a.result->empty());
  // Still the very bytes read from the file, not a re-encoding.
  const std::byte* raw = a.doc.find(0x00100010)->raw.data();
  // Compares addresses, not contents: a fresh buffer holding the same text would fail here. This
  // pins down that an unchanged value is left alone rather than rewritten.
  EXPECT_TRUE(raw >= a.doc.fileBytes->data() && raw < a.doc.fileBytes->data() + a.doc.fileBytes->size());
  EXPECT_TRUE(a.doc.owned.empty());
}

// "Doe^John " differs from the stored "Doe^John", so it counts as a change, and trimming
// afterwards makes before and after read the same. Trimming first would turn this into the
// no-change case above.
TEST(ApplyRules, TrailingSpaceComparedBeforeTrimming) {
  auto a = applyTo(baseFile(), {rule("00100010", "set", "Doe^John ")});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 1u);
  EXPECT_EQ(a.result->front()["before"], "Doe^John");
  EXPECT_EQ(a.result->front()["after"], "Doe^John");
}

// Clearing or removing an absent tag does nothing even with "add", since there is no value to act
// on. For set, an empty behaviour acts like "add", and "skip" leaves the file as it was.
TEST(ApplyRules, MissingTagBehaviours) {
  struct Case {
    const char* name;
    Rule rule;
    std::size_t records;
    bool present;  // Patient ID afterwards
  };
  const Case k[] = {
      {"clear, add", missing(rule("00100020", "clear"), "add"), 0, false},
      {"remove, add", missing(rule("00100020", "remove"), "add"), 0, false},
      {"remove, empty behaviour", missing(rule("00100020", "remove"), ""), 0, false},
      {"set, add", missing(rule("00100020", "set", "P1"), "add"), 1, true},
      {"set, empty behaviour", missing(rule("00100020", "set", "P1"), ""), 1, true},
      {"set, skip", missing(rule("00100020", "set", "P1"), "skip"), 0, false},
      {"copy, skip", [] {
         // The source, Accession Number, is present in the base file, so the lack of a record
         // comes from "skip" on the target and not from a source that could not be read.
         Rule r = missing(rule("00100020", "copy"), "skip");
         r.SourceTag = "00080050";
         return r;
       }(), 0, false},
  };
  for (const auto& c : k) {
    SCOPED_TRACE(c.name);
    auto a = applyTo(baseFile(), {c.rule});
    ASSERT_TRUE(a.result);
    EXPECT_EQ(a.result->size(), c.records);
    EXPECT_EQ(a.doc.find(0x00100020) != nullptr, c.present);
    // An added tag reports null as its old value, which keeps "was absent" apart from "was present
    // but empty".
    if (c.records == 1) {
      EXPECT_TRUE(a.result->front()["before"].is_null());
    }
  }
}

// With "add" the same clear rule quietly does nothing; "error" makes the absence fail the call,
// even for an action that has nothing to clear.
TEST(ApplyRules, MissingTagWithErrorBehaviour) {
  auto a = applyTo(baseFile(), {missing(rule("00100020", "clear"), "error")});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyTagMissing, "必需修改的标签不存在"));
}

// Patient ID exists here just inside a sequence item. If the lookup went into items, the set would
// succeed and alter the nested value; "error" turns the top-level absence into something visible.
TEST(ApplyRules, TagInsideASequenceIsNotTopLevel) {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")                                         // Specific Character Set
      .seq(0x00081110, {b.encode(0x00100020, "LO", "NESTED")})                 // Referenced Study Sequence
      .el(0x00100010, "PN", "Doe^John");                                      // Patient's Name
  auto a = applyTo(b.bytes(), {missing(rule("00100020", "set", "P1"), "error")});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyTagMissing, "必需修改的标签不存在"));
}

TEST(ApplyRules, AddedElementIsAppendedAndWrittenInTagOrder) {
  auto a = applyTo(baseFile(), {missing(rule("00100020", "set", "P1"), "add")});
  ASSERT_TRUE(a.result);
  // In memory the new element sits last, after 0020000D, so code that walks elements after an edit
  // cannot count on tag order. Sorting shows up in the bytes that are written.
  EXPECT_EQ(a.doc.elements.back().tag, 0x00100020u);
  auto bytes = a.doc.bytes();
  ASSERT_TRUE(bytes);
  // Parses the output again because the order to check is that of the written file, where 00100020
  // belongs between 00100010 and 0020000D.
  auto again = parse(*bytes);
  EXPECT_EQ(again.value(0x00100020), "P1");
  std::vector<Tag> order;
  for (const auto& e : again.elements) order.push_back(e.tag);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(ApplyRules, RemoveDropsOnlyThatElement) {
  auto a = applyTo(baseFile(), {rule("00080050", "remove")});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 1u);
  EXPECT_EQ(a.result->front()["before"], "ACC001");
  EXPECT_TRUE(a.result->front()["after"].is_null());
  EXPECT_EQ(a.doc.find(0x00080050), nullptr);
  // Group 0002 is the file meta information, which the base file does not list itself, so it is
  // filtered out before comparing the remaining tags in sequence.
  std::vector<Tag> order;
  for (const auto& e : a.doc.elements)
    if (groupOf(e.tag) != 0x0002) order.push_back(e.tag);
  EXPECT_THAT(order, ::testing::ElementsAre(0x00080005u, 0x00080016u, 0x00080018u, 0x00080020u, 0x00080060u,
                                            0x00100010u, 0x0020000Du));
}

// The record's after is an empty string, where remove reports null. The element stays in the
// document with a zero-length value.
TEST(ApplyRules, ClearKeepsTheTag) {
  auto a = applyTo(baseFile(), {rule("00100010", "clear")});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 1u);
  EXPECT_EQ(a.result->front()["after"], "");
  ASSERT_NE(a.doc.find(0x00100010), nullptr);
  EXPECT_TRUE(a.doc.find(0x00100010)->value.empty());
}

TEST(ApplyRules, PrefixAndSuffix) {
  Rule prefix = missing(rule("00100020", "prefix", "ANON-"), "add");
  auto absent = applyTo(baseFile(), {prefix});
  ASSERT_TRUE(absent.result);
  // With "add", an absent tag counts as an empty old value, so the result is the prefix alone:
  // "ANON-" + "" = "ANON-".
  EXPECT_EQ(absent.result->front()["after"], "ANON-");

  auto withId = DicomBuilder(kExplicit)
                    .el(0x00080005, "CS", "ISO_IR 192")  // Specific Character Set
                    .el(0x00100020, "LO", "DOE")         // Patient ID
                    .bytes();
  auto present = applyTo(withId, {prefix, rule("00100020", "suffix", "-X")});
  ASSERT_TRUE(present.result);
  ASSERT_EQ(present.result->size(), 2u);
  EXPECT_EQ((*present.result)[0]["after"], "ANON-DOE");
  // The second rule sees the first one's result.
  EXPECT_EQ((*present.result)[1]["before"], "ANON-DOE");
  EXPECT_EQ((*present.result)[1]["after"], "ANON-DOE-X");
}

// A rule can be checked without a file, but this limit depends on the stored text: 60 + 5 = 65
// exceeds the 64 allowed for LO, so the check must run again on the joined value.
TEST(ApplyRules, CombinedValueIsChecked) {
  // 60 + 5 characters: the suffix is fine alone, the result is too long.
  auto bytes = DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 192")            // Specific Character Set
                   .el(0x00081030, "LO", std::string(60, 'D'))    // Study Description
                   .bytes();
  auto a = applyTo(bytes, {rule("00081030", "suffix", "-ANON")});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ValueLengthLO, "LO 值超过标准长度限制 64"));
}

// Passing nullopt for the replacement leaves Replace unset, which is different from an empty
// string in the rule yet also deletes the matched text, as the " CT" case shows.
Rule replaceRule(std::string target, std::string search, std::optional<std::string> with, bool regex) {
  Rule r = rule(std::move(target), "replace");
  r.Search = std::move(search);
  r.Replace = std::move(with);
  r.Regex = regex;
  return r;
}

TEST(ApplyRules, Replace) {
  struct Case {
    const char* name;
    std::string old;
    Rule rule;
    std::optional<std::string> after;  // nullopt: no change record
  };
  // Literal matches do not overlap: in "AAAA", "AA" matches at 0 and 2, giving "BB". In the
  // replacement "$$$0", "$$" writes a dollar sign and "$0" the whole match, so "5" becomes "$5".
  // The last case appends three spaces at the end, and they are trimmed again; a record still
  // appears because the comparison comes before trimming.
  const Case k[] = {
      {"literal", "AAA", replaceRule("00081030", "A", "B", false), "BBB"},
      {"literal, non-overlapping", "AAAA", replaceRule("00081030", "AA", "B", false), "BB"},
      {"literal dot is not a pattern", "A.B", replaceRule("00081030", ".", "-", false), "A-B"},
      {"literal absent replacement", "HEAD CT", replaceRule("00081030", " CT", std::nullopt, false), "HEAD"},
      {"literal no match", "HEAD", replaceRule("00081030", "X", "Y", false), std::nullopt},
      {"regex group", "ABC", replaceRule("00081030", R"(^(\w+)$)", "X-$1", true), "X-ABC"},
      {"regex named group", "2024 CT", replaceRule("00081030", R"((?P<year>\d+) (?P<mod>\w+))", "${mod}/${year}", true),
       "CT/2024"},
      {"regex dollar dollar", "5", replaceRule("00081030", R"(\d)", "$$$0", true), "$5"},
      {"regex every match", "a1b22c", replaceRule("00081030", R"(\d+)", "#", true), "a#b#c"},
      {"regex chinese", "头部CT", replaceRule("00081030", "头部", "胸部", true), "胸部CT"},
      {"regex trailing spaces trimmed", "CT", replaceRule("00081030", "$", "   ", true), "CT"},
  };
  for (const auto& c : k) {
    SCOPED_TRACE(c.name);
    auto bytes = DicomBuilder(kExplicit)
                     .el(0x00080005, "CS", "ISO_IR 192")  // Specific Character Set
                     .el(0x00081030, "LO", c.old)         // Study Description
                     .bytes();
    auto a = applyTo(bytes, {c.rule});
    ASSERT_TRUE(a.result) << a.result.error().message();
    // When nothing matches, the value equals the old one and no record is made, just as when
    // setting the current value.
    if (!c.after) {
      EXPECT_TRUE(a.result->empty());
      continue;
    }
    ASSERT_EQ(a.result->size(), 1u);
    EXPECT_EQ(a.result->front()["after"], *c.after);
    EXPECT_EQ(a.doc.value(0x00081030), *c.after);
  }
}

// Replacing the final "01" of 20240101 gives 20240132. That has the right length and digits but is
// no real day, so a mere format check would let it through.
TEST(ApplyRules, ReplaceResultIsValidated) {
  auto a = applyTo(baseFile(), {replaceRule("00080020", "01$", "32", true)});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ValueDA, "DA 必须为有效日期 YYYYMMDD"));
}

// Also shows that a source tag may be written with parentheses and a comma. The target is absent
// from the base file, hence "add".
TEST(ApplyRules, Copy) {
  Rule copy = missing(rule("00100020", "copy"), "add");
  copy.SourceTag = "(0008,0050)";
  auto a = applyTo(baseFile(), {rule("00080050", "set", "ACC9"), copy});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 2u);
  // The source is read as the earlier rule left it.
  EXPECT_EQ((*a.result)[1]["after"], "ACC9");
  EXPECT_EQ(a.doc.value(0x00100020), "ACC9");
}

// The target is present, so its missing-tag behaviour plays no part; the failure is about the
// source alone, and it appears when the rule is applied because the rule itself is valid.
TEST(ApplyRules, CopyFromAbsentSource) {
  Rule copy = rule("00100010", "copy");
  copy.SourceTag = "00081030";  // a valid rule; this file has no Study Description
  auto a = applyTo(baseFile(), {copy});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyCopySource, "复制来源标签不存在或不是文本"));
}

// The bytes would read as plain text, but the VR stored in the file decides: OB is not text, so
// the source is refused with the same error as an absent one.
TEST(ApplyRules, CopyFromSourceStoredWithBinaryVr) {
  auto bytes = DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 192")               // Specific Character Set
                   .elBytes(0x00080050, "OB", toBytes("ACC1"))       // Accession Number, stored as OB
                   .el(0x00100020, "LO", "P1")                       // Patient ID
                   .bytes();
  Rule copy = rule("00100020", "copy");
  copy.SourceTag = "00080050";
  auto a = applyTo(bytes, {copy});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyCopySource, "复制来源标签不存在或不是文本"));
}

// The dictionary gives Patient's Name the VR PN. The edit is refused rather than written under
// either VR, since value rules such as length differ between them.
TEST(ApplyRules, TargetStoredWithAnotherVr) {
  auto bytes = DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 192")  // Specific Character Set
                   .el(0x00100010, "LO", "Doe^John")    // Patient's Name, stored as LO
                   .bytes();
  auto a = applyTo(bytes, {rule("00100010", "set", "X")});
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyVrMismatch, "实际标签 VR 与字典不一致，拒绝修改"));
}

// Implicit VR files store no VR, so both the edited and the added element depend on the
// dictionary. Reading the output again shows that the transfer syntax was kept and that the values
// landed correctly.
TEST(ApplyRules, ImplicitVrFile) {
  auto a = applyTo(baseFile(kImplicit), {rule("00100010", "set", "Roe^Jane"),
                                         missing(rule("00100020", "set", "P1"), "add")});
  ASSERT_TRUE(a.result) << a.result.error().message();
  EXPECT_EQ(a.result->size(), 2u);
  auto bytes = a.doc.bytes();
  ASSERT_TRUE(bytes);
  auto again = parse(*bytes);
  EXPECT_TRUE(again.implicit);
  EXPECT_EQ(again.value(0x00100010), "Roe^Jane");
  EXPECT_EQ(again.value(0x00100020), "P1");
}

TEST(ApplyRules, ValuesAreWrittenInTheFilesOwnCharacterSet) {
  const Rule chinese = rule("00100010", "set", "王^芳");
  struct Case {
    const char* charset;
    const char* stored;  // nullptr: refused
  };
  // In the ISO 2022 case the escape sequence is repeated after "^", because that delimiter returns
  // a person name to the initial character set. The leading backslash means an empty first value.
  // ISO_IR 192 does not allow code extensions, so it is refused as a second value.
  const Case k[] = {{"ISO_IR 192", "王^芳"},
                    {"GB18030", "\xCD\xF5^\xB7\xBC"},
                    {"\\ISO 2022 IR 58", "\x1B$)A\xCD\xF5^\x1B$)A\xB7\xBC"},
                    {"ISO_IR 100", nullptr},
                    {"", nullptr},
                    {"\\ISO_IR 192", nullptr}};
  for (const auto& c : k) {
    SCOPED_TRACE(c.charset);
    auto a = applyTo(baseFile(kExplicit, c.charset), {chinese});
    if (c.stored) {
      ASSERT_TRUE(a.result);
      // value() gives the bytes as stored, not decoded text, which is why the expected strings are
      // spelled out in the file's encoding.
      EXPECT_EQ(a.doc.value(0x00100010), c.stored);
      EXPECT_EQ(a.doc.charset, c.charset) << "the file's character set stays";
    } else {
      EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyCharsetUnencodable, "文件的字符集无法表示该值"));
      // text() adds the character set to the message. A file that declares none is reported as
      // ISO_IR 6, the default repertoire.
      EXPECT_EQ(a.result.error().text(), std::string("文件的字符集无法表示该值：") + (*c.charset ? c.charset : "ISO_IR 6"));
    }
  }
  // ASCII is fine anywhere.
  EXPECT_TRUE(applyTo(baseFile(kExplicit, "ISO_IR 100"), {rule("00100010", "set", "Wang^Fang")}).result);
}

TEST(ApplyRules, GeneratedUidsAreStablePerOldValue) {
  auto fileWithStudy = [](std::string_view uid) {
    DicomBuilder b(kExplicit);
    b.el(0x00080005, "CS", "ISO_IR 192");            // Specific Character Set
    if (!uid.empty()) b.el(0x0020000D, "UI", uid);   // Study Instance UID
    return b.bytes();
  };
  // Files f4 and f5 have no Study Instance UID, so the rule needs "add" to give them one.
  const Rule gen = missing(rule("0020000D", "generate_uid"), "add");
  auto run = [&](UidMap& uids) {
    std::vector<std::string> out;
    const std::pair<std::string, std::string_view> files[] = {
        {"f1", "1.2.3.100"}, {"f2", "1.2.3.100"}, {"f3", "1.2.3.200"}, {"f4", ""}, {"f5", ""}};
    for (const auto& [id, uid] : files) {
      auto a = applyTo(fileWithStudy(uid), {gen}, uids, id);
      // EXPECT is needed here: the lambda returns a vector, and ASSERT macros work just in
      // functions that return void.
      EXPECT_TRUE(a.result);
      out.push_back(std::string(a.doc.value(0x0020000D)));
    }
    return out;
  };
  UidMap uids;
  auto preview = run(uids);
  EXPECT_EQ(preview[0], preview[1]);
  // Five files give four UIDs: f1 and f2 share an old value, f3 has its own, and f4 and f5 each
  // get one because two absent values are not taken to be the same study.
  EXPECT_EQ(std::set<std::string>(preview.begin(), preview.end()).size(), 4u);
  for (const auto& uid : preview) {
    EXPECT_TRUE(uid.starts_with("2.25.")) << uid;
    EXPECT_TRUE(validateValue(0x0020000D, "UI", uid)) << uid;
  }
  EXPECT_EQ(uids.byOld.size(), 4u);
  EXPECT_EQ(uids.byOld.count("1.2.3.100"), 1u);
  // With no old value to key on, the entry is made from the tag and the file id. File ids must
  // therefore stay the same between preview and execution, or this file would get a different UID.
  EXPECT_EQ(uids.byOld.count("0020000D::f4"), 1u);

  // Execution passes the preview's map again: the same UIDs, none new.
  auto execute = run(uids);
  EXPECT_EQ(execute, preview);
  EXPECT_EQ(uids.byOld.size(), 4u);

  // A new preview starts a new map and so new UIDs.
  UidMap fresh;
  EXPECT_NE(run(fresh)[0], preview[0]);
}

// The source's own error is reported as ApplyUidFailed. The map must stay empty, since a leftover
// entry would be reused as a valid UID by a later call with the same map.
TEST(ApplyRules, UidSourceFailure) {
  UidMap uids;
  auto a = applyTo(baseFile(), {rule("0020000D", "generate_uid")}, uids, "f1",
                   [] { return Result<std::string>(fail(ErrorCode::RandomSource)); });
  EXPECT_TRUE(failsWith(a.result, ErrorCode::ApplyUidFailed, "无法生成 UID"));
  EXPECT_TRUE(uids.byOld.empty());
}

// Each rule reports its own step, so the second record starts from "X" and not from the name in
// the file. The separate rule ID keeps the two record ids apart.
TEST(ApplyRules, TwoRulesOnOneTag) {
  Rule second = rule("00100010", "remove");
  second.ID = "r2";
  auto a = applyTo(baseFile(), {rule("00100010", "set", "X"), second});
  ASSERT_TRUE(a.result);
  ASSERT_EQ(a.result->size(), 2u);
  EXPECT_EQ((*a.result)[1]["id"], "f1:r2");
  EXPECT_EQ((*a.result)[1]["before"], "X");
  EXPECT_TRUE((*a.result)[1]["after"].is_null());
  EXPECT_EQ(a.doc.find(0x00100010), nullptr);
}

TEST(ApplyRules, UneditedBytesSurviveARoundTrip) {
  auto bytes = baseFile();
  auto a = applyTo(bytes, {rule("00100010", "set", "Roe^Jane")});
  ASSERT_TRUE(a.result);
  auto written = a.doc.bytes();
  ASSERT_TRUE(written);
  auto before = parse(bytes);
  auto after = parse(*written);
  // The loop below indexes both lists with one counter, so equal sizes must be certain before it
  // starts.
  ASSERT_EQ(before.elements.size(), after.elements.size());
  for (std::size_t i = 0; i < before.elements.size(); ++i) {
    const auto& x = before.elements[i];
    const auto& y = after.elements[i];
    ASSERT_EQ(x.tag, y.tag);
    // Skips the edited name and the group length elements (element number 0000), whose value
    // depends on how many bytes the group takes up when written.
    if (x.tag == 0x00100010 || elementOf(x.tag) == 0) continue;
    EXPECT_TRUE(std::equal(x.raw.begin(), x.raw.end(), y.raw.begin(), y.raw.end())) << tagText(x.tag);
  }
  EXPECT_EQ(after.value(0x00100010), "Roe^Jane");
}

}  // namespace
}  // namespace tw::test
