// Rule application on a CT-sized file (about 270 elements, a few
// sequences): one "set" rule against a de-identification list of about 600
// rules at every depth, as the confidentiality profile expands. The walk
// is meant to cost little more than the single rule.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "dicomcore/document/document.h"
#include "dicomcore/rules/rules.h"
#include "support/dicom_builder.h"

namespace {

using namespace tw;
using namespace tw::test;

// Dictionary tags of the given groups, in order; text VRs only when asked.
std::vector<std::pair<Tag, std::string_view>> dictionaryTags(std::initializer_list<std::uint16_t> groups,
                                                             std::size_t count, bool textOnly) {
  std::vector<std::pair<Tag, std::string_view>> tags;
  for (std::uint16_t group : groups) {
    for (std::uint32_t element = 1; element < 0x10000 && tags.size() < count; ++element) {
      const Tag tag = (Tag{group} << 16) | element;
      const TagInfo info = tagInfo(tag);
      if (info.keyword == "Unknown" || (textOnly && (!isTextVr(info.vr) || info.vr == "UI"))) continue;
      if (tag == 0x00080005) continue;
      tags.emplace_back(tag, info.vr);
    }
  }
  return tags;
}

std::string valueFor(std::string_view vr) {
  if (vr == "DA") return "20240101";
  if (vr == "TM") return "101010";
  if (vr == "DT") return "20240101101010";
  if (vr == "AS") return "042Y";
  if (vr == "DS" || vr == "IS") return "1";
  return "X";
}

// Most of a CT image's elements describe the acquisition and the image and
// are not in the profile; some three dozen identify.
Bytes ctSizedFile() {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192");
  for (const auto& [tag, vr] : dictionaryTags({0x0008, 0x0010}, 34, true)) b.el(tag, vr, valueFor(vr));
  for (const auto& [tag, vr] : dictionaryTags({0x0018, 0x0020, 0x0028}, 222, true)) b.el(tag, vr, valueFor(vr));
  // A few sequences holding references, as a CT image carries them.
  b.raw(b.sequence(0x00081140, {cat({b.encode(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.2"),
                                     b.encode(0x00081155, "UI", "1.2.3.4.5.1")}),
                                cat({b.encode(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.2"),
                                     b.encode(0x00081155, "UI", "1.2.3.4.5.2")})}));
  b.raw(b.sequence(0x00082218, {cat({b.encode(0x00080100, "SH", "T-D3000"), b.encode(0x00080102, "SH", "SRT")})}));
  b.el(0x0020000D, "UI", "1.2.3.100").el(0x0020000E, "UI", "1.2.3.200");
  b.elBytes(0x7FE00010, "OW", Bytes(65536, std::byte{1}));
  return b.bytes();
}

// As many rules as the profile has, on the groups it names.
std::vector<Rule> profileLikeRules() {
  std::vector<Rule> rules;
  auto add = [&](std::string target, std::string action) {
    Rule r;
    r.ID = "profile:" + target;
    r.TargetTag = std::move(target);
    r.Action = std::move(action);
    rules.push_back(std::move(r));
  };
  std::size_t n = 0;
  for (const auto& [tag, vr] :
       dictionaryTags({0x0008, 0x0010, 0x0032, 0x0038, 0x0040, 0x0070, 0x3006, 0x300A}, 620, false)) {
    if (vr == "UI") continue;  // the UIDs go by kind below
    const std::string text = tagText(tag);
    add("**.(" + text.substr(0, 4) + "," + text.substr(4) + ")",
        vr == "SQ" || n % 3 == 0 ? "remove" : n % 3 == 1 ? "clear" : "dummy");
    ++n;
  }
  add("**.(50xx,xxxx)", "remove");
  add("**.(60xx,3000)", "remove");
  add("**.(60xx,4000)", "remove");
  add("**.private-except-safe", "remove");
  add("**.uids", "generate_uid");
  return rules;
}

struct Fixture {
  std::shared_ptr<const ByteBuffer> bytes;
  Document doc;
  Fixture() : bytes(std::make_shared<const ByteBuffer>(ctSizedFile())) {
    ParseOptions options;
    options.conformantGate = false;
    doc = *parseDocument(bytes, options);
  }
};

// Argument 0: the rules alone on a parsed document. Argument 1: what a
// preview does per file: parse (with the conformant gate), apply, encode,
// parse the result again.
void run(benchmark::State& state, const std::vector<Rule>& rules) {
  static const Fixture fixture;
  const bool pipeline = state.range(0) == 1;
  state.counters["elements"] = static_cast<double>(fixture.doc.elements.size());
  state.counters["rules"] = static_cast<double>(rules.size());
  UidMap uids;  // one batch
  for (auto _ : state) {
    Document doc = pipeline ? *parseDocument(fixture.bytes) : fixture.doc;
    ApplyContext context{.fileId = "f", .fileName = "a.dcm", .path = "/a.dcm", .uids = &uids};
    auto rows = applyRules(doc, rules, context);
    if (!rows) state.SkipWithError(std::string(rows.error().message()).c_str());
    benchmark::DoNotOptimize(rows);
    if (pipeline) {
      auto out = doc.bytes();
      auto again = parseDocument(ByteView(*out));
      if (!again) state.SkipWithError(std::string(again.error().message()).c_str());
      benchmark::DoNotOptimize(again);
    }
  }
}

void BM_SingleSet(benchmark::State& state) {
  Rule set;
  set.ID = "r";
  set.TargetTag = "00100010";
  set.Action = "set";
  set.Value = "Roe^Jim";
  run(state, {set});
}
BENCHMARK(BM_SingleSet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ProfileLike(benchmark::State& state) { run(state, profileLikeRules()); }
BENCHMARK(BM_ProfileLike)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
