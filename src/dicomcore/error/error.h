// Error values of the engine.
//
// Every fallible engine function returns std::expected<T, Error>. The user
// sees only the fixed message of the code (message()), taken from one table;
// offset and tag are for logs and tests. Each unit lists its codes in its own
// codes_<unit>.def file (TW_ERROR(Name, "message")), so the enum and the
// message table are generated from the same rows and cannot drift apart.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw {

enum class ErrorCode : std::uint16_t {
  None = 0,
#define TW_ERROR(name, text) name,
#include "dicomcore/error/codes_all.def"
#undef TW_ERROR
  Count_
};

// The fixed user-facing message of a code. Never empty for a real code.
std::string_view message(ErrorCode code) noexcept;

// The code's symbolic name ("ReadFile"), for logs and test failure output.
std::string_view codeName(ErrorCode code) noexcept;

struct Error {
  ErrorCode code = ErrorCode::None;
  std::uint64_t offset = 0;  // byte offset where the step failed, when known
  std::uint32_t tag = 0;     // tag being processed, when known
  // The path the failure is about, for the few codes whose user must be
  // told where to look (a link found below the output root); else empty.
  std::string subject;

  std::string_view message() const noexcept { return tw::message(code); }
  // What the user is shown: the fixed message, and the subject after a
  // full-width colon when there is one.
  std::string text() const {
    std::string out(message());
    if (!subject.empty()) out.append("：").append(subject);
    return out;
  }
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.code == b.code; }
};

inline std::unexpected<Error> fail(ErrorCode code, std::uint64_t offset = 0, std::uint32_t tag = 0) {
  return std::unexpected(Error{code, offset, tag});
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace tw
