// The profile's two actions: "stamp" writes the attributes that say a file
// was de-identified and how; "clean" takes the patient's identifying values
// out of text it keeps.
#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include "dicomcore/rules/profile.h"

namespace tw {
namespace {

constexpr Tag kPatientIdentityRemoved = 0x00120062;
constexpr Tag kDeidentificationMethod = 0x00120063;
constexpr Tag kDeidentificationMethodCodes = 0x00120064;
constexpr Tag kTemporalInformationModified = 0x00280303;
constexpr std::array<Tag, 4> kStampTargets{kPatientIdentityRemoved, kDeidentificationMethod,
                                           kDeidentificationMethodCodes, kTemporalInformationModified};

// The VRs whose values are free text: an identifying value is cut out of
// them. In the others (dates, numbers, codes, UIDs) a value that holds one is
// emptied instead, since what remained would rarely be valid.
constexpr std::array<std::string_view, 7> kFreeTextVrs{"LO", "LT", "SH", "ST", "UT", "UC", "PN"};

const DeidentificationCode* findCode(std::string_view value) {
  for (const DeidentificationCode& c : deidentificationCodes())
    if (c.value == value) return &c;
  return nullptr;
}

void append(ByteBuffer& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void appendU32(ByteBuffer& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

}  // namespace

namespace detail {

Result<ByteBuffer> deidentificationCodeItems(std::string_view list, bool implicit) {
  ByteBuffer items;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = list.find('\\', start);
    const DeidentificationCode* code = findCode(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (code == nullptr) return fail(ErrorCode::RuleStampValue, 0, kDeidentificationMethodCodes);
    ByteBuffer item;
    const std::array<std::tuple<Tag, std::string_view, std::string_view>, 3> elements{
        {{0x00080100, "SH", code->value}, {0x00080102, "SH", code->scheme}, {0x00080104, "LO", code->meaning}}};
    for (auto [tag, vr, text] : elements) {
      auto encoded = encodeElement(tag, vr, asBytes(text), implicit);
      if (!encoded) return std::unexpected(encoded.error());
      append(item, *encoded);
    }
    appendU32(items, 0xE000FFFE);  // (FFFE,E000) read as one little-endian word
    appendU32(items, static_cast<std::uint32_t>(item.size()));
    append(items, item);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return items;
}

Status validateStamp(const RuleAction&, const Rule& rule, Tag tag, std::string_view vr) {
  if (std::find(kStampTargets.begin(), kStampTargets.end(), tag) == kStampTargets.end())
    return fail(ErrorCode::RuleStampTarget, 0, tag);
  if (!rule.Value || rule.Value->empty()) return fail(ErrorCode::RuleStampValue, 0, tag);
  if (tag == kDeidentificationMethodCodes) {
    auto items = deidentificationCodeItems(*rule.Value, false);
    if (!items) return std::unexpected(items.error());
    return {};
  }
  return validateValue(tag, vr, *rule.Value);
}

Result<Edit> applyStamp(const ActionStep& s) {
  const std::string& value = *s.rule.Value;  // Validate requires it
  if (s.tag != kDeidentificationMethodCodes) return Edit{Edit::Kind::Write, value};
  auto items = deidentificationCodeItems(value, s.document.implicit);
  if (!items) return std::unexpected(items.error());
  return Edit{Edit::Kind::Raw, std::string(asText(ByteView(*items))), value};
}

// Reaches what "remove" reaches: anything but the file meta group, group
// lengths and the pixel data itself.
Status validateClean(const RuleAction&, const Rule&, Tag tag, std::string_view) {
  // A pattern (tag 0) reaches what the action table's reach allows.
  if (tag == 0) return {};
  if (groupOf(tag) == 0x0002 || elementOf(tag) == 0x0000 || tag == 0x7FE00008 || tag == 0x7FE00009 ||
      tag == kPixelData)
    return fail(ErrorCode::RuleCleanTarget, 0, tag);
  return {};
}

Result<Edit> applyClean(const ActionStep& s) {
  if (s.identity == nullptr || !s.old || s.old->empty() || !isTextVr(s.vr)) return Edit{};
  const std::vector<IdentifyingText> texts = identifyingTexts(*s.identity);
  if (std::find(kFreeTextVrs.begin(), kFreeTextVrs.end(), s.vr) != kFreeTextVrs.end()) {
    std::string cleaned = removeIdentifying(*s.old, texts);
    if (cleaned == trimSpaces(*s.old)) return Edit{};
    return Edit{Edit::Kind::Write, std::move(cleaned)};
  }
  for (const IdentifyingText& t : texts)
    if (containsIdentifying(*s.old, t.text)) return Edit{Edit::Kind::Write, std::string()};
  return Edit{};
}

}  // namespace detail
}  // namespace tw
