// Printing large engine records without holding two forms of them.
//
// A scan record of a few thousand files is tens of megabytes as a JSON
// value and a few as text. Commands that go on working after a record
// arrives turn it into text at once and drop the value, then print the
// texts as one JSON object with the same encoding as printJson.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/engine/engine.h"

namespace tw::cli {

namespace detail {
// Appends the compact encoding of `j` to `out`, releasing each member and
// element as soon as it is written, so the value shrinks while the text
// grows.
inline void appendConsuming(nlohmann::json& j, std::string& out) {
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  if (j.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += nlohmann::json(it.key()).dump(-1, ' ', false, kReplace);
      out += ':';
      appendConsuming(it.value(), out);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (i) out += ',';
      appendConsuming(j[i], out);
    }
    out += ']';
  } else {
    out += j.dump(-1, ' ', false, kReplace);
  }
  j = nullptr;
}
}  // namespace detail

// The record as compact JSON text (invalid UTF-8 replaced), the same text
// printJson writes; the value is released on the way.
inline std::string takeJsonText(nlohmann::json& record) {
  std::string text;
  detail::appendConsuming(record, text);
  return text;
}

// A record's JSON form as that text; the record itself is released first
// once its JSON value is made, so no more than two forms are held at once.
template <class Record>
std::string takeJsonText(Record&& record) {
  nlohmann::json value = record;
  record = {};
  return takeJsonText(value);
}

// A preview's text with its change rows encoded one at a time, each row
// released once written: a de-identified batch has tens of rows a file, and
// their JSON values all at once would weigh several times the rows.
inline std::string takeJsonText(PreviewRecord& record) {
  std::vector<ChangeRow> changes = std::move(record.changes);
  record.changes.clear();
  nlohmann::json value = record;
  record = {};
  std::string text = "{";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) text += ',';
    first = false;
    text += nlohmann::json(it.key()).dump();
    text += ':';
    if (it.key() != "changes") {
      detail::appendConsuming(it.value(), text);
      continue;
    }
    text += '[';
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (i) text += ',';
      nlohmann::json row = changes[i];
      changes[i] = {};
      detail::appendConsuming(row, text);
    }
    text += ']';
  }
  text += '}';
  return text;
}

// Prints {"key": text, ...} and a newline on standard output; `members`
// must be sorted by key, as printJson's objects are.
inline void printJsonMembers(const std::vector<std::pair<std::string_view, std::string>>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ",";
    out += nlohmann::json(members[i].first).dump();
    out += ":";
    out += members[i].second;
  }
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The same with a scan record as the last member, written in pieces as it
// is encoded rather than built as one text; its key must sort after the
// others.
inline void printJsonMembers(const std::vector<std::pair<std::string_view, std::string>>& members,
                             std::string_view scanKey, const ScanSummary& scan) {
  std::string out = "{";
  for (const auto& [key, text] : members) {
    out += nlohmann::json(key).dump();
    out += ":";
    out += text;
    out += ",";
  }
  out += nlohmann::json(scanKey).dump();
  out += ":";
  std::fwrite(out.data(), 1, out.size(), stdout);
  scan.writeJson([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  std::fwrite("}\n", 1, 2, stdout);
  std::fflush(stdout);
}

}  // namespace tw::cli
