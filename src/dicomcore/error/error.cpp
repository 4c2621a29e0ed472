#include "dicomcore/error/error.h"

#include <array>

namespace tw {
namespace {

struct Row {
  std::string_view name;
  std::string_view text;
};

// The size is spelled out: deducing it from hundreds of rows exceeds
// clang's fold-expression nesting limit (the fuzz build).
constexpr std::array<Row, static_cast<std::size_t>(ErrorCode::Count_)> kTable = {
    Row{"None", ""},
#define TW_ERROR(name, text) Row{#name, text},
#include "dicomcore/error/codes_all.def"
#undef TW_ERROR
};
static_assert(kTable.size() == static_cast<std::size_t>(ErrorCode::Count_));

}  // namespace

std::string_view message(ErrorCode code) noexcept {
  auto i = static_cast<std::size_t>(code);
  return i < kTable.size() ? kTable[i].text : std::string_view{};
}

std::string_view codeName(ErrorCode code) noexcept {
  auto i = static_cast<std::size_t>(code);
  return i < kTable.size() ? kTable[i].name : std::string_view{};
}

}  // namespace tw
