// The Specific Character Set (0008,0005) of a file, read into what a text
// value's bytes mean, and the ISO 2022 code extensions: escape sequences,
// the designated G0 and G1 sets, and the return to the initial sets at the
// delimiters. Internal to the charset unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dicomcore/charset/table.h"

namespace tw::detail {

// One character set a defined term of (0008,0005) names.
struct CodedSet {
  std::string_view plain;     // the term without code extensions, or empty
  std::string_view extended;  // the "ISO 2022 ..." term
  std::string_view escape;    // the designation after ESC
  bool g1 = false;            // designated to G1 (else G0)
  bool multiByte = false;     // two bytes per character
  bool jisX0212 = false;      // reached in EUC-JP behind 0x8F
  std::optional<TableCharset> table;  // none: ISO 646 (ASCII)
};

struct CharacterSets {
  enum class Kind {
    Ascii,        // no value, ISO_IR 6 or ISO 2022 IR 6 alone
    Utf8,         // ISO_IR 192
    Table,        // one set without code extensions, decoded whole by `table`
    Extensions,   // ISO 2022 code extensions among `declared`
    Unsupported,  // a term not in the standard's lists, or in the wrong place
  };
  Kind kind = Kind::Ascii;
  TableCharset table = TableCharset::Latin1;  // Kind::Table
  std::vector<const CodedSet*> declared;      // Kind::Extensions, value order
  const CodedSet* initialG0 = nullptr;        // Kind::Extensions: ISO 646 or JIS X 0201 romaji
  const CodedSet* initialG1 = nullptr;        // Kind::Extensions; null: none
};

// Reads the whole value of (0008,0005).
CharacterSets characterSets(std::string_view specificCharacterSet);

// Decoding with code extensions. `delimiters` are the bytes after which
// the initial sets are in force again (besides the control characters).
enum class ExtensionFailure { None, Undecodable, Lossy };
std::optional<std::string> decodeExtensions(const CharacterSets& sets, std::string_view bytes,
                                            std::string_view delimiters, ExtensionFailure& failure);

// Encoding with code extensions; nullopt when a character fits none of the
// declared sets.
std::optional<std::string> encodeExtensions(const CharacterSets& sets, std::string_view utf8,
                                            std::string_view delimiters);

}  // namespace tw::detail
