// Encapsulated Pixel Data: items, offset tables and first-frame boundaries.
#include <algorithm>
#include <array>
#include <cstring>

#include "dicomcore/compressed/frame_plan.h"

namespace tw {
namespace {

std::uint32_t le32(const std::byte* p) noexcept {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
         std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const std::byte* p) noexcept { return le32(p) | std::uint64_t{le32(p + 4)} << 32; }

unsigned byteAt(ByteView b, std::size_t i) noexcept { return std::to_integer<unsigned>(b[i]); }

}  // namespace

bool isDecodedPreviewSyntax(std::string_view syntax) noexcept {
  static constexpr std::array<std::string_view, 11> kSyntaxes = {
      "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
      "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90",
      "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93"};
  return std::find(kSyntaxes.begin(), kSyntaxes.end(), syntax) != kSyntaxes.end();
}

Result<PixelFragments> pixelFragments(ByteView value) {
  auto end = encapsulatedEnd(value, 0);
  if (!end || *end != value.size()) return fail(ErrorCode::CompressedEncapsulated);
  // encapsulatedEnd has checked every item header and length, so the walk
  // below only re-reads what is known to be in bounds.
  PixelFragments out;
  std::size_t pos = 0;
  bool first = true;
  while (pos + 8 <= value.size()) {
    Tag tag = Tag{le32(value.data() + pos)};
    tag = (tag & 0xFFFF) << 16 | tag >> 16;  // group word comes first
    std::uint32_t length = le32(value.data() + pos + 4);
    if (tag == kSequenceDelimitation) break;
    ByteView content = value.subspan(pos + 8, length);
    if (first)
      out.offsetTable = content;
    else
      out.fragments.push_back(content);
    first = false;
    pos += 8 + std::size_t{length};
  }
  if (out.fragments.empty()) return fail(ErrorCode::CompressedEncapsulated);
  return out;
}

namespace detail {
namespace {

// Offset of each fragment's item header, counted from the first fragment's
// item header, as offset tables count.
std::vector<std::uint64_t> itemOffsets(std::span<const ByteView> fragments) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(fragments.size());
  std::uint64_t at = 0;
  for (const auto& f : fragments) {
    offsets.push_back(at);
    at += 8 + f.size();
  }
  return offsets;
}

// Fragments whose items start in [begin, end): the frame that begins at
// `begin`. `begin` must be an item start and `end` one or past the last item.
Result<std::vector<ByteView>> framesBetween(std::span<const ByteView> fragments, std::uint64_t begin,
                                            std::optional<std::uint64_t> end) {
  auto offsets = itemOffsets(fragments);
  auto first = std::find(offsets.begin(), offsets.end(), begin);
  if (first == offsets.end()) return fail(ErrorCode::CompressedFirstFrame);
  std::size_t from = static_cast<std::size_t>(first - offsets.begin());
  std::size_t to = fragments.size();
  if (end) {
    auto last = std::find(offsets.begin(), offsets.end(), *end);
    if (last == offsets.end()) return fail(ErrorCode::CompressedFramePlan);
    to = static_cast<std::size_t>(last - offsets.begin());
  }
  if (to <= from) return fail(ErrorCode::CompressedFirstFrame);
  return std::vector<ByteView>(fragments.begin() + static_cast<std::ptrdiff_t>(from),
                               fragments.begin() + static_cast<std::ptrdiff_t>(to));
}

template <class Read>
Status checkTable(std::size_t entries, Read read) {
  // Frames follow each other in order; a table that goes backwards or repeats
  // an offset cannot be trusted for any frame.
  for (std::size_t i = 1; i < entries; ++i)
    if (read(i) <= read(i - 1)) return fail(ErrorCode::CompressedFramePlan);
  return {};
}

// Ends with an End of Image marker, allowing the one pad byte that makes an
// item's length even.
bool endsWithEoi(ByteView f) noexcept {
  std::size_t n = f.size();
  if (n >= 2 && byteAt(f, n - 2) == 0xFF && byteAt(f, n - 1) == 0xD9) return true;
  return n >= 3 && byteAt(f, n - 1) == 0x00 && byteAt(f, n - 3) == 0xFF && byteAt(f, n - 2) == 0xD9;
}

}  // namespace

Result<std::vector<ByteView>> planFirstFrame(const FramePlanInput& in) {
  const std::size_t frames = in.frames;
  const auto& fragments = in.fragments;
  if (frames == 0 || fragments.empty() || fragments.size() < frames) return fail(ErrorCode::CompressedFramePlan);

  bool haveExtended = in.extendedOffsets && !in.extendedOffsets->empty();
  if (haveExtended) {
    ByteView eot = *in.extendedOffsets;
    if (eot.size() != frames * 8 || !in.extendedLengths || in.extendedLengths->size() != frames * 8)
      return fail(ErrorCode::CompressedFramePlan);
    auto read = [&](std::size_t i) { return le64(eot.data() + 8 * i); };
    if (auto ok = checkTable(frames, read); !ok) return std::unexpected(ok.error());
    return framesBetween(fragments, read(0), frames > 1 ? std::optional(read(1)) : std::nullopt);
  }

  if (!in.offsetTable.empty()) {
    if (in.offsetTable.size() != frames * 4) return fail(ErrorCode::CompressedFramePlan);
    auto read = [&](std::size_t i) { return std::uint64_t{le32(in.offsetTable.data() + 4 * i)}; };
    if (auto ok = checkTable(frames, read); !ok) return std::unexpected(ok.error());
    return framesBetween(fragments, read(0), frames > 1 ? std::optional(read(1)) : std::nullopt);
  }

  if (frames == 1) return std::vector<ByteView>(fragments.begin(), fragments.end());
  if (fragments.size() == frames) return std::vector<ByteView>{fragments.front()};

  // No table and more fragments than frames: the first frame ends with the
  // first fragment that closes a codestream. JPEG and JPEG-LS both stuff
  // their entropy-coded data so that FF D9 appears only as the real marker;
  // JPEG 2000 packet data never holds FF followed by a byte above 8F, so its
  // end of codestream (also FF D9) is as unambiguous.
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    if (!endsWithEoi(fragments[i])) continue;
    // Every later frame needs at least one fragment of its own.
    if (fragments.size() - (i + 1) < frames - 1) return fail(ErrorCode::CompressedFramePlan);
    return std::vector<ByteView>(fragments.begin(), fragments.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
  return fail(ErrorCode::CompressedFramePlan);
}

std::optional<CodestreamSize> codestreamSize(ByteView f) noexcept {
  std::size_t n = f.size();
  if (n < 2 || byteAt(f, 0) != 0xFF || byteAt(f, 1) != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (pos + 1 < n) {
    if (byteAt(f, pos) != 0xFF) return std::nullopt;
    unsigned marker = byteAt(f, pos + 1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    pos += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length field
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;             // no frame header first
    if (pos + 2 > n) return std::nullopt;
    std::size_t length = byteAt(f, pos) << 8 | byteAt(f, pos + 1);
    if (length < 2 || pos + length > n) return std::nullopt;
    bool sof = (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
               marker == 0xF7;  // SOF55, JPEG-LS
    if (sof) {
      if (length < 8) return std::nullopt;
      return CodestreamSize{static_cast<std::uint32_t>(byteAt(f, pos + 3) << 8 | byteAt(f, pos + 4)),
                            static_cast<std::uint32_t>(byteAt(f, pos + 5) << 8 | byteAt(f, pos + 6))};
    }
    pos += length;
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace tw
