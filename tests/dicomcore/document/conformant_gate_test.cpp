// The conformant parse steps over long values instead of copying them: the
// verdicts must be the ones a full load gives, wherever the long value sits.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "dicomcore/document/conformant_gate.h"
#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;

Bytes filled(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::byte(i * 7 + 3);
  return b;
}

// Drops the last `count` bytes: the long value in front then runs past the end.
Bytes cut(Bytes b, std::size_t count) {
  b.erase(b.end() - static_cast<std::ptrdiff_t>(count), b.end());
  return b;
}

TEST(ConformantGate, LongValuesKeepTheVerdictOfAFullRead) {
  const Bytes big = filled(64 * 1024);
  const Bytes blob = filled(8000);
  const DicomBuilder explicitFile = [&] {
    DicomBuilder b(kExplicit);
    b.el(0x00100010, "PN", "Doe^Jane").elBytes(0x00291010, "OB", blob);
    b.seq(0x00400275, {cat({explicitEl(0x00080100, "SH", padded("SH", "CODE")), explicitEl(0x00291020, "OB", blob)})});
    b.elBytes(0x7FE00010, "OW", big);
    return b;
  }();
  DicomBuilder implicitFile(kImplicit);
  implicitFile.el(0x00100010, "PN", "Doe^Jane").elBytes(0x7FE00010, "OW", big);
  DicomBuilder afterLong(kExplicit);
  afterLong.elBytes(0x00291010, "OB", blob).raw(explicitEl(0x00291011, "ZZ", toBytes("AB")));

  struct Case {
    std::string name;
    Bytes bytes;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"long values at the top level and inside an item", explicitFile.bytes(), true},
      {"implicit VR pixel data", implicitFile.bytes(), true},
      {"pixel data shorter than its length", cut(explicitFile.bytes(), 2), false},
      {"implicit pixel data shorter than its length", cut(implicitFile.bytes(), 1), false},
      {"an element the parser refuses right after a long value", afterLong.bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status verdict = detail::conformantParse(ByteView(c.bytes), false);
    EXPECT_EQ(verdict.has_value(), c.passes);
    if (!c.passes && !verdict) {
      EXPECT_EQ(verdict.error().code, ErrorCode::ConformantParse);
    }
  }
}

}  // namespace
}  // namespace tw
