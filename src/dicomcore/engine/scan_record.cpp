// The compact file rows of a scan: their tag entries and shown texts.
#include "dicomcore/charset/charset.h"
#include "dicomcore/engine/engine.h"

namespace tw {
namespace {

// The bytes go out in the machine's own order, which the memcpy reads in shownText rely on, so
// both sides must change together.
void put32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

}  // namespace

// Each entry is a 4-byte tag and a kind letter, then a body set by the kind: T has a length and
// the text, V puts two VR letters before those, B has VR letters and the value's size, S has
// nothing. shownText steps over entries by these sizes, so a new kind needs its own step there.
void FileSummary::addTag(Tag tag, const Element& element) {
  put32(tags_, tag);
  std::string_view vr = element.vr.text();
  if (isTextVr(vr)) {
    std::string_view text = trimTrailingSpaceNul(asText(element.value));
    // When the VR is the one tagInfo gives, it is not stored; shownText looks it up again.
    if (vr == tagInfo(tag).vr) {
      tags_ += 'T';
    } else {
      tags_ += 'V';
      tags_ += element.vr.c[0];
      tags_ += element.vr.c[1];
    }
    put32(tags_, static_cast<std::uint32_t>(text.size()));
    tags_.append(text);
  } else if (vr == "SQ") {
    tags_ += 'S';
  } else {
    tags_ += 'B';
    tags_ += element.vr.c[0];
    tags_ += element.vr.c[1];
    put32(tags_, static_cast<std::uint32_t>(element.value.size()));
  }
}

std::optional<std::string> FileSummary::shownText(Tag tag) const {
  constexpr Tag kSpecificCharacterSet = 0x00080005;
  std::string_view charset;
  std::optional<std::string> text;
  std::string_view vr;
  for (std::size_t at = 0; at < tags_.size();) {
    Tag t;
    std::memcpy(&t, tags_.data() + at, 4);
    const char kind = tags_[at + 4];
    std::string_view ownVr;
    std::size_t body = at + 5;
    if (kind == 'V') {
      ownVr = std::string_view(tags_).substr(body, 2);
      body += 2;
    }
    if (kind != 'T' && kind != 'V') {
      // A B body is 2 VR letters and a 4-byte size: an entry at 0 has its body at 5 and the next
      // entry at 11.
      at = body + (kind == 'S' ? 0 : 6);
      continue;
    }
    std::uint32_t n;
    std::memcpy(&n, tags_.data() + body, 4);
    const std::string_view entry = std::string_view(tags_).substr(body + 4, n);
    if (t == kSpecificCharacterSet) charset = entry;
    if (t == tag) {
      text.emplace(entry);
      vr = kind == 'V' ? ownVr : tagInfo(tag).vr;
    }
    // Entries run in tag order: nothing past both is needed.
    if (t >= tag && t >= kSpecificCharacterSet) break;
    at = body + 4 + n;
  }
  // Decoding waits for the end of the walk because a tag below 0008,0005 comes before the
  // character set that applies to it.
  if (text) decodeForDisplay(*text, vr, charset);
  return text;
}

void FileSummary::shrink() {
  tags_.shrink_to_fit();
  for (std::string& s : named) s.shrink_to_fit();
}

}  // namespace tw
