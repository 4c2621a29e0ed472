// Rules with selectors applied in one walk at every depth: nothing
// identifying is left at any depth, references stay consistent, and what no
// rule touched keeps its bytes.
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "dicomcore/document/sequence_edit.h"
#include "dicomcore/rules/selector.h"
#include "rules_test_support.h"

namespace tw::test {
namespace {

constexpr std::string_view kCtImage = "1.2.840.10008.5.1.4.1.1.2";

// The identifying values of the fixture, at every depth and in every kind
// of element the rules below must reach.
const std::vector<std::string> kSecrets{
    "Doe^Jane",     "PID-SECRET",     "PID-OTHER",     "Secret Hospital", "Dr^Secret",     "ADM-SECRET",
    "20240101",     "SECRET-PRIVATE", "SECRET-ACME",   "ACME SECRET",     "CURVE-SECRET",  "OVERLAY-SECRET",
    "PADDING-SECRET", "SECRET-ETHNIC", "1.2.3.4.5.6.7", "1.2.3.4.5.6.8",  "1.2.3.100",     "1.2.3.200",
};

struct Fixture {
  std::string sopUid = "1.2.3.4.5.6.7";
  std::string referencedSop = "1.2.3.4.5.6.8";
  std::string studyUid = "1.2.3.100";
};

// Sequences three deep, a UN sequence of undefined length, private blocks of
// two creators, an overlay, a curve, a UN-stored element, trailing padding.
Bytes identifyingFile(std::string_view syntax, const Fixture& f = {}) {
  DicomBuilder b(syntax, false);
  const bool implicit = b.implicit();
  // Items of a UN sequence are implicit VR whatever the file's encoding.
  auto imp = [](std::uint32_t tag, std::string_view vr, std::string_view text) {
    return implicitEl(tag, padded(vr, text));
  };
  b.meta(0x00020001, "OB", Bytes{std::byte{0}, std::byte{1}})  // File Meta Information Version
      .meta(0x00020002, "UI", padded("UI", kCtImage))         // Media Storage SOP Class UID
      .meta(0x00020003, "UI", padded("UI", f.sopUid))         // Media Storage SOP Instance UID
      .meta(0x00020010, "UI", padded("UI", syntax));          // Transfer Syntax UID
  b.el(0x00080005, "CS", "ISO_IR 192")               // Specific Character Set
      .el(0x00080016, "UI", kCtImage)                // SOP Class UID
      .el(0x00080018, "UI", f.sopUid)                // SOP Instance UID
      .el(0x00080080, "LO", "Secret Hospital")       // Institution Name
      .raw(b.unSequence(0x00081110,                  // Referenced Study Sequence, stored as UN
                        {cat({imp(0x00081150, "UI", kCtImage), imp(0x00081155, "UI", f.sopUid),
                              imp(0x00100010, "PN", "Doe^Jane")})}))
      .raw(b.sequence(0x00081115,  // Referenced Series Sequence
                      {cat({b.sequence(0x0008114A,  // Referenced Instance Sequence
                                       {cat({b.encode(0x00081150, "UI", kCtImage),
                                             b.encode(0x00081155, "UI", f.referencedSop),
                                             b.sequence(0x00101002,  // Other Patient IDs Sequence, third level
                                                        {b.encode(0x00100020, "LO", "PID-SECRET")})})},
                                       true),
                            b.encode(0x0020000E, "UI", "1.2.3.200")})}))
      .raw(b.sequence(0x00082218,  // Anatomic Region Sequence: nothing identifying
                      {cat({b.encode(0x00080100, "SH", "T-D3000"), b.encode(0x00080102, "SH", "SRT"),
                            b.encode(0x00080104, "LO", "Chest")})}))
      .el(0x00100010, "PN", "Doe^Jane")  // Patient's Name
      .el(0x00100020, "LO", "PID-SECRET")
      .raw(b.sequence(0x00101002, {b.encode(0x00100020, "LO", "PID-OTHER")}))  // Other Patient IDs Sequence
      .elBytes(0x00102160, implicit ? "SH" : "UN", padded("SH", "SECRET-ETHNIC"))  // Ethnic Group, UN when explicit
      .el(0x00190010, "LO", "SIEMENS MR HEADER")  // private creator with a safe element
      .el(0x00190011, "LO", "ACME SECRET")        // private creator without one
      .el(0x0019100C, "IS", "1000")               // B value: safe
      .el(0x00191010, "LO", "SECRET-PRIVATE")     // same block, not safe
      .el(0x00191101, "LO", "SECRET-ACME")        // the other block
      .el(0x0020000D, "UI", f.studyUid)           // Study Instance UID
      .el(0x0020000E, "UI", "1.2.3.200")          // Series Instance UID
      .el(0x00200052, "UI", f.studyUid)           // Frame of Reference UID, equal to the study's on purpose
      .el(0x00321032, "PN", "Dr^Secret")          // Requesting Physician
      .el(0x00380010, "LO", "ADM-SECRET")         // Admission ID
      .el(0x00400244, "DA", "20240101")           // Performed Procedure Step Start Date
      .raw(b.sequence(0x300A00B0, {b.encode(0x00080080, "LO", "Secret Hospital")}))  // Beam Sequence
      .elBytes(0x50003000, "OB", toBytes("CURVE-SECRET"))    // Curve Data
      .elBytes(0x60003000, "OW", toBytes("OVERLAY-BITS"))    // Overlay Data
      .el(0x60004000, "LT", "OVERLAY-SECRET")                // Overlay Comments
      .elBytes(0x7FE00010, "OW", le16s({1, 2, 3, 4}))        // Pixel Data
      .elBytes(0xFFFCFFFC, "OB", toBytes("PADDING-SECRET"));  // Data Set Trailing Padding
  return b.bytes();
}

Rule target(std::string selector, std::string action, std::string id = "") {
  Rule r = rule(std::move(selector), std::move(action));
  r.ID = id.empty() ? r.TargetTag : id;
  return r;
}

std::vector<Rule> deidRules() {
  return {
      target("**.(0010,0010)", "dummy"),        target("**.(0010,0020)", "dummy"),
      target("**.(0008,0080)", "remove"),       target("**.(0032,1032)", "remove"),
      target("**.(0038,0010)", "remove"),       target("**.(0040,0244)", "dummy"),
      target("**.(0010,2160)", "remove"),       target("**.(50xx,xxxx)", "remove"),
      target("**.(60xx,3000)", "remove"),       target("**.(60xx,4000)", "remove"),
      target("**.(FFFC,FFFC)", "remove"),       target("**.private-except-safe", "remove"),
      target("**.uids", "generate_uid"),
  };
}

// Every element of the dataset at every depth, with where it is.
void walk(const std::vector<Element>& level, bool implicit, const std::string& where,
          const std::function<void(const Element&, const std::string&)>& visit) {
  for (const Element& e : level) {
    visit(e, where);
    if (!isSequenceElement(e, implicit)) continue;
    const bool itemsImplicit = implicit || e.vr == std::string_view("UN");
    auto items = splitSequence(e.value, itemsImplicit, 1);
    ASSERT_TRUE(items) << tagText(e.tag);
    for (std::size_t k = 0; k < items->size(); ++k)
      walk((*items)[k].elements, itemsImplicit, where + tagText(e.tag) + "[" + std::to_string(k) + "]/", visit);
  }
}

// Values by "path/tag" after a round trip through the writer and the reader
// with its conformant gate.
struct Written {
  Document doc;
  ByteBuffer bytes;
  std::map<std::string, std::string> values;
  std::string text(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "<absent>" : it->second;
  }
};

Written written(Document& doc) {
  Written w;
  auto bytes = doc.bytes();
  EXPECT_TRUE(bytes) << (bytes ? "" : std::string(bytes.error().message()));
  if (!bytes) return w;
  w.bytes = *bytes;
  auto again = parseDocument(std::make_shared<const ByteBuffer>(w.bytes));
  EXPECT_TRUE(again) << (again ? "" : std::string(again.error().message()));
  if (!again) return w;
  w.doc = std::move(*again);
  walk(w.doc.elements, w.doc.implicit, "", [&](const Element& e, const std::string& where) {
    w.values[where + tagText(e.tag)] = std::string(trimTrailingSpaceNul(asText(e.value)));
  });
  return w;
}

Result<std::vector<ChangeRow>> applyDeid(Document& doc, UidMap& uids, std::string fileId = "f1") {
  ApplyContext context{.fileId = fileId, .fileName = "a.dcm", .path = "/src/a.dcm", .uids = &uids};
  return applyRules(doc, deidRules(), context);
}

class DeidWalk : public ::testing::TestWithParam<std::string_view> {};

TEST_P(DeidWalk, NothingIdentifyingIsLeftAtAnyDepth) {
  const Bytes source = identifyingFile(GetParam());
  Document doc = parse(source);
  UidMap uids;
  auto rows = applyDeid(doc, uids);
  ASSERT_TRUE(rows) << rows.error().message();
  Written w = written(doc);
  ASSERT_FALSE(w.values.empty());
  for (const auto& [where, value] : w.values)
    for (const std::string& secret : kSecrets)
      EXPECT_EQ(value.find(secret), std::string::npos) << where << " still holds " << secret;

  // What stays: the safe private element and its creator, class UIDs, the
  // placeholders.
  EXPECT_EQ(w.text("00190010"), "SIEMENS MR HEADER");
  EXPECT_EQ(w.text("0019100C"), "1000");
  EXPECT_EQ(w.text("00191010"), "<absent>");
  EXPECT_EQ(w.text("00190011"), "<absent>");
  EXPECT_EQ(w.text("00191101"), "<absent>");
  EXPECT_EQ(w.text("00080016"), kCtImage);
  EXPECT_EQ(w.text("00081115[0]/0008114A[0]/00081150"), kCtImage);
  EXPECT_EQ(w.text("00100010"), "ANONYMOUS");
  EXPECT_EQ(w.text("00101002[0]/00100020"), "ANONYMOUS");
  EXPECT_EQ(w.text("00081115[0]/0008114A[0]/00101002[0]/00100020"), "ANONYMOUS");
  EXPECT_EQ(w.text("00400244"), "19000101");
  EXPECT_EQ(w.text("300A00B0[0]/00080080"), "<absent>");
  EXPECT_NE(w.text("300A00B0"), "<absent>");  // the sequence stays, its one item now empty
  for (const char* gone : {"50003000", "60003000", "60004000", "FFFCFFFC", "00321032", "00380010", "00102160"})
    EXPECT_EQ(w.text(gone), "<absent>") << gone;

  // One old UID, one new UID, whatever the tag or depth; the meta group's
  // copy follows the SOP Instance UID.
  const std::string sop = w.text("00080018");
  EXPECT_TRUE(sop.starts_with("2.25.")) << sop;
  EXPECT_EQ(w.text("00020003"), sop);
  EXPECT_EQ(w.text("00081110[0]/00081155"), sop);
  EXPECT_EQ(w.text("0020000D"), w.text("00200052"));
  EXPECT_EQ(w.text("0020000E"), w.text("00081115[0]/0020000E"));
  EXPECT_NE(w.text("0020000D"), w.text("0020000E"));
  for (const auto& [old, now] : uids.byOld) {
    EXPECT_TRUE(validateValue(0x0020000D, "UI", now)) << now;
  }

  // Pixel data and the untouched sequence keep their bytes.
  Document before = parse(source);
  EXPECT_EQ(pixelHash(w.doc), pixelHash(before));
  const Element* region = w.doc.find(0x00082218);
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(std::ranges::equal(region->raw, before.find(0x00082218)->raw));

  // Rows inside sequences say where; rows at the top level do not.
  std::set<std::string> locations;
  for (const ChangeRow& row : *rows) locations.insert(row.location);
  EXPECT_TRUE(locations.contains(""));
  EXPECT_TRUE(locations.contains("(0010,1002)[0].(0010,0020)"));
  EXPECT_TRUE(locations.contains("(0008,1115)[0].(0008,114A)[0].(0010,1002)[0].(0010,0020)"));
  EXPECT_TRUE(locations.contains("(0008,1110)[0].(0008,1155)"));
  for (const ChangeRow& row : *rows)
    if (row.tag == 0x00020003) {
      EXPECT_EQ(row.after, sop);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, DeidWalk, ::testing::Values(kExplicit, kImplicit));

TEST(DeidWalkRefs, OneNewUidPerOldUidAcrossFilesAndExecution) {
  // File B refers to file A's instance and shares its study.
  const Bytes a = identifyingFile(kExplicit, {.sopUid = "1.2.3.4.5.6.7", .referencedSop = "1.2.3.4.5.6.9"});
  const Bytes b = identifyingFile(kExplicit, {.sopUid = "1.2.3.4.5.6.9", .referencedSop = "1.2.3.4.5.6.7"});
  UidMap uids;
  Document da = parse(a), db = parse(b);
  auto ra = applyDeid(da, uids, "a");
  auto rb = applyDeid(db, uids, "b");
  ASSERT_TRUE(ra && rb);
  Written wa = written(da), wb = written(db);
  EXPECT_EQ(wb.text("00081115[0]/0008114A[0]/00081155"), wa.text("00080018"));
  EXPECT_EQ(wa.text("00081115[0]/0008114A[0]/00081155"), wb.text("00080018"));
  EXPECT_EQ(wa.text("0020000D"), wb.text("0020000D"));
  EXPECT_NE(wa.text("00080018"), wb.text("00080018"));

  // Execution re-applies with the preview's map: the same bytes, no new UID.
  const std::size_t given = uids.given.size();
  Document again = parse(a);
  auto re = applyDeid(again, uids, "a");
  ASSERT_TRUE(re);
  EXPECT_EQ(*re, *ra);
  EXPECT_EQ(written(again).bytes, wa.bytes);
  EXPECT_EQ(uids.given.size(), given);

  // A file already written by this batch is left as it is: new UIDs are
  // never mapped again.
  Document output = parse(wa.bytes);
  auto twice = applyDeid(output, uids, "a2");
  ASSERT_TRUE(twice);
  for (const ChangeRow& row : *twice) {
    EXPECT_NE(tagInfo(row.tag).vr, "UI") << tagText(row.tag) << " " << row.location;
  }
}

TEST(DeidWalkRefs, WellKnownUidsStay) {
  Document doc = parse(identifyingFile(kExplicit));
  UidMap uids;
  ApplyContext context{.fileId = "f", .fileName = "a", .path = "/a", .uids = &uids};
  auto rows = applyRules(doc, std::vector<Rule>{target("**.(0008,1150)", "generate_uid"),
                                                target("(0008,0016)", "generate_uid")},
                         context);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(uids.byOld.empty());
}

TEST(DeidWalkRules, PathsIndicesAndRuleOrder) {
  const Bytes source = identifyingFile(kExplicit);
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    std::map<std::string, std::string> expect;  // by walk key
    std::size_t rows;
  };
  Rule set = target("(0008,1115)[0].(0008,114A)[*].(0010,1002)[0].(0010,0020)", "set");
  set.Value = "NEW-ID";
  Rule other = target("(0010,1002)[1].(0010,0020)", "set");  // no second item
  other.Value = "X";
  Rule suffix = target("**.(0010,0020)", "suffix");
  suffix.Value = "-2";
  const Case cases[] = {
      {"a path with a concrete and an every-item index", {set},
       {{"00081115[0]/0008114A[0]/00101002[0]/00100020", "NEW-ID"}, {"00100020", "PID-SECRET"},
        {"00101002[0]/00100020", "PID-OTHER"}},
       1},
      {"an index past the items", {other}, {{"00101002[0]/00100020", "PID-OTHER"}}, 0},
      // Per element, the matching rules in rule order: the suffix sees the set.
      {"rules in order per element", {set, suffix},
       {{"00081115[0]/0008114A[0]/00101002[0]/00100020", "NEW-ID-2"}, {"00100020", "PID-SECRET-2"},
        {"00101002[0]/00100020", "PID-OTHER-2"}},
       4},
      {"clear empties a sequence", {target("**.(0010,1002)", "clear")},
       {{"00101002", ""}, {"00101002[0]/00100020", "<absent>"}, {"00081115[0]/0008114A[0]/00101002", ""}},
       2},
      {"remove takes the whole sequence", {target("(0008,1115)", "remove")},
       {{"00081115", "<absent>"}, {"00081115[0]/0020000E", "<absent>"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = parse(source);
    UidMap uids;
    ApplyContext context{.fileId = "f", .fileName = "a", .path = "/a", .uids = &uids};
    auto rows = applyRules(doc, c.rules, context);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), c.rows);
    Written w = written(doc);
    for (const auto& [key, value] : c.expect) EXPECT_EQ(w.text(key), value) << key;
  }
}

TEST(DeidWalkRules, MissingBehaviourOfSelectorRules) {
  Document doc = parse(identifyingFile(kExplicit));
  ApplyContext context{.fileId = "f", .fileName = "a", .path = "/a"};
  Rule none = target("**.(0010,0021)", "remove");  // Issuer of Patient ID: nowhere in the file
  none.MissingBehavior = "error";
  auto rows = applyRules(doc, std::vector<Rule>{target("**.(0010,0010)", "dummy"), none}, context);
  EXPECT_TRUE(failsWith(rows, ErrorCode::ApplyTagMissing, "必需修改的标签不存在"));
  EXPECT_EQ(context.failedRule, 1u);
  // "add" never adds anywhere but at a plain target.
  Document again = parse(identifyingFile(kExplicit));
  Rule add = target("**.(0010,0021)", "set");
  add.Value = "X";
  add.MissingBehavior = "add";
  auto added = applyRules(again, std::vector<Rule>{add}, context);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->empty());
}

TEST(DeidWalkRules, UnStoredTargetsNeverStopTheBatch) {
  // Plain top-level rules on elements stored as UN: handled by the
  // dictionary's VR.
  auto bytes = DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 192")
                   .elBytes(0x00100010, "UN", padded("PN", "Doe^Jane"))
                   .elBytes(0x00100020, "UN", padded("LO", "PID-SECRET"))
                   .elBytes(0x0020000D, "UN", padded("UI", "1.2.3.100"))
                   .bytes();
  Document doc = parse(bytes);
  ApplyContext context{.fileId = "f", .fileName = "a", .path = "/a"};
  Rule name = target("(0010,0010)", "set");
  name.Value = "Roe^Jim";
  auto rows = applyRules(doc, std::vector<Rule>{name, target("(0010,0020)", "dummy"), target("(0020,000D)", "generate_uid")},
                         context);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].before, "Doe^Jane");
  Written w = written(doc);
  EXPECT_EQ(w.text("00100010"), "Roe^Jim");
  EXPECT_EQ(w.doc.find(0x00100010)->vr, Vr('P', 'N'));
  EXPECT_EQ(w.text("00100020"), "ANONYMOUS");
  EXPECT_TRUE(w.text("0020000D").starts_with("2.25."));
}

TEST(DeidWalkRules, DummyValuesPerVr) {
  auto bytes = DicomBuilder(kExplicit)
                   .el(0x00080005, "CS", "ISO_IR 192")
                   .el(0x00080020, "DA", "20240101")                // Study Date
                   .el(0x00080030, "TM", "101010")                  // Study Time
                   .el(0x00101010, "AS", "042Y")                    // Patient's Age
                   .el(0x00101020, "DS", "1.80")                    // Patient's Size
                   .el(0x00200032, "DS", "1\\2\\3")                 // Image Position (Patient), VM 3
                   .elBytes(0x00280010, "US", le16s({512}))         // Rows
                   .elBytes(0x00181310, "US", le16s({1, 2, 3, 4}))  // Acquisition Matrix, VM 4
                   .bytes();
  Document doc = parse(bytes);
  ApplyContext context{.fileId = "f", .fileName = "a", .path = "/a"};
  std::vector<Rule> rules;
  for (const char* tag : {"00080020", "00080030", "00101010", "00101020", "00200032", "00280010", "00181310"})
    rules.push_back(target(tag, "dummy"));
  auto rows = applyRules(doc, rules, context);
  ASSERT_TRUE(rows) << rows.error().message();
  Written w = written(doc);
  EXPECT_EQ(w.text("00080020"), "19000101");
  EXPECT_EQ(w.text("00080030"), "000000");
  EXPECT_EQ(w.text("00101010"), "000Y");
  EXPECT_EQ(w.text("00101020"), "0");
  EXPECT_EQ(w.text("00200032"), "0\\0\\0");
  EXPECT_EQ(w.doc.rawValue(0x00280010)->size(), 2u);
  EXPECT_EQ(readU16le(*w.doc.rawValue(0x00280010), 0), 0);
  EXPECT_EQ(w.doc.rawValue(0x00181310)->size(), 8u);
  ASSERT_EQ(rows->size(), 7u);
  EXPECT_EQ((*rows)[5].before, "[US，2 字节]");
}

TEST(DeidWalkRules, PatternRemovalsAreOneRowPerRuleAndFile) {
  // A file with hundreds of private elements must not make hundreds of
  // rows: what a pattern rule removes is summed into one row.
  const Bytes source = identifyingFile(kExplicit);
  std::size_t privates = 0, overlays = 0;
  Document before = parse(source);
  walk(before.elements, before.implicit, "", [&](const Element& e, const std::string&) {
    privates += isPrivateTag(e.tag) ? 1 : 0;
    overlays += (e.tag & 0xFF00FFFF) == 0x60003000 ? 1 : 0;
  });
  ASSERT_GT(privates, 3u);
  ASSERT_EQ(overlays, 1u);

  Document doc = parse(source);
  ApplyContext context{.fileId = "f", .fileName = "a.dcm", .path = "/a.dcm"};
  Rule cleared = target("**.(60xx,4000)", "clear");
  auto rows = applyRules(doc,
                         std::vector<Rule>{target("**.private", "remove"), target("**.(0010,0010)", "dummy"),
                                           target("**.(60xx,3000)", "remove"), cleared},
                         context);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_GE(rows->size(), 3u);
  // The walk's own rows first (names, the cleared overlay comment), then one
  // summary per pattern rule that removed something, in rule order.
  const ChangeRow& priv = (*rows)[rows->size() - 2];
  const ChangeRow& overlay = rows->back();
  EXPECT_EQ(priv.ruleId, "**.private");
  EXPECT_EQ(priv.tag, 0u);
  EXPECT_EQ(priv.keyword, "");
  EXPECT_EQ(priv.location, "**.private");
  EXPECT_EQ(priv.count, privates);
  EXPECT_EQ(priv.before, "[" + std::to_string(privates) + " 个元素]");
  EXPECT_EQ(priv.after, std::nullopt);
  EXPECT_EQ(overlay.location, "**.(60xx,3000)");
  EXPECT_EQ(overlay.count, 1u);
  for (std::size_t k = 0; k + 2 < rows->size(); ++k) {
    EXPECT_EQ((*rows)[k].count, 0u);
    EXPECT_FALSE(isPrivateTag((*rows)[k].tag)) << tagText((*rows)[k].tag);
  }
  // A pattern rule that changes values keeps a row per element.
  EXPECT_TRUE(std::ranges::any_of(*rows, [](const ChangeRow& r) { return r.ruleId == "**.(60xx,4000)"; }));
  EXPECT_EQ(countChanges(*rows), rows->size() - 2 + privates + 1);

  Written w = written(doc);
  for (const auto& [where, value] : w.values) {
    const std::string tag = where.substr(where.size() - 8);
    EXPECT_FALSE(isPrivateTag(static_cast<Tag>(std::stoul(tag, nullptr, 16)))) << where;
  }
  const nlohmann::json j = priv;
  EXPECT_EQ(j["count"], privates);
  EXPECT_FALSE(nlohmann::json((*rows)[0]).contains("count"));
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST(DeidWalkRules, ElementsInFrontOfTheSyntaxKeepExplicitVr) {
  // An implicit-VR file whose command-group element stands in the meta
  // group, in front of the transfer syntax: read and written as explicit VR.
  DicomBuilder b(kImplicit, false);
  b.meta(0x00000002, "UI", padded("UI", "1.2.3.4"))  // Affected SOP Class UID, misplaced
      .meta(0x00020010, "UI", padded("UI", kImplicit))
      .el(0x00100010, "PN", "Doe^Jane");
  const ParseOptions structural{.conformantGate = false};
  for (const char* target : {"(0000,0002)", "**.(0000,0002)"}) {
    SCOPED_TRACE(target);
    auto doc = parseDocument(std::make_shared<const ByteBuffer>(b.bytes()), structural);
    ASSERT_TRUE(doc);
    ApplyContext context{.fileId = "f", .fileName = "a", .path = "/a"};
    auto rows = applyRules(*doc, std::vector<Rule>{rule(target, "dummy"), rule("**.(0010,0010)", "dummy")}, context);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    auto out = doc->bytes();
    ASSERT_TRUE(out);
    auto again = parseDocument(ByteView(*out), structural);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->value(0x00000002).starts_with("2.25."));
    EXPECT_EQ(again->value(0x00100010), "ANONYMOUS");
  }
}

}  // namespace
}  // namespace tw::test
