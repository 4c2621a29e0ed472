// Mappings derived from a project's secret key rather than drawn at random
// and looked up: every machine holding the key computes the same new UID,
// pseudonym and date offset for a value, with nothing to share but the key.
// This is what lets one batch run as many independent shards.
//
// Every value is HMAC-SHA-256 under the 32-byte key of a label and the
// input, so the three kinds never meet:
//   UID:       "uid" + old UID -> "2.25." + the first 128 bits in decimal
//   offset:    "date" + Patient ID -> low + (the 256-bit digest mod the
//              number of days in [low, high]); the remainder of a 256-bit
//              number favours no offset by more than 2^-238
//   pseudonym: "pseudonym" + tag ("%08X") + trimmed value -> prefix + the
//              digest in base32 (RFC 4648 alphabet, no padding), as many
//              characters as the VR leaves after the prefix, at most 52
//              (all 256 bits) and at least 8
// Pure functions of the key and their inputs; safe on any number of threads.
#pragma once

#include <array>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "dicomcore/base/tags.h"
#include "dicomcore/error/error.h"

namespace tw {

inline constexpr std::size_t kProjectKeyBytes = 32;
using ProjectKey = std::array<unsigned char, kProjectKeyBytes>;

// The fewest code characters a pseudonym may have: 40 bits, so that two
// values of one tag sharing a code stays far from likely in any archive.
inline constexpr std::size_t kMinPseudonymCode = 8;
// All 256 bits of the digest in base32.
inline constexpr std::size_t kMaxPseudonymCode = 52;

class KeyedDerivation {
 public:
  explicit KeyedDerivation(const ProjectKey& key) : key_(key) {}

  // First 16 lower-case hexadecimal digits of SHA-256 of the key: names
  // the key in records without giving it away.
  std::string fingerprint() const;

  Result<std::string> uid(std::string_view oldUid) const;
  // A UID for a file that lacks the target: keyed by the tag and something
  // of the file that every run names alike (its source and its path below
  // it), never a run's random file identifier.
  Result<std::string> fileUid(Tag tag, std::string_view fileKey) const;
  Result<std::int64_t> dateOffset(std::string_view patientId, std::int64_t low, std::int64_t high) const;
  // prefix + code for the trimmed value; the VR decides the code's length.
  // Fails with ApplyPseudonymCodeShort when the VR leaves fewer than
  // kMinPseudonymCode characters after the prefix.
  Result<std::string> pseudonym(Tag tag, std::string_view vr, std::string_view value, std::string_view prefix) const;
  // A check value of the same input, different from its code: two values
  // given one code by different shards differ here, and the report names
  // no value.
  std::string valueCheck(Tag tag, std::string_view value) const;

  // Tests narrow the code to provoke a collision; 0 leaves it to the VR.
  void limitCodeForTest(std::size_t characters) { codeLimit_ = characters; }

 private:
  Result<std::array<unsigned char, 32>> mac(std::string_view label, std::string_view input) const;

  ProjectKey key_;
  std::size_t codeLimit_ = 0;
};

// Base32 of the bytes (RFC 4648 alphabet A-Z 2-7, no padding), the first
// `characters` characters (at most what the bytes hold).
std::string base32(std::span<const unsigned char> bytes, std::size_t characters);

struct Mappings;

namespace detail {
// The keyed pseudonym of a value neither the batch nor the project has yet,
// noted in `maps` as fresh. A code the batch or the project already gave
// to another value of the tag is refused (ApplyPseudonymCollision), never
// shared.
Result<std::string> keyedPseudonym(Mappings& maps, Tag tag, std::string_view vr, std::string_view value,
                                   std::string_view prefix);
}  // namespace detail

}  // namespace tw
