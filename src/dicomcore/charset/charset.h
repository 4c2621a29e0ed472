// Display texts of text values: the one line a tag row, a file summary, a
// change row or a common-tag sample shows for a value, decoded with the
// file's Specific Character Set (0008,0005).
//
// The rules are conservative: text is shown only when it can be decoded
// exactly; anything else becomes a labelled hexadecimal summary of the raw
// bytes, never a guess. The inspector, the single-file editor and the
// engine's records all decode through here, so a value reads the same in
// every view.
//
// A low unit: it knows the document's byte views and nothing else of the
// engine. Stateless and safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dicomcore/document/document.h"

namespace tw {

inline constexpr std::size_t kMaxDisplayChars = 16384;
inline constexpr std::size_t kMaxDumpBytes = 32;
inline constexpr std::string_view kTruncatedSuffix = "…（值过长，已截断）";

struct DisplayText {
  std::string text;
  bool truncated = false;
};

struct DecodedText {
  std::string text;
  bool truncated = false;
  bool decoded = false;  // false: text is a raw-bytes summary
};

// A text VR's value as shown: trimmed, decoded with the character set when
// the VR uses one and the round trip is exact, capped; otherwise a labelled
// raw-bytes summary with decoded = false. Never fails.
DecodedText inspectDecodedTextValue(ByteView value, std::string_view vr, std::string_view charset);

// The same display text as inspectDecodedTextValue, made in place from the
// value's bytes held in `text`. A value shown as it is (plain ASCII, or
// valid UTF-8 under ISO_IR 192, in a set decoded today) is only trimmed:
// no conversion and no allocation, which keeps a scan over millions of
// files cheap. Never fails.
void decodeForDisplay(std::string& text, std::string_view vr, std::string_view charset);

// "label · N 字节 · HEX[…]"; truncated when the value is over 32 bytes.
DisplayText rawTextFallback(ByteView value, std::string_view label);

namespace detail {

// The text capped at 16384 code points (the text must be valid UTF-8).
DisplayText capText(std::string text);
// At most the first 32 bytes as upper-case hex digits.
std::string hexDump(ByteView bytes);

}  // namespace detail
}  // namespace tw
