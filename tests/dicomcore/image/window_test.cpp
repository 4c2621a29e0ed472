// windowValue and firstDecimal at their edges.
#include <cmath>

#include <gtest/gtest.h>

#include "dicomcore/image/image.h"
#include "image_fixtures.h"

namespace tw {
namespace {

// One call of windowValue; the three doubles are passed on in the order they are declared.
struct WindowCase {
  const char* name;
  VoiFunction function;
  double x, c, w;
  int expected;
};

TEST(WindowValue, FunctionsAtTheirEdges) {
  // Several inputs sit next to a rounding step: -250.0002 over 510 gives -125.0001 + 127.5 =
  // 2.4999 and so 2, while -249.9998 gives 2.5001 and so 3. In the last two sigmoid rows the
  // difference of 2e308 overflows to infinity, and the result must still settle at 255 or 0.
  const WindowCase cases[] = {
      // LINEAR, width 1: a hard threshold at c - 0.5.
      {"linear w1 at threshold", VoiFunction::Linear, 99.5, 100, 1, 0},
      {"linear w1 just above", VoiFunction::Linear, 99.5000001, 100, 1, 255},
      {"linear w1 below", VoiFunction::Linear, 99, 100, 1, 0},
      {"linear w1 at center", VoiFunction::Linear, 100, 100, 1, 255},
      // LINEAR, the automatic window of 0..255 is the identity.
      {"linear auto 0", VoiFunction::Linear, 0, 128, 256, 0},
      {"linear auto 1", VoiFunction::Linear, 1, 128, 256, 1},
      {"linear auto 127", VoiFunction::Linear, 127, 128, 256, 127},
      {"linear auto 254", VoiFunction::Linear, 254, 128, 256, 254},
      {"linear auto 255", VoiFunction::Linear, 255, 128, 256, 255},
      // LINEAR: lower edge inclusive (0), upper edge exclusive (formula).
      {"linear lower edge", VoiFunction::Linear, 40 - 0.5 - 399.0 / 2, 40, 400, 0},
      {"linear upper edge", VoiFunction::Linear, 40 - 0.5 + 399.0 / 2, 40, 400, 255},
      {"linear far above", VoiFunction::Linear, 1e12, 40, 400, 255},
      {"linear far below", VoiFunction::Linear, -1e12, 40, 400, 0},
      // LINEAR_EXACT: 127.5 at the centre rounds up, not down.
      {"exact center half", VoiFunction::LinearExact, 0, 0, 1, 128},
      {"exact clamps high", VoiFunction::LinearExact, 10, 0, 1, 255},
      {"exact clamps low", VoiFunction::LinearExact, -10, 0, 1, 0},
      {"exact below half", VoiFunction::LinearExact, -125.0001 * 2, 0, 510, 2},
      {"exact above half", VoiFunction::LinearExact, -124.9999 * 2, 0, 510, 3},
      {"exact width half", VoiFunction::LinearExact, 0.1, 0, 0.5, 179},
      // SIGMOID.
      {"sigmoid center", VoiFunction::Sigmoid, 50, 50, 10, 128},
      {"sigmoid one width up", VoiFunction::Sigmoid, 60, 50, 10, static_cast<int>(std::lround(255 / (1 + std::exp(-4.0))))},
      {"sigmoid huge", VoiFunction::Sigmoid, 1e308, -1e308, 1, 255},
      {"sigmoid tiny", VoiFunction::Sigmoid, -1e308, 1e308, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces reject a result type that would narrow to int, and a byte-sized result prints as
    // a number when the check fails.
    EXPECT_EQ(int{windowValue(c.function, c.x, c.c, c.w)}, c.expected);
  }
}

TEST(FirstDecimal, ParsesTheFirstValue) {
  struct Case {
    std::string_view text;
    double fallback;
    double expected;
  };
  // Only the empty text uses its fallback. The doubled backslash is one character, the DICOM value
  // separator, so 40\50 yields 40. 1e-400 is too small for a double and becomes 0 without an
  // error.
  const Case cases[] = {
      {"", 7, 7},          {"40\\50", 0, 40},     {" 12.5 ", 0, 12.5}, {"+3", 0, 3},
      {"-1e2", 0, -100},   {".5", 0, 0.5},        {"1e-400", 0, 0},    {"\t8\\x", 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto v = firstDecimal(c.text, c.fallback);
    // The value is dereferenced next, so a refusal has to end the test here.
    ASSERT_TRUE(v.has_value());
    EXPECT_DOUBLE_EQ(*v, c.expected);
  }
}

TEST(FirstDecimal, RefusesWhatIsNotAFiniteNumber) {
  // 1e400 overflows and is refused, unlike the underflow accepted above. In \5 the first value is
  // empty but a second follows, and that is an error, not a case for the fallback.
  for (std::string_view text : {"abc", "1e400", "-1e400", "nan", "inf", "\\5", "1.5x", "0x10", "++1", "1 2"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_TW_ERROR(firstDecimal(text, 0), ErrorCode::ImageDisplayParameter, "图像显示参数无效");
  }
}

}  // namespace
}  // namespace tw
