// The pixel elements of a document as views, for comparing a re-read copy
// with the source it was made from.
#pragma once

#include <cstring>
#include <vector>

#include "dicomcore/document/document.h"

namespace tw::detail {

inline bool isPixelTag(Tag t) { return t == 0x7FE00008 || t == 0x7FE00009 || t == kPixelData; }

// Raw bytes (header and value) of the pixel elements, in document order:
// exactly what pixelHash digests. The views live as long as the buffers of
// the document they came from.
inline std::vector<ByteView> pixelElements(const Document& d) {
  std::vector<ByteView> out;
  for (const Element& e : d.elements)
    if (isPixelTag(e.tag)) out.push_back(e.raw);
  return out;
}

// Byte-for-byte equality of two pixelElements lists: the same verdict as
// comparing their pixelHash texts, without hashing again.
inline bool samePixels(const std::vector<ByteView>& a, const std::vector<ByteView>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].size() != b[i].size() || (!a[i].empty() && std::memcmp(a[i].data(), b[i].data(), a[i].size()) != 0))
      return false;
  return true;
}

}  // namespace tw::detail
