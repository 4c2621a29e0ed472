#include <algorithm>
#include <utility>

#include "dicomcore/document/document.h"

namespace tw {

Result<ByteBuffer> encodeElement(Tag tag, std::string_view vr, ByteView value, bool implicit) {
  std::size_t padded = value.size() + (value.size() % 2);
  bool longHeader = !implicit && isLongLengthVr(vr);
  if (!implicit && !longHeader && padded > 65534) return fail(ErrorCode::ValueTooLong, 0, tag);
  if (padded > 0xFFFFFFFEu) return fail(ErrorCode::ValueTooLong, 0, tag);
  ByteBuffer out;
  out.reserve((longHeader ? 12 : 8) + padded);
  auto put16 = [&](std::uint16_t v) {
    out.push_back(std::byte(v & 0xFF));
    out.push_back(std::byte(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v & 0xFFFF));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  put16(groupOf(tag));
  put16(elementOf(tag));
  if (implicit) {
    put32(static_cast<std::uint32_t>(padded));
  } else {
    Vr v = Vr::of(vr);
    out.push_back(std::byte(static_cast<unsigned char>(v.c[0])));
    out.push_back(std::byte(static_cast<unsigned char>(v.c[1])));
    if (longHeader) {
      put16(0);
      put32(static_cast<std::uint32_t>(padded));
    } else {
      put16(static_cast<std::uint16_t>(padded));
    }
  }
  out.insert(out.end(), value.begin(), value.end());
  if (padded != value.size()) out.push_back(vr == "UI" ? std::byte{0x00} : std::byte{0x20});
  return out;
}

Result<ByteBuffer> Document::bytes() {
  // The file meta group comes first and the dataset after it, each sorted by
  // tag. An element of a lower group (0000, 0001) goes back where it was
  // read: one in front of the transfer syntax was read as explicit VR with
  // the meta group and is written with it again (in front of it, by tag);
  // one after it was read with the dataset's encoding and stays in the
  // dataset, since in front of the meta group it would be read as explicit.
  const std::size_t count = elements.size();
  std::size_t syntaxAt = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (elements[i].tag == kTransferSyntaxUID) {
      syntaxAt = i;
      break;
    }
  }
  // An element of a dataset group met in front of the transfer syntax was
  // read as explicit VR, like the meta group around it, but is written in
  // the dataset. In an implicit-VR dataset its header is re-encoded, value
  // untouched; a sequence or a value of undefined length would need its
  // nested items converted too, and is refused.
  if (implicit) {
    for (std::size_t i = 0; i < syntaxAt; ++i) {
      Element& e = elements[i];
      if (groupOf(e.tag) <= 0x0002 || elementOf(e.tag) == 0x0000) continue;
      const bool undefinedLength =
          e.raw.size() - e.value.size() == 12 && readU32le(e.raw, 8) == kUndefinedLength;
      if (undefinedLength || e.vr == std::string_view("SQ")) return fail(ErrorCode::MetaSequenceInDataset, 0, e.tag);
      // The length as read, odd or not (encodeElement would pad it).
      auto buffer = std::make_shared<ByteBuffer>(e.raw.begin(), e.raw.begin() + 4);
      const auto length = static_cast<std::uint32_t>(e.value.size());
      for (int shift = 0; shift < 32; shift += 8) buffer->push_back(std::byte((length >> shift) & 0xFF));
      buffer->insert(buffer->end(), e.value.begin(), e.value.end());
      e.raw = ByteView(*buffer);
      e.value = e.raw.subspan(8);
      owned.push_back(std::move(buffer));
    }
  }
  std::vector<std::pair<bool, Tag>> keys(count);  // (in the dataset, tag)
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t group = groupOf(elements[i].tag);
    keys[i] = {!(group == 0x0002 || (group < 0x0002 && i < syntaxAt)), elements[i].tag};
  }
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Element> sorted;
  sorted.reserve(count);
  for (std::size_t i : order) sorted.push_back(elements[i]);
  elements = std::move(sorted);
  // A group length element rewritten with `length` in the given encoding.
  auto setGroupLength = [&](Element& gl, std::uint64_t length, bool implicitVr) -> Status {
    if (length > 0xFFFFFFFFu) return fail(ErrorCode::ValueTooLong, 0, gl.tag);
    std::uint32_t v = static_cast<std::uint32_t>(length);
    std::byte le[4] = {std::byte(v & 0xFF), std::byte((v >> 8) & 0xFF), std::byte((v >> 16) & 0xFF),
                       std::byte(v >> 24)};
    auto encoded = encodeElement(gl.tag, "UL", ByteView(le, 4), implicitVr);
    if (!encoded) return std::unexpected(encoded.error());
    auto buffer = std::make_shared<const ByteBuffer>(std::move(*encoded));
    gl.vr = Vr('U', 'L');
    gl.raw = ByteView(*buffer);
    gl.value = gl.raw.subspan(gl.raw.size() - 4);
    owned.push_back(std::move(buffer));
    return {};
  };
  // Recompute the group lengths of groups above 0002. After the sort the
  // elements of one group are adjacent, so each group is one run. The file
  // meta group length is kept as read when it is right; one that claims
  // another span than its group's elements (a reader tolerates that, and
  // this reader ends the group where the group ends) is written with the
  // true span, since a changed element further on could otherwise fall
  // across the span it claims.
  for (std::size_t start = 0; start < elements.size();) {
    std::uint16_t group = groupOf(elements[start].tag);
    std::size_t stop = start;
    std::uint64_t runBytes = 0;
    while (stop < elements.size() && groupOf(elements[stop].tag) == group) runBytes += elements[stop++].raw.size();
    for (std::size_t i = start; group >= 0x0002 && i < stop; ++i) {
      Element& gl = elements[i];
      if (elementOf(gl.tag) != 0x0000) continue;
      const std::uint64_t sum = runBytes - gl.raw.size();
      if (group == 0x0002) {
        if (gl.value.size() == 4 && readU32le(gl.value, 0) == sum) continue;
      }
      const std::size_t before = gl.raw.size();
      if (auto set = setGroupLength(gl, sum, group == 0x0002 ? false : implicit); !set)
        return std::unexpected(set.error());
      runBytes = runBytes - before + gl.raw.size();
    }
    start = stop;
  }
  std::size_t total = prefix.size();
  for (const auto& e : elements) total += e.raw.size();
  ByteBuffer out;
  out.reserve(total);
  out.insert(out.end(), prefix.begin(), prefix.end());
  for (const auto& e : elements) out.insert(out.end(), e.raw.begin(), e.raw.end());
  return out;
}

}  // namespace tw
