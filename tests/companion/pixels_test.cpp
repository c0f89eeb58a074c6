// Whole-pixel conversions: truncation of sizes, rounding of positions, saturation, NaN.
#include "companion/pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace companion {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Pixels, SizesTruncateAndSaturate) {
  struct Case {
    double value;
    std::uint32_t truncated;
    std::uint32_t rounded;
  };
  // Each value runs through both conversions: 0.5 truncates to 0 but rounds to 1. Rounding -0.5
  // away from zero gives -1, which an unsigned size cannot hold, so it becomes 0; 4294967295.7
  // would round to one past the 32-bit maximum, so it stays at the maximum.
  const Case cases[] = {
      {420 * 1.15, 482, 483},  // 482.99999999999994: truncation keeps 482
      {480 * 1.15, 552, 552},
      {840 * 1.15, 965, 966},  // 965.9999999999999: the preview's height rounds to 966
      {826.6666666666666 * 1.5, 1240, 1240},
      {0.5, 0, 1},
      {-0.5, 0, 0},
      {-5, 0, 0},
      {4294967295.0, 4294967295U, 4294967295U},
      {4294967295.7, 4294967295U, 4294967295U},
      {1e300, 4294967295U, 4294967295U},
      {kInf, 4294967295U, 4294967295U},
      {-kInf, 0, 0},
      {kNaN, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(truncate_to_size(c.value), c.truncated);
    EXPECT_EQ(round_to_size(c.value), c.rounded);
  }
}

TEST(Pixels, PositionsRoundHalfAwayFromZeroAndSaturate) {
  struct Case {
    double value;
    std::int32_t position;
  };
  // 2147483647.5 would round to 2147483648, one past the signed maximum, so it is held at the
  // limit. The minimum is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {1113.5, 1114},
      {-786.5, -787},
      {10.5, 11},
      {-10.5, -11},
      {-999.5, -1000},
      {10.49, 10},
      {-0.4, 0},
      {2147483647.5, 2147483647},
      {-2147483648.5, -2147483647 - 1},
      {1e12, 2147483647},
      {-kInf, -2147483647 - 1},
      {kNaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_to_position(c.value), c.position);
  }
}

TEST(Pixels, PhysicalToLogical) {
  EXPECT_DOUBLE_EQ(to_logical(840, 1.5), 560);
  // A scale of zero comes out as infinity, 1200 / 0 in floating point, not as an error.
  EXPECT_TRUE(std::isinf(to_logical(1200, 0)));
}

}  // namespace
}  // namespace companion
