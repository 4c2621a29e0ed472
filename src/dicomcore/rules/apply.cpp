// Rule application on one parsed document; what each action does is its
// row of the action table. Plain rules (one top-level tag) run one after
// the other; a run of rules with any other target is compiled into one
// lookup by tag and applied in one walk of the dataset at every depth.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dicomcore/charset/charset.h"
#include "dicomcore/document/sequence_edit.h"
#include "dicomcore/rules/actions.h"
#include "dicomcore/rules/profile.h"
#include "dicomcore/rules/rules.h"
#include "dicomcore/rules/selector.h"

namespace tw {
namespace applying {

constexpr Tag kPatientId = 0x00100020;
constexpr Tag kSopInstanceUid = 0x00080018;
constexpr Tag kMediaSopInstanceUid = 0x00020003;

bool topLevelPixel(Tag tag) { return tag == 0x7FE00008 || tag == 0x7FE00009 || tag == kPixelData; }

// What the change rows show of a value that is not text: its VR and size,
// or its item count for a sequence; nothing for an empty one.
std::string describe(std::string_view vr, ByteView value, bool sequence, bool itemsImplicit) {
  if (sequence) {
    auto items = splitSequence(value, itemsImplicit, 1);
    const std::size_t n = items ? items->size() : 0;
    if (items && n == 0) return {};
    if (items) return "[SQ，" + std::to_string(n) + " 个项目]";
  }
  if (value.empty()) return {};
  return "[" + std::string(vr) + "，" + std::to_string(value.size()) + " 字节]";
}

// The state of one call, shared by every rule.
struct Run {
  Document& document;
  const ApplyContext& context;
  UidMap& uids;
  Mappings& maps;
  // Date offsets are keyed by the Patient ID the file came with, whatever
  // an earlier rule makes of it.
  std::optional<std::string> patientId;
  std::vector<ChangeRow> changes;
  // Where a walk is: the sequences and items above the level in hand.
  std::vector<SelectorStep> location;
  // The file's identifying values before any rule ("clean" reads them).
  const IdentifyingValues* identity = nullptr;
};

ChangeRow changeRow(const Run& run, const Rule& rule, Tag tag, std::optional<std::string> before,
                    std::optional<std::string> after) {
  return ChangeRow{.fileId = std::string(run.context.fileId),
                   .fileName = std::string(run.context.fileName),
                   .path = std::string(run.context.path),
                   .ruleId = rule.ID,
                   .tag = tag,
                   .keyword = std::string(tagInfo(tag).keyword),
                   .before = std::move(before),
                   .after = std::move(after),
                   .sensitive = groupOf(tag) == 0x0010,
                   .location = locationText(run.location, tag),
                   .review = rule.Action == kActionClean};
}

// The one row for every element a pattern rule removed from the file.
ChangeRow summaryRow(const Run& run, const Selector& target, const Rule& rule, std::size_t count) {
  return ChangeRow{.fileId = std::string(run.context.fileId),
                   .fileName = std::string(run.context.fileName),
                   .path = std::string(run.context.path),
                   .ruleId = rule.ID,
                   .tag = 0,
                   .keyword = {},
                   .before = "[" + std::to_string(count) + " 个元素]",
                   .after = std::nullopt,
                   .sensitive = false,
                   .location = printSelector(target),
                   .review = false,
                   .count = count};
}

// A new element in a buffer the document owns.
Result<Element> makeElement(Document& document, Tag tag, std::string_view vr, ByteView value, bool implicit) {
  auto encoded = encodeElement(tag, vr, value, implicit);
  if (!encoded) return std::unexpected(encoded.error());
  auto buffer = std::make_shared<const ByteBuffer>(std::move(*encoded));
  const std::size_t headerSize = buffer->size() - value.size() - (value.size() % 2);
  Element next{tag, Vr::of(vr), ByteView(*buffer), ByteView(*buffer).subspan(headerSize, value.size())};
  document.owned.push_back(std::move(buffer));
  return next;
}

// The file meta group's copy of the SOP Instance UID follows it; the meta
// group is always explicit VR.
Status followSopInstanceUid(Run& run, const Rule& rule, std::string_view uid) {
  auto& elements = run.document.elements;
  auto it = std::find_if(elements.begin(), elements.end(), [](const Element& e) { return e.tag == kMediaSopInstanceUid; });
  if (it == elements.end()) return {};
  std::string before(trimTrailingSpaceNul(asText(it->value)));
  if (before == uid) return {};
  auto next = makeElement(run.document, kMediaSopInstanceUid, "UI", asBytes(uid), false);
  if (!next) return std::unexpected(next.error());
  *it = *next;
  run.changes.push_back(changeRow(run, rule, kMediaSopInstanceUid, std::move(before), std::string(uid)));
  return {};
}

// The new value of a Write, trimmed and checked as every written text is,
// then encoded in the file's character set.
Status checkText(const Run& run, Tag tag, std::string_view vr, std::string& next) {
  std::size_t end = next.find_last_not_of(' ');
  next.erase(end == std::string::npos ? 0 : end + 1);
  if (!isTextVr(vr)) {
    // Only an empty value is ever written to a binary element this way.
    if (!next.empty()) return fail(ErrorCode::ApplyVrMismatch, 0, tag);
    return {};
  }
  if (auto st = validateValue(tag, vr, next); !st) return st;
  return encodeTextValue(next, vr, run.document.charset, ErrorCode::ApplyCharsetUnencodable, tag);
}

// One rule on the element level[i] (or, with `i` past the end, on the
// plain target the file lacks). `vr` is the VR it is handled by. Returns
// whether the element was removed. A removal is counted in `removals`,
// when given, in place of a row of its own (see ChangeRow::count). A walk
// leaves the removed element in place (`erase` false) and drops all of a
// level's removed elements at once: hundreds of private elements erased
// one by one would move the rest of the level each time.
Result<bool> editElement(Run& run, const Rule& rule, const RuleAction& action, std::vector<Element>& level,
                         std::size_t i, Tag tag, std::string_view vr, bool implicit, bool plain,
                         std::size_t* removals = nullptr, bool erase = true) {
  const bool present = i < level.size();
  const bool text = isTextVr(vr);
  const bool sequence = present && isSequenceElement(level[i], implicit);
  std::optional<std::string> old;
  if (present) {
    // Copied: the edit below replaces the buffer it views.
    const Element& el = level[i];
    old = text && !sequence ? std::string(trimTrailingSpaceNul(asText(el.value)))
                            : describe(vr, el.value, sequence, implicit || el.vr == std::string_view("UN"));
  }
  // Actions work on text: the old value as the file's character set reads
  // it. Change rows keep the bytes, as stored.
  const std::optional<std::string> oldText = old && text && !sequence ? editableText(*old, vr, run.document.charset) : old;
  const ActionStep step{run.document,  rule, tag, vr, oldText, run.context, run.uids, run.maps,
                        run.patientId, present ? level[i].value : ByteView{}, sequence, plain, run.identity};
  Result<Edit> edit = action.apply(step);
  if (!edit) return std::unexpected(edit.error());

  switch (edit->kind) {
    case Edit::Kind::Keep: return false;
    case Edit::Kind::Remove:
      if (!present) return false;
      if (erase) level.erase(level.begin() + static_cast<std::ptrdiff_t>(i));
      if (removals != nullptr)
        ++*removals;
      else
        run.changes.push_back(changeRow(run, rule, tag, std::move(old), std::nullopt));
      return true;
    case Edit::Kind::Write:
    case Edit::Kind::Raw: break;
  }

  const bool raw = edit->kind == Edit::Kind::Raw;
  std::string next = std::move(edit->value);
  std::string after;
  if (raw) {
    if (present && asText(level[i].value) == next) return false;
    after = !edit->shown.empty() ? std::move(edit->shown)
            : text               ? std::string(trimTrailingSpaceNul(next))
                                 : describe(vr, asBytes(next), false, implicit);
  } else {
    // Compared before trimming, so "set" to the old value plus a space
    // still rewrites the element (and its padding) and says so.
    if (oldText && next == *oldText) return false;
    if (auto st = checkText(run, tag, vr, next); !st) return std::unexpected(st.error());
    after = next;
  }
  auto element = makeElement(run.document, tag, vr, asBytes(next), implicit);
  if (!element) return std::unexpected(element.error());
  if (present)
    level[i] = *element;
  else
    level.push_back(*element);
  run.changes.push_back(changeRow(run, rule, tag, std::move(old), after));
  if (tag == kSopInstanceUid && run.location.empty())
    if (auto st = followSopInstanceUid(run, rule, after); !st) return std::unexpected(st.error());
  return false;
}

// The same VR in storage that outlives any element: the dictionary's VRs
// are such views already, one read from a file is not. Empty for two bytes
// that are no VR.
std::string_view lasting(std::string_view vr) {
  static constexpr std::string_view kVrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                              "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                              "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
  for (std::string_view v : kVrs)
    if (v == vr) return v;
  return {};
}

// The VR a rule handles a found element by: the dictionary's for a
// UN-stored element; else the stored VR must be the dictionary's, except
// for actions that reach every element, which take it as stored (and skip
// it, or for one named tag fail, when they do not take that VR).
Result<std::optional<std::string_view>> handledVr(const RuleAction& action, const Selector& target, Tag tag,
                                                  Vr stored, std::string_view dictionaryVr) {
  std::string_view vr = lasting(stored.text());
  if ((vr == "UN" && dictionaryVr != "UN") || (vr.empty() && action.reach == Reach::Any)) vr = dictionaryVr;
  if (action.reach == Reach::Editable) {
    if (vr != dictionaryVr) return fail(ErrorCode::ApplyVrMismatch, 0, tag);
    return vr;
  }
  if (!action.targets.accepts(vr)) {
    if (target.exact()) return fail(ErrorCode::ApplyVrMismatch, 0, tag);
    return std::nullopt;
  }
  return vr;
}

// ---- Plain rules ---------------------------------------------------------------------

// Where the transfer syntax stands at the top level: the elements in front
// of it were read, and are written, as explicit VR whatever the syntax.
std::size_t syntaxIndex(const std::vector<Element>& elements) {
  for (std::size_t i = 0; i < elements.size(); ++i)
    if (elements[i].tag == kTransferSyntaxUID) return i;
  return elements.size();
}

Status applyPlain(Run& run, const Rule& rule, const RuleAction& action, Tag tag) {
  const TagInfo info = tagInfo(tag);
  auto& elements = run.document.elements;
  auto found = std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.tag == tag; });
  if (found == elements.end()) {
    if (rule.MissingBehavior == kMissingSkip) return {};
    if (rule.MissingBehavior == kMissingError) return fail(ErrorCode::ApplyTagMissing, 0, tag);
    if (action.whenMissing == WhenMissing::Nothing) return {};
    auto removed = editElement(run, rule, action, elements, elements.size(), tag, info.vr, run.document.implicit, true);
    if (!removed) return std::unexpected(removed.error());
    return {};
  }
  static const Selector kPlain{};
  auto vr = handledVr(action, kPlain, tag, found->vr, info.vr);
  if (!vr) return std::unexpected(vr.error());
  const auto at = static_cast<std::size_t>(found - elements.begin());
  const bool implicit = run.document.implicit && at > syntaxIndex(elements);
  auto removed = editElement(run, rule, action, elements, at, tag, **vr, implicit, true);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

// ---- The walk ------------------------------------------------------------------------

// A run of rules with selectors, compiled: exact tags in a table sorted by
// tag (then rule order), kinds and masks in a short list.
struct Program {
  struct Entry {
    std::size_t index;  // in the caller's rules
    const Rule* rule;
    const RuleAction* action;
    Selector target;
    // A pattern's removals are summed into one row per file.
    bool summarized = false;
  };
  // What one walk found per entry.
  struct State {
    bool matched = false;
    std::size_t removals = 0;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<Tag, std::uint32_t>> exact;
  std::vector<std::uint32_t> others;
  bool anyDepth = false;
  bool exceptSafe = false;
  bool paths = false;

  void finish() {
    std::stable_sort(exact.begin(), exact.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const Entry& e : entries) {
      anyDepth = anyDepth || e.target.anyDepth;
      paths = paths || !e.target.path.empty();
      exceptSafe = exceptSafe || e.target.kind == SelectorKind::PrivateExceptSafe;
    }
  }

  // Whether a rule may match inside the sequence `tag` at `location`.
  bool reachesInside(std::span<const SelectorStep> location, Tag tag) const {
    if (anyDepth) return true;
    if (!paths) return false;
    for (const Entry& e : entries) {
      const auto& path = e.target.path;
      if (path.size() <= location.size() || path[location.size()].tag != tag) continue;
      bool prefix = true;
      for (std::size_t k = 0; k < location.size() && prefix; ++k)
        prefix = path[k].tag == location[k].tag &&
                 (path[k].item == SelectorStep::kEveryItem || path[k].item == location[k].item);
      if (prefix) return true;
    }
    return false;
  }
};

// The private elements of one dataset level that "private-except-safe"
// keeps: the safe ones, and the creators of their blocks. Worked out before
// anything at the level changes, since a creator may go before its block.
struct PrivateKeep {
  std::vector<Tag> kept;  // sorted

  void build(const std::vector<Element>& level) {
    kept.clear();
    std::vector<std::pair<Tag, std::string_view>> creators;  // (creator tag, name)
    for (const Element& e : level)
      if (isPrivateCreator(e.tag)) creators.emplace_back(e.tag, asText(e.value));
    if (creators.empty()) return;
    std::vector<Tag> keptCreators;
    for (const Element& e : level) {
      const std::uint16_t element = elementOf(e.tag);
      if (!isPrivateTag(e.tag) || element < 0x1000) continue;
      const Tag creatorTag = (Tag{groupOf(e.tag)} << 16) | (element >> 8);
      auto creator = std::find_if(creators.begin(), creators.end(), [&](const auto& c) { return c.first == creatorTag; });
      if (creator == creators.end()) continue;
      if (!safePrivate(groupOf(e.tag), creator->second, static_cast<std::uint8_t>(element & 0xFF))) continue;
      kept.push_back(e.tag);
      keptCreators.push_back(creatorTag);
    }
    kept.insert(kept.end(), keptCreators.begin(), keptCreators.end());
    std::sort(kept.begin(), kept.end());
  }
  bool keeps(Tag tag) const { return std::binary_search(kept.begin(), kept.end(), tag); }
};

class Walker {
 public:
  Walker(Run& run, const Program& program, std::size_t& at)
      : run_(run), program_(program), at_(at), states_(program.entries.size()) {}

  const Program::State& state(std::size_t entry) const { return states_[entry]; }

  Status level(std::vector<Element>& elements, bool implicit, int depth, bool& changed) {
    const bool top = run_.location.empty();
    const std::size_t syntaxAt = top ? syntaxIndex(elements) : 0;
    std::vector<bool> gone;  // removed, dropped once the level is done
    PrivateKeep keep;
    if (program_.exceptSafe &&
        std::any_of(elements.begin(), elements.end(), [](const Element& e) { return isPrivateTag(e.tag); }))
      keep.build(elements);
    for (std::size_t i = 0; i < elements.size();) {
      const Tag tag = elements[i].tag;
      if (groupOf(tag) == 0xFFFE || (top && (groupOf(tag) == 0x0002 || topLevelPixel(tag)))) {
        ++i;
        continue;
      }
      // Every effective change makes a row.
      const bool encodedImplicit = implicit && !(top && i < syntaxAt);
      const std::size_t rows = run_.changes.size();
      auto removed = rulesOn(elements, i, encodedImplicit, keep);
      if (!removed) return std::unexpected(removed.error());
      changed = changed || *removed || run_.changes.size() != rows;
      if (*removed) {
        if (gone.empty()) gone.resize(elements.size());
        gone[i++] = true;
        continue;
      }
      if (isSequenceElement(elements[i], encodedImplicit) && program_.reachesInside(run_.location, tag)) {
        if (auto st = inside(elements[i], encodedImplicit, depth, changed); !st) return st;
      }
      ++i;
    }
    if (!gone.empty()) {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < elements.size(); ++k)
        if (!gone[k]) elements[kept++] = elements[k];
      elements.resize(kept);
    }
    return {};
  }

 private:
  // The matching rules on elements[i], in rule order; whether it went.
  Result<bool> rulesOn(std::vector<Element>& elements, std::size_t i, bool implicit, const PrivateKeep& keep) {
    const Tag tag = elements[i].tag;
    auto [from, to] = std::equal_range(program_.exact.begin(), program_.exact.end(), std::pair<Tag, std::uint32_t>{tag, 0},
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
    auto other = program_.others.begin();
    std::optional<TagInfo> info;
    while (from != to || other != program_.others.end()) {
      std::uint32_t k;
      if (other == program_.others.end() || (from != to && from->second < *other))
        k = (from++)->second;
      else
        k = *other++;
      const Program::Entry& entry = program_.entries[k];
      Program::State& state = states_[k];
      const Selector& target = entry.target;
      if (!pathMatches(target, run_.location)) continue;
      const Element& el = elements[i];
      switch (target.kind) {
        case SelectorKind::Tag: break;
        case SelectorKind::Mask:
          if (!tagMatches(target, tag)) continue;
          break;
        case SelectorKind::Private:
          if (!isPrivateTag(tag)) continue;
          break;
        case SelectorKind::PrivateExceptSafe:
          if (!isPrivateTag(tag) || keep.keeps(tag)) continue;
          break;
        case SelectorKind::Uids: break;  // below, once the VR is known
      }
      if (!info) info = tagInfo(tag);
      auto vr = handledVr(*entry.action, target, tag, el.vr, info->vr);
      at_ = entry.index;
      if (!vr) return std::unexpected(vr.error());
      if (!*vr) continue;
      if (target.kind == SelectorKind::Uids &&
          (**vr != "UI" || !uidSelected(tag, trimTrailingSpaceNul(asText(el.value)))))
        continue;
      state.matched = true;
      auto removed = editElement(run_, *entry.rule, *entry.action, elements, i, tag, **vr, implicit, false,
                                 entry.summarized ? &state.removals : nullptr, false);
      if (!removed) return std::unexpected(removed.error());
      if (*removed) return true;
    }
    return false;
  }

  // Walks the items of a sequence; encodes it again when one changed.
  Status inside(Element& sequence, bool implicit, int depth, bool& changed) {
    // The content of a UN of undefined length is implicit VR whatever the file's.
    const bool itemsImplicit = implicit || sequence.vr == std::string_view("UN");
    auto items = splitSequence(sequence.value, itemsImplicit, depth + 1);
    if (!items) return std::unexpected(items.error());
    std::vector<bool> itemChanged(items->size(), false);
    bool any = false;
    for (std::size_t k = 0; k < items->size(); ++k) {
      run_.location.push_back({sequence.tag, static_cast<std::uint32_t>(k)});
      bool c = false;
      auto st = level((*items)[k].elements, itemsImplicit, depth + 1, c);
      run_.location.pop_back();
      if (!st) return st;
      itemChanged[k] = c;
      any = any || c;
    }
    if (!any) return {};
    std::vector<std::shared_ptr<const ByteBuffer>> encoded;
    std::vector<ByteView> parts;
    parts.reserve(items->size());
    for (std::size_t k = 0; k < items->size(); ++k) {
      const SequenceItem& item = (*items)[k];
      if (!itemChanged[k]) {
        parts.push_back(item.raw);
        continue;
      }
      auto bytes = encodeItem(item.elements, item.undefinedLength, itemsImplicit);
      if (!bytes) return std::unexpected(bytes.error());
      encoded.push_back(std::make_shared<const ByteBuffer>(std::move(*bytes)));
      parts.push_back(ByteView(*encoded.back()));
    }
    std::size_t valueOffset = 0;
    auto whole = encodeSequence(sequence.tag, sequence.vr, parts, hasUndefinedLength(sequence, implicit), implicit,
                                valueOffset);
    if (!whole) return std::unexpected(whole.error());
    auto buffer = std::make_shared<const ByteBuffer>(std::move(*whole));
    sequence.raw = ByteView(*buffer);
    sequence.value = sequence.raw.subspan(valueOffset);
    run_.document.owned.push_back(std::move(buffer));
    changed = true;
    return {};
  }

  Run& run_;
  const Program& program_;
  std::size_t& at_;
  std::vector<Program::State> states_;
};

// Validates and compiles rules[first, last) (disabled ones are left out).
Result<Program> compile(std::span<const Rule> rules, std::span<Result<Selector>> targets, std::size_t first,
                        std::size_t last, std::size_t& at) {
  Program program;
  program.entries.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    const Rule& rule = rules[k];
    at = k;
    if (!rule.Enabled) continue;
    if (auto st = detail::validateTarget(rule, targets[k]); !st) return std::unexpected(st.error());
    const RuleAction* action = findRuleAction(rule.Action);
    if (action == nullptr) return fail(ErrorCode::RuleUnknownAction);  // Validate already refused this
    const auto index = static_cast<std::uint32_t>(program.entries.size());
    if (targets[k]->exact())
      program.exact.emplace_back(targets[k]->tag, index);
    else
      program.others.push_back(index);
    const SelectorKind kind = targets[k]->kind;
    const bool pattern = kind == SelectorKind::Private || kind == SelectorKind::PrivateExceptSafe ||
                         kind == SelectorKind::Mask;
    program.entries.push_back({k, &rule, action, std::move(*targets[k]), pattern});
  }
  program.finish();
  return program;
}

// An unparseable target fails as a plain rule did.
bool isPlain(const Result<Selector>& target) { return !target || target->plain(); }

}  // namespace applying

// The rules cut into parts that are applied one after the other: a plain
// rule, or a run of selector rules compiled into one Program. A part that
// does not validate keeps its error and the index of the rule at fault, and
// fails each file when the file reaches it, as checking the rules file by
// file would.
// The parts of the batch's rules are applied with the file's own state.
using applying::Program;

struct CompiledRules {
  struct Part {
    std::size_t first = 0, end = 0;  // rules[first, end)
    bool plain = false;
    Tag tag = 0;                          // of a plain rule
    const RuleAction* action = nullptr;   // of a plain rule
    std::optional<Error> error;
    std::size_t errorAt = 0;
    Program program;
  };
  const Rule* rules = nullptr;
  std::size_t count = 0;
  std::vector<Part> parts;
};

std::shared_ptr<const CompiledRules> compileRules(std::span<const Rule> rules) {
  using namespace applying;
  auto compiled = std::make_shared<CompiledRules>();
  compiled->rules = rules.data();
  compiled->count = rules.size();
  std::vector<Result<Selector>> targets;
  targets.reserve(rules.size());
  for (const Rule& rule : rules) targets.push_back(parseSelector(rule.TargetTag));
  for (std::size_t k = 0; k < rules.size();) {
    CompiledRules::Part part;
    part.first = k;
    const Rule& rule = rules[k];
    if (isPlain(targets[k])) {
      part.plain = true;
      part.end = ++k;
      if (!rule.Enabled) continue;
      part.errorAt = part.first;
      if (auto st = detail::validateTarget(rule, targets[part.first]); !st) {
        part.error = st.error();
      } else {
        part.tag = targets[part.first]->tag;
        part.action = findRuleAction(rule.Action);
        // Validate already refused an unknown action.
        if (part.action == nullptr) part.error = fail(ErrorCode::RuleUnknownAction, 0, part.tag).error();
      }
      compiled->parts.push_back(std::move(part));
      continue;
    }
    std::size_t end = k + 1;
    while (end < rules.size() && !isPlain(targets[end])) ++end;
    part.end = end;
    auto program = compile(rules, targets, k, end, part.errorAt);
    if (program)
      part.program = std::move(*program);
    else
      part.error = program.error();
    compiled->parts.push_back(std::move(part));
    k = end;
  }
  return compiled;
}

namespace applying {

// applyRules, with `at` left at the index of the rule in hand when it fails.
Result<std::vector<ChangeRow>> applyEach(Document& document, const CompiledRules& compiled, const ApplyContext& context,
                                         std::size_t& at) {
  UidMap localUids;
  Mappings localMaps;
  Run run{document, context, context.uids ? *context.uids : localUids, context.mappings ? *context.mappings : localMaps,
          std::nullopt, {}, {}};
  if (document.find(kPatientId)) run.patientId = std::string(document.value(kPatientId));
  const IdentifyingValues identity = identifyingValues(document);
  run.identity = &identity;

  for (const CompiledRules::Part& part : compiled.parts) {
    at = part.first;
    if (part.error) {
      at = part.errorAt;
      return std::unexpected(*part.error);
    }
    if (part.plain) {
      if (part.action == nullptr) continue;  // a disabled rule
      if (auto st = applyPlain(run, compiled.rules[part.first], *part.action, part.tag); !st)
        return std::unexpected(st.error());
      continue;
    }
    Walker walker(run, part.program, at);
    bool changed = false;
    if (auto st = walker.level(document.elements, document.implicit, 0, changed); !st)
      return std::unexpected(st.error());
    for (std::size_t e = 0; e < part.program.entries.size(); ++e) {
      const Program::Entry& entry = part.program.entries[e];
      const Program::State& state = walker.state(e);
      if (state.removals > 0) run.changes.push_back(summaryRow(run, entry.target, *entry.rule, state.removals));
      if (!state.matched && entry.rule->MissingBehavior == kMissingError) {
        at = entry.index;
        return fail(ErrorCode::ApplyTagMissing, 0, entry.target.exact() ? entry.target.tag : 0);
      }
    }
  }
  return std::move(run.changes);
}

}  // namespace applying

Result<std::vector<ChangeRow>> applyRules(Document& document, std::span<const Rule> rules, ApplyContext& context) {
  std::size_t at = 0;
  context.failedRule.reset();
  std::shared_ptr<const CompiledRules> local;
  const CompiledRules* compiled = context.compiled;
  if (compiled == nullptr || compiled->rules != rules.data() || compiled->count != rules.size()) {
    local = compileRules(rules);
    compiled = local.get();
  }
  auto changes = applying::applyEach(document, *compiled, context, at);
  if (!changes) context.failedRule = at;
  return changes;
}

}  // namespace tw
