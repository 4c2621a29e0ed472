// Tag inspection: the complete, read-only tag list of one DICOM file for
// display, and the display values every tag row shows.
//
// An inspection reads the file once, walks its raw bytes with the codec's
// raw walk and parses it a second time with the conformant parser; the two
// readings must agree level by level, tag by tag and item by item, or the
// inspection fails as a whole. A preview owns all its strings and keeps no
// reference to the file or its bytes.
//
// Everything here is stateless and safe to call from any number of threads
// at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/charset/charset.h"
#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"

namespace tw {

// One displayed row.
struct TagValue {
  std::string Path;     // "00081140[1]/00081150"; equals Tag at top level
  std::string Tag;      // "%08X"
  std::string Keyword;  // "Unknown" when the dictionary has none
  std::string VR;
  std::string Value;  // one line, at most 16384 characters plus the cut suffix
  int Depth = 0;
  bool Truncated = false;
};

// The complete row list of one file: rows in file order, depth first.
struct TagPreview {
  std::string Path;      // the inspected path made absolute
  std::string FileName;  // last element of Path
  std::vector<TagValue> Rows;
};

// Inspects a file (at most 512 MiB). On any error no preview is returned.
// Never throws; an unexpected fault becomes InspectFault.
Result<TagPreview> InspectFile(std::string_view path);

// The inspection of Part 10 bytes already in memory (steps after the file
// read): DICM check, raw walk, budget, conformant parse, rows. `path` is
// only copied into the preview. Never throws. Used by InspectFile and the
// fuzzer.
Result<TagPreview> inspectBytes(ByteView bytes, std::string_view path);

// ---- The conformant parser's reading -----------------------------------

// Kind of a value as the conformant parser typed it.
enum class ParsedKind { Strings, Bytes, Integers, Floats, Sequence, Item, PixelData, Other };

struct ParsedElement;
struct ParsedItem {
  std::vector<ParsedElement> elements;
  bool present = true;  // false: the parser counted the item but gave none
};

// One element of the parser's tree. `node` is the parser's own object,
// valid only while the ParsedDataset that holds this element lives.
struct ParsedElement {
  Tag tag = 0;
  std::string_view vr;  // as the parser reports it; may be empty
  std::uint32_t length = 0;
  ParsedKind kind = ParsedKind::Other;
  bool hasValue = true;
  std::vector<ParsedItem> items;  // kind Sequence only
  const void* node = nullptr;
};

// The parser's top-level elements (file meta group first), plus the parser
// state that the nodes belong to.
struct ParsedDataset {
  std::vector<ParsedElement> elements;
  std::shared_ptr<void> owner;
};

// A parsed element's typed value, copied out of the parser for display.
// Bytes keep only their first 32 bytes: nothing more is ever shown.
struct TypedValue {
  Tag tag = 0;
  std::string vr;
  std::uint32_t length = 0;
  ParsedKind kind = ParsedKind::Other;
  std::vector<std::string> strings;
  std::uint64_t byteCount = 0;
  std::vector<std::byte> byteHead;
  std::vector<std::int64_t> integers;
  std::vector<std::uint64_t> unsignedIntegers;  // used instead of integers for 64-bit unsigned VRs
  std::vector<double> floats;
};

// ---- Display values -------------------------------------------------------

// A value typed by the conformant parser, as shown.
DisplayText tagDisplayValue(const TypedValue& value);

// Whether the dictionary lists both US and SS for the tag. Unknown tags are
// not ambiguous.
bool ambiguousSignedVR(Tag tag) noexcept;

// Appends the rows of one dataset level (and, recursively, of its sequence
// items) to preview.Rows. `pixelRepresentation` is -1 unknown, 0 or 1.
Status appendTagRows(TagPreview& preview, std::span<const ParsedElement> parsed, std::span<const Element> raw,
                     std::string_view charset, int pixelRepresentation, bool implicit, std::string_view prefix,
                     int depth);

namespace detail {

// Shortest round-trip text of a double in general notation.
std::string formatFloat(double value);
// Raw AT value: "(GGGG,EEEE)" joined with "\", capped. Fails with
// InspectAtLength when the length is not a multiple of 4.
Result<DisplayText> attributeTagsValue(ByteView value);
// Raw US/SS value of an implicit-VR file. Sets `vr` to "US" or "SS" when the
// pixel representation is known. Fails with InspectUsSsLength on an odd
// length.
Result<DisplayText> ambiguousSignedValue(ByteView value, Tag tag, int pixelRepresentation, std::string& vr);

// The conformant parser over the whole file in memory, pixel data left
// unread. Fails with InspectConformantParse.
Result<ParsedDataset> parseConformant(ByteView bytes);
// Copies the typed value of a parsed element out of the parser.
Result<TypedValue> typedValueOf(const ParsedElement& element);

}  // namespace detail
}  // namespace tw
