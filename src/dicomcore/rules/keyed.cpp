// Values derived from a project key (see keyed.h).
#include "dicomcore/rules/keyed.h"

#include <algorithm>

#include "dicomcore/base/digest.h"
#include "dicomcore/base/random.h"
#include "dicomcore/document/document.h"
#include "dicomcore/rules/rules.h"

namespace tw {
namespace {

// How many characters a value of the VR may hold; 0 for no limit that a
// 52-character code could reach. Counted as validateValue counts them.
std::size_t vrCapacity(std::string_view vr) {
  struct Row {
    std::string_view vr;
    std::size_t characters;
  };
  static constexpr Row kRows[] = {{"AE", 16}, {"CS", 16}, {"SH", 16}, {"LO", 64}, {"PN", 64}};
  for (const Row& row : kRows)
    if (row.vr == vr) return row.characters;
  return 0;
}

// Code points of UTF-8 text (continuation bytes not counted).
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string base32(std::span<const unsigned char> bytes, std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  const std::size_t bits = bytes.size() * 8;
  for (std::size_t at = 0; out.size() < count && at < bits; at += 5) {
    unsigned v = 0;
    for (std::size_t b = at; b < at + 5; ++b) {
      // Bits past the end read as zero, as RFC 4648 pads the last group.
      const unsigned bit = b < bits ? (bytes[b / 8] >> (7 - b % 8)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    out.push_back(kAlphabet[v]);
  }
  return out;
}

std::string KeyedDerivation::fingerprint() const {
  return hashBytes(ByteView(reinterpret_cast<const std::byte*>(key_.data()), key_.size())).substr(0, 16);
}

Result<std::array<unsigned char, 32>> KeyedDerivation::mac(std::string_view label, std::string_view input) const {
  std::string message;
  message.reserve(label.size() + input.size());
  message.append(label).append(input);
  std::array<unsigned char, 32> out{};
  if (!hmacSha256(key_, message, out)) return fail(ErrorCode::ApplyKeyedDerivation);
  return out;
}

Result<std::string> KeyedDerivation::uid(std::string_view oldUid) const {
  auto digest = mac("uid", oldUid);
  if (!digest) return std::unexpected(digest.error());
  return uidFrom128Bits(std::span<const unsigned char, 16>(digest->data(), 16));
}

Result<std::string> KeyedDerivation::fileUid(Tag tag, std::string_view fileKey) const {
  // No UID holds ':', so this input never equals an old UID's.
  return uid(tagText(tag) + "::" + std::string(fileKey));
}

Result<std::int64_t> KeyedDerivation::dateOffset(std::string_view patientId, std::int64_t low,
                                                 std::int64_t high) const {
  if (high < low) std::swap(low, high);
  auto digest = mac("date", patientId);
  if (!digest) return std::unexpected(digest.error());
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<std::int64_t>(digestModulo(*digest, span));
}

Result<std::string> KeyedDerivation::pseudonym(Tag tag, std::string_view vr, std::string_view value,
                                               std::string_view prefix) const {
  std::size_t room = kMaxPseudonymCode;
  if (const std::size_t capacity = vrCapacity(vr); capacity != 0) {
    const std::size_t used = characters(prefix);
    room = std::min(room, used < capacity ? capacity - used : 0);
  }
  if (room < kMinPseudonymCode) return fail(ErrorCode::ApplyPseudonymCodeShort, 0, tag);
  if (codeLimit_ != 0) room = std::min(room, codeLimit_);
  auto digest = mac("pseudonym", tagText(tag) + std::string(value));
  if (!digest) return std::unexpected(digest.error());
  return std::string(prefix) + base32(*digest, room);
}

std::string KeyedDerivation::valueCheck(Tag tag, std::string_view value) const {
  auto digest = mac("check", tagText(tag) + std::string(value));
  if (!digest) return {};
  return hexText(std::span<const unsigned char>(digest->data(), 16));
}

namespace detail {

Result<std::string> keyedPseudonym(Mappings& maps, Tag tag, std::string_view vr, std::string_view value,
                                   std::string_view prefix) {
  auto made = maps.keyed->pseudonym(tag, vr, value, prefix);
  if (!made) return std::unexpected(made.error());
  // Another value of the tag holds this code already, in this batch or in
  // the project: sharing it would merge two patients.
  if (maps.takenPseudonyms.contains({tag, *made})) return fail(ErrorCode::ApplyPseudonymCollision, 0, tag);
  if (maps.project) {
    auto taken = maps.project->pseudonymTaken(tag, *made);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return fail(ErrorCode::ApplyPseudonymCollision, 0, tag);
  }
  maps.takenPseudonyms.insert({tag, *made});
  maps.pseudonyms.emplace(std::pair{tag, std::string(value)}, Mappings::Entry<std::string>{*made, true});
  return made;
}

}  // namespace detail
}  // namespace tw
