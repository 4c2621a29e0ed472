// Exact-failure assertion shared by the unit tests: a failed result with the
// expected code AND the exact user message.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "dicomcore/error/error.h"

namespace tw::test {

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

}  // namespace tw::test
