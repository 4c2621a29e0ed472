// Editing inside sequences. The document keeps a sequence as one element
// whose value holds all its items unsplit; an edit inside splits the value
// into items, edits the elements of an item as a list like the top level,
// and encodes again only the items and sequences along the changed path.
// Items left alone are copied byte for byte.
//
// Views returned point into the value given; the caller keeps it alive.
// Pure functions; safe on any thread.
#pragma once

#include <span>
#include <vector>

#include "dicomcore/document/document.h"

namespace tw {

struct SequenceItem {
  ByteView raw;                   // the whole item, header (and delimiter) included
  bool undefinedLength = false;   // closed by an Item Delimitation Item
  std::vector<Element> elements;  // its dataset, split as inspectRawElements does
};

// Whether an element is a sequence whose items can be walked: VR SQ, or UN
// of undefined length (whose content is implicit VR whatever the file's
// encoding, see isImplicitUndefinedUN).
bool isSequenceElement(const Element& element, bool implicit) noexcept;

// Whether the element was encoded with an undefined length.
bool hasUndefinedLength(const Element& element, bool implicit) noexcept;

// Splits a sequence value (items, and the Sequence Delimitation Item when
// the length is undefined) into items. `depth` is the items' depth; deeper
// than kMaxDepth fails with BudgetNesting, more than kMaxElements elements in
// all its items with TooManyElements. Errors of the raw walk pass
// through.
Result<std::vector<SequenceItem>> splitSequence(ByteView value, bool implicit, int depth);

// One item holding `elements` in order, in the given encoding, keeping the
// length form it had. Group lengths (gggg,0000) of even groups among the
// elements are written again with the sum of the other elements of their
// group, as the writer does at top level.
Result<ByteBuffer> encodeItem(std::span<const Element> elements, bool undefinedLength, bool implicit);

// The whole sequence element: its header (tag, `vr` unless implicit, and a
// defined length or FFFFFFFF), the items' bytes, and the Sequence
// Delimitation Item when `undefinedLength`. `valueOffset` is set to where
// the value starts. A defined length past 32 bits fails with ValueTooLong.
Result<ByteBuffer> encodeSequence(Tag tag, Vr vr, std::span<const ByteView> items, bool undefinedLength,
                                  bool implicit, std::size_t& valueOffset);

}  // namespace tw
