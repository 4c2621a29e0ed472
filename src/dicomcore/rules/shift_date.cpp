// Date arithmetic of "shift_date": whole days on the proleptic Gregorian
// calendar, DT time and offset parts carried over untouched.
#include <charconv>
#include <cstdio>
#include <string>

#include "dicomcore/rules/rules.h"

namespace tw {
namespace {

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to round toward the
  // earlier 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 itself, era 4 and day 135080 of the era give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 gives month 10, which is January, and the next line
  // makes it day 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned digits(std::string_view s) {
  unsigned n = 0;
  for (char c : s) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

// "YYYYMMDD" (already checked to be a real date) moved by `days`; false when
// the result leaves the four-digit years.
bool shiftOne(std::string_view yyyymmdd, std::int64_t days, std::string& out) {
  std::int64_t y = digits(yyyymmdd.substr(0, 4));
  unsigned m = digits(yyyymmdd.substr(4, 2)), d = digits(yyyymmdd.substr(6, 2));
  // The inner call takes its arguments by value and finishes before the outer one overwrites y, m
  // and d.
  civilFromDays(daysFromCivil(y, m, d) + days, y, m, d);
  if (y < 1 || y > 9999) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(y), m, d);
  out.append(buf, 8);
  return true;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> parseDayRange(std::string_view value) {
  std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view t) -> std::optional<std::int64_t> {
    t = trimSpaces(t);
    // from_chars takes a minus sign but no plus sign.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be consumed, so a second comma, left in the upper part, makes the range
    // invalid.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    if (n < -kShiftDateLimit || n > kShiftDateLimit) return std::nullopt;
    return n;
  };
  auto low = number(value.substr(0, comma));
  auto high = number(value.substr(comma + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return std::pair{*low, *high};
}

Result<std::string> shiftDates(Tag tag, std::string_view vr, std::string_view value, std::int64_t days) {
  if (value.empty()) return std::string();
  // For DA and DT this ensures the digits and real dates that shiftOne reads without checking.
  if (auto st = validateValue(tag, vr, value); !st) return std::unexpected(st.error());
  const bool dt = vr == "DT";
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find('\\', start);
    std::string_view one = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (dt) {
      // Counts the characters before any fraction or offset. "202401+0100" has six, so it names no
      // day to move and is refused.
      std::size_t n = one.find_first_of(".+-");
      if ((n == std::string_view::npos ? one.size() : n) < 8) return fail(ErrorCode::ApplyDateImprecise, 0, tag);
    }
    if (!shiftOne(one.substr(0, 8), days, out))
      return fail(dt ? ErrorCode::ValueDTDate : ErrorCode::ValueDA, 0, tag);
    // Carries the time and offset over: "20240131120000+0100" moved by one day becomes
    // "20240201120000+0100".
    out.append(one.substr(8));
    if (end == std::string_view::npos) break;
    out.push_back('\\');
    start = end + 1;
  }
  return out;
}

}  // namespace tw
