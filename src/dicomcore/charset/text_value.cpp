// Text values under each character set: what is shown (capped, or the
// raw-bytes summary), what rules read, and the bytes a new value is written
// as.
#include <algorithm>
#include <optional>

#include "dicomcore/charset/charset.h"
#include "dicomcore/charset/character_sets.h"
#include "dicomcore/charset/table.h"

namespace tw {
namespace {

std::size_t countCodePoints(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool allAscii(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Only these VRs carry text in the file's character set; the others are
// ASCII whatever (0008,0005) says.
bool usesCharset(std::string_view vr) noexcept {
  static constexpr std::string_view kCharsetVrs[] = {"LO", "LT", "PN", "SH", "ST", "UC", "UT"};
  return std::find(std::begin(kCharsetVrs), std::end(kCharsetVrs), vr) != std::end(kCharsetVrs);
}

// The bytes after which a value is back in its initial character sets:
// the value delimiter, and in a person name the component and group
// delimiters. The texts LT, ST and UT hold one value, so a backslash there
// is only a character; the control characters count in every VR.
std::string_view delimitersOf(std::string_view vr) noexcept {
  if (vr == "PN") return "\\^=";
  if (vr == "LT" || vr == "ST" || vr == "UT") return {};
  return "\\";
}

// The sets of (0008,0005) as read, kept per thread for the value last
// asked about: a scan asks with the same value for every element of a file.
const detail::CharacterSets& setsOf(std::string_view charset) {
  thread_local std::string lastValue;
  thread_local detail::CharacterSets lastSets = detail::characterSets({});
  if (charset != lastValue) {
    lastSets = detail::characterSets(charset);
    lastValue.assign(charset);
  }
  return lastSets;
}

// No escape sequence and no byte above 0x7F: the same text in every set
// decoded here.
bool plainAscii(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1B') return false;
  return true;
}

// The value without the padding the display drops: trailing spaces, and
// for UI trailing NULs too.
std::string_view trimmedValue(std::string_view raw, std::string_view vr) noexcept {
  const bool isUi = vr == "UI";
  while (!raw.empty() && (raw.back() == ' ' || (isUi && raw.back() == '\0'))) raw.remove_suffix(1);
  return raw;
}

// Trimmed bytes decoded with the character set of their VR, or the label of
// the summary that stands for them.
struct Decoding {
  std::optional<std::string> text;
  std::string_view label;
};

Decoding decodeTrimmed(std::string_view trimmed, std::string_view vr, std::string_view charset) {
  using Kind = detail::CharacterSets::Kind;
  const detail::CharacterSets& sets = setsOf(usesCharset(vr) ? charset : std::string_view());
  switch (sets.kind) {
    case Kind::Ascii:
      if (!allAscii(trimmed)) return {std::nullopt, "非 ASCII 原始文本"};
      return {std::string(trimmed), {}};
    case Kind::Utf8:
      if (!detail::isValidUtf8(trimmed)) return {std::nullopt, "无效 UTF-8 原始文本"};
      return {std::string(trimmed), {}};
    case Kind::Unsupported:
      return {std::nullopt, "未支持字符集的原始文本"};
    case Kind::Table: {
      if (allAscii(trimmed)) return {std::string(trimmed), {}};
      auto decoded = detail::decodeCharset(sets.table, trimmed);
      if (!decoded) return {std::nullopt, "无法解码的原始文本"};
      auto encoded = detail::encodeCharset(sets.table, *decoded);
      if (!encoded || *encoded != trimmed) return {std::nullopt, "无法无损解码的原始文本"};
      return {std::move(decoded), {}};
    }
    case Kind::Extensions: {
      if (plainAscii(trimmed)) return {std::string(trimmed), {}};
      detail::ExtensionFailure failure{};
      auto decoded = detail::decodeExtensions(sets, trimmed, delimitersOf(vr), failure);
      if (!decoded)
        return {std::nullopt, failure == detail::ExtensionFailure::Lossy ? "无法无损解码的原始文本" : "无法解码的原始文本"};
      return {std::move(decoded), {}};
    }
  }
  return {std::nullopt, "未支持字符集的原始文本"};
}

// Whether trimmed text of at most kMaxDisplayChars bytes shows exactly as
// it is. ASCII reads the same in every set decoded here, so it never needs
// a converter.
bool showsAsIs(std::string_view trimmed, std::string_view charset) noexcept {
  using Kind = detail::CharacterSets::Kind;
  switch (setsOf(charset).kind) {
    case Kind::Ascii:
    case Kind::Table: return allAscii(trimmed);
    case Kind::Extensions: return plainAscii(trimmed);
    case Kind::Utf8: return detail::isValidUtf8(trimmed);
    case Kind::Unsupported: return false;
  }
  return false;
}

}  // namespace

namespace detail {

DisplayText capText(std::string text) {
  // Fast path without counting: a text of at most 16384 bytes cannot hold
  // more code points than that.
  if (text.size() <= kMaxDisplayChars || countCodePoints(text) <= kMaxDisplayChars) return {std::move(text), false};
  std::size_t seen = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == kMaxDisplayChars) {
        cut = i;
        break;
      }
      ++seen;
    }
  }
  text.resize(cut);
  text.append(kTruncatedSuffix);
  return {std::move(text), true};
}

std::string hexDump(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t n = std::min(bytes.size(), kMaxDumpBytes);
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned b = std::to_integer<unsigned>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace detail

DisplayText rawTextFallback(ByteView value, std::string_view label) {
  std::string text(label);
  text.append(" · ");
  text.append(std::to_string(value.size()));
  text.append(" 字节 · ");
  text.append(detail::hexDump(value));
  bool longer = value.size() > kMaxDumpBytes;
  if (longer) text.append("…");
  return {std::move(text), longer};
}

DecodedText inspectDecodedTextValue(ByteView value, std::string_view vr, std::string_view charset) {
  Decoding decoding = decodeTrimmed(trimmedValue(asText(value), vr), vr, charset);
  if (!decoding.text) {
    DisplayText s = rawTextFallback(value, decoding.label);
    return DecodedText{std::move(s.text), s.truncated, false};
  }
  DisplayText c = detail::capText(std::move(*decoding.text));
  return DecodedText{std::move(c.text), c.truncated, true};
}

void decodeForDisplay(std::string& text, std::string_view vr, std::string_view charset) {
  const std::size_t length = trimmedValue(text, vr).size();
  const std::string_view trimmed(text.data(), length);
  if (length <= kMaxDisplayChars && showsAsIs(trimmed, usesCharset(vr) ? charset : std::string_view())) {
    text.resize(length);
    return;
  }
  text = inspectDecodedTextValue(asBytes(text), vr, charset).text;
}

std::optional<std::string> decodeTextValue(std::string_view bytes, std::string_view vr, std::string_view charset) {
  return decodeTrimmed(trimmedValue(bytes, vr), vr, charset).text;
}

std::string editableText(std::string_view bytes, std::string_view vr, std::string_view charset) {
  auto text = decodeTextValue(bytes, vr, charset);
  return text ? std::move(*text) : std::string(bytes);
}

Status encodeTextValue(std::string& text, std::string_view vr, std::string_view charset, ErrorCode refusal,
                       std::uint32_t tag) {
  using Kind = detail::CharacterSets::Kind;
  const detail::CharacterSets& sets = setsOf(charset);
  std::optional<std::string> encoded;
  if (sets.kind == Kind::Utf8) return {};  // written as typed, as it always was
  if (plainAscii(text) || (allAscii(text) && sets.kind != Kind::Extensions)) return {};
  if (usesCharset(vr)) {
    if (sets.kind == Kind::Table) encoded = detail::encodeCharset(sets.table, text);
    if (sets.kind == Kind::Extensions) encoded = detail::encodeExtensions(sets, text, delimitersOf(vr));
  }
  if (!encoded) return std::unexpected(Error{.code = refusal, .tag = tag, .subject = charsetName(charset)});
  text = std::move(*encoded);
  return {};
}

std::string charsetName(std::string_view charset) {
  std::string_view name = charset;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name.empty() ? std::string("ISO_IR 6") : std::string(name);
}

}  // namespace tw
