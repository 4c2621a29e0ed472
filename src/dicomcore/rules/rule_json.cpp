// JSON form of Rule.
#include "dicomcore/rules/rules.h"

namespace tw {
namespace {

// Both branches build a J, so an absent field becomes null while an empty string stays "", and the
// two remain distinct after a round trip.
template <class J>
J optionalText(const std::optional<std::string>& s) {
  return s ? J(*s) : J(nullptr);
}

// One template serves both JSON types. With ordered_json the order of these assignments is the
// order of the keys in the output, so moving a line changes the serialized text.
template <class J>
void encode(J& j, const Rule& r) {
  j = J::object();
  j["id"] = r.ID;
  j["enabled"] = r.Enabled;
  j["targetTag"] = r.TargetTag;
  j["targetKeyword"] = r.TargetKeyword;
  j["action"] = r.Action;
  j["value"] = optionalText<J>(r.Value);
  j["secondaryValue"] = optionalText<J>(r.SecondaryValue);
  j["sourceTag"] = optionalText<J>(r.SourceTag);
  j["search"] = optionalText<J>(r.Search);
  j["replace"] = optionalText<J>(r.Replace);
  j["regex"] = r.Regex;
  j["vr"] = optionalText<J>(r.VR);
  // Condition is held as nlohmann::json, so it is converted when J is ordered_json.
  j["condition"] = J(r.Condition);
  j["missingBehavior"] = r.MissingBehavior;
}

// Leaves `out` untouched when the key is absent or null, so the caller must have set the default
// first. A value of the wrong type makes get throw.
template <class J, class T>
void readIfPresent(const J& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->template get<T>();
}

template <class J>
void readOptional(const J& j, const char* key, std::optional<std::string>& out) {
  auto it = j.find(key);
  out.reset();
  if (it != j.end() && !it->is_null()) out = it->template get<std::string>();
}

template <class J>
void decode(const J& j, Rule& r) {
  // at() throws type_error for anything but an object, like a get<> of
  // the wrong type below.
  if (!j.is_object()) (void)j.at("id");
  // Start from the defaults so that a reused Rule keeps no old values and an absent "enabled"
  // reads as true.
  r = Rule{};
  readIfPresent(j, "id", r.ID);
  readIfPresent(j, "enabled", r.Enabled);
  readIfPresent(j, "targetTag", r.TargetTag);
  readIfPresent(j, "targetKeyword", r.TargetKeyword);
  readIfPresent(j, "action", r.Action);
  readOptional(j, "value", r.Value);
  readOptional(j, "secondaryValue", r.SecondaryValue);
  readOptional(j, "sourceTag", r.SourceTag);
  readOptional(j, "search", r.Search);
  readOptional(j, "replace", r.Replace);
  readIfPresent(j, "regex", r.Regex);
  readOptional(j, "vr", r.VR);
  // Taken over whole, whatever its type; judging it is left to Validate.
  if (auto it = j.find("condition"); it != j.end()) r.Condition = nlohmann::json(*it);
  readIfPresent(j, "missingBehavior", r.MissingBehavior);
}

// Whether the arrays and objects of the JSON text nest at most `limit` deep.
// Brackets inside strings do not count; the text need not be valid JSON
// (the parser judges that afterwards).
bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // A backslash covers exactly one character: in "a\"[" the inner quote does not end the
      // string, so the bracket is not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[{" passes and "[{[" fails at the third opener.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // Stray closers can take the depth below zero; the parser then rejects such text.
      --depth;
    }
  }
  return true;
}

}  // namespace

void to_json(nlohmann::json& j, const Rule& rule) { encode(j, rule); }
void to_json(nlohmann::ordered_json& j, const Rule& rule) { encode(j, rule); }
void from_json(const nlohmann::json& j, Rule& rule) { decode(j, rule); }
void from_json(const nlohmann::ordered_json& j, Rule& rule) { decode(j, rule); }

Result<Rule> ruleFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return fail(ErrorCode::RuleJson);
  try {
    Rule r;
    decode(j, r);
    return r;
  } catch (const std::exception&) {
    return fail(ErrorCode::RuleJson);
  }
}

Result<std::vector<Rule>> rulesFromJson(const nlohmann::json& j) {
  if (!j.is_array()) return fail(ErrorCode::RuleJson);
  std::vector<Rule> rules;
  rules.reserve(j.size());
  for (const auto& item : j) {
    auto r = ruleFromJson(item);
    // One bad rule fails the whole list; no partial result is returned.
    if (!r) return std::unexpected(r.error());
    rules.push_back(std::move(*r));
  }
  return rules;
}

Result<std::vector<Rule>> rulesFromJsonText(std::string_view text) {
  if (!nestingWithin(text, kMaxRulesJsonDepth)) return fail(ErrorCode::RuleJson);
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail(ErrorCode::RuleJson);
  return rulesFromJson(j);
}

}  // namespace tw
