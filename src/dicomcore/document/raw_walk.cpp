// The raw walk: an independent, recursive split of any dataset level into
// its elements and of any sequence value into its items. Used by the budget
// pass for sequence contents and by tag inspection for the whole file.
#include "dicomcore/document/document.h"
#include "dicomcore/document/sequence_edit.h"

namespace tw {

// Splits one level only: a sequence comes back as a single element whose value
// inspectSequenceItems can split further. The bytes must start at an element header, so a preamble
// has to be cut off first.
Result<RawLevel> inspectRawElements(ByteView bytes, bool implicit, bool topLevel, int depth) {
  if (depth > kMaxDepth) return fail(ErrorCode::RawNesting);
  RawLevel level;
  level.implicit = implicit;
  bool syntaxFound = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (level.elements.size() >= kMaxElements) return fail(ErrorCode::TooManyElements, pos);
    if (bytes.size() - pos < 8) return fail(ErrorCode::RawTruncated, pos);
    Tag tag = (Tag{*readU16le(bytes, pos)} << 16) | *readU16le(bytes, pos + 2);
    if (groupOf(tag) == 0xFFFE) return fail(ErrorCode::RawUnexpectedDelimiter, pos, tag);
    // Group 0002 at the top level is read as explicit VR even after the transfer syntax has
    // switched the rest to implicit.
    bool headerImplicit = level.implicit && !(topLevel && groupOf(tag) == 0x0002);
    auto h = header(bytes, pos, headerImplicit);
    if (!h) return std::unexpected(h.error());
    std::size_t end;
    if (h->length == kUndefinedLength) {
      // Both walks return the offset just past the closing delimiter, so the value of an
      // undefined-length element includes that 8-byte delimiter.
      Result<std::size_t> e = tag == kPixelData
                                  ? encapsulatedEnd(bytes, h->valueOffset)
                                  : skipUndefined(bytes, h->valueOffset,
                                                  headerImplicit || isImplicitUndefinedUN(h->vr, h->length),
                                                  kSequenceDelimitation, depth);
      if (!e) return std::unexpected(e.error());
      end = *e;
    } else {
      end = h->valueOffset + std::size_t{h->length};
    }
    // A value must lie wholly inside this level: length 10 at offset 8 ends at 18 and fails in a
    // 16-byte view.
    if (end < h->valueOffset || end > bytes.size()) return fail(ErrorCode::RawLength, pos, tag);
    level.elements.push_back(
        Element{tag, h->vr, bytes.subspan(pos, end - pos), bytes.subspan(h->valueOffset, end - h->valueOffset)});
    pos = end;
    if (topLevel && tag == kTransferSyntaxUID) {
      auto syntax = trimTrailingSpaceNul(asText(level.elements.back().value));
      if (!isAcceptedSyntax(syntax)) return fail(ErrorCode::RawUnsupportedSyntax, pos, tag);
      // Takes effect with the next element, since this one is already split.
      level.implicit = syntax == kImplicitVRLittleEndian;
      syntaxFound = true;
    }
  }
  if (topLevel && !syntaxFound) return fail(ErrorCode::RawMissingSyntax);
  return level;
}

// Keeps just the element lists of the items; their views still point into the caller's bytes.
Result<std::vector<std::vector<Element>>> inspectSequenceItems(ByteView value, bool implicit, int depth) {
  auto split = splitSequence(value, implicit, depth);
  if (!split) return std::unexpected(split.error());
  std::vector<std::vector<Element>> items;
  items.reserve(split->size());
  for (SequenceItem& item : *split) items.push_back(std::move(item.elements));
  return items;
}

}  // namespace tw
