// Rules with path, every-depth and kind selectors on arbitrary files. The
// first byte n of the input (below 128) takes the next n bytes as a text
// some rules write, as fuzz_apply_rules does. No input may crash; every
// failure carries its message; a file whose unedited form reads back must
// read back after the edits too, with the same pixel data, and "private"
// must leave no private element at any depth.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dicomcore/document/document.h"
#include "dicomcore/document/sequence_edit.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/rules/selector.h"

namespace {

using namespace tw;

Rule make(std::string target, std::string action, std::optional<std::string> value = std::nullopt) {
  Rule r;
  r.ID = target + "-" + action;
  r.TargetTag = std::move(target);
  r.Action = std::move(action);
  r.Value = std::move(value);
  return r;
}

std::vector<std::vector<Rule>> ruleLists(const std::string& fuzzValue) {
  return {
      {make("**.private-except-safe", "remove"), make("**.uids", "generate_uid"), make("**.(0010,0010)", "dummy"),
       make("**.(50xx,xxxx)", "remove"), make("**.(60xx,3000)", "remove"), make("**.(0008,0080)", "clear"),
       make("**.(0008,0020)", "shift_date", "-30,30")},
      {make("**.private", "remove")},
      {make("(0008,1115)[*].(0008,114A)[0].(0008,1155)", "generate_uid"), make("**.(0010,0020)", "set", fuzzValue),
       make("**.(0040,0275)", "clear"), make("(0008,1110)", "remove"), make("**.(0008,1030)", "suffix", fuzzValue)},
      // Every element a placeholder: every VR, sequences and UN included.
      {make("**.(xxxx,xxxx)", "dummy")},
  };
}

bool anyPrivate(const std::vector<Element>& level, bool implicit, int depth) {
  for (const Element& e : level) {
    if (isPrivateTag(e.tag)) return true;
    if (!isSequenceElement(e, implicit)) continue;
    const bool itemsImplicit = implicit || e.vr == std::string_view("UN");
    auto items = splitSequence(e.value, itemsImplicit, depth + 1);
    if (!items) std::abort();  // it read back, so its sequences split
    for (const SequenceItem& item : *items)
      if (anyPrivate(item.elements, itemsImplicit, depth + 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t n = std::min<std::size_t>({data[0], 127, size - 1});
  std::string fuzzValue(reinterpret_cast<const char*>(data + 1), n);
  ByteView bytes(reinterpret_cast<const std::byte*>(data), size);

  // The conformant gate checks DCMTK, not this code; skipping it keeps the
  // fuzzer on the walk and the encoding.
  ParseOptions options;
  options.conformantGate = false;

  // Only files whose unedited form reads back say anything about the edits.
  {
    auto doc = parseDocument(bytes, options);
    if (!doc) return 0;
    auto out = doc->bytes();
    if (!out || !parseDocument(ByteView(*out), options)) return 0;
  }

  UidMap uids;
  for (const auto& rules : ruleLists(fuzzValue)) {
    auto doc = parseDocument(bytes, options);
    if (!doc) std::abort();
    const std::string pixels = pixelHash(*doc);
    ApplyContext apply{.fileId = "fuzz", .fileName = "f.dcm", .path = "/f.dcm", .uids = &uids};
    auto changes = applyRules(*doc, rules, apply);
    if (!changes) {
      if (changes.error().message().empty()) std::abort();
      continue;
    }
    auto out = doc->bytes();
    if (!out) {
      if (out.error().message().empty()) std::abort();
      continue;
    }
    auto again = parseDocument(ByteView(*out), options);
    if (!again) std::abort();
    if (pixelHash(*again) != pixels) std::abort();
    if (rules.front().TargetTag == "**.private" && anyPrivate(again->elements, again->implicit, 0)) std::abort();
  }
  return 0;
}
