// The JSON form of Rule.
#include <set>

#include "rules_test_support.h"

namespace tw::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Rule fullRule() {
  Rule r = rule("(0010,0010)", "replace");
  r.ID = "rule-3";
  r.Enabled = false;
  r.TargetKeyword = "PatientName";
  r.Search = "Doe";
  r.Replace = "";
  r.Regex = true;
  r.VR = "PN";
  r.MissingBehavior = "skip";
  return r;
}

TEST(RuleJson, KeysInFieldOrderWithNullForAbsent) {
  ordered_json j = fullRule();
  const std::string expected =
      R"x({"id":"rule-3","enabled":false,"targetTag":"(0010,0010)","targetKeyword":"PatientName",)x"
      R"x("action":"replace","value":null,"secondaryValue":null,"sourceTag":null,"search":"Doe",)x"
      R"x("replace":"","regex":true,"vr":"PN","condition":null,"missingBehavior":"skip"})x";
  EXPECT_EQ(j.dump(), expected);
}

TEST(RuleJson, RoundTrip) {
  Rule r = fullRule();
  r.Condition = {{"tag", "00080060"}};
  EXPECT_EQ(json(r).get<Rule>(), r);
  EXPECT_EQ(ordered_json(r).get<Rule>(), r);
  // An empty replacement stays distinct from an absent one.
  Rule absent = fullRule();
  absent.Replace.reset();
  EXPECT_NE(json(absent), json(fullRule()));
}

TEST(RuleJson, AbsentKeysTakeTheirEmptyValues) {
  auto r = ruleFromJson(json::parse(R"({"targetTag":"00100020","action":"set","value":"P1"})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Enabled);
  EXPECT_EQ(r->ID, "");
  EXPECT_EQ(r->Value, "P1");
  EXPECT_FALSE(r->Replace.has_value());
  EXPECT_TRUE(r->Condition.is_null());
  EXPECT_TRUE(Validate(*r));

  auto disabled = ruleFromJson(json::parse(R"({"enabled":false,"enabled_":1})"));
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->Enabled);
}

TEST(RuleJson, WrongTypesFail) {
  for (const char* text : {R"([])", R"("set")", R"({"value":5})", R"({"enabled":"yes"})", R"({"regex":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(failsWith(ruleFromJson(json::parse(text)), ErrorCode::RuleJson, "规则格式无效"));
  }
  EXPECT_TRUE(failsWith(rulesFromJson(json::parse(R"({"action":"set"})")), ErrorCode::RuleJson, "规则格式无效"));
  EXPECT_TRUE(failsWith(rulesFromJson(json::parse(R"([{"action":"set"}, 3])")), ErrorCode::RuleJson, "规则格式无效"));
  auto two = rulesFromJson(json::parse(R"([{"id":"a"},{"id":"b"}])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->at(1).ID, "b");
}

// The text of a rules file: its arrays and objects may nest 64 deep and no
// deeper, counted before any value is built, so a condition nested 100000
// deep is refused with the format message instead of exhausting the stack.
TEST(RuleJson, TextNestingIsLimited) {
  // A rule list whose condition holds `depth - 2` nested objects (the list
  // and the rule are the first two levels).
  auto nested = [](int depth) {
    std::string text = R"([{"targetTag":"00100020","action":"clear","condition":)";
    for (int i = 0; i < depth - 2; ++i) text += R"({"a":)";
    text += "1";
    text.append(static_cast<std::size_t>(depth - 2), '}');
    return text + "}]";
  };
  auto arrays = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
  struct Case {
    std::string name, text;
    bool accepted;
  };
  const Case cases[] = {
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      {"100000 levels", nested(100000), false},
      {"100000 bare arrays", arrays(100000), false},
      {"brackets inside strings do not count",
       R"([{"id":")" + std::string(200, '[') + R"(\"{","targetTag":"00100020","action":"set","value":"]}"}])", true},
      {"not JSON", "[{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rules = rulesFromJsonText(c.text);
    if (c.accepted) {
      ASSERT_TRUE(rules) << rules.error().message();
      EXPECT_EQ(rules->size(), 1u);
    } else {
      EXPECT_TRUE(failsWith(rules, ErrorCode::RuleJson, "规则格式无效"));
    }
  }
  // The deepest accepted condition is a value like any other: it makes the
  // rule invalid, it does not break it.
  auto deepest = rulesFromJsonText(nested(64));
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(failsWith(Validate(deepest->front()), ErrorCode::RuleConditionUnsupported,
                        "当前版本暂不支持条件规则，请移除条件后重试"));
  auto withStrings = rulesFromJsonText(cases[4].text);
  ASSERT_TRUE(withStrings);
  EXPECT_EQ(withStrings->front().ID, std::string(200, '[') + "\"{");
}

TEST(NewUID, FormAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto uid = newUID();
    ASSERT_TRUE(uid);
    EXPECT_TRUE(uid->starts_with("2.25."));
    EXPECT_LE(uid->size(), 44u);
    EXPECT_TRUE(validateValue(0x0020000D, "UI", *uid)) << *uid;
    seen.insert(*uid);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(randomID().starts_with("2.25."));
}

}  // namespace
}  // namespace tw::test
