/*
 * Turns the rule list into JSON text, saves that text to a new file and reads such a file back
 * into rules, reporting failures as messages or error codes.
 */
#include "app/workspace/rule_sets.h"

#include <nlohmann/json.hpp>

#include <cerrno>

#include "dicomcore/document/document.h"
#include "dicomcore/durable/durable.h"

namespace tw::app {
namespace {

// A rule file bigger than this is not a rule set anybody wrote (the CLI
// reads at most as much).
constexpr std::uint64_t kRuleSetLimit = std::uint64_t{64} << 20;

}  // namespace

std::string ruleSetText(const std::vector<Rule>& rules) {
  // The ordered JSON type keeps keys in the order to_json adds them; the default type would sort
  // them by name.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Rule& rule : rules) {
    nlohmann::ordered_json one;
    to_json(one, rule);
    array.push_back(std::move(one));
  }
  return array.dump(2) + "\n";
}

Result<std::vector<Rule>> readRuleSet(const std::string& path) {
  auto bytes = readWholeFile(path, kRuleSetLimit);
  // A path that is not a regular file keeps its own code, and the other read failures share
  // ReadFile.
  if (!bytes)
    return std::unexpected(
        Error{bytes.error() == FileReadFailure::NotRegular ? ErrorCode::ReadNotRegular : ErrorCode::ReadFile});
  return rulesFromJsonText(asText(ByteView(*bytes)));
}

AppStatus writeRuleSet(const std::string& path, const std::vector<Rule>& rules) {
  const std::string text = ruleSetText(rules);
  auto written = durable::writeFile(durable::realFileSystem(), path, ".tagwright-rules-*.partial", asBytes(text),
                                    durable::Commit::Link, 0600, true);
  if (written) return {};
  // Both parts are needed: EEXIST means that the target name is taken only when it comes from the
  // commit step.
  if (written.error().step == durable::Step::Commit && written.error().error == EEXIST)
    return std::unexpected(std::string("无法保存规则集：该文件已存在，未覆盖"));
  return std::unexpected(std::string("无法保存规则集：写入失败，请换一个位置"));
}

}  // namespace tw::app
