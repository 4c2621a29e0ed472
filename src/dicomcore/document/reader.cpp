// The strict structural reader: parseDocument's flat read, the element
// header, undefined-length and encapsulated walks, and the budget pass.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "dicomcore/base/step_clock.h"
#include "dicomcore/document/conformant_gate.h"
#include "dicomcore/document/document.h"

namespace tw {
namespace {

// Unchecked loads, only after the caller has checked the bounds.
inline std::uint16_t load16(ByteView b, std::size_t o) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[o]) | (std::to_integer<unsigned>(b[o + 1]) << 8));
}
inline std::uint32_t load32(ByteView b, std::size_t o) {
  std::uint32_t v;
  // The copy works at any offset, whereas a cast pointer would need aligned data.
  std::memcpy(&v, b.data() + o, 4);
  return v;  // little-endian host (checked in CMake via the x86_64/aarch64 targets we build for)
}
// The group fills the high half, each half little-endian: bytes E0 7F 10 00 give 0x7FE00010.
inline Tag loadTag(ByteView b, std::size_t o) { return (Tag{load16(b, o)} << 16) | load16(b, o + 2); }

static_assert(std::endian::native == std::endian::little, "the codec reads little-endian numbers by memcpy");

}  // namespace

// Reads the header alone and does not check that the value fits, so each caller must test
// valueOffset plus length against its own bounds.
Result<Header> header(ByteView bytes, std::size_t offset, bool implicit) {
  if (offset > bytes.size() || bytes.size() - offset < 8) return fail(ErrorCode::ReadElementHeader, offset);
  Tag tag = loadTag(bytes, offset);
  // Items and delimiters carry no VR in either encoding: 4 bytes of tag, then a 32-bit length.
  // Other implicit elements share that layout, so their VR comes from the tag table.
  if (implicit || groupOf(tag) == 0xFFFE) {
    return Header{Vr::of(tagInfo(tag).vr), offset + 8, load32(bytes, offset + 4)};
  }
  Vr vr(static_cast<char>(bytes[offset + 4]), static_cast<char>(bytes[offset + 5]));
  // Explicit headers come in two sizes: 8 bytes with a 16-bit length, or 12 bytes with a 32-bit
  // length at offset 8 for the long VRs, which needs the second bounds check.
  if (!isLongLengthVr(vr.text())) return Header{vr, offset + 8, load16(bytes, offset + 6)};
  if (bytes.size() - offset < 12) return fail(ErrorCode::ReadElementHeader, offset, tag);
  return Header{vr, offset + 12, load32(bytes, offset + 8)};
}

// Walks from the first byte of an undefined-length value to its terminator and returns the offset
// after it. Values of known length are jumped over unopened; nested undefined lengths recurse, so
// a sequence and its open item use two levels of depth.
Result<std::size_t> skipUndefined(ByteView bytes, std::size_t offset, bool implicit, Tag terminator, int depth) {
  if (depth > kMaxDepth) return fail(ErrorCode::NestingTooDeep, offset);
  std::size_t pos = offset;
  for (;;) {
    if (pos >= bytes.size()) return fail(ErrorCode::MissingDelimiter, pos);
    if (bytes.size() - pos < 8) return fail(ErrorCode::SequenceTruncated, pos);
    Tag tag = loadTag(bytes, pos);
    auto h = header(bytes, pos, implicit);
    if (!h) return std::unexpected(h.error());
    if (tag == terminator) {
      if (h->length != 0) return fail(ErrorCode::DelimiterLength, pos, tag);
      return pos + 8;
    }
    // A delimiter of the other kind would close a level that is not the innermost open one.
    if (tag == kSequenceDelimitation || tag == kItemDelimitation) return fail(ErrorCode::DelimiterMismatch, pos, tag);
    if (h->length == kUndefinedLength) {
      // An open item ends at an item delimiter, anything else at a sequence delimiter.
      Tag inner = tag == kItem ? kItemDelimitation : kSequenceDelimitation;
      // The content of a UN element of undefined length is implicit VR
      // whatever the file's encoding.
      bool innerImplicit = implicit || (groupOf(tag) != 0xFFFE && isImplicitUndefinedUN(h->vr, h->length));
      auto end = skipUndefined(bytes, h->valueOffset, innerImplicit, inner, depth + 1);
      if (!end) return std::unexpected(end.error());
      pos = *end;
      continue;
    }
    std::size_t end = h->valueOffset + h->length;
    if (end > bytes.size() || end < h->valueOffset) return fail(ErrorCode::SequenceLength, pos, tag);
    pos = end;
  }
}

// Walks the fragments of encapsulated pixel data. An empty first item, a 10-byte fragment and the
// delimiter take 8 + 18 + 8 bytes, so the result is offset + 34.
Result<std::size_t> encapsulatedEnd(ByteView bytes, std::size_t offset) {
  std::size_t count = 0;
  std::size_t pos = offset;
  for (;;) {
    if (pos > bytes.size() || bytes.size() - pos < 8) return fail(ErrorCode::EncapsulatedTruncated, pos);
    Tag tag = loadTag(bytes, pos);
    std::uint32_t length = load32(bytes, pos + 4);
    if (tag == kSequenceDelimitation) {
      // The first item is the offset table, so at least one fragment must follow it.
      if (length == 0 && count >= 2) return pos + 8;
      return fail(ErrorCode::EncapsulatedMissingItems, pos, tag);
    }
    if (tag != kItem || length == kUndefinedLength || length % 2 == 1 || length > bytes.size() - pos - 8)
      return fail(ErrorCode::EncapsulatedItemBounds, pos, tag);
    // The offset table may be empty but holds 4-byte entries; a fragment may not be empty.
    if (count == 0 ? length % 4 != 0 : length == 0) return fail(ErrorCode::EncapsulatedItemEmpty, pos, tag);
    pos += 8 + std::size_t{length};
    if (++count > kMaxItems + 1) return fail(ErrorCode::EncapsulatedTooManyFragments, pos);
  }
}

// Adds up elements and items over all nesting levels, so one budget object must serve the whole
// document. Recursion opens the known-length sequences that skipUndefined jumps over.
Status PreflightBudget::check(std::span<const Element> list, bool implicit, bool topLevel, int depth) {
  if (depth > kMaxDepth) return fail(ErrorCode::BudgetNesting);
  if (this->elements + list.size() > kMaxElements) return fail(ErrorCode::TooManyElements);
  this->elements += list.size();
  for (const Element& e : list) {
    if (groupOf(e.tag) == 0xFFFE) return fail(ErrorCode::BudgetUnexpectedDelimiter, 0, e.tag);
    bool headerImplicit = implicit && !(topLevel && groupOf(e.tag) == 0x0002);
    // The header is read again because an Element does not record whether its length was
    // undefined.
    auto h = header(e.raw, 0, headerImplicit);
    if (!h) return std::unexpected(h.error());
    if (e.tag == kPixelData && h->length == kUndefinedLength) {
      auto end = encapsulatedEnd(e.value, 0);
      if (!end) return std::unexpected(end.error());
      // The value view runs through the delimiter, so the walk must end exactly at its last byte.
      if (*end != e.value.size()) return fail(ErrorCode::BudgetEncapsulatedEnd, 0, e.tag);
      continue;
    }
    bool un = isImplicitUndefinedUN(h->vr, h->length);
    if (h->vr == std::string_view("SQ") || un) {
      // Once inside a UN element of undefined length, all deeper levels stay implicit too.
      bool itemsImplicit = implicit || un;
      auto items = inspectSequenceItems(e.value, itemsImplicit, depth + 1);
      if (!items) return std::unexpected(items.error());
      if (this->items + items->size() > kMaxItems) return fail(ErrorCode::TooManyItems, 0, e.tag);
      this->items += items->size();
      for (const auto& item : *items) {
        auto st = check(item, itemsImplicit, false, depth + 1);
        if (!st) return st;
      }
    }
  }
  return {};
}

namespace {

Result<Document> parseImpl(ByteView bytes, const ParseOptions& options) {
  // The magic follows a 128-byte preamble; both are kept as the 132-byte prefix.
  if (bytes.size() < 132 || std::memcmp(bytes.data() + 128, "DICM", 4) != 0) return fail(ErrorCode::MissingDicm);
  Document doc;
  std::memcpy(doc.prefix.data(), bytes.data(), 132);
  bool implicit = false;
  bool encapsulated = false;
  std::size_t pos = 132;
  // Every element takes at least 8 bytes, so this bound never regrows. A
  // large reservation is address space only: pages nobody writes to are
  // never faulted in, so a pixel-heavy file pays for its ~100 elements.
  doc.elements.reserve(std::min<std::size_t>(kMaxElements, (bytes.size() - 132) / 8 + 1));
  while (pos < bytes.size()) {
    if (doc.elements.size() >= kMaxElements) return fail(ErrorCode::TooManyElements, pos);
    if (bytes.size() - pos < 8) return fail(ErrorCode::ElementTruncated, pos);
    Tag tag = loadTag(bytes, pos);
    // Reading starts as explicit VR and changes only after the transfer syntax element; group 0002
    // stays explicit throughout.
    bool headerImplicit = implicit && groupOf(tag) != 0x0002;
    auto h = header(bytes, pos, headerImplicit);
    if (!h) return std::unexpected(h.error());
    std::size_t end;
    if (h->length == kUndefinedLength) {
      if (tag == kPixelData) {
        if (!encapsulated) return fail(ErrorCode::UncompressedEncapsulated, pos, tag);
        auto e = encapsulatedEnd(bytes, h->valueOffset);
        if (!e) return std::unexpected(e.error());
        end = *e;
      } else {
        bool innerImplicit = headerImplicit || isImplicitUndefinedUN(h->vr, h->length);
        auto e = skipUndefined(bytes, h->valueOffset, innerImplicit, kSequenceDelimitation, 0);
        if (!e) return std::unexpected(e.error());
        end = *e;
      }
    } else {
      end = h->valueOffset + std::size_t{h->length};
    }
    // A compressed syntax requires pixel data of undefined length with VR OB or OW. The opposite
    // mix, fragments under an uncompressed syntax, is refused above.
    if (tag == kPixelData && encapsulated &&
        (h->length != kUndefinedLength || !(h->vr == std::string_view("OB") || h->vr == std::string_view("OW"))))
      return fail(ErrorCode::CompressedPixelEncoding, pos, tag);
    if (end > bytes.size() || end < h->valueOffset) return fail(ErrorCode::ElementLength, pos, tag);
    Element el{tag, h->vr, bytes.subspan(pos, end - pos), bytes.subspan(h->valueOffset, end - h->valueOffset)};
    doc.elements.push_back(el);
    if (tag == kTransferSyntaxUID) {
      doc.syntax = std::string(trimTrailingSpaceNul(asText(el.value)));
      if (!isAcceptedSyntax(doc.syntax)) return fail(ErrorCode::UnsupportedSyntax, pos, tag);
      implicit = doc.syntax == kImplicitVRLittleEndian;
      encapsulated = isEncapsulatedSyntax(doc.syntax);
    }
    pos = end;
  }
  if (doc.syntax.empty()) return fail(ErrorCode::MissingSyntax);
  // setElement encodes new elements with this flag, so they match the rest of the document.
  doc.implicit = implicit;

  PreflightBudget budget;
  if (auto st = budget.check(doc.elements, implicit, true, 0); !st) return std::unexpected(st.error());

  // Duplicates: top-level tags are nearly always ascending, so a running
  // maximum settles most elements without a set.
  {
    Tag maxSeen = 0;
    bool any = false;
    std::unordered_set<Tag> seen;
    bool useSet = false;
    for (const Element& e : doc.elements) {
      // An equal tag is not greater than the maximum, so it goes to the set and is found there.
      // For tags 1, 2, 5, 3, 5 the 3 builds the set {1, 2, 5}, and the second 5 then fails.
      if (!useSet && (!any || e.tag > maxSeen)) {
        maxSeen = e.tag;
        any = true;
        continue;
      }
      if (!useSet) {
        // First out-of-order tag: fall back to a set over everything so far.
        useSet = true;
        seen.reserve(doc.elements.size());
        for (const Element& p : doc.elements) {
          // Stops before the current element, which would otherwise be reported as its own
          // duplicate.
          if (&p == &e) break;
          seen.insert(p.tag);
        }
      }
      if (!seen.insert(e.tag).second) return fail(ErrorCode::DuplicateTag, 0, e.tag);
    }
  }

  if (options.conformantGate) {
    steps::Timer hashing(steps::Step::MemoHash);
    // Without a memo the gate runs on each parse. A key is remembered only after the gate passes,
    // so a failed file is checked again next time.
    const bool known = options.memo && options.memo->passed(bytes, doc.elements.size(), doc.gateKey);
    hashing.stop();
    if (!known) {
      steps::Timer gate(steps::Step::Gate);
      if (auto st = detail::conformantParse(bytes, encapsulated); !st) return std::unexpected(st.error());
      if (options.memo) options.memo->remember(doc.gateKey);
    }
  }
  doc.charset = std::string(doc.value(kSpecificCharacterSet));
  return doc;
}

}  // namespace

// The elements are views into the caller's bytes, which must outlive the document. Exceptions,
// such as a failed allocation, become ParseFault here.
Result<Document> parseDocument(ByteView bytes, const ParseOptions& options) {
  steps::Timer parsing(steps::Step::Parse);
  try {
    return parseImpl(bytes, options);
  } catch (...) {
    return fail(ErrorCode::ParseFault);
  }
}

Result<Document> parseDocument(std::shared_ptr<const ByteBuffer> bytes, const ParseOptions& options) {
  if (!bytes) return fail(ErrorCode::ParseFault);
  auto doc = parseDocument(ByteView(*bytes), options);
  // Shares ownership so the views stay valid; moving the pointer does not move the buffer.
  if (doc) doc->fileBytes = std::move(bytes);
  return doc;
}

}  // namespace tw
