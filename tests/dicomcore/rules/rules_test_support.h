// Shared helpers of the rules tests: rule builders, error assertions and
// parsed fixtures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dicomcore/document/document.h"
#include "dicomcore/rules/rules.h"
#include "support/dicom_builder.h"

namespace tw::test {

// Asserts a failed result with the exact code and user message.
template <class R>
::testing::AssertionResult failsWith(const R& result, ErrorCode code, std::string_view text) {
  if (result) return ::testing::AssertionFailure() << "succeeded, expected " << codeName(code);
  if (result.error().code != code)
    return ::testing::AssertionFailure() << "failed with " << codeName(result.error().code) << " ("
                                         << result.error().message() << "), expected " << codeName(code);
  if (result.error().message() != text)
    return ::testing::AssertionFailure() << "message \"" << result.error().message() << "\", expected \"" << text
                                         << "\"";
  return ::testing::AssertionSuccess();
}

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

}  // namespace tw::test
