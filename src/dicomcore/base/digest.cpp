// OpenSSL wrapper of SHA-256.
#include "dicomcore/base/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dicomcore/base/random.h"

namespace tw {

struct Sha256::State {
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  // Null when the allocation fails; the constructor then leaves `ok` false.
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // `ok` latches failure: once it is false, update() and finish() make no further OpenSSL call, so
  // callers need to check only finish().
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

// Defined here because destroying the unique_ptr needs State complete, and the header only
// declares it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  // Empty input is skipped, so the null pointer an empty view may carry never reaches OpenSSL and
  // the digest stays that of the bytes so far.
  if (state_->ok && size) state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

bool Sha256::finish(std::array<unsigned char, 32>& out) {
  unsigned int len = 0;
  if (state_->ok) state_->ok = EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) == 1 && len == 32;
  return state_->ok;
}

std::string hexText(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High half first: 0xA7 gives "a7".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::array<std::byte, 32> sha256(ByteView bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  std::array<unsigned char, 32> digest{};
  std::array<std::byte, 32> out{};
  // A failure leaves `out` all zero, so two failed digests compare equal here, unlike the texts
  // hashBytes returns.
  if (sha.finish(digest))
    for (std::size_t i = 0; i < 32; ++i) out[i] = std::byte(digest[i]);
  return out;
}

std::string hashBytes(ByteView bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return unusableDigest();
  return hexText(digest);
}

bool hmacSha256(std::span<const unsigned char> key, std::string_view data, std::array<unsigned char, 32>& out) {
  unsigned int len = 0;
  // HMAC() refuses a null key pointer even for length 0.
  static const unsigned char kNoKey = 0;
  const unsigned char* k = key.empty() ? &kNoKey : key.data();
  return HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out.data(), &len) != nullptr &&
         len == 32;
}

std::uint64_t digestModulo(std::span<const unsigned char> digest, std::uint64_t modulus) {
  unsigned __int128 rest = 0;
  // The rest stays below the 64-bit modulus, so shifting in a byte needs at most 72 bits and
  // cannot overflow. Bytes 01 02 modulo 7: the rest is 1, then (256 + 2) % 7 = 6, the same as 258
  // % 7.
  for (unsigned char b : digest) rest = ((rest << 8) | b) % modulus;
  return static_cast<std::uint64_t>(rest);
}

// The prefix holds letters that are not hexadecimal digits, so no digest text can match; the 32
// random digits keep two failures apart.
std::string unusableDigest() { return "unavailable-" + randomToken(16); }

}  // namespace tw
