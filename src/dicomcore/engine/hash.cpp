// The engine's one contact with OpenSSL: SHA-256 digests and random bytes.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"

namespace tw {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hexText(std::span<const unsigned char> digest) {
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char c : digest) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// A streaming SHA-256. OpenSSL reports failures only on allocation or
// provider faults; finish() then says the digest is unusable.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const void* data, std::size_t size) {
    if (ok_ && size) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  bool finish(std::array<unsigned char, 32>& out) {
    unsigned int len = 0;
    if (ok_) ok_ = EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) == 1 && len == 32;
    return ok_;
  }

 private:
  Ctx ctx_;
  bool ok_ = false;
};

// What a hash that could not be computed reads as: never equal to a real
// digest nor to another failure, so a comparison against it always fails
// rather than passing on two empty texts.
std::string unusableDigest() { return "unavailable-" + detail::randomToken(16); }

}  // namespace

std::string hashBytes(ByteView bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return unusableDigest();
  return hexText(digest);
}

Result<std::string> fileHash(const std::filesystem::path& path, std::uint64_t limit, const std::atomic<bool>* cancel) {
  auto file = SourceFile::open(path);
  if (!file) return fail(file.error() == FileReadFailure::NotRegular ? ErrorCode::ReadNotRegular : ErrorCode::HashSourceFile);
  Sha256 sha;
  std::vector<std::byte> buffer(1 << 18);
  std::uint64_t total = 0;
  std::uint64_t sinceLook = kReadChunk;  // look before the first chunk too
  for (;;) {
    if (sinceLook >= kReadChunk) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return fail(ErrorCode::Cancelled);
      sinceLook = 0;
    }
    long n = file->read(buffer.data(), buffer.size());
    if (n < 0) return fail(ErrorCode::HashSourceFile);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    sinceLook += static_cast<std::uint64_t>(n);
    // A file that grew past what the caller expects is not the file it
    // knows; reading on would only spend time.
    if (total > limit) return fail(ErrorCode::HashSourceFile);
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return fail(ErrorCode::HashSourceFile);
  return hexText(digest);
}

std::string pixelHash(const Document& document) {
  Sha256 sha;
  bool any = false;
  for (const Element& e : document.elements) {
    if (e.tag == 0x7FE00008 || e.tag == 0x7FE00009 || e.tag == kPixelData) {
      sha.update(e.raw.data(), e.raw.size());
      any = true;
    }
  }
  if (!any) return {};
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return unusableDigest();
  return hexText(digest);
}

namespace detail {

std::array<std::byte, 32> sha256(ByteView bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  std::array<unsigned char, 32> digest{};
  std::array<std::byte, 32> out{};
  if (sha.finish(digest))
    for (std::size_t i = 0; i < 32; ++i) out[i] = std::byte(digest[i]);
  return out;
}

namespace {

class Sha256GateMemo final : public GateMemo {
 public:
  static constexpr std::size_t kBytesPerElement = 2048;

  bool passed(ByteView bytes, std::size_t elements, GateKey& key) override {
    // The digest costs per byte, the conformant parse mostly per element:
    // a file whose bytes are mostly pixel data is parsed again faster than
    // it is hashed.
    key.usable = false;
    if (bytes.size() > kBytesPerElement * (elements + 1)) return false;
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    std::array<unsigned char, 32> digest{};
    key.usable = sha.finish(digest);
    if (!key.usable) return false;
    for (std::size_t i = 0; i < 32; ++i) key.digest[i] = std::byte(digest[i]);
    std::lock_guard lock(m_);
    return passed_.contains(key.digest);
  }
  void remember(const GateKey& key) override {
    if (!key.usable) return;
    std::lock_guard lock(m_);
    passed_.insert(key.digest);
  }

 private:
  std::mutex m_;
  std::set<std::array<std::byte, 32>> passed_;
};

}  // namespace

std::unique_ptr<GateMemo> newGateMemo() { return std::make_unique<Sha256GateMemo>(); }

std::string hashOfBytes(const Document& document) {
  if (document.gateKey.usable) {
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(document.gateKey.digest[i]);
    return hexText(digest);
  }
  if (!document.fileBytes) return unusableDigest();
  return hashBytes(*document.fileBytes);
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

}  // namespace detail
}  // namespace tw
