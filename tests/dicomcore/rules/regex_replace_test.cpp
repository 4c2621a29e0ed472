// The replacement expansion and match stepping of regexReplaceAll.
#include "dicomcore/rules/regex.h"
#include "rules_test_support.h"

namespace tw::test {
namespace {

// Runs pattern, replacement and input through regexReplaceAll and compares the whole output, first
// for replacements that succeed, then for patterns that are refused. The table covers how "$"
// references are read and where the search resumes after a match, above all an empty one.
TEST(RegexReplaceAll, Table) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* replacement;
    const char* input;
    const char* expected;
  };
  // For "baaac" with a*: an empty match before "b" gives "-", "aaa" gives "-", the empty match
  // right after it is skipped, and the end gives the last "-".
  const Case k[] = {
      {"numbered group", R"((\w+)@(\w+))", "$2 at $1", "joe@host", "host at joe"},
      {"braced number", R"((a)(b))", "${1}x", "ab", "ax"},
      {"bare name runs on", R"((a)(b))", "$1x", "ab", ""},  // "$1x" names group "1x"
      {"named group", R"((?P<first>a)(?P<last>b))", "$last$first", "ab", "ba"},
      {"unknown name is empty", R"(a)", "[$nope]", "a", "[]"},
      {"out of range group is empty", R"((a))", "[$7]", "a", "[]"},
      {"group that did not take part", R"((a)|(b))", "[$2]", "a", "[]"},
      {"dollar dollar", R"(a)", "$$1", "a", "$1"},
      {"lone dollar", R"(a)", "x$", "a", "x$"},
      {"unclosed brace stays literal", R"(a)", "${1", "a", "${1"},
      {"leading-zero number is a name", R"((a))", "[$01]", "a", "[]"},
      {"empty matches between characters", R"(x*)", "-", "abc", "-a-b-c-"},
      {"empty match after a match is skipped", R"(a*)", "-", "baaac", "-b-c-"},
      {"steps over whole UTF-8 characters", R"()", "|", "中文", "|中|文|"},
      {"leftmost-first alternation", R"(a|ab)", "X", "ab", "Xb"},
      {"non-greedy", R"(a+?)", "X", "aaa", "XXX"},
      {"anchor only at the start", R"(^a)", "X", "aaa", "Xaa"},
      {"no match", R"(z)", "X", "abc", "abc"},
  };
  for (const auto& c : k) {
    SCOPED_TRACE(c.name);
    auto r = detail::regexReplaceAll(c.pattern, c.replacement, c.input);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(RegexReplaceAll, InvalidPattern) {
  EXPECT_TRUE(failsWith(detail::regexReplaceAll("(", "x", "a"), ErrorCode::RuleRegexInvalid, "正则表达式无效"));
  // Lookahead is valid in other regex dialects but not in this one, and reports the same error as
  // broken syntax.
  EXPECT_TRUE(failsWith(detail::regexReplaceAll("(?=a)", "x", "a"), ErrorCode::RuleRegexInvalid, "正则表达式无效"));
}

}  // namespace
}  // namespace tw::test
