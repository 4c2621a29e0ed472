// Every refusal of the grey-scale and colour renderers, with its message.
#include <functional>

#include <gtest/gtest.h>

#include "dicomcore/image/image.h"
#include "image_fixtures.h"

namespace tw {
namespace {

using test::ImageFile;

// An empty sequence of undefined length.
test::Bytes emptySequence(Tag tag) {
  // A length of 0xFFFFFFFF leaves the end open, so the sequence delimiter from seqEnd() has to
  // follow. Without it a parser would go on reading the next elements as items of this sequence.
  return test::cat({test::explicitEl(tag, "SQ", {}, 0xFFFFFFFF), test::seqEnd()});
}

// One refusal: change breaks a valid image in one respect, and code and message are what
// previewDocument must then answer. The cases are independent, so their order in a table does not
// matter.
struct ErrorCase {
  const char* name;
  // Edits the file through the reference. Whatever the chained setters return is dropped.
  std::function<void(ImageFile&)> change;
  ErrorCode code;
  const char* message;
};

// Applies each change to its own copy of base, parses the result and expects the preview to refuse
// it. The function returns void because ASSERT_TRUE leaves it with a bare return; that skips the
// remaining cases but does not stop the calling test by itself.
void runCases(const ImageFile& base, std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    // All cases fail on the same source lines, so the trace is what names the broken one.
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one case's erased or altered tags out of the next.
    ImageFile f = base;
    c.change(f);
    auto doc = test::parse(f);
    // The damaged file must still parse: the refusal under test belongs to the preview, and a
    // parse error here would mean the case never reached it.
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_TW_ERROR(previewDocument(*doc), c.code, c.message);
  }
}

// The changes cover the photometric interpretation, LUTs and functional groups, structure tags,
// pixel encoding, size, pixel data length, and then the rescale, padding and window parameters.
// Where a change breaks two rules at once, the expected code also fixes which check answers first.
TEST(RenderErrors, Monochrome) {
  // Four 16-bit pixels need 8 bytes; the short pixel data case below supplies three values, 6
  // bytes.
  auto base = test::monoImage(2, 2, 16, {1, 2, 3, 4});
  // The unchanged image has to render, otherwise a refusal below could stem from the base and not
  // from the change.
  ASSERT_TRUE(previewDocument(*test::parse(base)).has_value());
  // Expected when a structure tag is absent or has the wrong size, such as two US values where one
  // belongs.
  const char* kStructure = "缺少有效的图像结构标签";
  // Expected when the structure tags are all readable but their values do not fit together or are
  // not supported.
  const char* kEncoding = "快速预览暂不支持此像素编码";
  // An empty width counts as a missing one, so a center of 40 beside it gives this message too.
  const char* kPair = "窗宽与窗位必须成对存在";
  // Expected for decimal text that yields no finite number: letters, but also 1e999, which is
  // beyond the range of a double.
  const char* kParam = "图像显示参数无效";
  // With 12 bits stored the high bit must be at least 11, so 10 is too low, and 16 lies outside a
  // 16-bit cell, whose top bit is 15. The size cases keep the 8 bytes of pixel data, so the size
  // must be checked before the data length. 4097 x 4097 is 16785409 pixels with both sides under
  // 8193, which shows that the area is limited as well as each side. Removing only the pixel data
  // reports short data; removing the photometric interpretation with it reports that there is no
  // image.
  runCases(base, {
      {"palette colour", [](ImageFile& f) { f.text(0x00280004, "CS", "PALETTE COLOR"); },
       ErrorCode::ImageNotMonochrome, "快速图像预览暂只支持 MONOCHROME 灰度图像；仍可查看标签"},
      {"uncompressed YBR_FULL_422", [](ImageFile& f) { f.text(0x00280004, "CS", "YBR_FULL_422"); },
       ErrorCode::ImageNotMonochrome, "快速图像预览暂只支持 MONOCHROME 灰度图像；仍可查看标签"},
      {"no photometric", [](ImageFile& f) { f.erase(0x00280004); },
       ErrorCode::ImageNotMonochrome, "快速图像预览暂只支持 MONOCHROME 灰度图像；仍可查看标签"},
      // A report has neither an image structure nor pixel data: it says so
      // instead of blaming the photometric interpretation.
      {"no pixel data", [](ImageFile& f) { f.erase(0x00280004).erase(0x7FE00010); },
       ErrorCode::ImageNoPixelData, "此文件不含像素数据，没有可预览的图像；仍可查看 Tag"},
      {"modality LUT", [](ImageFile& f) { f.raw(0x00283000, emptySequence(0x00283000)); },
       ErrorCode::ImageLutOrFunctionalGroups, "此图像含 LUT 或增强功能组，暂不支持图像预览；仍可查看标签"},
      {"VOI LUT beside a window",
       [](ImageFile& f) {
         // A complete window pair that could be used for display, so the case shows that the LUT
         // is refused even when an alternative exists.
         f.text(0x00281050, "DS", "2").text(0x00281051, "DS", "4");
         // The sequence has no items: its presence alone is enough for the refusal.
         f.raw(0x00283010, emptySequence(0x00283010));
       },
       ErrorCode::ImageLutOrFunctionalGroups, "此图像含 LUT 或增强功能组，暂不支持图像预览；仍可查看标签"},
      {"presentation LUT", [](ImageFile& f) { f.raw(0x20500010, emptySequence(0x20500010)); },
       ErrorCode::ImageLutOrFunctionalGroups, "此图像含 LUT 或增强功能组，暂不支持图像预览；仍可查看标签"},
      {"shared groups", [](ImageFile& f) { f.raw(0x52009229, emptySequence(0x52009229)); },
       ErrorCode::ImageLutOrFunctionalGroups, "此图像含 LUT 或增强功能组，暂不支持图像预览；仍可查看标签"},
      {"per-frame groups", [](ImageFile& f) { f.raw(0x52009230, emptySequence(0x52009230)); },
       ErrorCode::ImageLutOrFunctionalGroups, "此图像含 LUT 或增强功能组，暂不支持图像预览；仍可查看标签"},
      {"no rows", [](ImageFile& f) { f.erase(0x00280010); }, ErrorCode::ImageStructureMissing, kStructure},
      {"4-byte bits stored", [](ImageFile& f) { f.set(0x00280101, "US", test::u16({16, 16})); },
       ErrorCode::ImageStructureMissing, kStructure},
      {"no pixel representation", [](ImageFile& f) { f.erase(0x00280103); }, ErrorCode::ImageStructureMissing, kStructure},
      {"3 samples", [](ImageFile& f) { f.us(0x00280002, 3); }, ErrorCode::ImagePixelEncoding, kEncoding},
      {"12 bits allocated", [](ImageFile& f) { f.us(0x00280100, 12).us(0x00280101, 12).us(0x00280102, 11); },
       ErrorCode::ImagePixelEncoding, kEncoding},
      {"0 bits stored", [](ImageFile& f) { f.us(0x00280101, 0); }, ErrorCode::ImagePixelEncoding, kEncoding},
      {"stored above allocated", [](ImageFile& f) { f.us(0x00280101, 17); }, ErrorCode::ImagePixelEncoding, kEncoding},
      {"high bit too low", [](ImageFile& f) { f.us(0x00280101, 12).us(0x00280102, 10); }, ErrorCode::ImagePixelEncoding, kEncoding},
      {"high bit too high", [](ImageFile& f) { f.us(0x00280101, 12).us(0x00280102, 16); }, ErrorCode::ImagePixelEncoding, kEncoding},
      {"representation 2", [](ImageFile& f) { f.us(0x00280103, 2); }, ErrorCode::ImagePixelEncoding, kEncoding},
      {"0 rows", [](ImageFile& f) { f.us(0x00280010, 0); }, ErrorCode::ImageSize, "图像尺寸超出快速预览范围"},
      {"8193 columns", [](ImageFile& f) { f.us(0x00280011, 8193); }, ErrorCode::ImageSize, "图像尺寸超出快速预览范围"},
      {"4097 x 4097", [](ImageFile& f) { f.us(0x00280010, 4097).us(0x00280011, 4097); }, ErrorCode::ImageSize,
       "图像尺寸超出快速预览范围"},
      {"short pixel data", [](ImageFile& f) { f.set(kPixelData, "OW", test::u16({1, 2, 3})); },
       ErrorCode::ImagePixelDataShort, "像素数据不完整"},
      {"no pixel data", [](ImageFile& f) { f.erase(kPixelData); }, ErrorCode::ImagePixelDataShort, "像素数据不完整"},
      {"slope text", [](ImageFile& f) { f.text(0x00281053, "DS", "abc"); }, ErrorCode::ImageRescaleSlope, "Rescale Slope 无效"},
      {"slope zero", [](ImageFile& f) { f.text(0x00281053, "DS", "0.0"); }, ErrorCode::ImageRescaleSlope, "Rescale Slope 无效"},
      {"intercept text", [](ImageFile& f) { f.text(0x00281052, "DS", "x"); }, ErrorCode::ImageDisplayParameter, kParam},
      {"4-byte padding", [](ImageFile& f) { f.set(0x00280120, "US", test::u16({0, 0})); },
       ErrorCode::ImagePaddingValue, "像素填充值无效"},
      {"4-byte padding limit", [](ImageFile& f) { f.us(0x00280120, 0).set(0x00280121, "US", test::u16({0, 0})); },
       ErrorCode::ImagePaddingValue, "像素填充值无效"},
      {"limit alone", [](ImageFile& f) { f.us(0x00280121, 0); }, ErrorCode::ImagePaddingRangeStart, "像素填充值范围缺少起始值"},
      {"center alone", [](ImageFile& f) { f.text(0x00281050, "DS", "40"); }, ErrorCode::ImageWindowPair, kPair},
      {"width alone", [](ImageFile& f) { f.text(0x00281051, "DS", "400"); }, ErrorCode::ImageWindowPair, kPair},
      {"empty width", [](ImageFile& f) { f.text(0x00281050, "DS", "40").text(0x00281051, "DS", ""); },
       ErrorCode::ImageWindowPair, kPair},
      {"center text", [](ImageFile& f) { f.text(0x00281050, "DS", "c").text(0x00281051, "DS", "4"); },
       ErrorCode::ImageDisplayParameter, kParam},
      {"width infinite", [](ImageFile& f) { f.text(0x00281050, "DS", "1").text(0x00281051, "DS", "1e999"); },
       ErrorCode::ImageDisplayParameter, kParam},
      {"unknown function", [](ImageFile& f) { f.text(0x00281056, "CS", "LOG"); },
       ErrorCode::ImageVoiLutFunction, "暂不支持此 VOI LUT 显示函数"},
      {"width 0 exact",
       [](ImageFile& f) { f.text(0x00281050, "DS", "1").text(0x00281051, "DS", "0").text(0x00281056, "CS", "LINEAR_EXACT"); },
       ErrorCode::ImageWindowWidth, "窗宽无效"},
      {"negative width sigmoid",
       [](ImageFile& f) { f.text(0x00281050, "DS", "1").text(0x00281051, "DS", "-5").text(0x00281056, "CS", "SIGMOID"); },
       ErrorCode::ImageWindowWidth, "窗宽无效"},
      {"unknown shape", [](ImageFile& f) { f.text(0x20500020, "CS", "LOG"); },
       ErrorCode::ImagePresentationLutShape, "暂不支持此 Presentation LUT 显示方式"},
  });
}

// The photometric interpretation stays RGB in each case, so a sample count of 1 is refused as a
// colour encoding and not handled as a grey image.
TEST(RenderErrors, Colour) {
  // Two pixels of three 8-bit samples take 6 bytes; the short case leaves 4, an even number as
  // DICOM values require.
  auto base = test::colorImage(1, 2, "RGB", 0, 8, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(previewDocument(*test::parse(base)).has_value());
  // Colour has its own code and wording for encoding and short data, while the structure and size
  // refusals are the same as for grey images.
  const char* kEncoding = "快速预览暂不支持此彩色像素编码；仍可查看 Tag";
  // Erasing the planar configuration is a structure error, whereas the value 2 is present but
  // unsupported and so an encoding error. With 8-bit samples the top bit is 7, which puts a high
  // bit of 8 outside the sample. The 8193-row case still holds 6 bytes, so here too size is judged
  // before data length.
  runCases(base, {
      {"no planar configuration", [](ImageFile& f) { f.erase(0x00280006); }, ErrorCode::ImageStructureMissing,
       "缺少有效的图像结构标签"},
      {"no high bit", [](ImageFile& f) { f.erase(0x00280102); }, ErrorCode::ImageStructureMissing, "缺少有效的图像结构标签"},
      {"8193 rows", [](ImageFile& f) { f.us(0x00280010, 8193); }, ErrorCode::ImageSize, "图像尺寸超出快速预览范围"},
      {"1 sample", [](ImageFile& f) { f.us(0x00280002, 1); }, ErrorCode::ColorPixelEncoding, kEncoding},
      {"signed", [](ImageFile& f) { f.us(0x00280103, 1); }, ErrorCode::ColorPixelEncoding, kEncoding},
      {"planar 2", [](ImageFile& f) { f.us(0x00280006, 2); }, ErrorCode::ColorPixelEncoding, kEncoding},
      {"high bit too high", [](ImageFile& f) { f.us(0x00280102, 8); }, ErrorCode::ColorPixelEncoding, kEncoding},
      {"short", [](ImageFile& f) { f.set(kPixelData, "OB", test::octets({1, 2, 3, 4})); },
       ErrorCode::ColorPixelDataShort, "彩色像素数据不完整"},
  });
}

}  // namespace
}  // namespace tw
