// Text values and the file's Specific Character Set (0008,0005): the one
// line a tag row, a file summary, a change row or a common-tag sample shows
// for a value, and the bytes a new value is written as.
//
// Every set of the standard is read: the single-byte sets with and without
// code extensions, the multi-byte sets JIS X 0208 and 0212, KS X 1001 and
// GB 2312 behind their escape sequences, UTF-8, GB18030 and GBK. A value is
// written in the file's own set; the file's (0008,0005) is never changed.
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
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dicomcore/document/document.h"
#include "dicomcore/error/error.h"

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

// The text a value's bytes hold, trimmed as shown but not capped; nullopt
// when they do not decode exactly (the display shows a summary then).
std::optional<std::string> decodeTextValue(std::string_view bytes, std::string_view vr, std::string_view charset);

// The text a rule works on: the decoded value, or its bytes as they are
// when they do not decode (what is made of them is then checked when it is
// written).
std::string editableText(std::string_view bytes, std::string_view vr, std::string_view charset);

// Turns UTF-8 `text` into the bytes that hold it in the file's character
// set, in place. With code extensions, each character goes into the set of
// value 1 when that set has it, else into the first declared set that does,
// behind the escape sequences the standard asks for, designated again after
// each delimiter. ISO_IR 192 files take the text as it is. Fails with
// `refusal` (tagged, the set's name as subject) when the set cannot hold a
// character.
Status encodeTextValue(std::string& text, std::string_view vr, std::string_view charset, ErrorCode refusal,
                       std::uint32_t tag);

// The set as a message names it: the value of (0008,0005), or "ISO_IR 6"
// when the file has none.
std::string charsetName(std::string_view charset);

// "label · N 字节 · HEX[…]"; truncated when the value is over 32 bytes.
DisplayText rawTextFallback(ByteView value, std::string_view label);

namespace detail {

// The text capped at 16384 code points (the text must be valid UTF-8).
DisplayText capText(std::string text);
// At most the first 32 bytes as upper-case hex digits.
std::string hexDump(ByteView bytes);

}  // namespace detail
}  // namespace tw
