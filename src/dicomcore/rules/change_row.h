// One effective change of one rule on one file: what applyRules reports,
// what a preview shows and what execute checks its copy against.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "dicomcore/document/document.h"

namespace tw {

struct ChangeRow {
  std::string fileId;
  std::string fileName;
  std::string path;
  std::string ruleId;
  Tag tag = 0;
  std::string keyword;                // the dictionary's
  std::optional<std::string> before;  // nullopt: the file lacked the tag
  std::optional<std::string> after;   // nullopt: the tag was removed
  bool sensitive = false;             // the tag is in the patient group
  // Where the element is when it is inside a sequence: the path of items
  // with their indices, "(0040,0275)[0].(0032,1060)"; empty at top level.
  std::string location;
  // The change was made by a rule that cannot judge the value blindly
  // (cleaning free text or structured content): a person should look.
  bool review = false;

  // "<fileId>:<ruleId>". A rule on one top-level tag changes a file at most
  // once; a rule that reaches inside sequences or a kind of element may
  // change many elements of one file, each row with its own location.
  std::string id() const { return fileId + ":" + ruleId; }

  friend bool operator==(const ChangeRow&, const ChangeRow&) = default;
};

// The JSON form: exactly the keys "id", "fileId", "fileName", "path",
// "ruleId", "tag" ("%08X"), "keyword", "before" and "after" (text, or null
// for nullopt), "status" (always "changed") and "sensitive", then
// "location" only when not empty and "review" only when true.
void to_json(nlohmann::json& j, const ChangeRow& row);

}  // namespace tw
