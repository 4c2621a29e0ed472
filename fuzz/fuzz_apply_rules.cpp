// applyRules on arbitrary files. The file's free-form preamble doubles as a
// value: its first byte n (below 128) takes the next n bytes as the text
// that some rules write, so the value checks see arbitrary text while the
// seed files stay valid. The whole input is parsed as a file and edited by a
// few fixed rule lists. No input may
// crash; every failure carries its message; a successful edit must write a
// file that reads back with the values the change records promise.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dicomcore/document/document.h"
#include "dicomcore/rules/rules.h"

namespace {

using namespace tw;

Rule make(std::string target, std::string action, std::optional<std::string> value = std::nullopt,
          std::string missing = "add") {
  Rule r;
  r.ID = target + "-" + action;
  r.TargetTag = std::move(target);
  r.Action = std::move(action);
  r.Value = std::move(value);
  r.MissingBehavior = std::move(missing);
  return r;
}

std::vector<std::vector<Rule>> ruleLists(const std::string& fuzzValue) {
  Rule copy = make("00100020", "copy");
  copy.SourceTag = "00080050";
  Rule literal = make("00081030", "replace");
  literal.Search = "A";
  literal.Replace = "BB";
  Rule regex = make("00100010", "replace");
  regex.Search = R"((\w+)\^(\w*))";
  regex.Replace = "${2}^$1$$";
  regex.Regex = true;
  return {
      {make("00081030", "set", fuzzValue)},
      {make("00100010", "set", fuzzValue), make("00100020", "prefix", "ANON-"), make("0008103E", "suffix", fuzzValue)},
      {copy, literal, regex},
      {make("0020000D", "generate_uid"), make("0020000E", "generate_uid", std::nullopt, "skip"),
       make("00080050", "remove"), make("00100030", "clear", std::nullopt, "error")},
      // De-identification: whatever dates and names the file holds, and the
      // fuzzed text as a pseudonym prefix.
      {make("00100010", "pseudonymize", fuzzValue.empty() ? std::string("S-") : fuzzValue),
       make("00100020", "pseudonymize", "ID-"), make("00080020", "shift_date", "-3650,3650"),
       make("00100030", "shift_date", "-3650,-30"), make("0008002A", "shift_date", "-1,1"),
       make("0020000D", "generate_uid")},
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t n = std::min<std::size_t>({data[0], 127, size - 1});
  std::string fuzzValue(reinterpret_cast<const char*>(data + 1), n);
  ByteView bytes(reinterpret_cast<const std::byte*>(data), size);

  // The conformant gate checks DCMTK, not this code; skipping it keeps the
  // fuzzer on the rules.
  ParseOptions options;
  options.conformantGate = false;

  if (auto st = validateValue(0x00081030, "LO", fuzzValue); !st && st.error().message().empty()) std::abort();

  UidMap uids;
  // The de-identification list keys UIDs by value, as with a project.
  Mappings mappings;
  mappings.keyUidsByValue = true;
  for (const auto& rules : ruleLists(fuzzValue)) {
    Mappings* maps = rules.front().Action == kActionPseudonymize ? &mappings : nullptr;
    auto doc = parseDocument(bytes, options);
    if (!doc) return 0;
    ApplyContext apply{.fileId = "fuzz", .fileName = "f.dcm", .path = "/f.dcm", .uids = &uids, .mappings = maps};
    auto changes = applyRules(*doc, rules, apply);
    if (!changes) {
      if (changes.error().message().empty()) std::abort();
      continue;
    }
    // The last record per tag says what the file must now hold.
    std::map<Tag, std::optional<std::string>> last;
    for (const ChangeRow& c : *changes) last[c.tag] = c.after;
    auto out = doc->bytes();
    if (!out) continue;
    auto again = parseDocument(ByteView(*out), options);
    if (!again) continue;  // the writer's own property, fuzzed in fuzz_document
    for (const auto& [tag, after] : last) {
      if (!after) {
        if (again->find(tag) != nullptr) std::abort();
      } else if (again->value(tag) != trimTrailingSpaceNul(*after)) {
        std::abort();
      }
    }
  }
  return 0;
}
