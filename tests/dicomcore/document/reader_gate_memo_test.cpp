// The gate memo: only bytes that passed the conformant parse are
// remembered, and only exactly those bytes skip it later.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;

// Keys buffers by their whole content, so a key names the bytes exactly.
class ContentMemo final : public GateMemo {
 public:
  bool passed(ByteView bytes, std::size_t, GateKey& key) override {
    last_ = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    key.usable = true;
    ++asked;
    bool hit = remembered_.contains(last_);
    hits += hit;
    return hit;
  }
  void remember(const GateKey& key) override {
    if (key.usable) remembered_[last_] = true;
  }
  std::size_t size() const { return remembered_.size(); }
  int asked = 0, hits = 0;

 private:
  std::string last_;
  std::map<std::string, bool> remembered_;
};

TEST(ReaderGateMemo, RemembersPassesOnlyAndSkipsOnlyIdenticalBytes) {
  ContentMemo memo;
  const ParseOptions options{.memo = &memo};
  // An unknown VR: our reader takes it, the conformant parser refuses it.
  const Bytes refused = DicomBuilder(kExplicit).raw(explicitEl(0x00100010, "ZZ", toBytes("AB"))).bytes();
  for (int round = 0; round < 2; ++round) {
    auto doc = parseDocument(ByteView(refused), options);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().code, ErrorCode::ConformantParse);
    EXPECT_EQ(doc.error().message(), "DICOM 标准解析未通过，拒绝修改");
  }
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.hits, 0);

  const Bytes ok = DicomBuilder(kExplicit).el(0x00100010, "PN", "Doe^Jane").bytes();
  ASSERT_TRUE(parseDocument(ByteView(ok), options));
  EXPECT_EQ(memo.size(), 1u);
  ASSERT_TRUE(parseDocument(ByteView(ok), options));
  EXPECT_EQ(memo.hits, 1);

  // One byte changed: not the bytes that passed, so parsed again.
  Bytes changed = DicomBuilder(kExplicit).el(0x00100010, "PN", "Doe^Jone").bytes();
  ASSERT_TRUE(parseDocument(ByteView(changed), options));
  EXPECT_EQ(memo.hits, 1);
  EXPECT_EQ(memo.size(), 2u);
}

// Our own structural checks run whatever the memo knows: it only stands in
// for the conformant parse.
TEST(ReaderGateMemo, StructuralChecksStillRun) {
  ContentMemo memo;
  const Bytes dup = DicomBuilder(kExplicit)
                        .el(0x00100010, "PN", "A")   // Patient's Name
                        .el(0x00100010, "PN", "B")   // the same tag again
                        .bytes();
  auto doc = parseDocument(ByteView(dup), ParseOptions{.memo = &memo});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().code, ErrorCode::DuplicateTag);
  EXPECT_EQ(memo.asked, 0);
}

}  // namespace
}  // namespace tw
