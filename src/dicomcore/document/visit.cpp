// The read-only walk over every element at every depth.
#include <cstdio>
#include <string>

#include "dicomcore/document/document.h"

namespace tw {
namespace {

void appendTag(std::string& out, Tag tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "(%04X,%04X)", static_cast<unsigned>(groupOf(tag)), static_cast<unsigned>(elementOf(tag)));
  out.append(buf);
}

void visitLevel(std::span<const Element> elements, bool implicit, bool topLevel, int depth, std::string& location,
                const ElementVisitor& visit) {
  // All levels share one string. Each cuts it back to the length it found, so a nested path reads
  // like "(0008,1140)[0].(0008,1150)".
  const std::size_t base = location.size();
  for (const Element& e : elements) {
    location.resize(base);
    if (base > 0) location.push_back('.');
    appendTag(location, e.tag);
    // The file meta group is explicit VR even when the dataset is implicit.
    const bool headerImplicit = implicit && !(topLevel && groupOf(e.tag) == 0x0002);
    auto h = header(e.raw, 0, headerImplicit);
    std::string_view vr = e.vr.text();
    if (headerImplicit && (vr.empty() || vr == "UN")) vr = tagInfo(e.tag).vr;
    visit(location, e, vr);
    // The visitor has already seen the element; an unreadable header or pixel data only stops the
    // descent.
    if (!h || e.tag == kPixelData) continue;
    const bool un = isImplicitUndefinedUN(h->vr, h->length);
    if (h->vr != std::string_view("SQ") && vr != "SQ" && !un) continue;
    // Once inside such a UN, every deeper level is read as implicit too.
    const bool itemsImplicit = implicit || un;
    auto items = inspectSequenceItems(e.value, itemsImplicit, depth + 1);
    // Items that cannot be split are skipped without an error, and the walk goes on with the next
    // element.
    if (!items) continue;
    const std::size_t here = location.size();
    for (std::size_t k = 0; k < items->size(); ++k) {
      location.resize(here);
      location.append("[").append(std::to_string(k)).append("]");
      visitLevel((*items)[k], itemsImplicit, false, depth + 1, location, visit);
    }
  }
  location.resize(base);
}

}  // namespace

void visitElements(const Document& document, const ElementVisitor& visit) {
  std::string location;
  visitLevel(document.elements, document.implicit, true, 0, location, visit);
}

}  // namespace tw
