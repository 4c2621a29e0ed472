// The DICOM dataset codec: data dictionary, tag parser, reader, raw walk and
// writer.
//
// A document is a file's 132-byte prefix plus its flat list of top-level
// elements. Element byte ranges are VIEWS: after parseDocument they point
// into the caller's buffer, after readDocument into the buffer the document
// owns (fileBytes), and after an edit into a buffer the document owns
// (owned). A view never outlives the buffer it points into; copying a
// Document is cheap and keeps every buffer it points into alive, except the
// caller's buffer given to parseDocument, which the caller must keep.
//
// Everything here is a pure function of its inputs: no state is kept between
// calls, and all of it may run on several threads at once on different
// buffers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dicomcore/base/bytes.h"
#include "dicomcore/base/tags.h"
#include "dicomcore/error/error.h"

namespace tw {

constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;

constexpr std::size_t kMaxElements = 100000;
constexpr std::size_t kMaxItems = 100000;
constexpr int kMaxDepth = 64;
constexpr std::uint64_t kMaxFileSize = 536870912;  // 512 MiB

constexpr std::uint16_t groupOf(Tag t) { return static_cast<std::uint16_t>(t >> 16); }
constexpr std::uint16_t elementOf(Tag t) { return static_cast<std::uint16_t>(t & 0xFFFF); }

// "%08X".
std::string tagText(Tag tag);

// Checked little-endian reads: nothing when fewer bytes remain.
inline std::optional<std::uint16_t> readU16le(ByteView b, std::size_t offset) noexcept {
  if (offset > b.size() || b.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[offset]) |
                                    (std::to_integer<unsigned>(b[offset + 1]) << 8));
}
inline std::optional<std::uint32_t> readU32le(ByteView b, std::size_t offset) noexcept {
  if (offset > b.size() || b.size() - offset < 4) return std::nullopt;
  return std::to_integer<std::uint32_t>(b[offset]) | (std::to_integer<std::uint32_t>(b[offset + 1]) << 8) |
         (std::to_integer<std::uint32_t>(b[offset + 2]) << 16) | (std::to_integer<std::uint32_t>(b[offset + 3]) << 24);
}

inline std::string_view asText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A value representation: two characters, stored by value. In explicit VR
// files it is the two header bytes exactly as found (unchecked).
struct Vr {
  std::array<char, 2> c{'U', 'N'};

  constexpr Vr() = default;
  constexpr Vr(char a, char b) : c{a, b} {}
  // From dictionary or caller text; shorter text is padded with NUL.
  static Vr of(std::string_view s) {
    Vr v;
    v.c[0] = s.size() > 0 ? s[0] : '\0';
    v.c[1] = s.size() > 1 ? s[1] : '\0';
    return v;
  }
  std::string_view text() const { return {c.data(), c[1] == '\0' ? (c[0] == '\0' ? 0u : 1u) : 2u}; }
  friend bool operator==(const Vr&, const Vr&) = default;
  bool operator==(std::string_view s) const { return text() == s; }
};

// ---- Dictionary and VR sets --------------------------------------------------

struct TagInfo {
  std::string_view keyword;  // "Unknown" when the dictionary has no entry
  std::string_view vr;       // first listed VR, "UN" when unknown
};

// Keyword and first VR of a tag. Private, unlisted and VR-less tags give
// ("Unknown", "UN"); every even group's group length (gggg,0000) gives UL.
TagInfo tagInfo(Tag tag) noexcept;
// The dictionary's value multiplicity text ("1", "2-2n"), "unknown" if none.
std::string_view tagVM(Tag tag) noexcept;
// Whether rules or the single-file editor may change this element.
bool editable(Tag tag, std::string_view vr) noexcept;
// The 17 text VRs.
bool isTextVr(std::string_view vr) noexcept;
// The 13 VRs with a 12-byte explicit header.
bool isLongLengthVr(std::string_view vr) noexcept;
// The 13 accepted transfer syntaxes / the 11 encapsulated ones among them.
bool isAcceptedSyntax(std::string_view uid) noexcept;
bool isEncapsulatedSyntax(std::string_view uid) noexcept;
constexpr std::string_view kImplicitVRLittleEndian = "1.2.840.10008.1.2";
constexpr std::string_view kExplicitVRLittleEndian = "1.2.840.10008.1.2.1";

// Removes every trailing space and NUL.
std::string_view trimTrailingSpaceNul(std::string_view s) noexcept;
// Removes the spaces (0x20) at both ends.
std::string_view trimSpaces(std::string_view s) noexcept;

// Whether the text is a tag exactly as tagText writes it: eight digits
// 0-9, A-F.
bool isTagText(std::string_view text) noexcept;

// "(0010,0010)", "0010,0010", "0010 0010" and "00100010" all parse to
// 0x00100010. Fails with TagFormat; callers that report a failure of their
// own replace it.
Result<Tag> parseTag(std::string_view text);

// ---- Document model -------------------------------------------------------

// What a memo of gate verdicts knows a buffer by: a digest of its bytes.
struct GateKey {
  std::array<std::byte, 32> digest{};
  bool usable = false;  // false when the digest could not be computed
};

struct Element {
  Tag tag = 0;
  Vr vr;
  ByteView raw;    // header and value, exactly as encoded
  ByteView value;  // the value part, the last bytes of raw
};

struct Document {
  std::array<std::byte, 132> prefix{};
  std::vector<Element> elements;
  bool implicit = false;
  std::string syntax;
  std::string charset;

  // Buffers the views may point into (see the file comment).
  std::shared_ptr<const ByteBuffer> fileBytes;
  std::vector<std::shared_ptr<const ByteBuffer>> owned;
  // The memo's key of the parsed bytes, when a gate memo was given.
  GateKey gateKey;

  // First element with the tag, or nullptr.
  const Element* find(Tag tag) const noexcept;
  // Text value: empty unless the first element with the tag has a text VR;
  // trailing spaces and NULs removed, nothing else changed.
  std::string_view value(Tag tag) const noexcept;
  // Value bytes of the first element with the tag, untouched.
  std::optional<ByteView> rawValue(Tag tag) const noexcept;

  // Edits. setElement encodes the value with encodeElement (document's
  // implicit flag) and replaces the first element with the tag, or appends a
  // new one at the end; on error the document is unchanged.
  Status setElement(Tag tag, Vr vr, ByteView value);
  // Removes the first element with the tag; false when absent.
  bool removeElement(Tag tag) noexcept;

  // The Part 10 file bytes: elements sorted by tag (stable), group lengths of
  // groups above 0002 recomputed. Reorders elements in place and replaces
  // the raw of group-length elements, so afterwards the document reflects
  // the written form.
  Result<ByteBuffer> bytes();
};

// ---- Image structure -----------------------------------------------------

// The largest image the renderers and the frame decoder take: each side at
// most kMaxImageSide, at most kMaxImagePixels in all.
constexpr std::uint32_t kMaxImageSide = 8192;
constexpr std::uint64_t kMaxImagePixels = 16777216;

// An unsigned 16-bit value held in exactly two bytes, as the image module's
// US attributes are; nothing for a missing tag or any other length.
inline std::optional<std::uint16_t> exactU16(const Document& doc, Tag tag) noexcept {
  auto raw = doc.rawValue(tag);
  if (!raw || raw->size() != 2) return std::nullopt;
  return readU16le(*raw, 0);
}

// ---- Reader ------------------------------------------------------------

// Verdicts of the conformant second parse already given. That parse is a
// pure function of the bytes, so bytes whose key is known to have passed
// need not be parsed again; the key must identify the bytes exactly (a
// cryptographic digest). Only a pass is ever remembered. Implementations
// must be safe to call from several threads.
class GateMemo {
 public:
  virtual ~GateMemo() = default;
  // Fills the key of the bytes, which hold `elements` top-level elements;
  // true when bytes with that key passed before. A memo may leave the key
  // unusable (and answer false) where keying costs more than the parse.
  virtual bool passed(ByteView bytes, std::size_t elements, GateKey& key) = 0;
  // Notes that the bytes with this key passed (ignored when unusable).
  virtual void remember(const GateKey& key) = 0;
};

struct ParseOptions {
  // Run the conformant second parse (always on in the product; a fuzzer or
  // a structural benchmark may switch it off to look at our own pass).
  bool conformantGate = true;
  // With a memo, the conformant parse is skipped for bytes that passed it
  // before, and a new pass is remembered. The document's gateKey is then
  // the key of its bytes.
  GateMemo* memo = nullptr;
  // readDocument only: the most bytes read from the file (a caller that
  // knows the size it expects reads no further), and a cancel flag looked
  // at between chunks of a long read (a cancelled read fails with
  // Cancelled).
  std::uint64_t readLimit = kMaxFileSize;
  const std::atomic<bool>* cancel = nullptr;
};

// Reads a whole file (at most 512 MiB, or options.readLimit) and parses it.
// The document owns the bytes (document.fileBytes), so callers can hash
// exactly what was read. The file is opened as SourceFile does: anything but
// a regular file (a FIFO, a device, a link) fails with ReadNotRegular.
Result<Document> readDocument(const std::filesystem::path& path, const ParseOptions& options = {});

// Parses Part 10 bytes. The document's views point into `bytes`, which the
// caller must keep alive as long as the document.
Result<Document> parseDocument(ByteView bytes, const ParseOptions& options = {});
// Same, but the document shares ownership of the bytes.
Result<Document> parseDocument(std::shared_ptr<const ByteBuffer> bytes, const ParseOptions& options = {});

// Low-level file reads shared by every entry that reads a source or an input
// file and reports its own messages: tells which step failed.
enum class FileReadFailure { Open, Status, NotRegular, TooLarge, Read, Cancelled };

// A file opened only to be read. The open never blocks and never follows a
// link at the path (O_NONBLOCK | O_NOFOLLOW), and the descriptor's own status
// must say regular file: a FIFO, a socket, a device or a link named at the
// path fails with NotRegular before a byte is read, so nothing that could
// block or never end is ever read from. The descriptor closes with the
// object.
class SourceFile {
 public:
  static std::expected<SourceFile, FileReadFailure> open(const std::filesystem::path& path);
  SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile();
  int fd() const { return fd_; }
  // The size the descriptor's status gave when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to n bytes, retrying EINTR; 0 at the end, -1 on error.
  long read(std::byte* dst, std::size_t n) const;

 private:
  SourceFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads in chunks of this size, looking at the cancel flag before each.
inline constexpr std::size_t kReadChunk = std::size_t{8} << 20;

// Reads the whole regular file at `path` (SourceFile) into memory: at most
// `limit` bytes, a bigger status size fails with TooLarge before anything is
// read and growth past the limit with Read. With a cancel flag the read
// stops between chunks once it is set (Cancelled).
std::expected<ByteBuffer, FileReadFailure> readWholeFile(const std::filesystem::path& path,
                                                         std::uint64_t limit = kMaxFileSize,
                                                         const std::atomic<bool>* cancel = nullptr);

// SHA-256 of the file's whole content, streamed. The file is opened as
// SourceFile does: anything but a regular file fails with ReadNotRegular. A
// file that cannot be opened or read, or holds more than `limit` bytes,
// fails with HashSourceFile; with a cancel flag the read stops between
// chunks once it is set (Cancelled). The file is closed on every path.
Result<std::string> fileHash(const std::filesystem::path& path, std::uint64_t limit = kMaxFileSize,
                             const std::atomic<bool>* cancel = nullptr);
// One SHA-256 over the raw bytes (header and value) of every top-level
// 7FE00008, 7FE00009 and 7FE00010 element, in document order; empty text
// when the document has none of them.
std::string pixelHash(const Document& document);

struct Header {
  Vr vr;
  std::size_t valueOffset = 0;
  std::uint32_t length = 0;
};

// One element header at `offset`. Items and delimiters (group FFFE) always
// have the 8-byte header.
Result<Header> header(ByteView bytes, std::size_t offset, bool implicit);

// End of a value of undefined length starting at `offset` (just past the
// terminator). An element of VR UN with undefined length met on the way is
// walked as implicit VR, as the standard encodes its content.
Result<std::size_t> skipUndefined(ByteView bytes, std::size_t offset, bool implicit, Tag terminator, int depth);

// End (just past the Sequence Delimitation Item) of encapsulated Pixel Data
// whose first item starts at `offset`.
Result<std::size_t> encapsulatedEnd(ByteView bytes, std::size_t offset);

struct PreflightBudget {
  std::size_t elements = 0;
  std::size_t items = 0;
  Status check(std::span<const Element> elements, bool implicit, bool topLevel, int depth);
};

// ---- Raw walk -----------------------------------------------------------

struct RawLevel {
  std::vector<Element> elements;
  bool implicit = false;
};

// Splits one dataset level into elements; at top level it also finds the
// transfer syntax and reports the implicit flag for the rest of the file.
// Element views point into `bytes`.
Result<RawLevel> inspectRawElements(ByteView bytes, bool implicit, bool topLevel, int depth);

// Splits one sequence value into items, each a list of elements. `depth` is
// the items' depth. Callers walking the items of a UN element of undefined
// length pass implicit = true (its content is always implicit VR).
Result<std::vector<std::vector<Element>>> inspectSequenceItems(ByteView value, bool implicit, int depth);

// Whether a (tag, vr, length) is a value whose content is an implicit-VR
// item sequence regardless of the file's encoding: UN of undefined length.
inline bool isImplicitUndefinedUN(Vr vr, std::uint32_t length) {
  return length == kUndefinedLength && vr == std::string_view("UN");
}

// ---- Read-only walk at every depth ---------------------------------------

// Calls `visit` for every element of the document, the top level and inside
// every item of every sequence at any depth (a sequence itself first, then
// its items' elements), in file order. `location` is where the element is,
// written as a selector with concrete item indices: "(0010,0010)",
// "(0040,A730)[2].(0040,A160)". `vr` is the element's own VR, or the
// dictionary's where the file does not say (implicit VR). A UN value of
// undefined length is walked as the sequence it encodes. Nested content that
// does not split into items and elements is not walked (the reader gate
// has accepted every document it gets, so this does not happen for them).
using ElementVisitor = std::function<void(std::string_view location, const Element& element, std::string_view vr)>;
void visitElements(const Document& document, const ElementVisitor& visit);

// ---- Writer -------------------------------------------------------------

// Header, value and pad byte (NUL after UI, space otherwise) of one element.
// Fails with ValueTooLong for a short explicit VR over 65534 padded bytes.
Result<ByteBuffer> encodeElement(Tag tag, std::string_view vr, ByteView value, bool implicit);

}  // namespace tw
