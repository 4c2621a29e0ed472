// The raw walk: an independent, recursive split of any dataset level into
// its elements and of any sequence value into its items. Used by the budget
// pass for sequence contents and by tag inspection for the whole file.
#include "dicomcore/document/document.h"

namespace tw {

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
    bool headerImplicit = level.implicit && !(topLevel && groupOf(tag) == 0x0002);
    auto h = header(bytes, pos, headerImplicit);
    if (!h) return std::unexpected(h.error());
    std::size_t end;
    if (h->length == kUndefinedLength) {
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
    if (end < h->valueOffset || end > bytes.size()) return fail(ErrorCode::RawLength, pos, tag);
    level.elements.push_back(
        Element{tag, h->vr, bytes.subspan(pos, end - pos), bytes.subspan(h->valueOffset, end - h->valueOffset)});
    pos = end;
    if (topLevel && tag == kTransferSyntaxUID) {
      auto syntax = trimTrailingSpaceNul(asText(level.elements.back().value));
      if (!isAcceptedSyntax(syntax)) return fail(ErrorCode::RawUnsupportedSyntax, pos, tag);
      level.implicit = syntax == kImplicitVRLittleEndian;
      syntaxFound = true;
    }
  }
  if (topLevel && !syntaxFound) return fail(ErrorCode::RawMissingSyntax);
  return level;
}

Result<std::vector<std::vector<Element>>> inspectSequenceItems(ByteView value, bool implicit, int depth) {
  if (depth > kMaxDepth) return fail(ErrorCode::BudgetNesting);
  std::vector<std::vector<Element>> items;
  std::size_t pos = 0;
  std::size_t elementTotal = 0;
  while (pos < value.size()) {
    if (value.size() - pos < 8) return fail(ErrorCode::RawItemTruncated, pos);
    Tag tag = (Tag{*readU16le(value, pos)} << 16) | *readU16le(value, pos + 2);
    std::uint32_t length = *readU32le(value, pos + 4);
    if (tag == kSequenceDelimitation) {
      if (length != 0 || pos + 8 != value.size()) return fail(ErrorCode::RawSequenceEnd, pos, tag);
      break;
    }
    if (tag != kItem) return fail(ErrorCode::RawInvalidItem, pos, tag);
    if (items.size() >= kMaxItems) return fail(ErrorCode::TooManyItems, pos);
    std::size_t contentStart = pos + 8;
    std::size_t contentEnd, next;
    if (length == kUndefinedLength) {
      auto e = skipUndefined(value, contentStart, implicit, kItemDelimitation, depth);
      if (!e) return std::unexpected(e.error());
      next = *e;
      contentEnd = next - 8;
    } else {
      contentEnd = contentStart + std::size_t{length};
      next = contentEnd;
    }
    if (contentEnd < contentStart || contentEnd > value.size()) return fail(ErrorCode::RawItemLength, pos);
    auto level = inspectRawElements(value.subspan(contentStart, contentEnd - contentStart), implicit, false, depth);
    if (!level) return std::unexpected(level.error());
    elementTotal += level->elements.size();
    if (elementTotal > kMaxElements) return fail(ErrorCode::TooManyElements, pos);
    items.push_back(std::move(level->elements));
    pos = next;
  }
  return items;
}

}  // namespace tw
