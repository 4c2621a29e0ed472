/*
 * Finds, replaces and removes elements by scanning the list for the first match on the tag. Values
 * come back as views, so they last only while the bytes behind them do, and an edit to the list
 * can invalidate a pointer from find.
 */
#include <algorithm>

#include "dicomcore/document/document.h"

namespace tw {

const Element* Document::find(Tag tag) const noexcept {
  for (const auto& e : elements)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::string_view Document::value(Tag tag) const noexcept {
  const Element* e = find(tag);
  if (!e || !isTextVr(e->vr.text())) return {};
  return trimTrailingSpaceNul(asText(e->value));
}

std::optional<ByteView> Document::rawValue(Tag tag) const noexcept {
  const Element* e = find(tag);
  if (!e) return std::nullopt;
  return e->value;
}

Status Document::setElement(Tag tag, Vr vr, ByteView value) {
  auto encoded = encodeElement(tag, vr.text(), value, implicit);
  if (!encoded) return std::unexpected(encoded.error());
  auto buffer = std::make_shared<const ByteBuffer>(std::move(*encoded));
  // An odd value takes one pad byte, left out of the value view: 5 bytes behind an 8-byte header
  // encode to 14, and 14 - 5 - 1 gives 8.
  std::size_t headerSize = buffer->size() - value.size() - (value.size() % 2);
  Element next{tag, vr, ByteView(*buffer), ByteView(*buffer).subspan(headerSize, value.size())};
  // Both views point into this buffer, so the document has to keep it.
  owned.push_back(std::move(buffer));
  auto it = std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.tag == tag; });
  if (it != elements.end())
    *it = next;
  else
    elements.push_back(next);
  return {};
}

bool Document::removeElement(Tag tag) noexcept {
  auto it = std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.tag == tag; });
  if (it == elements.end()) return false;
  elements.erase(it);
  return true;
}

}  // namespace tw
