// RE2 wrapper of the rules unit.
#include "dicomcore/rules/regex.h"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw::detail {
namespace {

// Every option is set explicitly so that a change of RE2's defaults cannot
// change what a rule matches. log_errors is off: the engine prints nothing.
RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_posix_syntax(false);
  o.set_longest_match(false);  // leftmost-first
  o.set_log_errors(false);
  o.set_literal(false);
  o.set_never_nl(false);
  o.set_dot_nl(false);
  o.set_never_capture(false);
  o.set_case_sensitive(true);
  o.set_perl_classes(true);
  o.set_word_boundary(true);
  o.set_one_line(false);
  return o;
}

const RE2& compiled(Pattern p) {
  // Function-local statics: compiled once, on first use, thread-safely;
  // RE2 objects are safe for concurrent matching afterwards.
  static const RE2 ui(R"(^[0-9]+(\.[0-9]+)*$)", options());
  static const RE2 cs(R"(^[A-Z0-9 _]*$)", options());
  static const RE2 ds(R"(^[ +\-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+\-]?[0-9]+)?$)", options());
  static const RE2 is(R"(^[+\-]?[0-9]+$)", options());
  static const RE2 tm(R"(^(?:[01][0-9]|2[0-3])(?:[0-5][0-9](?:(?:[0-5][0-9]|60)(?:\.[0-9]{1,6})?)?)?$)",
                      options());
  static const RE2 dt(R"(^[0-9]{4}(?:[0-9]{2}){0,5}(?:\.[0-9]{1,6})?(?:[+\-][0-9]{4})?$)", options());
  switch (p) {
    case Pattern::UI: return ui;
    case Pattern::CS: return cs;
    case Pattern::DS: return ds;
    case Pattern::IS: return is;
    case Pattern::TM: return tm;
    case Pattern::DT: return dt;
  }
  return ui;
}

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Parses the reference after a "$": a name of letters, digits and "_", bare
// or in braces. Returns the name and how many bytes it used, or nothing when
// the text there is not a reference.
struct Reference {
  std::string_view name;
  std::size_t used = 0;
};
std::optional<Reference> parseReference(std::string_view s) {
  bool brace = !s.empty() && s[0] == '{';
  std::size_t start = brace ? 1 : 0;
  std::size_t i = start;
  while (i < s.size() && isNameByte(s[i])) ++i;
  if (i == start) return std::nullopt;
  Reference r{s.substr(start, i - start), i};
  if (brace) {
    if (i >= s.size() || s[i] != '}') return std::nullopt;
    r.used = i + 1;
  }
  return r;
}

// Group number of a reference name, or -1 when it is a name: digits only,
// no leading zero, bounded so that a long digit run cannot overflow.
int groupNumber(std::string_view name) {
  if (name.size() > 1 && name[0] == '0') return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || n >= 100000000) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

void expand(std::string& out, std::string_view tmpl, const RE2& re, const std::vector<re2::StringPiece>& groups) {
  const auto& names = re.NamedCapturingGroups();
  while (!tmpl.empty()) {
    std::size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    auto ref = parseReference(tmpl);
    if (!ref) {
      out.push_back('$');
      continue;
    }
    tmpl.remove_prefix(ref->used);
    int index = groupNumber(ref->name);
    if (index < 0) {
      auto it = names.find(std::string(ref->name));
      if (it != names.end()) index = it->second;
    }
    if (index >= 0 && static_cast<std::size_t>(index) < groups.size() && groups[index].data() != nullptr)
      out.append(groups[index].data(), groups[index].size());
  }
  out.append(tmpl);
}

// Bytes taken by the UTF-8 sequence starting at s[i]; 1 for a stray byte.
std::size_t charWidth(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t w = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + w > s.size()) return 1;
  for (std::size_t k = 1; k < w; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return w;
}

}  // namespace

bool matchesPattern(Pattern pattern, std::string_view text) noexcept {
  try {
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), compiled(pattern));
  } catch (...) {
    return false;
  }
}

bool regexCompiles(std::string_view pattern) noexcept {
  try {
    RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options());
    return re.ok();
  } catch (...) {
    return false;
  }
}

Result<std::string> regexReplaceAll(std::string_view pattern, std::string_view replacement,
                                    std::string_view input) {
  try {
    RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options());
    if (!re.ok()) return fail(ErrorCode::RuleRegexInvalid);
    const int ngroups = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(ngroups));
    const re2::StringPiece text(input.data(), input.size());
    std::string out;
    std::size_t lastEnd = 0;
    std::size_t pos = 0;
    while (pos <= input.size()) {
      if (!re.Match(text, pos, input.size(), RE2::UNANCHORED, groups.data(), ngroups)) break;
      std::size_t begin = static_cast<std::size_t>(groups[0].data() - input.data());
      std::size_t end = begin + groups[0].size();
      out.append(input.substr(lastEnd, begin - lastEnd));
      // An empty match just after a non-empty one is the same gap seen
      // twice; replacing it too would double the replacement.
      if (end > lastEnd || begin == 0) expand(out, replacement, re, groups);
      lastEnd = end;
      // Step at least one whole character so that an empty match cannot
      // stall the loop or split a UTF-8 sequence.
      std::size_t width = pos < input.size() ? charWidth(input, pos) : 1;
      pos = pos + width > end ? pos + width : end;
    }
    if (lastEnd < input.size()) out.append(input.substr(lastEnd));
    return out;
  } catch (...) {
    return fail(ErrorCode::RuleRegexInvalid);
  }
}

}  // namespace tw::detail
