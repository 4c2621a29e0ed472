// Random values: generated UIDs and identifiers under the "2.25." root (a
// UUID-derived UID: 128 random bits written in decimal), drawn numbers and
// the tokens of staging names.
//
// The random bits come from the operating system's cryptographic source;
// never from a seeded generator, since a repeated UID would silently merge
// two studies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dicomcore/error/error.h"

namespace tw {

// "2.25." + the 16 random bytes read as an unsigned 128-bit number (most
// significant byte first) in decimal, no leading zeros. At most 44
// characters. Fails with RandomSource when the random source fails.
Result<std::string> newUID();
// "2.25." followed by the decimal of the first 16 bytes, big-endian (a UID
// under the UUID arc).
std::string uidFrom128Bits(std::span<const unsigned char, 16> bytes);

// A new identifier for scans, files, previews and jobs: newUID(), or, if the
// random source fails, the current time in nanoseconds since the Unix epoch
// as a decimal number. Never fails.
std::string randomID();

// A uniformly drawn whole number in [low, high] from the cryptographic
// source. Fails with RandomSource.
Result<std::int64_t> randomInRange(std::int64_t low, std::int64_t high);

// Fills `out` from the cryptographic source (a project's new key). Fails
// with RandomSource.
Status randomBytes(std::span<unsigned char> out);

// Random hexadecimal text (2 digits per byte) from the cryptographic source;
// falls back to a time-based token when that source fails, since the
// exclusive creation that uses it stays safe either way.
std::string randomToken(std::size_t bytes);

}  // namespace tw
