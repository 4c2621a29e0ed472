// The rows of a tag list that match its search text, kept between frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/text.h"
#include "app/workspace/workspace.h"

namespace tw::app {

// The positions of the rows matching a query, recomputed only when the rows
// or the query change; a query that contains the previous one only narrows
// the previous positions.
struct tagMatches {
  const TagValue* rows = nullptr;
  std::size_t count = 0;
  std::uint64_t generation = 0;
  std::string query;
  bool valid = false;
  std::vector<std::size_t> positions;

  // `names` makes the common-name lookup; it runs only when the rows are
  // filtered again.
  template <class Names>
  const std::vector<std::size_t>& get(const std::vector<TagValue>& all, std::string_view q, std::uint64_t gen,
                                      Names names) {
    const bool sameRows = valid && rows == all.data() && count == all.size() && generation == gen;
    if (sameRows && query == q) return positions;
    if (sameRows && searchNeedle(q).find(searchNeedle(query)) != std::string::npos) {
      positions = matchingTagRows(all, q, names(), &positions);
    } else {
      positions = matchingTagRows(all, q, names());
    }
    rows = all.data();
    count = all.size();
    generation = gen;
    query = std::string(q);
    valid = true;
    return positions;
  }
};

}  // namespace tw::app
