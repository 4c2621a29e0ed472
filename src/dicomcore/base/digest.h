// SHA-256, the one digest the engine uses: source and output identity, the
// gate memo, the preview's fingerprints. OpenSSL is reached from base/ only.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "dicomcore/base/bytes.h"

namespace tw {

// A streaming SHA-256. OpenSSL reports failures only on allocation or
// provider faults; finish() then says the digest is unusable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  bool finish(std::array<unsigned char, 32>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal text, two digits per byte.
std::string hexText(std::span<const unsigned char> bytes);

// SHA-256 digest of the bytes; all zero when it could not be computed.
std::array<std::byte, 32> sha256(ByteView bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string hashBytes(ByteView bytes);

// HMAC-SHA-256 of `data` under `key` (any length); false only when the
// library fails (allocation or provider faults).
bool hmacSha256(std::span<const unsigned char> key, std::string_view data, std::array<unsigned char, 32>& out);

// The digest read as one unsigned big-endian number, reduced modulo
// `modulus` (> 0) exactly, byte by byte.
std::uint64_t digestModulo(std::span<const unsigned char> digest, std::uint64_t modulus);

// What a hash that could not be computed reads as: never equal to a real
// digest nor to another failure, so a comparison against it always fails
// rather than passing on two empty texts.
std::string unusableDigest();

}  // namespace tw
