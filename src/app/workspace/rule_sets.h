// Rule sets: the rule list kept in a file, in the same JSON form the CLI's
// "apply --rules" reads (an array of rules with the keys of Rule), so a set
// made in the window runs headless unchanged and the other way round.
#pragma once

#include <string>
#include <vector>

#include "app/workspace/records.h"
#include "dicomcore/error/error.h"
#include "dicomcore/rules/rules.h"

namespace tw::app {

// The suggested name of a saved rule set.
inline constexpr std::string_view kRuleSetFileName = "tagwright-rules.json";

// The file's text: the rules as a JSON array, two spaces per level, keys in
// Rule's order.
std::string ruleSetText(const std::vector<Rule>& rules);

// A rule set read back: the engine's messages for a file that cannot be
// read (ReadFile, ReadNotRegular) or is not a rules array (RuleJson).
Result<std::vector<Rule>> readRuleSet(const std::string& path);

// Writes the rules to `path` through a staged, synced, read-back file
// (0600) linked to its name, which never replaces an existing file.
AppStatus writeRuleSet(const std::string& path, const std::vector<Rule>& rules);

}  // namespace tw::app
