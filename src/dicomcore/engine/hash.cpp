// The gate memo of a scan session, keyed by SHA-256.
#include <memory>
#include <mutex>
#include <set>

#include "dicomcore/base/digest.h"
#include "dicomcore/engine/engine.h"
#include "dicomcore/engine/internal.h"

namespace tw::detail {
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

}  // namespace tw::detail
