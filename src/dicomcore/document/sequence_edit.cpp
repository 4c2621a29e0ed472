/*
 * Splits a sequence value into items and builds item and sequence bytes back up, innermost level
 * first, because a defined length has to count what it encloses. splitSequence hands out views, so
 * an untouched item's raw bytes can go straight to encodeSequence, while a changed item passes
 * through encodeItem first. The functions share no state; `implicit` has to match the encoding of
 * the bytes given.
 */
#include "dicomcore/document/sequence_edit.h"

namespace tw {
namespace {

void put16(ByteBuffer& out, std::uint16_t v) {
  out.push_back(std::byte(v & 0xFF));
  out.push_back(std::byte(v >> 8));
}
void put32(ByteBuffer& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Group before element, each low byte first: FFFE,E000 goes out as FE FF 00 E0.
void putTag(ByteBuffer& out, Tag tag) {
  put16(out, groupOf(tag));
  put16(out, elementOf(tag));
}

}  // namespace

bool hasUndefinedLength(const Element& e, bool implicit) noexcept {
  // This difference is the header size only because the value runs to the end of raw, closing
  // delimiter included.
  const std::size_t headerSize = e.raw.size() - e.value.size();
  // Implicit VR: the length at 4; explicit long VR: at 8; a short explicit
  // VR cannot hold an undefined length.
  if (implicit || groupOf(e.tag) == 0xFFFE) return headerSize == 8 && readU32le(e.raw, 4) == kUndefinedLength;
  return headerSize == 12 && readU32le(e.raw, 8) == kUndefinedLength;
}

bool isSequenceElement(const Element& e, bool implicit) noexcept {
  // An SQ qualifies with either length form; a UN of defined length stays opaque.
  if (e.vr == std::string_view("SQ")) return true;
  return e.vr == std::string_view("UN") && hasUndefinedLength(e, implicit);
}

Result<std::vector<SequenceItem>> splitSequence(ByteView value, bool implicit, int depth) {
  if (depth > kMaxDepth) return fail(ErrorCode::BudgetNesting);
  std::vector<SequenceItem> items;
  std::size_t pos = 0;
  std::size_t elementTotal = 0;
  while (pos < value.size()) {
    // The dereferences below rely on these 8 bytes, a tag and a length, being there.
    if (value.size() - pos < 8) return fail(ErrorCode::RawItemTruncated, pos);
    const Tag tag = (Tag{*readU16le(value, pos)} << 16) | *readU16le(value, pos + 2);
    const std::uint32_t length = *readU32le(value, pos + 4);
    if (tag == kSequenceDelimitation) {
      // The delimiter has to be the last 8 bytes; a value that simply runs out is accepted too.
      if (length != 0 || pos + 8 != value.size()) return fail(ErrorCode::RawSequenceEnd, pos, tag);
      break;
    }
    if (tag != kItem) return fail(ErrorCode::RawInvalidItem, pos, tag);
    if (items.size() >= kMaxItems) return fail(ErrorCode::TooManyItems, pos);
    const std::size_t contentStart = pos + 8;
    std::size_t contentEnd, next;
    const bool undefined = length == kUndefinedLength;
    if (undefined) {
      auto e = skipUndefined(value, contentStart, implicit, kItemDelimitation, depth);
      if (!e) return std::unexpected(e.error());
      next = *e;
      // skipUndefined returns the position after the 8-byte delimiter: an item at 0 with 20
      // content bytes gives contentStart 8, next 36 and contentEnd 28.
      contentEnd = next - 8;
    } else {
      contentEnd = contentStart + std::size_t{length};
      next = contentEnd;
    }
    // Catches a length past the value and, where size_t has 32 bits, a sum that wrapped, before
    // subspan uses them.
    if (contentEnd < contentStart || contentEnd > value.size()) return fail(ErrorCode::RawItemLength, pos);
    auto level = inspectRawElements(value.subspan(contentStart, contentEnd - contentStart), implicit, false, depth);
    if (!level) return std::unexpected(level.error());
    elementTotal += level->elements.size();
    if (elementTotal > kMaxElements) return fail(ErrorCode::TooManyElements, pos);
    items.push_back({value.subspan(pos, next - pos), undefined, std::move(level->elements)});
    pos = next;
  }
  return items;
}

Result<ByteBuffer> encodeItem(std::span<const Element> elements, bool undefinedLength, bool implicit) {
  ByteBuffer body;
  for (const Element& e : elements) {
    if (elementOf(e.tag) == 0x0000 && groupOf(e.tag) % 2 == 0) {
      // A group length counts the rest of its group in this item.
      std::uint64_t sum = 0;
      // Members count wherever they stand in the list: raw sizes of 20 and 12 give 32.
      for (const Element& other : elements)
        if (&other != &e && groupOf(other.tag) == groupOf(e.tag)) sum += other.raw.size();
      if (sum > 0xFFFFFFFFu) return fail(ErrorCode::ValueTooLong, 0, e.tag);
      ByteBuffer v;
      put32(v, static_cast<std::uint32_t>(sum));
      auto encoded = encodeElement(e.tag, "UL", ByteView(v), implicit);
      if (!encoded) return std::unexpected(encoded.error());
      body.insert(body.end(), encoded->begin(), encoded->end());
      continue;
    }
    body.insert(body.end(), e.raw.begin(), e.raw.end());
  }
  // FFFFFFFF marks an undefined length, so FFFFFFFE is the largest defined one.
  if (!undefinedLength && body.size() > 0xFFFFFFFEu) return fail(ErrorCode::ValueTooLong, 0, kItem);
  ByteBuffer out;
  out.reserve(body.size() + 16);
  putTag(out, kItem);
  put32(out, undefinedLength ? kUndefinedLength : static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (undefinedLength) {
    putTag(out, kItemDelimitation);
    put32(out, 0);
  }
  return out;
}

Result<ByteBuffer> encodeSequence(Tag tag, Vr vr, std::span<const ByteView> items, bool undefinedLength,
                                  bool implicit, std::size_t& valueOffset) {
  std::uint64_t content = 0;
  for (ByteView item : items) content += item.size();
  if (!undefinedLength && content > 0xFFFFFFFEu) return fail(ErrorCode::ValueTooLong, 0, tag);
  ByteBuffer out;
  out.reserve(static_cast<std::size_t>(content) + 20);
  putTag(out, tag);
  if (!implicit) {
    // The long explicit form is written whatever the VR: two letters, two zero bytes, then a
    // 32-bit length. The value thus starts at 12, against 8 for implicit VR.
    out.push_back(std::byte(static_cast<unsigned char>(vr.c[0])));
    out.push_back(std::byte(static_cast<unsigned char>(vr.c[1])));
    put16(out, 0);
  }
  put32(out, undefinedLength ? kUndefinedLength : static_cast<std::uint32_t>(content));
  valueOffset = out.size();
  for (ByteView item : items) out.insert(out.end(), item.begin(), item.end());
  if (undefinedLength) {
    putTag(out, kSequenceDelimitation);
    put32(out, 0);
  }
  return out;
}

}  // namespace tw
