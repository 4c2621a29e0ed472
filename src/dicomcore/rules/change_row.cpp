/*
 * Builds the JSON form of one change row, starting from a fresh object so nothing already in the
 * target survives; a missing before or after becomes an explicit null, while the trailing fields
 * are left out when they hold nothing.
 */
#include "dicomcore/rules/change_row.h"

#include <nlohmann/json.hpp>

namespace tw {

void to_json(nlohmann::json& j, const ChangeRow& row) {
  auto optional = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
  j = nlohmann::json::object();
  j["id"] = row.id();
  j["fileId"] = row.fileId;
  j["fileName"] = row.fileName;
  j["path"] = row.path;
  j["ruleId"] = row.ruleId;
  j["tag"] = tagText(row.tag);
  j["keyword"] = row.keyword;
  j["before"] = optional(row.before);
  j["after"] = optional(row.after);
  j["status"] = "changed";
  j["sensitive"] = row.sensitive;
  if (!row.location.empty()) j["location"] = row.location;
  if (row.review) j["review"] = true;
  if (row.count > 0) j["count"] = row.count;
}

}  // namespace tw
