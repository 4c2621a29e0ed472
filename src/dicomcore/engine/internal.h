// Helpers shared by the engine's own files; not part of its interface.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "dicomcore/document/document.h"

namespace tw::detail {

// A gate memo keyed by SHA-256, for the documents of one scan session.
std::unique_ptr<GateMemo> newGateMemo();

// hashBytes of the document's whole buffer, from its gate key when the
// reader already computed it.
std::string hashOfBytes(const Document& document);

}  // namespace tw::detail
