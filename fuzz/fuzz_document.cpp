// parseDocument on arbitrary bytes, plus the write-read round trip: a
// document that reads, written back unedited and read again, gives the same
// elements. No input may crash, hang or read out of bounds.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <cstring>

#include "dicomcore/document/document.h"

namespace {

bool malformedMetaGroup(const tw::Document& doc) {
  static constexpr std::string_view kVrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                              "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                              "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT",
                                              "UV"};
  for (const tw::Element& e : doc.elements) {
    if (tw::groupOf(e.tag) != 0x0002) continue;
    const std::string_view vr(e.vr.c.data(), 2);
    if (std::find(std::begin(kVrs), std::end(kVrs), vr) == std::end(kVrs)) return true;
    const std::string_view listed = tw::tagInfo(e.tag).vr;
    if (listed != "UN" && vr != listed) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
  auto doc = parseDocument(bytes);
  if (!doc) {
    if (doc.error().message().empty()) std::abort();  // every failure carries its message
    return 0;
  }
  bool wasSorted = true;
  for (std::size_t i = 1; i < doc->elements.size(); ++i)
    if (doc->elements[i - 1].tag > doc->elements[i].tag) wasSorted = false;
  auto out = doc->bytes();
  if (!out) return 0;  // a group length that no longer fits
  auto again = parseDocument(ByteView(*out));
  if (!again) {
    // Sorting a file whose top level was out of order can move an element
    // out of the span its file meta group length claims, or carry an
    // element read before the transfer syntax (explicit VR) into an
    // implicit-VR dataset; the re-read refuses such a copy, which is what
    // the preview does with it. A file that was in order must round-trip.
    if (!wasSorted) return 0;
    // An element in front of the file meta group hides the group from the
    // conformant parser, which then reads the whole file as one explicit-VR
    // dataset. Where that reading and ours differ only by chance agree on
    // the original bytes, a group length filled in on writing can part
    // them; the re-read refuses that copy too.
    if (!doc->elements.empty() && groupOf(doc->elements.front().tag) < 0x0002) return 0;
    // Likewise a file meta group holding an element under a VR that DICOM
    // does not have, or a listed meta element under another VR than its
    // own: the conformant parser may end the group or take the transfer
    // syntax otherwise than this reader does.
    if (malformedMetaGroup(*doc)) return 0;
    std::abort();
  }
  // The writer sorts; compare element by element in the written order.
  if (again->elements.size() != doc->elements.size()) std::abort();
  for (std::size_t i = 0; i < doc->elements.size(); ++i) {
    const Element& a = doc->elements[i];
    const Element& b = again->elements[i];
    if (a.tag != b.tag) std::abort();
    // Group lengths above group 0002 are recomputed (and re-encoded) by
    // design, and a file meta group length that claimed a wrong span is
    // written with the true one; every other element must come back byte
    // for byte.
    if (groupOf(a.tag) >= 0x0002 && elementOf(a.tag) == 0x0000) continue;
    if (a.raw.size() != b.raw.size() || std::memcmp(a.raw.data(), b.raw.data(), a.raw.size()) != 0) std::abort();
    // An element that an out-of-order file had in front of the transfer
    // syntax was read as explicit VR; sorted into an implicit-VR dataset, its
    // same bytes may read again with the dictionary's VR (an empty value
    // whose VR field happened to be zero, say). In-order files keep every VR.
    if (a.vr != b.vr && wasSorted) std::abort();
  }
  if (again->syntax != doc->syntax || again->implicit != doc->implicit) std::abort();
  return 0;
}
