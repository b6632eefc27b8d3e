// Math utilities: linear maps, table interpolation, smoothing, comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mathutil.h"
#include "qel_test_support.h"

namespace {

// Checks the float helpers against values worked out by hand, with most of the weight on the
// edges: equal x values, ends of a table, missing tables, NaN and signed zero. Approximate results
// are compared with EXPECT_FLOAT_EQ, which tolerates a few units in the last place, while
// MathFloatSame serves where the exact bits matter. The tests are independent of each other.
TEST(MathLinear, MapsBetweenTwoPoints) {
  EXPECT_FLOAT_EQ(MathLinear(5, 0, 0, 10, 100), 50.0f);
  EXPECT_FLOAT_EQ(MathLinear(-5, 0, 0, 10, 100), -50.0f);  // not clamped
  EXPECT_FLOAT_EQ(MathLinear(15, 0, 0, 10, 100), 150.0f);
  // The points are (2, 10) and (4, 6), so the slope is -2 and x = 3 gives 10 - 2 = 8.
  EXPECT_FLOAT_EQ(MathLinear(3, 2, 10, 4, 6), 8.0f);  // falling line
  // Equal x values have no slope; the result is 0, neither of the two y values.
  EXPECT_EQ(MathLinear(5, 2, 7, 2, 9), 0.0f);         // equal x values
}

TEST(MathLinear, RoundsTheSlopeToFloatFirst) {
  // 1/3 as a float times 3 is not 1 in every precision; the result must be
  // what float arithmetic gives, identical on the host and the device.
  float q = 1.0f / 3.0f;
  float expected = 0.0f + (3.0f - 0.0f) * q;
  // EXPECT_FLOAT_EQ would accept a neighbouring float and hide a slope kept in higher precision,
  // so the bits are compared.
  EXPECT_TRUE(MathFloatSame(MathLinear(3, 0, 0, 3, 1), expected));
}

// The points are (0, 10) and (10, 20); x = 11 would give 21 on the open line but stays at 20.
TEST(MathLinearClamp, HoldsTheEndValues) {
  EXPECT_FLOAT_EQ(MathLinearClamp(-1, 0, 10, 10, 20), 10.0f);
  EXPECT_FLOAT_EQ(MathLinearClamp(0, 0, 10, 10, 20), 10.0f);
  EXPECT_FLOAT_EQ(MathLinearClamp(5, 0, 10, 10, 20), 15.0f);
  EXPECT_FLOAT_EQ(MathLinearClamp(10, 0, 10, 10, 20), 20.0f);
  EXPECT_FLOAT_EQ(MathLinearClamp(11, 0, 10, 10, 20), 20.0f);
}

TEST(MathInterpolate, PiecewiseLinearAndClampedAtBothEnds) {
  static const MATH_POINT points[] = {{0, 0}, {10, 100}, {20, 0}};
  const MATH_TABLE table = {3, points};
  struct Case {
    float X, Y;
  } cases[] = {{15, 50}, {-3, 0}, {25, 0}, {10, 100}, {0, 0}, {20, 0}, {2.5f, 25}, {19, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.X);
    EXPECT_FLOAT_EQ(MathInterpolate(c.X, &table), c.Y);
  }
}

TEST(MathInterpolate, SinglePointTableIsConstant) {
  static const MATH_POINT point[] = {{4, 7}};
  const MATH_TABLE table = {1, point};
  for (float x : {-100.0f, 4.0f, 100.0f}) {
    EXPECT_FLOAT_EQ(MathInterpolate(x, &table), 7.0f);
  }
}

// A failed measurement must not walk the table past its last point (the
// sanitizer build sees a read behind the single point).
TEST(MathInterpolate, NotANumberStaysNotANumberWithoutLeavingTheTable) {
  static const MATH_POINT point[] = {{4, 7}};
  static const MATH_POINT points[] = {{0, 0}, {10, 100}, {20, 0}};
  const MATH_TABLE tables[] = {{1, point}, {3, points}};
  for (const MATH_TABLE &table : tables) {
    SCOPED_TRACE(table.Count);
    // Comparisons with NaN are false, so neither the end clamps nor a search by x can be relied on
    // to stop it. isnan is needed because NaN does not equal itself.
    EXPECT_TRUE(std::isnan(MathInterpolate(std::numeric_limits<float>::quiet_NaN(), &table)));
  }
}

TEST(MathInterpolate, MissingOrEmptyTableIsAssertedAndGivesZero) {
  static const MATH_POINT point[] = {{4, 7}};
  const MATH_TABLE empty = {0, point};
  const MATH_TABLE noPoints = {2, nullptr};
  // Must be alive before the calls. Each of the three reports one assertion and still returns 0.
  qeltest::AssertRecorder asserts;
  EXPECT_EQ(MathInterpolate(1, nullptr), 0.0f);
  EXPECT_EQ(MathInterpolate(1, &empty), 0.0f);
  EXPECT_EQ(MathInterpolate(1, &noPoints), 0.0f);
  EXPECT_EQ(asserts.Count(), 3u);
}

TEST(MathExpFilter, WeighsNewAgainstOld) {
  // 10 + 0.25 * (20 - 10) = 12.5: the factor is the weight of the second, new value.
  EXPECT_FLOAT_EQ(MathExpFilter(10, 20, 0.25f), 12.5f);
  EXPECT_FLOAT_EQ(MathExpFilter(10, 20, 0), 10.0f);
  EXPECT_FLOAT_EQ(MathExpFilter(10, 20, 1), 20.0f);
  // It takes and releases the lock: afterwards the lock is free again.
  flock_t lock = FastLock();
  // FastLock returns the nesting level, so a lock left held by the filter would show as 2.
  EXPECT_EQ(lock, 1);
  FastUnlock(lock);
}

TEST(MathNear, TolerantComparison) {
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const double nanD = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double X, Y, Eps;
    bool Near;
  } cases[] = {
      {1.0, 1.05, 0.1, true}, {1.0, 1.2, 0.1, false}, {1.2, 1.0, 0.1, false}, {1.05, 1.0, 0.1, true},
      {1.0, 1.0, 0.0, true},  {2.0, 1.0, 1.0, true},  {1.0, 2.0, 1.0, true},  {-1.0, 1.0, 1.0, false},
  };
  // A difference equal to Eps still counts as near, as with 2 and 1 at Eps 1; those values are
  // exact in binary, so rounding cannot blur the limit.
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.X << " " << c.Y << " " << c.Eps);
    EXPECT_EQ(MathFloatNear((float)c.X, (float)c.Y, (float)c.Eps) != 0, c.Near);
    EXPECT_EQ(MathDoubleNear(c.X, c.Y, c.Eps) != 0, c.Near);
  }
  // NaN on either side is not near, however wide the tolerance.
  EXPECT_FALSE(MathFloatNear(nanF, 1.0f, 10.0f));
  EXPECT_FALSE(MathFloatNear(1.0f, nanF, 10.0f));
  EXPECT_FALSE(MathDoubleNear(nanD, 1.0, 10.0));
  EXPECT_FALSE(MathDoubleNear(1.0, nanD, 10.0));
}

TEST(MathSame, ComparesBitPatterns) {
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const double nanD = std::numeric_limits<double>::quiet_NaN();
  // The operator == would give the opposite answer here and for NaN: the zeros differ in the sign
  // bit, while a NaN matches its own copy.
  EXPECT_FALSE(MathFloatSame(0.0f, -0.0f));
  EXPECT_FALSE(MathDoubleSame(0.0, -0.0));
  EXPECT_TRUE(MathFloatSame(nanF, nanF));
  EXPECT_TRUE(MathDoubleSame(nanD, nanD));
  EXPECT_FALSE(MathFloatSame(nanF, -nanF));
  EXPECT_TRUE(MathFloatSame(1.5f, 1.5f));
  // nextafter gives the adjacent float, so a difference in the last bit is enough.
  EXPECT_FALSE(MathFloatSame(1.5f, std::nextafter(1.5f, 2.0f)));
  EXPECT_TRUE(MathDoubleSame(1.5, 1.5));
  EXPECT_FALSE(MathDoubleSame(1.5, std::nextafter(1.5, 2.0)));
}

}  // namespace
