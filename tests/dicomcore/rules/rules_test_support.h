// Shared helpers of the rules tests: rule builders, error assertions and
// parsed fixtures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/document/document.h"
#include "dicomcore/rules/rules.h"
#include "support/assertions.h"
#include "support/dicom_builder.h"

namespace tw::test {

inline Rule rule(std::string target, std::string action, std::optional<std::string> value = std::nullopt) {
  Rule r;
  r.ID = "r";
  r.TargetTag = std::move(target);
  r.Action = std::move(action);
  r.Value = std::move(value);
  return r;
}

// Parses builder bytes; the document shares ownership of them.
inline Document parse(const Bytes& bytes) {
  auto doc = parseDocument(std::make_shared<const ByteBuffer>(bytes));
  EXPECT_TRUE(doc) << (doc ? "" : std::string(doc.error().message()));
  return doc ? std::move(*doc) : Document{};
}

// Change rows in their JSON form: the tests check them by the keys a
// preview prints.
inline Result<std::vector<nlohmann::json>> asJson(const Result<std::vector<ChangeRow>>& rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<nlohmann::json> out;
  for (const ChangeRow& row : *rows) out.emplace_back(row);
  return out;
}

}  // namespace tw::test
