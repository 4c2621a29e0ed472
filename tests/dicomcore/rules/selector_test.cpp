// Rule targets: the selector text, its canonical form, and what Validate
// lets each kind of action reach.
#include <vector>

#include "dicomcore/rules/selector.h"
#include "rules_test_support.h"

namespace tw::test {
namespace {

// Pins how a rule's target text turns into the set of elements it can reach. parseSelector yields
// a selector or an error, and printSelector gives back the canonical spelling. Matching is then
// split in two: pathMatches judges the sequence items around an element, while tagMatches, the
// private-tag checks and uidSelected judge the element itself. Validate comes last and decides
// which action may use which selector, so its table mixes text errors with reach errors. The tests
// share no state, and the failing rows compare the error code as well as its message.
TEST(Selector, ParseAndPrint) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Bare tags gain parentheses and a comma and hex digits become upper case, so 0020000d prints as
  // (0020,000D). The wildcard x stays lower case, and item numbers and stars come back unchanged.
  // Index 99999 still parses here, while BadText refuses 100000, which fixes the limit from both
  // sides.
  const Case cases[] = {
      // Every form parseTag takes is one top-level tag.
      {"00100020", "(0010,0020)"},
      {"(0010,0020)", "(0010,0020)"},
      {"0010,0020", "(0010,0020)"},
      {"0010 0020", "(0010,0020)"},
      {"0020000d", "(0020,000D)"},
      {"(0040,0275)[*].(0032,1060)", "(0040,0275)[*].(0032,1060)"},
      {"(0008,1115)[0].(0008,114a)[*].(0008,1155)", "(0008,1115)[0].(0008,114A)[*].(0008,1155)"},
      {"(0010,1002)[12].(0010,0020)", "(0010,1002)[12].(0010,0020)"},
      {"**.(0010,0020)", "**.(0010,0020)"},
      {"**.(0040,0275)[*].(0032,1060)", "**.(0040,0275)[*].(0032,1060)"},
      {"(50xx,xxxx)", "(50xx,xxxx)"},
      {"**.(60xx,3000)", "**.(60xx,3000)"},
      {"**.(60xx,4000)", "**.(60xx,4000)"},
      {"private", "private"},
      {"**.private", "**.private"},
      {"**.private-except-safe", "**.private-except-safe"},
      {"**.uids", "**.uids"},
      {"(0008,1115)[*].uids", "(0008,1115)[*].uids"},
      {"(0008,1115)[99999].(0008,1155)", "(0008,1115)[99999].(0008,1155)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = parseSelector(c.text);
    // ASSERT rather than EXPECT: a failed parse has to end the test here, since the next lines
    // dereference s.
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(printSelector(*s), c.printed);
    // Printing must lose nothing. Reparsing the canonical text has to give an equal selector, so a
    // printed form can stand in for the text it came from.
    auto again = parseSelector(printSelector(*s));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *s);
  }
}

TEST(Selector, BadText) {
  // Flawed neighbours of the accepted forms, such as [01] beside [0], or the upper-case
  // (50XX,XXXX) beside (50xx,xxxx).
  const char* cases[] = {
      "",                                 // nothing
      "0010,001",                         // seven digits
      "**.",                              // no step
      "**",                               // no dot
      "*.(0010,0020)",                    // one star
      "(0010,0020).(0010,0020)",          // a step without an index
      "(0010,0020)[]",                    // empty index
      "(0010,0020)[*]",                   // index on the last step
      "(0010,1002)[*](0010,0020)",        // no dot after the index
      "(0010,1002)[01].(0010,0020)",      // leading zero
      "(0010,1002)[-1].(0010,0020)",      // negative
      "(0010,1002)[100000].(0010,0020)",  // past the item limit
      "(0010,1002)[1.(0010,0020)",        // unclosed index
      "**.(0010,0020",                    // unclosed tag
      "(0010,00200)",                     // nine digits
      "(0010;0020)",                      // wrong separator
      "(50XX,XXXX)",                      // wildcards are lower case
      "(50xx,xxxx)[*].(0010,0020)",       // no wildcard in a sequence step
      "(0010,00g0)",                      // not hexadecimal
      "Private",                          // keywords are lower case
      "private-except",                   // no such kind
      "uids.(0010,0020)",                 // a kind is the last step only
      "**.**.(0010,0020)",                // one any-depth prefix
      " **.(0010,0020)",                  // no spaces around
      "**.(0010,0020) ",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Each flaw gives the same code and message; the parser does not tell them apart for the
    // caller.
    EXPECT_TRUE(failsWith(parseSelector(text), ErrorCode::RuleSelectorFormat, "目标位置格式无效"));
  }
}

TEST(Selector, PathMatching) {
  // Dereferences without a check, so only text that parses may be passed in.
  auto sel = [](const char* text) { return *parseSelector(text); };
  // A path lists the enclosing sequences from the outside in, each with its item number. An empty
  // path means the element is at the top level.
  const std::vector<SelectorStep> top{};
  const std::vector<SelectorStep> inOne{{0x00400275, 0}};
  // Item 0 of (0008,1115), then item 3 of (0008,114A) inside it.
  const std::vector<SelectorStep> inTwo{{0x00081115, 0}, {0x0008114A, 3}};
  EXPECT_TRUE(pathMatches(sel("(0010,0020)"), top));
  // Without the ** prefix a selector is anchored at the top level, so a plain tag does not match
  // inside an item.
  EXPECT_FALSE(pathMatches(sel("(0010,0020)"), inOne));
  EXPECT_TRUE(pathMatches(sel("**.(0010,0020)"), top));
  // The prefix covers any depth, zero included: the line above matches at the top, this one two
  // levels down.
  EXPECT_TRUE(pathMatches(sel("**.(0010,0020)"), inTwo));
  EXPECT_TRUE(pathMatches(sel("(0040,0275)[*].(0032,1060)"), inOne));
  EXPECT_TRUE(pathMatches(sel("(0040,0275)[0].(0032,1060)"), inOne));
  EXPECT_FALSE(pathMatches(sel("(0040,0275)[1].(0032,1060)"), inOne));
  EXPECT_FALSE(pathMatches(sel("(0040,0275)[*].(0032,1060)"), inTwo));
  EXPECT_TRUE(pathMatches(sel("(0008,1115)[0].(0008,114A)[3].(0008,1155)"), inTwo));
  EXPECT_FALSE(pathMatches(sel("(0008,1115)[0].(0008,114A)[2].(0008,1155)"), inTwo));
  // After ** the written steps must line up with the end of the path. Here ** takes up
  // (0008,1115)[0] and the single step meets (0008,114A)[3].
  EXPECT_TRUE(pathMatches(sel("**.(0008,114A)[*].(0008,1155)"), inTwo));
  // (0008,1115) is on the path but is not the innermost sequence, so the step cannot meet the end
  // of the path.
  EXPECT_FALSE(pathMatches(sel("**.(0008,1115)[*].(0008,1155)"), inTwo));
  EXPECT_EQ(locationText(inTwo, 0x00081155), "(0008,1115)[0].(0008,114A)[3].(0008,1155)");
  // A top-level element has no location to report, so the text is empty instead of the bare tag.
  EXPECT_EQ(locationText(top, 0x00081155), "");
}

TEST(Selector, KindsOfElement) {
  EXPECT_TRUE(tagMatches(*parseSelector("(50xx,xxxx)"), 0x50023000));
  // xx frees only the low byte of the group: 601E falls under 60xx, while the element must still
  // be 3000. The next two lines break the element and the group in turn.
  EXPECT_TRUE(tagMatches(*parseSelector("(60xx,3000)"), 0x601E3000));
  EXPECT_FALSE(tagMatches(*parseSelector("(60xx,3000)"), 0x60003001));
  EXPECT_FALSE(tagMatches(*parseSelector("(60xx,3000)"), 0x70003000));
  EXPECT_TRUE(isPrivateTag(0x00091001));
  EXPECT_TRUE(isPrivateTag(0x00090010));
  // An odd group is not enough: 0007 is odd and still does not count as private.
  EXPECT_FALSE(isPrivateTag(0x00070010));
  EXPECT_FALSE(isPrivateTag(0x00100010));
  EXPECT_TRUE(isPrivateCreator(0x00290011));
  // In a private group, elements 0010 to 00FF reserve blocks and name their creator. Element 1011
  // is data inside block 10, so it is not a creator.
  EXPECT_FALSE(isPrivateCreator(0x00291011));
  // The standard's table, keyed by group, creator and element byte.
  EXPECT_TRUE(safePrivate(0x0019, "SIEMENS MR HEADER", 0x0C));
  // A trailing space on the creator is ignored; DICOM pads text to an even length with one.
  EXPECT_TRUE(safePrivate(0x0019, "SIEMENS MR HEADER ", 0x0C));
  EXPECT_TRUE(safePrivate(0x7E01, "HOLOGIC, Inc.", 0x10));
  EXPECT_TRUE(safePrivate(0x7053, "Philips PET Private Group", 0x00));
  // These three lines change one part of the key at a time: element byte, group, creator. A match
  // on two parts is not enough.
  EXPECT_FALSE(safePrivate(0x0019, "SIEMENS MR HEADER", 0x0B));
  EXPECT_FALSE(safePrivate(0x0021, "SIEMENS MR HEADER", 0x0C));
  EXPECT_FALSE(safePrivate(0x0019, "OTHER VENDOR", 0x0C));
  // Instance UIDs, not classes, syntaxes or the standard's own.
  EXPECT_TRUE(uidSelected(0x0020000D, "1.2.3.4"));
  EXPECT_TRUE(uidSelected(0x00081155, "1.2.3.4"));
  // The value lies outside the standard's root, so the tag alone has to cause the refusal.
  EXPECT_FALSE(uidSelected(0x00081150, "1.3.12.2.1107.5.9.1"));  // Referenced SOP Class UID
  EXPECT_FALSE(uidSelected(0x00080016, "1.3.12.2.1107.5.9.1"));  // SOP Class UID
  EXPECT_FALSE(uidSelected(0x00020003, "1.2.3.4"));
  // The same tag passes above with another value, so here the value decides.
  EXPECT_FALSE(uidSelected(0x00081155, "1.2.840.10008.1.2.1"));
  // The root must end at a dot or at the end of the text. 100081 merely starts with the same
  // digits as 10008.
  EXPECT_TRUE(uidSelected(0x00081155, "1.2.840.100081"));
  EXPECT_TRUE(wellKnownUid("1.2.840.10008"));
  EXPECT_FALSE(wellKnownUid("1.2.840.100089.1"));
}

TEST(Selector, ValidateReach) {
  struct Case {
    const char* target;
    const char* action;
    // Null stands for a rule without a value, which differs from an empty one.
    const char* value;
    ErrorCode code;
    const char* message;
  };
  const char* kReadOnly = "此标签只读；像素、序列、文件元信息及图像结构标签不可修改";
  // Reach depends on depth as well as action: removing **.(7FE0,0010) is valid here, while
  // clearing the top-level (7FE0,0008) is refused as read-only. Unreadable targets split over two
  // codes: "0010,001" is a bad tag, "**.(0010,0020" a bad selector.
  const Case cases[] = {
      // Editable actions take paths and every depth, never kinds.
      {"**.(0010,0020)", "set", "X", ErrorCode::None, ""},
      {"(0010,1002)[*].(0010,0020)", "suffix", "X", ErrorCode::None, ""},
      {"**.(0010,0010)", "pseudonymize", "S-", ErrorCode::None, ""},
      {"**.private", "set", "X", ErrorCode::RulePatternAction, "此编辑动作只能用于指定标签，不能用于一类标签"},
      {"**.(60xx,4000)", "replace", "X", ErrorCode::RulePatternAction, "此编辑动作只能用于指定标签，不能用于一类标签"},
      {"**.(0032,1032)", "set", "X", ErrorCode::RuleReadOnlyTag, kReadOnly},
      {"**.(0010,0020)", "copy", nullptr, ErrorCode::RuleCopyTopLevel, "复制仅支持顶层标签"},
      // The de-identification actions reach everything else.
      {"**.(0032,1032)", "remove", nullptr, ErrorCode::None, ""},
      {"**.(0038,0010)", "dummy", nullptr, ErrorCode::None, ""},
      {"**.(FFFC,FFFC)", "remove", nullptr, ErrorCode::None, ""},
      {"**.(50xx,xxxx)", "remove", nullptr, ErrorCode::None, ""},
      {"**.private-except-safe", "remove", nullptr, ErrorCode::None, ""},
      {"**.uids", "generate_uid", nullptr, ErrorCode::None, ""},
      {"**.(0008,0018)", "generate_uid", nullptr, ErrorCode::None, ""},
      {"**.(7FE0,0010)", "remove", nullptr, ErrorCode::None, ""},  // an icon's pixels, inside items only
      {"**.(0010,0010)", "generate_uid", nullptr, ErrorCode::RuleUidVrRequired, "仅 UI 类型标签支持生成 UID"},
      {"**.(0008,0020)", "shift_date", "-10,10", ErrorCode::None, ""},
      {"**.(0002,0003)", "remove", nullptr, ErrorCode::RuleReadOnlyTag, kReadOnly},
      {"(FFFE,E000)", "remove", nullptr, ErrorCode::RuleReadOnlyTag, kReadOnly},
      {"(7FE0,0008)", "clear", nullptr, ErrorCode::RuleReadOnlyTag, kReadOnly},
      // Text that is not even a tag.
      {"**.(0010,0020", "remove", nullptr, ErrorCode::RuleSelectorFormat, "目标位置格式无效"},
      {"0010,001", "remove", nullptr, ErrorCode::RuleTagFormat, "标签格式无效"},
      {"ZZZZ", "remove", nullptr, ErrorCode::RuleTagFormat, "标签格式无效"},
      {"(50XX,XXXX)", "remove", nullptr, ErrorCode::RuleTagFormat, "标签格式无效"},
      {"(50xx,xxx)", "remove", nullptr, ErrorCode::RuleSelectorFormat, "目标位置格式无效"},
      {"privat", "remove", nullptr, ErrorCode::RuleSelectorFormat, "目标位置格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.action);
    // The null test comes first because building a std::string from a null pointer is undefined.
    Rule r = rule(c.target, c.action, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    // Copy needs a source tag. Giving it one keeps a missing source from being the reported error,
    // so the row tests the top-level limit.
    if (std::string_view(c.action) == "copy") r.SourceTag = "00080050";
    auto st = Validate(r);
    if (c.code == ErrorCode::None)
      EXPECT_TRUE(st) << st.error().message();
    else
      EXPECT_TRUE(failsWith(st, c.code, c.message));
  }
}

}  // namespace
}  // namespace tw::test
