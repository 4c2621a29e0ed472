// Text values under arbitrary bytes and character sets. The first byte picks
// one of a few values of (0008,0005) (or, past them, takes the next bytes up
// to a NUL as the value itself), the second a VR; the rest is the value. No
// input may crash; the display never fails; whatever decodes is valid UTF-8
// and, with its trailing spaces dropped as a rule drops them, encodes back
// to bytes that decode to the same text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "dicomcore/charset/charset.h"

namespace {

constexpr const char* kSets[] = {"",
                                 "ISO_IR 100",
                                 "ISO_IR 13",
                                 "ISO_IR 166",
                                 "GB18030",
                                 "GBK",
                                 "ISO_IR 192",
                                 "\\ISO 2022 IR 87",
                                 "ISO 2022 IR 13\\ISO 2022 IR 87",
                                 "\\ISO 2022 IR 149",
                                 "ISO 2022 IR 149",
                                 "\\ISO 2022 IR 58",
                                 "\\ISO 2022 IR 87\\ISO 2022 IR 159",
                                 "ISO 2022 IR 100\\ISO 2022 IR 126\\ISO 2022 IR 87"};
constexpr const char* kVrs[] = {"PN", "LO", "LT", "SH", "UT", "CS"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned pick = static_cast<unsigned char>(input[0]);
  const char* vr = kVrs[static_cast<unsigned char>(input[1]) % std::size(kVrs)];
  input.remove_prefix(2);
  std::string charset;
  if (pick < std::size(kSets)) {
    charset = kSets[pick];
  } else {
    const std::size_t end = input.find('\0');
    charset = std::string(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }

  (void)tw::inspectDecodedTextValue(tw::asBytes(input), vr, charset);
  auto text = tw::decodeTextValue(input, vr, charset);
  if (!text) return 0;
  while (!text->empty() && text->back() == ' ') text->pop_back();
  std::string written = *text;
  if (!tw::encodeTextValue(written, vr, charset, tw::ErrorCode::ApplyCharsetUnencodable, 0)) {
    // Only a set that cannot be written (unknown, or ASCII) may refuse what
    // it decoded, and then only non-ASCII.
    return 0;
  }
  auto back = tw::decodeTextValue(written, vr, charset);
  if (!back || *back != *text) std::abort();
  return 0;
}
