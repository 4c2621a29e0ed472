// The text of a rules file, as tagwright-cli apply --rules reads it. No input
// may crash, however deep its arrays and objects nest (the parser refuses
// past kMaxRulesJsonDepth before building a value); a refusal carries the
// fixed message; accepted rules validate without crashing and survive a
// round trip through their JSON form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dicomcore/rules/rules.h"

namespace {

using namespace tw;

int depthOf(const nlohmann::json& j) {
  if (!j.is_structured()) return 0;
  int deepest = 0;
  for (const auto& child : j) deepest = std::max(deepest, depthOf(child));
  return deepest + 1;
}

nlohmann::ordered_json encodeAll(const std::vector<Rule>& rules) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Rule& r : rules) out.push_back(r);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = rulesFromJsonText(text);
  if (!rules) {
    if (rules.error().code != ErrorCode::RuleJson || rules.error().message() != "规则格式无效") std::abort();
    return 0;
  }
  for (const Rule& rule : *rules) {
    // The list and the rule take two of the levels.
    if (depthOf(rule.Condition) > kMaxRulesJsonDepth - 2) std::abort();
    if (auto valid = Validate(rule); !valid && valid.error().message().empty()) std::abort();
  }
  const nlohmann::ordered_json encoded = encodeAll(*rules);
  auto again = rulesFromJsonText(encoded.dump());
  if (!again || encodeAll(*again) != encoded) std::abort();
  return 0;
}
