// Zero-length values of every VR, empty sequences and empty items: valid
// files that must inspect like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dicomcore/inspect/inspect.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using test::Bytes;
using test::DicomBuilder;

const TagValue* rowAt(const TagPreview& p, std::string_view path) {
  for (const auto& r : p.Rows)
    if (r.Path == path) return &r;
  return nullptr;
}

struct EmptyCase {
  const char* vr;
  Tag tag;  // a public tag whose dictionary VR is this one
};

constexpr EmptyCase kEmptyCases[] = {
    {"AE", 0x00080054},  // Retrieve AE Title
    {"AS", 0x00101010},  // Patient's Age
    {"AT", 0x00209165},  // Dimension Index Pointer
    {"CS", 0x00080060},  // Modality
    {"DA", 0x00080020},  // Study Date
    {"DS", 0x00180050},  // Slice Thickness
    {"DT", 0x0008002A},  // Acquisition DateTime
    {"FD", 0x00189087},  // Diffusion b-value
    {"FL", 0x00700022},  // Graphic Data
    {"IS", 0x00200013},  // Instance Number
    {"LO", 0x00081030},  // Study Description
    {"LT", 0x00104000},  // Patient Comments
    {"OB", 0x00420011},  // Encapsulated Document
    {"OD", 0x00660022},  // Double Point Coordinates Data
    {"OF", 0x00640009},  // Vector Grid Data
    {"OL", 0x00660040},  // Long Primitive Point Index List
    {"OV", 0x00720081},  // Selector OV Value
    {"OW", 0x00281201},  // Red Palette Colour Lookup Table Data
    {"PN", 0x00100010},  // Patient's Name
    {"SH", 0x00080050},  // Accession Number
    {"SL", 0x00186020},  // Reference Pixel X0
    {"SS", 0x00189219},  // Tag Angle Second Axis
    {"ST", 0x00080081},  // Institution Address
    {"SV", 0x00720082},  // Selector SV Value
    {"TM", 0x00080030},  // Study Time
    {"UC", 0x00080119},  // Long Code Value
    {"UI", 0x00080018},  // SOP Instance UID
    {"UL", 0x00081161},  // Simple Frame List
    {"UN", 0x00091010},  // private, unknown
    {"UR", 0x00080120},  // URN Code Value
    {"US", 0x00280010},  // Rows
    {"UT", 0x0008030E},  // Private Data Element Description
    {"UV", 0x00720083},  // Selector UV Value
};

// Each VR with an empty value, in a file of its own: the file inspects and
// the element has its row. Explicit VR carries the VR in the file, so the
// tag's dictionary entry does not decide how the value is read.
TEST(InspectEmptyValues, EveryVrWithZeroLength) {
  for (const EmptyCase& c : kEmptyCases) {
    SCOPED_TRACE(c.vr);
    Bytes file = DicomBuilder(test::kExplicit).elBytes(c.tag, c.vr, Bytes{}).bytes();
    auto p = inspectBytes(file, "/data/empty.dcm");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", c.tag);
    const TagValue* row = rowAt(*p, hex);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->Truncated);
  }
}

// Every empty VR in one file, in the implicit encoding too, where the VR
// comes from the dictionary.
TEST(InspectEmptyValues, AllEmptyInOneFileBothEncodings) {
  for (std::string_view syntax : {test::kExplicit, test::kImplicit}) {
    SCOPED_TRACE(std::string(syntax));
    DicomBuilder b(syntax);
    Tag last = 0;
    std::vector<EmptyCase> sorted(std::begin(kEmptyCases), std::end(kEmptyCases));
    std::sort(sorted.begin(), sorted.end(), [](const EmptyCase& x, const EmptyCase& y) { return x.tag < y.tag; });
    for (const EmptyCase& c : sorted) {
      if (c.tag == last) continue;
      b.elBytes(c.tag, c.vr, Bytes{});
      last = c.tag;
    }
    auto p = inspectBytes(b.bytes(), "/data/empty.dcm");
    ASSERT_TRUE(p.has_value()) << p.error().message();
  }
}

// Sequences without items, in both length forms, and items without
// elements, in both length forms.
TEST(InspectEmptyValues, EmptySequencesAndItems) {
  const Bytes file =
      DicomBuilder(test::kExplicit)
          .raw(test::explicitEl(0x00081110, "SQ", {}, 0))  // Referenced Study: defined length 0
          .raw(test::cat({test::explicitEl(0x00081115, "SQ", {}, 0xFFFFFFFF),  // Referenced Series:
                          test::seqEnd()}))                                    //  undefined, no item
          .raw(test::cat({test::explicitEl(0x00081140, "SQ", {}, 0xFFFFFFFF),  // Referenced Image:
                          test::item({}),                                      //  empty item, defined
                          test::itemUndefined({}),                             //  empty item, undefined
                          test::seqEnd()}))
          .bytes();
  auto p = inspectBytes(file, "/data/empty-seq.dcm");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_NE(rowAt(*p, "00081110"), nullptr);
  EXPECT_EQ(rowAt(*p, "00081110")->Value, "Sequence · 0 项");
  EXPECT_EQ(rowAt(*p, "00081115")->Value, "Sequence · 0 项");
  EXPECT_EQ(rowAt(*p, "00081140")->Value, "Sequence · 2 项");
}

}  // namespace
}  // namespace tw
