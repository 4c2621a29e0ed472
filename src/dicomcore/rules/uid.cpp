// OpenSSL wrapper of the rules unit: the random bits of new UIDs.
#include "dicomcore/rules/uid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace tw {

// Makes a UID under "2.25." from 128 random bits read as one integer, whose decimal digits come
// out lowest first and are then reversed; a failing random source is returned as an error.
Result<std::string> newUID() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail(ErrorCode::RandomSource);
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

std::string randomID() {
  // When no UID can be made, the clock's nanosecond count stands in, so the caller gets an ID
  // either way.
  if (auto uid = newUID()) return *uid;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

}  // namespace tw
