// One effective change of one rule on one file: what applyRules reports,
// what a preview shows and what execute checks its copy against.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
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
  // A summary row stands for every element one pattern rule ("**.private",
  // "**.private-except-safe", a group mask) removed from the file: a file
  // with hundreds of private elements gets one row, not hundreds, so a batch
  // of many files stays small in memory and in its record. Such a row has
  // `count` elements (0 for every other row), tag 0, no keyword, the rule's
  // target as its `location`, `before` "[N 个元素]" and no `after`.
  std::size_t count = 0;

  // "<fileId>:<ruleId>". A rule on one top-level tag changes a file at most
  // once; a rule that reaches inside sequences or a kind of element may
  // change many elements of one file, each row with its own location.
  std::string id() const { return fileId + ":" + ruleId; }

  friend bool operator==(const ChangeRow&, const ChangeRow&) = default;
};

// The elements the rows changed: a summary row counts its elements.
inline std::size_t countChanges(std::span<const ChangeRow> rows) {
  std::size_t n = 0;
  for (const ChangeRow& row : rows) n += row.count > 0 ? row.count : 1;
  return n;
}

// The JSON form: exactly the keys "id", "fileId", "fileName", "path",
// "ruleId", "tag" ("%08X"), "keyword", "before" and "after" (text, or null
// for nullopt), "status" (always "changed") and "sensitive", then
// "location" only when not empty, "review" only when true and "count" only
// for a summary row.
void to_json(nlohmann::json& j, const ChangeRow& row);

}  // namespace tw
