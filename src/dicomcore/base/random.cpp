// OpenSSL wrapper of the random source: the random bits of new UIDs, of
// drawn date offsets and of staging names.
#include "dicomcore/base/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "dicomcore/base/digest.h"

namespace tw {

Result<std::string> newUID() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail(ErrorCode::RandomSource);
  return uidFrom128Bits(bytes);
}

std::string uidFrom128Bits(std::span<const unsigned char, 16> bytes) {
  unsigned __int128 n = 0;
  for (unsigned char b : bytes) n = (n << 8) | b;
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  std::reverse(digits.begin(), digits.end());
  return "2.25." + digits;
}

Result<std::int64_t> randomInRange(std::int64_t low, std::int64_t high) {
  if (high < low) std::swap(low, high);
  const auto span = static_cast<std::uint64_t>(high - low) + 1;  // the range is small (kShiftDateLimit)
  // Rejection sampling: draws from the incomplete top block would favour
  // the low end of the range.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  for (;;) {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) return fail(ErrorCode::RandomSource);
    if (n < limit) return low + static_cast<std::int64_t>(n % span);
  }
}

std::string randomID() {
  if (auto uid = newUID()) return *uid;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

Status randomBytes(std::span<unsigned char> out) {
  if (!out.empty() && RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail(ErrorCode::RandomSource);
  return {};
}

std::string randomToken(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    auto ns = std::chrono::system_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < raw.size(); ++i)
      raw[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(ns) >> ((i % 8) * 8));
  }
  return hexText(raw);
}

}  // namespace tw
