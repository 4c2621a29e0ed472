// The unit's regular expressions, behind our own types so that RE2 appears
// only in regex.cpp. Internal to the rules unit.
#pragma once

#include <string>
#include <string_view>

#include "dicomcore/error/error.h"

namespace tw::detail {

// The fixed value patterns of validateValue, compiled once and shared
// read-only by every thread.
enum class Pattern { UI, CS, DS, IS, TM, DT };

// Whether the whole text matches the pattern.
bool matchesPattern(Pattern pattern, std::string_view text) noexcept;

// Whether a user's "replace" pattern compiles (RE2 syntax).
bool regexCompiles(std::string_view pattern) noexcept;

// Replaces every leftmost-first match of `pattern` in `input` by
// `replacement`, in which "$1" / "${1}" and "$name" / "${name}" expand to the
// group's text (empty when the group did not take part or does not exist) and
// "$$" to "$". A "$" not followed by a valid reference stays as it is. An
// empty match right after the previous match is not replaced, so "a*" on
// "baaac" gives one replacement per gap, not two. Fails with
// RuleRegexInvalid when the pattern does not compile.
Result<std::string> regexReplaceAll(std::string_view pattern, std::string_view replacement,
                                    std::string_view input);

}  // namespace tw::detail
