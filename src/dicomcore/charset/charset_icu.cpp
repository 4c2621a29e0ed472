// The one place the engine touches ICU.
//
// Converters are opened per thread and kept: opening one is far dearer than
// a conversion, and a converter must not be shared between threads. Both
// directions use ICU's stop callbacks, so an illegal or unmappable sequence
// is reported as an error instead of being replaced with a substitute
// character; the caller's round-trip check relies on that.
#include "dicomcore/charset/table.h"

#include <array>
#include <memory>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tw::detail {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

const char* icuName(TableCharset charset) {
  switch (charset) {
    case TableCharset::Latin1: return "ISO-8859-1";
    case TableCharset::Latin2: return "ISO-8859-2";
    case TableCharset::Latin3: return "ISO-8859-3";
    case TableCharset::Latin4: return "ISO-8859-4";
    case TableCharset::Cyrillic: return "ISO-8859-5";
    case TableCharset::Arabic: return "ISO-8859-6";
    case TableCharset::Greek: return "ISO-8859-7";
    case TableCharset::Hebrew: return "ISO-8859-8";
    case TableCharset::Latin5: return "ISO-8859-9";
    case TableCharset::Latin9: return "ISO-8859-15";
    case TableCharset::Thai: return "ISO-8859-11";
    case TableCharset::Katakana: return "Shift_JIS";
    case TableCharset::EucJp: return "EUC-JP";
    case TableCharset::EucKr: return "EUC-KR";
    case TableCharset::EucCn: return "GB2312";
    case TableCharset::GB18030: return "GB18030";
    case TableCharset::GBK: return "GBK";
  }
  return "ISO-8859-1";
}

// The thread's converter for the set, reset and with stop callbacks, or
// nullptr if ICU cannot open it.
UConverter* converter(TableCharset charset) {
  thread_local std::array<ConverterPtr, kTableCharsetCount> cache;
  auto& slot = cache[static_cast<std::size_t>(charset)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(icuName(charset), &status));
    if (U_FAILURE(status) || !c) return nullptr;
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    slot = std::move(c);
  }
  ucnv_reset(slot.get());
  return slot.get();
}

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), needed, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> decodeCharset(TableCharset charset, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
  UConverter* c = converter(charset);
  if (!c) return std::nullopt;
  // One byte never yields more than two UTF-16 units in these sets.
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return utf16ToUtf8(out);
}

std::optional<std::string> encodeCharset(TableCharset charset, std::string_view utf8) {
  if (utf8.empty()) return std::string();
  auto text = utf8ToUtf16(utf8);
  if (!text) return std::nullopt;
  UConverter* c = converter(charset);
  if (!c) return std::nullopt;
  // GB18030 uses at most four bytes per code point, i.e. per two UTF-16 units
  // or, for the BMP, per unit.
  std::string out(text->size() * 4 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), text->data(),
                              static_cast<int32_t>(text->size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool isValidUtf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace tw::detail
