// The read-only walk over every element at every depth.
#include <gtest/gtest.h>

#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;

// Two levels of sequences (one item of undefined length), a private block,
// and a UN value of undefined length holding an implicit-VR item.
Bytes nested(std::string_view syntax) {
  DicomBuilder b(syntax);
  const bool implicit = syntax == kImplicit;
  auto sq = [&](std::uint32_t tag, const Bytes& items) {
    return implicit ? implicitEl(tag, items) : explicitEl(tag, "SQ", items);
  };
  const Bytes inner = sq(0x0008114A, cat({item(b.encode(0x00081155, "UI", "1.2.3")),
                                          itemUndefined(b.encode(0x00081155, "UI", "1.2.4"))}));
  b.el(0x00080005, "CS", "ISO_IR 192")
      .raw(sq(0x00081115, cat({item(cat({inner, b.encode(0x0020000E, "UI", "1.2.9")}))})))
      .el(0x00090010, "LO", "ACME");
  if (!implicit)
    b.elBytes(0x00091001, "UN", cat({item(implicitEl(0x00100010, padded("PN", "X^Y"))), seqEnd()}), 0xFFFFFFFF);
  b.el(0x00100010, "PN", "Doe^John");
  return b.bytes();
}

TEST(VisitElements, EveryDepthInFileOrderWithItsLocationAndVr) {
  for (std::string_view syntax : {kExplicit, kImplicit}) {
    SCOPED_TRACE(syntax);
    const Bytes bytes = nested(syntax);
    auto doc = parseDocument(ByteView(bytes), ParseOptions{.conformantGate = false});
    ASSERT_TRUE(doc) << doc.error().message();
    std::vector<std::string> seen;
    visitElements(*doc, [&](std::string_view location, const Element& e, std::string_view vr) {
      std::string line = std::string(location) + " " + std::string(vr);
      if (vr == "UI" || vr == "PN") line += " " + std::string(trimTrailingSpaceNul(asText(e.value)));
      seen.push_back(line);
    });
    std::vector<std::string> expected{
        "(0002,0000) UL", "(0002,0001) OB", "(0002,0002) UI 1.2.840.10008.5.1.4.1.1.2",
        "(0002,0003) UI 1.2.3.4.5.6.7", "(0002,0010) UI " + std::string(syntax), "(0008,0005) CS",
        "(0008,1115) SQ", "(0008,1115)[0].(0008,114A) SQ", "(0008,1115)[0].(0008,114A)[0].(0008,1155) UI 1.2.3",
        "(0008,1115)[0].(0008,114A)[1].(0008,1155) UI 1.2.4", "(0008,1115)[0].(0020,000E) UI 1.2.9",
        syntax == kExplicit ? "(0009,0010) LO" : "(0009,0010) UN"};  // implicit: the dictionary knows no private VR
    if (syntax == kExplicit) {
      expected.push_back("(0009,1001) UN");
      expected.push_back("(0009,1001)[0].(0010,0010) PN X^Y");
    }
    expected.push_back("(0010,0010) PN Doe^John");
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace tw
