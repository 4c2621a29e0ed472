// Values derived from a project key: pinned against an independent
// computation (Python's hmac module and `openssl dgst -hmac`), and the
// refusals of a pseudonym code that is too short or shared by two values.
#include "dicomcore/rules/keyed.h"

#include "rules_test_support.h"

namespace tw::test {
namespace {

ProjectKey countingKey() {
  ProjectKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  return key;
}

TEST(KeyedDerivation, ValuesMatchAnIndependentComputation) {
  const KeyedDerivation keyed(countingKey());
  EXPECT_EQ(keyed.fingerprint(), "630dcd2966c43366");
  struct Case {
    const char* what;
    Result<std::string> got;
    std::string expected;
  };
  const Case cases[] = {
      {"uid", keyed.uid("1.2.3.4"), "2.25.266978224572111059017867251491194161068"},
      {"file uid", keyed.fileUid(0x00080018, "0:a/b.dcm"), "2.25.205405619520326335595397792430944488678"},
      // LO leaves 61 characters after "ID-": the whole digest, 52.
      {"LO pseudonym", keyed.pseudonym(0x00100020, "LO", "P1", "ID-"),
       "ID-XZWMI7MD6YZ7GI5ZNZHXZVYPJRTQ4CWRSZQLHFFCTALHZU4EETUA"},
      // SH leaves 14 after "A-"; the value keeps its inner space.
      {"SH pseudonym", keyed.pseudonym(0x00080050, "SH", "ACC 1", "A-"), "A-YUTX5FK7FT76FU"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got) << c.what;
    EXPECT_EQ(*c.got, c.expected) << c.what;
  }
  EXPECT_EQ(keyed.dateOffset("P1", -30, 30), -1);
  EXPECT_EQ(keyed.dateOffset("P2", -365, 365), -111);
  // The check of a value is not its code.
  EXPECT_EQ(keyed.valueCheck(0x00100020, "P1").size(), 32u);
  EXPECT_NE(keyed.valueCheck(0x00100020, "P1"), keyed.valueCheck(0x00100020, "P2"));
}

TEST(KeyedDerivation, Base32FollowsRfc4648WithoutPadding) {
  const std::string foobar = "foobar";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(foobar.data()), foobar.size());
  EXPECT_EQ(base32(bytes, 100), "MZXW6YTBOI");  // RFC 4648 test vector, "=" padding left off
  EXPECT_EQ(base32(bytes.first(1), 100), "MY");
  EXPECT_EQ(base32(bytes, 3), "MZX");
}

TEST(KeyedDerivation, RefusesAPrefixThatLeavesFewerThanEightCharacters) {
  const KeyedDerivation keyed(countingKey());
  // SH holds 16: a prefix of 8 leaves exactly 8, one of 9 leaves 7.
  auto fits = keyed.pseudonym(0x00080050, "SH", "X", "ABCDEFGH");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 16u);
  EXPECT_TRUE(failsWith(keyed.pseudonym(0x00080050, "SH", "X", "ABCDEFGHI"), ErrorCode::ApplyPseudonymCodeShort,
                        "该标签的长度在前缀之后不足 8 个字符，无法生成密钥假名"));
  // Characters, not bytes: three CJK characters are three of the sixteen.
  EXPECT_TRUE(keyed.pseudonym(0x00080050, "SH", "X", "患者号"));
}

Bytes patient(const std::string& id, const std::string& study) {
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .el(0x00080020, "DA", "20200228")
      .el(0x00100020, "LO", id)
      .el(0x0020000D, "UI", study);
  return b.bytes();
}

Result<std::vector<ChangeRow>> apply(const Bytes& bytes, const std::vector<Rule>& rules, Mappings& maps,
                                     std::string_view path, Document* kept = nullptr) {
  Document doc = parse(bytes);
  ApplyContext context{.fileId = "random-id", .fileName = "a.dcm", .path = path, .mappings = &maps};
  auto rows = applyRules(doc, rules, context);
  if (kept) *kept = std::move(doc);
  return rows;
}

TEST(KeyedMappings, DeriveEveryValueAndNoteThePairsAsFresh) {
  Mappings maps;
  maps.keyed = std::make_shared<const KeyedDerivation>(countingKey());
  maps.keyUidsByValue = true;  // as a project sets it
  maps.fileKeys.emplace("/src/a.dcm", "0:a/b.dcm");
  const std::vector<Rule> rules = {rule("00100020", "pseudonymize", "ID-"), rule("0020000D", "generate_uid"),
                                   rule("00080018", "generate_uid"), rule("00080020", "shift_date", "-30,30")};
  Document doc;
  ASSERT_TRUE(apply(patient("P1", "1.2.3.4"), rules, maps, "/src/a.dcm", &doc));
  EXPECT_EQ(doc.value(0x00100020), "ID-XZWMI7MD6YZ7GI5ZNZHXZVYPJRTQ4CWRSZQLHFFCTALHZU4EETUA");
  EXPECT_EQ(doc.value(0x0020000D), "2.25.266978224572111059017867251491194161068");
  // The file lacks its SOP Instance UID: keyed by its stable name, not its id.
  EXPECT_EQ(doc.value(0x00080018), "2.25.205405619520326335595397792430944488678");
  EXPECT_EQ(doc.value(0x00080020), "20200227");  // offset -1 for P1
  EXPECT_TRUE(maps.pseudonyms.at({0x00100020, "P1"}).fresh);
  EXPECT_TRUE(maps.uids.at("1.2.3.4").fresh);
  EXPECT_EQ(maps.offsets.at("P1").value, -1);
  EXPECT_TRUE(maps.lastNumber.empty());  // no running number
}

TEST(KeyedMappings, TwoValuesSharingACodeAreRefusedWithinARun) {
  auto narrow = std::make_shared<KeyedDerivation>(countingKey());
  narrow->limitCodeForTest(1);  // 32 codes: 40 values must share one
  const std::vector<Rule> rules = {rule("00100020", "pseudonymize", "ID-")};
  Mappings maps;
  maps.keyed = narrow;
  Result<std::vector<ChangeRow>> last;
  for (int i = 0; i < 40 && (last = apply(patient("P" + std::to_string(i), "1.2.3"), rules, maps, "/a")); ++i) {
  }
  EXPECT_TRUE(failsWith(last, ErrorCode::ApplyPseudonymCollision, "两个不同的原值得到了相同的假名编码，已拒绝"));
  // The same value again is no collision.
  Mappings again;
  again.keyed = narrow;
  ASSERT_TRUE(apply(patient("P1", "1.2.3"), rules, again, "/a"));
  ASSERT_TRUE(apply(patient("P1", "1.2.3"), rules, again, "/b"));
}

// A project whose one pair gives P1's code to another value.
class CraftedProject : public MappingLookup {
 public:
  std::string code;
  Result<std::optional<std::string>> uid(std::string_view) const override { return std::nullopt; }
  Result<bool> uidGiven(std::string_view) const override { return false; }
  Result<std::optional<std::string>> pseudonym(Tag, std::string_view old) const override {
    if (old == "OTHER") return std::optional(code);
    return std::nullopt;
  }
  Result<bool> pseudonymTaken(Tag, std::string_view value) const override { return value == code; }
  Result<std::uint64_t> lastNumber(Tag) const override { return 0; }
  Result<std::optional<std::int64_t>> dateOffset(std::string_view) const override { return std::nullopt; }
};

TEST(KeyedMappings, ACodeTheProjectGaveToAnotherValueIsRefused) {
  CraftedProject project;
  project.code = "ID-XZWMI7MD6YZ7GI5ZNZHXZVYPJRTQ4CWRSZQLHFFCTALHZU4EETUA";  // P1's
  Mappings maps;
  maps.keyed = std::make_shared<const KeyedDerivation>(countingKey());
  maps.project = &project;
  const std::vector<Rule> rules = {rule("00100020", "pseudonymize", "ID-")};
  EXPECT_TRUE(failsWith(apply(patient("P1", "1.2.3"), rules, maps, "/a"), ErrorCode::ApplyPseudonymCollision,
                        "两个不同的原值得到了相同的假名编码，已拒绝"));
  // The project's own pair is used as it stands.
  Document doc;
  ASSERT_TRUE(apply(patient("OTHER", "1.2.3"), rules, maps, "/b", &doc));
  EXPECT_EQ(doc.value(0x00100020), project.code);
}

}  // namespace
}  // namespace tw::test
