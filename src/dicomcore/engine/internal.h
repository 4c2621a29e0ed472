// Helpers shared by the engine's own files; not part of its interface.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "dicomcore/document/document.h"

namespace tw::detail {

// SHA-256 digest of the bytes.
std::array<std::byte, 32> sha256(ByteView bytes);
// Random hexadecimal text (2 digits per byte) from the cryptographic source;
// falls back to a time-based token when that source fails, since the
// exclusive creation that uses it stays safe either way.
std::string randomToken(std::size_t bytes);

// A gate memo keyed by SHA-256, for the documents of one scan session.
std::unique_ptr<GateMemo> newGateMemo();

// hashBytes of the document's whole buffer, from its gate key when the
// reader already computed it.
std::string hashOfBytes(const Document& document);

}  // namespace tw::detail
