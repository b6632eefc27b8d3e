// Parameter model and access: code fields, look-ups, index and range checks,
// enum conversions, code walks, default methods and hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datadef.h"
#include "fixture_tables.h"
#include "storetest.h"

namespace {

// Packs a parameter number and up to three indices with dtaMakeCode. Indices left out are 0, so
// Code(FIXTURE_PARAM_ARRAY) names the first element of the array and Code(FIXTURE_PARAM_ARRAY, 2)
// its third.
paramcode_t Code(uint32_t _param, uint32_t _i0 = 0, uint32_t _i1 = 0, uint32_t _i2 = 0) {
  return dtaMakeCode(_param, _i0, _i1, _i2);
}

// Formats a code for trace messages. The text takes 2 + 8 characters and a terminator, 11 bytes,
// so it fits the buffer, and returning std::string copies it before buf goes out of scope.
std::string Hex(paramcode_t _code) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08X", (unsigned)_code);
  return buf;
}

// Gives each test a freshly initialised context. The parameter area gParam is a global that
// several tests write, while others expect its defaults, such as 5 in Scalar, so they count on
// FixtureInitialize to put the area back.
class DatadefTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on with a context that
  // failed to initialise.
  void SetUp() override { ASSERT_TRUE(FixtureInitialize(&ctx)); }
  DATADEF_CTX ctx;
};

// ---- Codes and types ----

TEST(ParamCode, FieldsDecodeFromTheirBits) {
  // The expected numbers follow from the layout: the parameter takes bits 0 to 11, index 0 bits 12
  // to 14, index 1 bits 15 to 20 and index 2 bits 21 to 30. Bit 20 is therefore the top bit of
  // index 1 and reads as 32, and all 31 bits set give 4095, 7, 63 and 1023.
  struct Case {
    paramcode_t code;
    unsigned param, i0, i1, i2;
  } cases[] = {
      // Bit 21 is the lowest bit of index 2, not part of index 1.
      {5u | 3u << 12 | 1u << 21, 5, 3, 0, 1},
      {1u << 15, 0, 0, 1, 0},
      {1u << 20, 0, 0, 32, 0},
      {0x7FFFFFFFu, 4095, 7, 63, 1023},
      {0x80000000u | 7u, 7, 0, 0, 0},  // bit 31 belongs to no field
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.code));
    EXPECT_EQ(dtaGetParam(c.code), c.param);
    EXPECT_EQ(dtaGetIndex0(c.code), c.i0);
    EXPECT_EQ(dtaGetIndex1(c.code), c.i1);
    EXPECT_EQ(dtaGetIndex2(c.code), c.i2);
  }
}

// Each oversized argument below is just past its field. 0x1001 keeps its low 12 bits, which are 1,
// while 8, 64 and 1024 need a fourth, seventh and eleventh bit and are cut to 0, so the whole code
// is 1.
TEST(ParamCode, ComposingMasksEachFieldAndLeavesBit31Clear) {
  EXPECT_EQ(dtaMakeCode(4095, 7, 63, 1023), 0x7FFFFFFFu);
  EXPECT_EQ(dtaMakeCode(5, 3, 0, 1), 5u | 3u << 12 | 1u << 21);
  // An oversized field must not spill into its neighbour.
  EXPECT_EQ(dtaMakeCode(0x1001, 8, 64, 1024), 1u);
  // Index 2 sits directly below bit 31. Shifted left by 21 without a mask, an argument of all ones
  // would set that bit.
  EXPECT_EQ(dtaMakeCode(0, 0, 0, 0xFFFFFFFF) & 0x80000000u, 0u);
}

// A fixed-width type carries its byte count in its own value, 8 for VT_DBL64, while both string
// types give 0. Tests further down use the result as the length of a memcmp, so a new type
// constant has to keep this rule.
TEST(ValueType, SizeIsTheLowNibble) {
  struct Case {
    datatype_t type;
    uint8_t size;
  } cases[] = {{VT_U8, 1},       {VT_S16, 2},       {VT_U32, 4},      {VT_FLT32, 4},
               {VT_ENUM8, 1},    {VT_DENUM8, 1},    {VT_ENUM16, 2},   {VT_DENUM16, 2},
               {VT_DATETIME32, 4}, {VT_TIME32, 4},  {VT_LSTRING, 0},  {VT_SSTRING, 0},
               {VT_DBL64, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(dtaGetTypeSize(c.type), c.size);
  }
}

// ---- Life cycle ----

TEST(DatadefLifeCycle, InitializeKeepsTablesInstallsDefaultsAndBecomesCurrent) {
  DATADEF_CTX ctx;
  // Fills the context with a non-zero pattern first, so a field that initialisation forgets to set
  // can't pass for a null hook or a correct count by chance.
  std::memset(&ctx, 0xA5, sizeof(ctx));
  ASSERT_TRUE(FixtureInitialize(&ctx));
  EXPECT_EQ(int(ctx.flRunning), 1);
  EXPECT_EQ(ctx.ParamCount, FIXTURE_PARAM_COUNT);
  EXPECT_EQ(ctx.ptrgParam, &gParam);
  EXPECT_EQ(ctx.ptrcParamDescTable, cParamDescTable);
  EXPECT_EQ(ctx.LoadParam, &dmiLoadParam);
  EXPECT_EQ(ctx.SaveParam, &dmiSaveParam);
  EXPECT_EQ(ctx.SaveParamBefore, nullptr);
  EXPECT_EQ(ctx.SaveParamAfter, nullptr);
  EXPECT_EQ(ctx.LoadParamBefore, nullptr);
  EXPECT_EQ(ctx.LoadParamAfter, nullptr);
  EXPECT_EQ(ctx.LoadParamAfterUserData, nullptr);
  // DatadefCurrent returns the context initialised last, which is why a successful initialisation
  // also changes state outside ctx.
  EXPECT_EQ(DatadefCurrent(), &ctx);
  DatadefFinalize(&ctx);
  EXPECT_EQ(int(ctx.flRunning), 0);
  EXPECT_EQ(ctx.LoadParam, &dmiLoadParam);  // finalise touches nothing else
}

// A refused initialisation must have no side effect on the current context: good was set up first
// and has to stay current after ctx is turned down for its null data table.
TEST(DatadefLifeCycle, MissingTableIsRefused) {
  DATADEF_CTX good;
  ASSERT_TRUE(FixtureInitialize(&good));
  DATADEF_CTX ctx;
  EXPECT_FALSE(DatadefInitialize(&ctx, &gParam, &cminParam, &cmaxParam, &cdftParam, FIXTURE_PARAM_COUNT,
                                 cParamDescTable, nullptr, cIndexDescTable));
  EXPECT_EQ(int(ctx.flRunning), 0);
  EXPECT_EQ(DatadefCurrent(), &good);
  // With a null context there is nowhere to record the failure, so the return value is its sole
  // sign.
  EXPECT_FALSE(DatadefInitialize(nullptr, &gParam, &cminParam, &cmaxParam, &cdftParam, FIXTURE_PARAM_COUNT,
                                 cParamDescTable, cDataDescTable, cIndexDescTable));
}

// This entry point is given no tables, so each stored pointer is compared with the global it must
// have picked up. The areas are accepted as plain byte arrays elsewhere in these tests, so the
// compiler would not notice if, say, the minimum and maximum areas were exchanged.
TEST(DatadefLifeCycle, GeneratedGlobalsFillTheSameContext) {
  DATADEF_CTX ctx;
  ASSERT_TRUE(DatadefInitializeGenerated(&ctx));
  EXPECT_EQ(ctx.ptrgParam, static_cast<void *>(&gParam));
  EXPECT_EQ(ctx.ptrcminParam, static_cast<const void *>(&cminParam));
  EXPECT_EQ(ctx.ptrcmaxParam, static_cast<const void *>(&cmaxParam));
  EXPECT_EQ(ctx.ptrcdftParam, static_cast<const void *>(&cdftParam));
  EXPECT_EQ(ctx.ptrcParamDescTable, cParamDescTable);
  EXPECT_EQ(ctx.ptrcDataDescTable, cDataDescTable);
  EXPECT_EQ(ctx.ptrcIndexDescTable, cIndexDescTable);
  EXPECT_EQ(ctx.ParamCount, FIXTURE_PARAM_COUNT);
  EXPECT_EQ(int(ctx.flRunning), 1);
  EXPECT_EQ(DatadefCurrent(), &ctx);
}

// ---- Look-up ----

TEST_F(DatadefTest, ItemOfAnArrayElementCarriesItsOwnOffsetLimitsAndDefault) {
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_ARRAY, 2)));
  EXPECT_EQ(item.Error, PERR_NONE);
  EXPECT_EQ(item.Code, Code(FIXTURE_PARAM_ARRAY, 2));
  // The offset is that of the parameter plus index times element size, here 2 * 2 = 4 bytes beyond
  // the start of Array.
  EXPECT_EQ(item.ParamOffset, offsetof(tParam, Array) + 2 * sizeof(int16_t));
  // The pointer leads into the live area, not to a copy, so a write through pValue changes the
  // parameter itself.
  EXPECT_EQ(item.pValue, reinterpret_cast<uint8_t *>(&gParam.Array[2]));
  // The limits and the default belong to this element alone. Element 2 allows -300 to 300, whereas
  // the save tests show an upper limit of 100 for element 0 and 200 for element 1.
  EXPECT_EQ(item.minValue.s16, -300);
  EXPECT_EQ(item.maxValue.s16, 300);
  EXPECT_EQ(item.dftValue.s16, 3);
  EXPECT_EQ(item.Type, VT_S16);
  EXPECT_EQ(item.Count0, FIXTURE_ARRAY_COUNT);
  EXPECT_EQ(item.Size0, sizeof(int16_t));
  EXPECT_EQ(item.IDesc, 11);
  EXPECT_EQ(item.IUnit, 21);
}

// The default 10 * row + col differs for every element of the 2 by 4 matrix, so exchanged indices
// or a wrong row size show up: row 1, column 2 must give 12.
TEST_F(DatadefTest, ItemOfAMatrixElementUsesBothIndices) {
  PARAMETER_ITEM item;
  for (uint32_t row = 0; row < FIXTURE_MATRIX_ROWS; row++) {
    for (uint32_t col = 0; col < FIXTURE_MATRIX_COLUMNS; col++) {
      SCOPED_TRACE(testing::Message() << row << "," << col);
      ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_MATRIX, row, col)));
      EXPECT_EQ(item.pValue, &gParam.Matrix[row][col]);
      EXPECT_EQ(item.dftValue.u8, 10 * row + col);
    }
  }
}

TEST_F(DatadefTest, DescriptorsAreCopiedFromTheTablesTheyName) {
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_MODE)));
  EXPECT_EQ(item.Type, VT_DENUM8);
  EXPECT_EQ(item.ExtPtr, static_cast<const void *>(cFixtureModeTable));
  // For a VT_DENUM8 parameter the maximum holds the number of table entries, not the largest
  // ordinal. With three entries the valid ordinals are 0 to 2, and the enum conversions treat 3 as
  // out of range.
  EXPECT_EQ(item.maxValue.enum8, FIXTURE_MODE_ENTRIES);
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_GAIN)));
  EXPECT_EQ(item.Incr, 0.5f);
  EXPECT_EQ(item.Precision, 1);
  EXPECT_EQ(item.Scale, 1.0f);
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_LOCAL)));
  EXPECT_EQ(item.Option, DATAOPTION_LOCAL);
  EXPECT_EQ(dtcGetOption(&ctx, Code(FIXTURE_PARAM_SCALAR)), 0x49);
  // The index descriptor belongs to the parameter as a whole, so the element indices in the code,
  // here 1 and 1, have no effect on the answer.
  EXPECT_EQ(dtcGetIndexIndex(&ctx, Code(FIXTURE_PARAM_MATRIX, 1, 1)), cParamDescTable[FIXTURE_PARAM_MATRIX].IIndex);
}

TEST_F(DatadefTest, CodeAndIndicesAreCheckedAtAndBeyondEachLimit) {
  // The array has 3 elements and the matrix 2 rows of 4, so the last valid index and the first
  // invalid one are both tried. A dimension that a parameter doesn't have still accepts index 0,
  // which is why a plain number is a valid code for a scalar.
  struct Case {
    paramcode_t code;
    PARAM_ERROR error;
  } cases[] = {
      {Code(FIXTURE_PARAM_SCALAR), PERR_NONE},
      {Code(FIXTURE_PARAM_SCALAR, 1), PERR_INDEX0},  // a scalar has only its number
      {Code(FIXTURE_PARAM_SCALAR, 0, 1), PERR_INDEX1},
      {Code(FIXTURE_PARAM_SCALAR, 0, 0, 1), PERR_INDEX2},
      {Code(FIXTURE_PARAM_ARRAY, 2), PERR_NONE},
      {Code(FIXTURE_PARAM_ARRAY, 3), PERR_INDEX0},
      {Code(FIXTURE_PARAM_ARRAY, 7), PERR_INDEX0},
      {Code(FIXTURE_PARAM_ARRAY, 0, 1), PERR_INDEX1},
      {Code(FIXTURE_PARAM_MATRIX, 1, 3), PERR_NONE},
      {Code(FIXTURE_PARAM_MATRIX, 2, 0), PERR_INDEX0},
      {Code(FIXTURE_PARAM_MATRIX, 0, 4), PERR_INDEX1},
      {Code(FIXTURE_PARAM_MATRIX, 1, 3, 1), PERR_INDEX2},
      {Code(FIXTURE_PARAM_MATRIX, 2, 4), PERR_INDEX0},  // index 0 is reported first
      {Code(FIXTURE_PARAM_LOCAL), PERR_NONE},
      {Code(FIXTURE_PARAM_COUNT), PERR_CODE},
      {Code(4095), PERR_CODE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.code));
    // The item is left unfilled on purpose: Error and Code are read back after failures too, so
    // the look-up has to write both whatever the outcome.
    PARAMETER_ITEM item;
    EXPECT_EQ(dtaGetParametersEX(&ctx, &item, c.code), c.error == PERR_NONE);
    EXPECT_EQ(item.Error, c.error);
    EXPECT_EQ(item.Code, c.code);
  }
}

// Works on an item filled by hand because no fixture parameter has a third dimension. With a count
// of 1000, 999 is the last index accepted, 1000 the first refused, and 1023 the largest that the
// field can carry.
TEST_F(DatadefTest, IndexTwoIsCheckedAgainstCount2) {
  PARAMETER_ITEM item{};
  item.Count0 = 2;
  item.Count1 = 2;
  item.Count2 = 1000;
  struct Case {
    uint32_t i2;
    PARAM_ERROR error;
  } cases[] = {{0, PERR_NONE}, {999, PERR_NONE}, {1000, PERR_INDEX2}, {1023, PERR_INDEX2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.i2);
    // Indices 0 and 1 are both 1, within their counts of 2, so index 2 alone decides the result.
    item.Code = Code(1, 1, 1, c.i2);
    EXPECT_EQ(dtaCheckIndex(&ctx, &item), c.error == PERR_NONE);
    EXPECT_EQ(item.Error, c.error);
  }
}

// ---- Range checks ----

struct RangeCase {
  const char *name;
  datatype_t type;
  // These are unions without a tag. The type field decides which member the check reads, so limits
  // and value must be built with a helper of matching width.
  datavalue_t min, max;
  datavalue_t value;
  PARAM_ERROR error;
};

// The helpers from here to F32 each set one member of the union. A case may use an unsigned helper
// for a signed type to give a bit pattern: U8(0xFF) under VT_ENUM8 is read as -1.
datavalue_t U32(uint32_t _v) {
  datavalue_t v{};
  v.u32 = _v;
  return v;
}
datavalue_t S32(int32_t _v) {
  datavalue_t v{};
  v.s32 = _v;
  return v;
}
datavalue_t S16(int16_t _v) {
  datavalue_t v{};
  v.s16 = _v;
  return v;
}
datavalue_t S8(int8_t _v) {
  datavalue_t v{};
  v.s8 = _v;
  return v;
}
datavalue_t U16(uint16_t _v) {
  datavalue_t v{};
  v.u16 = _v;
  return v;
}
datavalue_t U8(uint8_t _v) {
  datavalue_t v{};
  v.u8 = _v;
  return v;
}
// Stores the float as it is, with no conversion to an integer, so F32(0.5f) compares byte for byte
// with a float parameter.
datavalue_t F32(float _v) {
  datavalue_t v{};
  v.flt32 = _v;
  return v;
}

TEST_F(DatadefTest, RangeIsComparedBySignednessAndWidthOfTheType) {
  // NaN compares false with everything, so a check that merely asks whether the value is below the
  // minimum or above the maximum would accept it. The case below requires it to be refused as over
  // range.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Limits are chosen to give a different answer under the wrong signedness. The u16 maximum
  // 0x8000 is 32768, but read as signed it would be -32768 and lie below the minimum of 10. The
  // unhandled types at the end get the value 1 between 0 and 10, so nothing but the type can cause
  // the refusal.
  std::vector<RangeCase> cases = {
      // unsigned: 0xF0 is 240, above 200, not a negative number
      {"u8 at min", VT_U8, U8(0), U8(200), U8(0), PERR_NONE},
      {"u8 at max", VT_U8, U8(0), U8(200), U8(200), PERR_NONE},
      {"u8 0xF0", VT_U8, U8(0), U8(200), U8(0xF0), PERR_VALUE_OVERRANGE},
      {"u8 below", VT_U8, U8(5), U8(200), U8(4), PERR_VALUE_UNDERRANGE},
      {"u16 above", VT_U16, U16(10), U16(0x8000), U16(0x8001), PERR_VALUE_OVERRANGE},
      {"u16 at max", VT_U16, U16(10), U16(0x8000), U16(0x8000), PERR_NONE},
      {"u16 below", VT_U16, U16(10), U16(0x8000), U16(9), PERR_VALUE_UNDERRANGE},
      {"u32 above", VT_U32, U32(1), U32(0x80000000u), U32(0x80000001u), PERR_VALUE_OVERRANGE},
      {"u32 at max", VT_U32, U32(1), U32(0x80000000u), U32(0x80000000u), PERR_NONE},
      {"u32 below", VT_U32, U32(1), U32(0x80000000u), U32(0), PERR_VALUE_UNDERRANGE},
      // signed 8: plain, definition enum and ordinal enum alike
      {"s8 at min", VT_S8, S8(-10), S8(10), S8(-10), PERR_NONE},
      {"s8 at max", VT_S8, S8(-10), S8(10), S8(10), PERR_NONE},
      {"s8 below", VT_S8, S8(-10), S8(10), S8(-11), PERR_VALUE_UNDERRANGE},
      {"s8 above", VT_S8, S8(-10), S8(10), S8(11), PERR_VALUE_OVERRANGE},
      {"enum8 0xFF is -1", VT_ENUM8, S8(0), S8(3), U8(0xFF), PERR_VALUE_UNDERRANGE},
      {"denum8 above", VT_DENUM8, S8(0), S8(3), S8(4), PERR_VALUE_OVERRANGE},
      // signed 16
      {"s16 at min", VT_S16, S16(-300), S16(300), S16(-300), PERR_NONE},
      {"s16 below", VT_S16, S16(-300), S16(300), S16(-301), PERR_VALUE_UNDERRANGE},
      {"s16 above", VT_S16, S16(-300), S16(300), S16(301), PERR_VALUE_OVERRANGE},
      {"enum16 0x8000 is negative", VT_ENUM16, S16(0), S16(5), U16(0x8000), PERR_VALUE_UNDERRANGE},
      {"denum16 at max", VT_DENUM16, S16(0), S16(5), S16(5), PERR_NONE},
      // signed 32: integers and both time types
      {"s32 at max", VT_S32, S32(-5), S32(INT32_MAX), S32(INT32_MAX), PERR_NONE},
      {"s32 below", VT_S32, S32(-5), S32(5), S32(-6), PERR_VALUE_UNDERRANGE},
      {"datetime 0x80000000 is negative", VT_DATETIME32, S32(0), S32(INT32_MAX), U32(0x80000000u),
       PERR_VALUE_UNDERRANGE},
      {"time above", VT_TIME32, S32(0), S32(86399), S32(86400), PERR_VALUE_OVERRANGE},
      // float
      {"float at min", VT_FLT32, F32(-1.0f), F32(1.0f), F32(-1.0f), PERR_NONE},
      {"float below", VT_FLT32, F32(-1.0f), F32(1.0f), F32(-1.0001f), PERR_VALUE_UNDERRANGE},
      {"float above", VT_FLT32, F32(-1.0f), F32(1.0f), F32(1.0001f), PERR_VALUE_OVERRANGE},
      {"float NaN is refused", VT_FLT32, F32(-1.0f), F32(1.0f), F32(nan), PERR_VALUE_OVERRANGE},
      {"float infinity above", VT_FLT32, F32(-1.0f), F32(1.0f), F32(INFINITY), PERR_VALUE_OVERRANGE},
      // types the library does not handle
      {"u64", VT_U64, U32(0), U32(10), U32(1), PERR_TYPE},
      {"double", VT_DBL64, U32(0), U32(10), U32(1), PERR_TYPE},
      {"long string", VT_LSTRING, U32(0), U32(10), U32(1), PERR_TYPE},
      {"short string", VT_SSTRING, U32(0), U32(10), U32(1), PERR_TYPE},
      {"zero", 0x00, U32(0), U32(10), U32(1), PERR_TYPE},
  };
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    PARAMETER_ITEM item{};
    item.Type = c.type;
    item.minValue = c.min;
    item.maxValue = c.max;
    item.Error = PERR_INDEX1;  // a stale error must not survive the check
    EXPECT_EQ(dtaCheckRange(&ctx, &item, &c.value), c.error == PERR_NONE);
    EXPECT_EQ(item.Error, c.error);
  }
}

// The first byte of the three values is 0, 200 and 100, which is in range. Compared as 32-bit
// numbers the minimum 0xFFFFFF00 would exceed the value and the check would fail. The constants
// assume that u8 overlays the lowest byte of u32, as on a little-endian machine.
TEST_F(DatadefTest, RangeUsesOnlyTheTypeSizeBytes) {
  PARAMETER_ITEM item{};
  item.Type = VT_U8;
  item.minValue = U32(0xFFFFFF00u);  // garbage above the first byte
  item.maxValue = U32(0x000000C8u);
  datavalue_t value = U32(0x12345664u);  // byte 0x64 = 100
  EXPECT_TRUE(dtaCheckRange(&ctx, &item, &value));
}

// ---- Enum conversions ----

TEST_F(DatadefTest, Enum8ConvertsDefinitionsAndOrdinalsBothWays) {
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_MODE)));
  // These repeat the entries of the fixture's mode table, and the ordinal is the position: 20 is
  // entry 1. Conversion works in place, so v becomes 1 and then 20 again within one pass of the
  // loop.
  const enum8_t defs[] = {10, 20, 30};
  for (enum8_t ord = 0; ord < 3; ord++) {
    SCOPED_TRACE(ord);
    enum8_t v = defs[ord];
    EXPECT_TRUE(dtaEnum8DefToOrd(&ctx, &item, &v));
    EXPECT_EQ(v, ord);
    EXPECT_TRUE(dtaEnum8OrdToDef(&ctx, &item, &v));
    EXPECT_EQ(v, defs[ord]);
  }
  // A definition fails when no entry equals it, as with 25, which lies between two entries. An
  // ordinal fails when it is 3, the number of entries, or negative. Negative ordinals are reported
  // as over range here, whereas dtaCheckRange calls a value below its minimum under range.
  struct Case {
    bool toOrd;
    enum8_t value;
    PARAM_ERROR error;
  } failures[] = {
      {true, 25, PERR_VALUE_UNDEFINED},
      {true, 0, PERR_VALUE_UNDEFINED},
      {false, 3, PERR_VALUE_OVERRANGE},
      {false, -1, PERR_VALUE_OVERRANGE},  // an erased stored byte reads as -1
      {false, -128, PERR_VALUE_OVERRANGE},
  };
  for (const Case &c : failures) {
    SCOPED_TRACE(testing::Message() << (c.toOrd ? "def->ord " : "ord->def ") << int(c.value));
    // Conversions keep an error that is already in the item, so it has to be cleared before each
    // case or the previous failure would be reported again.
    item.Error = PERR_NONE;
    enum8_t v = c.value;
    EXPECT_FALSE(c.toOrd ? dtaEnum8DefToOrd(&ctx, &item, &v) : dtaEnum8OrdToDef(&ctx, &item, &v));
    EXPECT_EQ(item.Error, c.error);
    // A failed conversion leaves the value as it came in, so the caller can still see what was
    // refused.
    EXPECT_EQ(v, c.value);
  }
}

TEST_F(DatadefTest, Enum16UsesSixteenBitTablesAndTheSixteenBitMaximum) {
  // Three of the entries don't fit in eight bits, so reading the table or the value at the wrong
  // width would miss them.
  static const enum16_t table[] = {-1000, 5, 300, 4000};
  PARAMETER_ITEM item{};
  item.Type = VT_DENUM16;
  item.ExtPtr = table;
  item.maxValue = S16(3);  // only the first three entries count
  enum16_t v = 300;
  EXPECT_TRUE(dtaEnum16DefToOrd(&ctx, &item, &v));
  EXPECT_EQ(v, 2);
  v = -1000;
  EXPECT_TRUE(dtaEnum16DefToOrd(&ctx, &item, &v));
  EXPECT_EQ(v, 0);
  // 4000 is in the table at position 3, but the maximum of 3 ends the search after positions 0 to
  // 2, so the definition counts as unknown.
  v = 4000;
  EXPECT_FALSE(dtaEnum16DefToOrd(&ctx, &item, &v));
  EXPECT_EQ(item.Error, PERR_VALUE_UNDEFINED);
  // Clears the sticky error; otherwise the valid conversion that follows would return false.
  item.Error = PERR_NONE;
  v = 1;
  EXPECT_TRUE(dtaEnum16OrdToDef(&ctx, &item, &v));
  EXPECT_EQ(v, 5);
  // 3 equals the maximum and is refused, since the maximum is a count of entries and the bound is
  // exclusive.
  v = 3;
  EXPECT_FALSE(dtaEnum16OrdToDef(&ctx, &item, &v));
  EXPECT_EQ(item.Error, PERR_VALUE_OVERRANGE);
  item.Error = PERR_NONE;
  v = -2;
  EXPECT_FALSE(dtaEnum16OrdToDef(&ctx, &item, &v));
  EXPECT_EQ(v, -2);
}

TEST_F(DatadefTest, EnumConversionRefusesOtherTypesAndSkipsWithoutTable) {
  struct Case {
    datatype_t type;
    bool eight;  // which width of conversion is asked for
    PARAM_ERROR error;
  } cases[] = {
      {VT_ENUM8, true, PERR_NONE},     {VT_DENUM8, true, PERR_NONE},  {VT_U8, true, PERR_TYPE},
      {VT_S8, true, PERR_TYPE},        {VT_ENUM16, true, PERR_TYPE},  {VT_ENUM16, false, PERR_NONE},
      {VT_DENUM16, false, PERR_NONE},  {VT_DENUM8, false, PERR_TYPE}, {VT_S16, false, PERR_TYPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << (c.eight ? " 8-bit" : " 16-bit"));
    PARAMETER_ITEM item{};
    item.Type = c.type;
    item.ExtPtr = nullptr;  // without a table the value passes unconverted
    // 99 and 999 lie far above this maximum and must still be accepted, which shows that without a
    // table the limit is not applied either.
    item.maxValue = S16(3);
    if (c.eight) {
      enum8_t a = 99, b = 99;
      EXPECT_EQ(dtaEnum8DefToOrd(&ctx, &item, &a), c.error == PERR_NONE);
      EXPECT_EQ(dtaEnum8OrdToDef(&ctx, &item, &b), c.error == PERR_NONE);
      EXPECT_EQ(a, 99);
      EXPECT_EQ(b, 99);
    } else {
      enum16_t a = 999, b = 999;
      EXPECT_EQ(dtaEnum16DefToOrd(&ctx, &item, &a), c.error == PERR_NONE);
      EXPECT_EQ(dtaEnum16OrdToDef(&ctx, &item, &b), c.error == PERR_NONE);
      EXPECT_EQ(a, 999);
      EXPECT_EQ(b, 999);
    }
    EXPECT_EQ(item.Error, c.error);
  }
}

// The return value reflects item.Error as a whole, not just this conversion. 20 is a valid
// definition and becomes ordinal 1, yet the call returns false because PERR_BUSY was already
// there. A caller must not read false as a sign that the value is unchanged.
TEST_F(DatadefTest, EnumConversionKeepsAnEarlierError) {
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_MODE)));
  item.Error = PERR_BUSY;
  enum8_t v = 20;
  EXPECT_FALSE(dtaEnum8DefToOrd(&ctx, &item, &v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(item.Error, PERR_BUSY);
}

// ---- Increment ----

TEST_F(DatadefTest, IncrementIsTruncatedToTheType) {
  // Fractions are cut towards zero, so 2.9 gives 2 and -2.7 gives -2, and values outside the type
  // stop at its limit: 300 gives 255 in eight unsigned bits, -1 gives 0, and 70000 gives 32767. In
  // C++ an out-of-range conversion from float to integer is undefined, so the limit has to be
  // applied before the cast.
  struct Case {
    datatype_t type;
    float incr;
    datavalue_t expected;
  } cases[] = {
      {VT_FLT32, 0.5f, F32(0.5f)},      {VT_U16, 2.9f, U16(2)},           {VT_U8, 300.0f, U8(255)},
      {VT_U32, -1.0f, U32(0)},          {VT_S8, -2.7f, S8(-2)},           {VT_ENUM8, 1.0f, S8(1)},
      {VT_S16, 70000.0f, S16(32767)},   {VT_ENUM16, 3.5f, S16(3)},        {VT_S32, -5.9f, S32(-5)},
      {VT_DATETIME32, 60.0f, S32(60)},  {VT_TIME32, 1e10f, S32(INT32_MAX)}, {VT_U32, 4e9f, U32(4000000000u)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.incr);
    PARAMETER_ITEM item{};
    item.Type = c.type;
    item.Incr = c.incr;
    // Prefilled with a pattern so that an increment which is never written can't match the
    // expected bytes.
    datavalue_t out = U32(0xDEADBEEFu);
    EXPECT_EQ(dtaGetIncr(&ctx, &item, &out), &out);
    uint8_t size = dtaGetTypeSize(c.type);
    // Compares as many bytes as the type has; what the union holds beyond them is not part of the
    // result.
    EXPECT_EQ(std::memcmp(&out, &c.expected, size), 0);
  }
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(FIXTURE_PARAM_LOCAL)));
  datavalue_t out;
  // Returning the output pointer lets the caller read a member straight from the call, as done
  // here.
  EXPECT_EQ(dtaGetIncr(&ctx, &item, &out)->u16, 2);
}

TEST_F(DatadefTest, IncrementOfAnOrdinalEnumIsAContractViolation) {
  // With the recorder in place a failed assertion is noted and execution carries on, which allows
  // the checks after the call to confirm that the output was left alone.
  storetest::AssertRecorder recorder;
  for (datatype_t type : {VT_DENUM8, VT_DENUM16, VT_U64, VT_SSTRING}) {
    SCOPED_TRACE(int(type));
    // The list of recorded expressions is shared by all passes of the loop, so it is emptied to
    // make the comparison below cover one call.
    storetest::AssertRecorder::Exprs().clear();
    PARAMETER_ITEM item{};
    item.Type = type;
    item.Incr = 1.0f;
    datavalue_t out = U32(0xDEADBEEFu);
    dtaGetIncr(&ctx, &item, &out);
    EXPECT_EQ(out.u32, 0xDEADBEEFu);
    // The recorded text is the asserted expression itself, a constant 0, and it must appear
    // exactly once for each type.
    EXPECT_EQ(storetest::AssertRecorder::Exprs(), std::vector<std::string>{"0"});
  }
}

// ---- Table searches ----

TEST(EnumSearch, LinearAndBinarySearchFindEveryEntryAndNothingElse) {
  // Both tables are in ascending order, which the binary searches need; the linear ones would
  // accept any order.
  const int8_t t8[] = {-100, -5, 0, 7, 100};
  const int16_t t16[] = {-30000, -2, 3, 400, 30000};
  for (uint8_t i = 0; i < 5; i++) {
    SCOPED_TRACE(int(i));
    // Starts with an index that can't be a position in a five-entry table, so a search that
    // returns true without storing its result is caught.
    uint8_t i8 = 0xEE;
    uint16_t i16 = 0xEEEE;
    EXPECT_TRUE(_SearchEnum8(&i8, t8, t8[i], 5));
    EXPECT_EQ(i8, i);
    i8 = 0xEE;
    EXPECT_TRUE(_BinSearchEnum8(&i8, t8, t8[i], 5));
    EXPECT_EQ(i8, i);
    EXPECT_TRUE(_SearchEnum16(&i16, t16, t16[i], 5));
    EXPECT_EQ(i16, i);
    i16 = 0xEEEE;
    EXPECT_TRUE(_BinSearchEnum16(&i16, t16, t16[i], 5));
    EXPECT_EQ(i16, i);
  }
  uint8_t i8 = 0xEE;
  uint16_t i16 = 0xEEEE;
  // Covers the gaps: the smallest value of the type, one below the first entry, one between
  // entries, one above the last entry and the largest value.
  for (int8_t v : {int8_t(-128), int8_t(-101), int8_t(1), int8_t(101), int8_t(127)}) {
    SCOPED_TRACE(int(v));
    EXPECT_FALSE(_SearchEnum8(&i8, t8, v, 5));
    EXPECT_FALSE(_BinSearchEnum8(&i8, t8, v, 5));
  }
  for (int16_t v : {int16_t(-32768), int16_t(-30001), int16_t(4), int16_t(30001)}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(_SearchEnum16(&i16, t16, v, 5));
    EXPECT_FALSE(_BinSearchEnum16(&i16, t16, v, 5));
  }
  // A search that finds nothing must leave the index variable alone, so the markers set before the
  // loops are still there after all the misses.
  EXPECT_EQ(i8, 0xEE);
  EXPECT_EQ(i16, 0xEEEE);
  // Only the first count entries are searched.
  EXPECT_FALSE(_SearchEnum8(&i8, t8, 100, 4));
  // 100 is at position 4, just outside a count of 4, so neither search may reach it.
  EXPECT_FALSE(_BinSearchEnum8(&i8, t8, 100, 4));
}

// With a count of 0, an upper bound of count - 1 kept in an unsigned type would wrap to its
// largest value and send a binary search through the null table. The empty case therefore has to
// end before the first read.
TEST(EnumSearch, EmptyTableFindsNothingWithoutReadingIt) {
  uint8_t i8 = 0xEE;
  uint16_t i16 = 0xEEEE;
  // A null table: any read would crash.
  EXPECT_FALSE(_BinSearchEnum8(&i8, nullptr, 0, 0));
  EXPECT_FALSE(_BinSearchEnum16(&i16, nullptr, 0, 0));
  EXPECT_FALSE(_SearchEnum8(&i8, nullptr, 0, 0));
  EXPECT_FALSE(_SearchEnum16(&i16, nullptr, 0, 0));
  EXPECT_EQ(i8, 0xEE);
  EXPECT_EQ(i16, 0xEEEE);
}

TEST(EnumSearch, LinearSearchReportsTheFirstOfEqualEntries) {
  // The value 1 is at positions 1 and 2, and position 1 is expected. The table is unsorted, so
  // this holds for the linear search and says nothing about the binary one.
  const int8_t t8[] = {3, 1, 1, 2};
  uint8_t i8 = 0;
  EXPECT_TRUE(_SearchEnum8(&i8, t8, 1, 4));
  EXPECT_EQ(i8, 1);
}

TEST(EnumSearch, BinarySearchOnFullSizedTables) {
  // 255 is the largest count an eight-bit number can hold. Positions in the upper half add up to
  // more than 255, so a midpoint computed in eight bits would wrap and the search would miss
  // entries or never end.
  int8_t t8[255];
  for (int i = 0; i < 255; i++) {
    t8[i] = static_cast<int8_t>(i - 128);
  }
  for (int i = 0; i < 255; i++) {
    uint8_t idx = 0;
    ASSERT_TRUE(_BinSearchEnum8(&idx, t8, t8[i], 255)) << i;
    ASSERT_EQ(idx, i);
  }
  uint8_t idx = 0;
  // The entries run from -128 to 126, so 127 sends the search past the top end, where the bounds
  // are closest to overflowing.
  EXPECT_FALSE(_BinSearchEnum8(&idx, t8, 127, 255));
}

// ---- Code walks ----

TEST_F(DatadefTest, NextCodeWalksElementsInnermostFirstAndSkipsTheLocalParameter) {
  // Builds the walk by hand: parameters in ascending number, and within the matrix the column
  // moves before the row. That is 1 + 3 + 8 + 1 + 1 = 14 codes, and the size check below ties the
  // sum to FIXTURE_CODE_COUNT.
  std::vector<paramcode_t> expected = {Code(FIXTURE_PARAM_SCALAR)};
  for (uint32_t i = 0; i < FIXTURE_ARRAY_COUNT; i++) {
    expected.push_back(Code(FIXTURE_PARAM_ARRAY, i));
  }
  for (uint32_t row = 0; row < FIXTURE_MATRIX_ROWS; row++) {
    for (uint32_t col = 0; col < FIXTURE_MATRIX_COLUMNS; col++) {
      expected.push_back(Code(FIXTURE_PARAM_MATRIX, row, col));
    }
  }
  expected.push_back(Code(FIXTURE_PARAM_MODE));
  expected.push_back(Code(FIXTURE_PARAM_GAIN));
  ASSERT_EQ(expected.size(), FIXTURE_CODE_COUNT);

  // Both values of the flag must give the same walk: dtaNextCode passes a local parameter by even
  // when includeLocal is set, unlike dtaCalcParamCount, which then adds its elements.
  for (bool_t includeLocal : {bool_t(0), bool_t(1)}) {
    SCOPED_TRACE(int(includeLocal));
    // dtaNextCode returns successors, so the caller has to supply the first code itself.
    std::vector<paramcode_t> walked = {Code(0)};
    for (;;) {
      paramcode_t next = dtaNextCode(&ctx, walked.back(), includeLocal);
      // There is no separate end marker. Getting the same code back means the walk is over, and a
      // loop without this comparison would not stop.
      if (next == walked.back()) {
        break;
      }
      walked.push_back(next);
      // Ends the test if the codes run in a circle, which the comparison with the previous code
      // alone would not notice.
      ASSERT_LT(walked.size(), 100u);
    }
    EXPECT_EQ(walked, expected);
  }
}

// Tries the last ordinary parameter, the local one, the first number beyond the table, and codes
// far outside it. The argument has to come back bit for bit, including bit 31, because callers
// compare it with what they passed in.
TEST_F(DatadefTest, NextCodeReturnsItsArgumentWhenThereIsNoNext) {
  for (paramcode_t code : {Code(FIXTURE_PARAM_GAIN), Code(FIXTURE_PARAM_LOCAL), Code(FIXTURE_PARAM_COUNT),
                           Code(4095, 7, 63, 1023), paramcode_t(0x80000000u | FIXTURE_PARAM_COUNT)}) {
    SCOPED_TRACE(Hex(code));
    EXPECT_EQ(dtaNextCode(&ctx, code, FALSE), code);
  }
}

// A shape the fixture lacks: three dimensions and a local parameter between
// two ordinary ones.
struct ThreeDimTables {
  // One array serves as values, minimum, maximum and defaults at once. That is enough here, as the
  // tests using it look at codes, counts and offsets and not at contents.
  uint8_t values[64] = {};
  // The second number is the byte offset. The 2 by 2 by 3 block fills bytes 0 to 11, so the local
  // array starts at 12, the local scalar at 15 and the last scalar at 16. The fourth number picks
  // the row of the index table.
  PARAM_DESC_ITEM params[4] = {
      {0, 0, 0, 1, 0, 0},                 // [2][2][3]
      {DATAOPTION_LOCAL, 12, 0, 2, 0, 0},  // local [3]
      {DATAOPTION_LOCAL, 15, 0, 0, 0, 0},  // local scalar
      {0x5F, 16, 0, 0, 0, 0},              // scalar, every option bit but the local one
  };
  DATA_DESC_ITEM data[1] = {{VT_U8, 1.0f, 1.0f, 0, nullptr}};
  // Each row holds three pairs of element count and byte step. In the second row a step of index 0
  // moves 6 bytes, of index 1 3 bytes and of index 2 1 byte, so element [1][1][2] lies at 6 + 3 +
  // 2 = 11. Zeros mark dimensions that are not used.
  INDEX_DESC_ITEM index[3] = {{0, 0, 0, 0, 0, 0}, {2, 6, 2, 3, 3, 1}, {3, 1, 0, 0, 0, 0}};
  // The context stores the addresses of the arrays in this same object. A copy of the struct would
  // keep pointing into the original, so it has to be used in place.
  DATADEF_CTX ctx;
  ThreeDimTables() {
    DatadefInitialize(&ctx, values, values, values, values, 4, params, data, index);
  }
};

TEST(DatadefWalk, NextCodeAdvancesIndexTwoThenOneThenZero) {
  ThreeDimTables t;
  std::vector<paramcode_t> expected;
  for (uint32_t i0 = 0; i0 < 2; i0++) {
    for (uint32_t i1 = 0; i1 < 2; i1++) {
      for (uint32_t i2 = 0; i2 < 3; i2++) {
        expected.push_back(Code(0, i0, i1, i2));
      }
    }
  }
  // After the twelve elements of parameter 0 the walk passes two local parameters in a row.
  // Parameter 3 has other option bits set and must still be visited, so the walk may test nothing
  // but the local bit.
  expected.push_back(Code(3));
  std::vector<paramcode_t> walked = {Code(0)};
  // The cap keeps a circular walk from hanging the test; the comparison with the expected list
  // then reports it.
  while (walked.size() < 100) {
    paramcode_t next = dtaNextCode(&t.ctx, walked.back(), FALSE);
    if (next == walked.back()) {
      break;
    }
    walked.push_back(next);
  }
  EXPECT_EQ(walked, expected);
  // 12 elements and 1 scalar make 13. Including the local parameters adds 3 + 1, which gives 17.
  EXPECT_EQ(dtaCalcParamCount(&t.ctx, FALSE), 13u);
  EXPECT_EQ(dtaCalcParamCount(&t.ctx, TRUE), 17u);
  // Every element's offset follows from the three sizes.
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&t.ctx, &item, Code(0, 1, 1, 2)));
  EXPECT_EQ(item.ParamOffset, 6u + 3u + 2u);
}

// Parameters compiled out of a build keep their numbers through absent
// places: first, between two parameters and last, one of them after a local.
TEST(DatadefWalk, AbsentPlacesAnswerAsUnknownCodesAndWalksPassThemBy) {
  // Being static, the area starts out as zeros. The refused saves below carry 0x5A, so a write
  // that slipped through would show when the bytes are checked.
  static uint8_t area[8];
  static const PARAM_DESC_ITEM params[] = {
      PARAM_DESC_ABSENT,
      {0, 1, 0, 1, 0, 0},  // [2]
      PARAM_DESC_ABSENT,
      {DATAOPTION_LOCAL, 3, 0, 0, 0, 0},
      PARAM_DESC_ABSENT,
      {0, 4, 0, 0, 0, 0},
      PARAM_DESC_ABSENT,
  };
  static const DATA_DESC_ITEM data[] = {{VT_U8, 1.0f, 1.0f, 0, nullptr}};
  static const INDEX_DESC_ITEM index[] = {{0, 0, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}};
  DATADEF_CTX ctx;
  ASSERT_TRUE(DatadefInitialize(&ctx, area, area, area, area, 7, params, data, index));
  for (param_t absent : {0, 2, 4, 6}) {
    SCOPED_TRACE(absent);
    PARAMETER_ITEM item;
    EXPECT_FALSE(dtcCheckCode(&ctx, Code(absent)));
    EXPECT_FALSE(dtaGetParametersEX(&ctx, &item, Code(absent)));
    EXPECT_EQ(item.Error, PERR_CODE);
    datavalue_t value{};
    value.u8 = 0x5A;
    uint16_t size = 0;
    // An absent place is refused like a number beyond the table, and the size stays at the 0 set
    // before the call.
    EXPECT_EQ(dtaLoadParam(&ctx, Code(absent), &value, &size), PERR_CODE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dtaSaveParam(&ctx, Code(absent), &value, nullptr, nullptr), PERR_CODE);
  }
  for (uint8_t byte : area) {
    EXPECT_EQ(byte, 0u);
  }
  PARAMETER_ITEM item;
  ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, Code(5)));
  // The offset comes from the parameter's own descriptor and is not summed up from the ones before
  // it, so absent places don't shift the parameters that follow.
  EXPECT_EQ(item.ParamOffset, 4u);

  // From the absent first place, from an element and from an absent place.
  EXPECT_EQ(dtaNextCode(&ctx, Code(0), FALSE), Code(1));
  EXPECT_EQ(dtaNextCode(&ctx, Code(1), FALSE), Code(1, 1));
  // From the last element of parameter 1 the walk has to pass an absent place, a local parameter
  // and another absent place in one call.
  EXPECT_EQ(dtaNextCode(&ctx, Code(1, 1), FALSE), Code(5));
  EXPECT_EQ(dtaNextCode(&ctx, Code(2), TRUE), Code(5));
  EXPECT_EQ(dtaNextCode(&ctx, Code(5), FALSE), Code(5));
  // An absent code with nothing after it is returned unchanged, the same end signal as for a
  // parameter that exists.
  EXPECT_EQ(dtaNextCode(&ctx, Code(6), FALSE), Code(6));
  // Two elements of parameter 1 and the scalar at 5 make 3; the local scalar brings the total to
  // 4. Absent places add nothing.
  EXPECT_EQ(dtaCalcParamCount(&ctx, FALSE), 3u);
  EXPECT_EQ(dtaCalcParamCount(&ctx, TRUE), 4u);
}

TEST_F(DatadefTest, CalcParamCountCountsEveryElement) {
  EXPECT_EQ(dtaCalcParamCount(&ctx, FALSE), FIXTURE_CODE_COUNT);
  EXPECT_EQ(dtaCalcParamCount(&ctx, TRUE), FIXTURE_CODE_COUNT_WITH_LOCAL);
}

TEST(DatadefWalk, CalcParamCountDoesNotWrapAtSixteenBits) {
  static uint8_t area[4];
  static const PARAM_DESC_ITEM params[] = {{0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
  static const DATA_DESC_ITEM data[] = {{VT_U8, 1.0f, 1.0f, 0, nullptr}};
  // The second row describes 8 * 64 * 1023 = 523776 elements with byte steps of 0, so the
  // four-byte area is enough. Counting works on the descriptors and needs no storage behind the
  // elements.
  static const INDEX_DESC_ITEM index[] = {{0, 0, 0, 0, 0, 0}, {8, 0, 64, 0, 1023, 0}};
  DATADEF_CTX ctx;
  ASSERT_TRUE(DatadefInitialize(&ctx, area, area, area, area, 3, params, data, index));
  // Two such parameters and a scalar give 1047553. Kept in 16 bits the sum would come out as
  // 64513.
  EXPECT_EQ(dtaCalcParamCount(&ctx, FALSE), 2u * 8u * 64u * 1023u + 1u);
}

// ---- Default methods ----

struct DoneLog {
  // One record per callback. The value is stored as a copy, so a record stays as it was even when
  // the test reuses its variable for the next save.
  struct Call {
    paramcode_t code;
    datavalue_t value;
    PARAM_ERROR result;
    const void *user;
  };
  // The callback is a plain function with no object behind it, so the log has to be static. It
  // outlives a single test, which is why DatadefValueTest clears it during set-up.
  static std::vector<Call> &Calls() {
    static std::vector<Call> calls;
    return calls;
  }
  // Reads through _value without a check, so the tests rely on the library passing a valid pointer
  // for failed saves as well, even for an unknown code.
  static void Done(paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _result, const void *_user) {
    Calls().push_back({_code, *_value, _result, _user});
  }
};

class DatadefValueTest : public DatadefTest {
 protected:
  // gtest calls just the most derived SetUp, so the base version has to be called here or ctx
  // would never be initialised.
  void SetUp() override {
    DatadefTest::SetUp();
    DoneLog::Calls().clear();
  }
  // Saves with the logging callback attached. The address of user is an opaque marker that must
  // come back in the log, and *_value may be changed by the call: for an enum with a table it
  // holds the ordinal afterwards.
  PARAM_ERROR Save(paramcode_t _code, datavalue_t *_value) {
    return dtaSaveParam(&ctx, _code, _value, &DoneLog::Done, &user);
  }
  int user = 0;
};

TEST_F(DatadefValueTest, LoadCopiesTheElementAndItsSize) {
  // Expected values are what a caller sees, not always what is stored. Mode gives the definition
  // 20, although the area holds its ordinal, 1.
  struct Case {
    paramcode_t code;
    datavalue_t expected;
    uint16_t size;
  } cases[] = {
      {Code(FIXTURE_PARAM_SCALAR), U8(5), 1},     {Code(FIXTURE_PARAM_ARRAY, 1), S16(2), 2},
      {Code(FIXTURE_PARAM_MATRIX, 1, 2), U8(12), 1}, {Code(FIXTURE_PARAM_MODE), S8(20), 1},
      {Code(FIXTURE_PARAM_GAIN), F32(0.5f), 4},   {Code(FIXTURE_PARAM_LOCAL), U16(7), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.code));
    datavalue_t value{};
    uint16_t size = 0;
    EXPECT_EQ(dtaLoadParam(&ctx, c.code, &value, &size), PERR_NONE);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::memcmp(&value, &c.expected, c.size), 0);
  }
}

TEST_F(DatadefValueTest, FailedLoadLeavesSizeAndReportsTheError) {
  struct Case {
    paramcode_t code;
    PARAM_ERROR error;
  } cases[] = {{Code(FIXTURE_PARAM_COUNT), PERR_CODE},
               {Code(FIXTURE_PARAM_ARRAY, 3), PERR_INDEX0},
               {Code(FIXTURE_PARAM_MATRIX, 0, 4), PERR_INDEX1},
               {Code(FIXTURE_PARAM_GAIN, 0, 0, 1), PERR_INDEX2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.code));
    // The marker values in value and size show that a failed look-up writes neither of them, so a
    // caller must check the result before using either.
    datavalue_t value = U32(0xDEADBEEFu);
    uint16_t size = 99;
    EXPECT_EQ(dtaLoadParam(&ctx, c.code, &value, &size), c.error);
    EXPECT_EQ(size, 99);
    EXPECT_EQ(value.u32, 0xDEADBEEFu);
  }
}

TEST_F(DatadefValueTest, StoredOrdinalOutsideTheTableLoadsUnconverted) {
  for (uint8_t stored : {uint8_t(3), uint8_t(0xFF)}) {
    SCOPED_TRACE(int(stored));
    // Written straight into the area because a save would refuse these values. 3 is one past the
    // last ordinal, and 0xFF reads as -1. Unlike a failed look-up, this failure comes after the
    // copy, so the caller gets the raw stored byte together with the error.
    gParam.Mode = stored;
    datavalue_t value{};
    uint16_t size = 0;
    EXPECT_EQ(dtaLoadParam(&ctx, Code(FIXTURE_PARAM_MODE), &value, &size), PERR_VALUE_OVERRANGE);
    EXPECT_EQ(value.u8, stored);
  }
}

TEST_F(DatadefValueTest, SaveOfAnEnumStoresTheOrdinalAndLoadPresentsTheDefinition) {
  datavalue_t value = S8(20);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_MODE), &value), PERR_NONE);
  EXPECT_EQ(gParam.Mode, 1);
  EXPECT_EQ(value.enum8, 1);  // the caller's value now holds the ordinal
  ASSERT_EQ(DoneLog::Calls().size(), 1u);
  EXPECT_EQ(DoneLog::Calls()[0].result, PERR_NONE);
  EXPECT_EQ(DoneLog::Calls()[0].value.enum8, 1);
  EXPECT_EQ(DoneLog::Calls()[0].user, &user);

  // The value has to be set anew for each save. The first call left the ordinal 1 in it, and 1 is
  // not a definition in the table, so saving it again would fail.
  value = S8(30);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_MODE), &value), PERR_NONE);
  datavalue_t loaded{};
  uint16_t size = 0;
  EXPECT_EQ(dtaLoadParam(&ctx, Code(FIXTURE_PARAM_MODE), &loaded, &size), PERR_NONE);
  EXPECT_EQ(loaded.enum8, 30);
  EXPECT_EQ(gParam.Mode, 2);

  // 25 has no table entry, so the save stops before the area is touched and Mode keeps ordinal 2.
  // The callback still runs, which makes this the third record.
  value = S8(25);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_MODE), &value), PERR_VALUE_UNDEFINED);
  EXPECT_EQ(gParam.Mode, 2);
  ASSERT_EQ(DoneLog::Calls().size(), 3u);
  EXPECT_EQ(DoneLog::Calls()[2].result, PERR_VALUE_UNDEFINED);
  EXPECT_EQ(DoneLog::Calls()[2].code, Code(FIXTURE_PARAM_MODE));
}

TEST_F(DatadefValueTest, SaveChecksTheElementsOwnLimitsAndKeepsTheAreaOnFailure) {
  struct Case {
    paramcode_t code;
    datavalue_t value;
    PARAM_ERROR result;
  } cases[] = {
      {Code(FIXTURE_PARAM_ARRAY, 0), S16(101), PERR_VALUE_OVERRANGE},
      {Code(FIXTURE_PARAM_ARRAY, 1), S16(101), PERR_NONE},  // element 1 allows 200
      {Code(FIXTURE_PARAM_ARRAY, 2), S16(-300), PERR_NONE},
      {Code(FIXTURE_PARAM_ARRAY, 2), S16(-301), PERR_VALUE_UNDERRANGE},
      {Code(FIXTURE_PARAM_SCALAR), U8(0xF0), PERR_VALUE_OVERRANGE},
      {Code(FIXTURE_PARAM_SCALAR), U8(200), PERR_NONE},
      {Code(FIXTURE_PARAM_MATRIX, 1, 3), U8(101), PERR_VALUE_OVERRANGE},
      {Code(FIXTURE_PARAM_MATRIX, 1, 3), U8(42), PERR_NONE},
      {Code(FIXTURE_PARAM_GAIN), F32(1.5f), PERR_VALUE_OVERRANGE},
      {Code(FIXTURE_PARAM_GAIN), F32(-1.0f), PERR_NONE},
      {Code(FIXTURE_PARAM_GAIN), F32(std::nanf("")), PERR_VALUE_OVERRANGE},  // a peer's NaN never lands
      {Code(FIXTURE_PARAM_ARRAY, 3), S16(0), PERR_INDEX0},
      {Code(FIXTURE_PARAM_COUNT), S16(0), PERR_CODE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.code));
    DoneLog::Calls().clear();
    // A snapshot of the whole area lets a refused save be checked against every byte, not just the
    // element it was aimed at.
    tParam before = gParam;
    datavalue_t value = c.value;
    EXPECT_EQ(Save(c.code, &value), c.result);
    // The callback must come exactly once per save, whether the value was stored, out of range, or
    // addressed to a code that doesn't exist.
    ASSERT_EQ(DoneLog::Calls().size(), 1u);
    EXPECT_EQ(DoneLog::Calls()[0].result, c.result);
    PARAMETER_ITEM item;
    if (c.result == PERR_NONE) {
      ASSERT_TRUE(dtaGetParametersEX(&ctx, &item, c.code));
      // Compares with c.value and not with value, because the save was handed value and is allowed
      // to modify it.
      EXPECT_EQ(std::memcmp(item.pValue, &c.value, dtaGetTypeSize(item.Type)), 0);
    } else {
      EXPECT_EQ(std::memcmp(&before, &gParam, sizeof(gParam)), 0);
    }
  }
  EXPECT_EQ(gParam.Matrix[1][3], 42);
  EXPECT_EQ(gParam.Matrix[1][2], 12);  // the neighbour is untouched
}

// The callback is optional. Without one the return value alone carries the outcome, and range
// checking and storing work as before.
TEST_F(DatadefValueTest, SaveWithoutDoneCallbackStillReturnsTheResult) {
  datavalue_t value = U8(201);
  EXPECT_EQ(dtaSaveParam(&ctx, Code(FIXTURE_PARAM_SCALAR), &value, nullptr, nullptr), PERR_VALUE_OVERRANGE);
  value = U8(7);
  EXPECT_EQ(dtaSaveParam(&ctx, Code(FIXTURE_PARAM_SCALAR), &value, nullptr, nullptr), PERR_NONE);
  EXPECT_EQ(gParam.Scalar, 7);
}

// A parameter of a type only the tools handle: its eight bytes must never be
// copied into a four-byte value.
TEST(DatadefTypes, ToolOnlyTypeIsRefusedBeforeAnyCopy) {
  static uint8_t area[16];
  static const uint8_t limits[16] = {};
  static const PARAM_DESC_ITEM params[] = {{0, 0, 0, 0, 0, 0}};
  static const DATA_DESC_ITEM data[] = {{VT_U64, 1.0f, 1.0f, 0, nullptr}};
  static const INDEX_DESC_ITEM index[] = {{0, 0, 0, 0, 0, 0}};
  // The non-zero fill serves both directions: bytes copied out by a load would show up in the
  // zeroed guard, and bytes written by a save would replace the 0x77.
  std::memset(area, 0x77, sizeof(area));
  DATADEF_CTX ctx;
  ASSERT_TRUE(DatadefInitialize(&ctx, area, limits, limits, limits, 1, params, data, index));
  // The guard follows the value directly, so the upper half of an eight-byte copy would land in it
  // instead of in unrelated memory.
  struct {
    datavalue_t value;
    uint8_t guard[4];
  } out;
  std::memset(&out, 0, sizeof(out));
  uint16_t size = 0;
  EXPECT_EQ(dtaLoadParam(&ctx, 0, &out.value, &size), PERR_TYPE);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(out.guard[0], 0);
  datavalue_t value = U32(1);
  EXPECT_EQ(dtaSaveParam(&ctx, 0, &value, nullptr, nullptr), PERR_TYPE);
  EXPECT_EQ(area[0], 0x77);
}

// ---- Hooks and methods ----

struct HookLog {
  // Names of the hooks in the order they ran, so a test can check both the sequence and that a
  // hook was left out.
  std::vector<std::string> events;
  PARAM_ERROR beforeResult = PERR_NONE;
  PARAM_ERROR afterResult = PERR_NONE;
  // Without this flag the after-hooks hand back the result they were given, which is how a hook
  // leaves the outcome alone. A separate flag is needed because PERR_NONE is itself a result that
  // a hook could choose to return.
  bool overrideAfter = false;
  PARAM_ERROR seenResult = PERR_NONE;
  datavalue_t seenValue{};

  // Hooks are plain function pointers, so the log reaches them through the user pointer given at
  // registration. The same log can serve several hooks, and that keeps their events in one
  // sequence.
  static PARAM_ERROR SaveBefore(paramcode_t, datavalue_t *_value, void *_user) {
    auto *log = static_cast<HookLog *>(_user);
    log->events.push_back("save-before");
    log->seenValue = *_value;
    return log->beforeResult;
  }
  // Whatever this returns becomes the result of the save. It must therefore pass _result on when
  // it has no objection, or a failure would be hidden.
  static PARAM_ERROR SaveAfter(paramcode_t, const datavalue_t *_value, PARAM_ERROR _result, void *_user) {
    auto *log = static_cast<HookLog *>(_user);
    log->events.push_back("save-after");
    log->seenValue = *_value;
    log->seenResult = _result;
    return log->overrideAfter ? log->afterResult : _result;
  }
  // Gets no value, since nothing has been read when it runs; it can merely allow the load or stop
  // it with an error.
  static PARAM_ERROR LoadBefore(paramcode_t, void *_user) {
    auto *log = static_cast<HookLog *>(_user);
    log->events.push_back("load-before");
    return log->beforeResult;
  }
  static PARAM_ERROR LoadAfter(paramcode_t, datavalue_t *_value, PARAM_ERROR _result, void *_user) {
    auto *log = static_cast<HookLog *>(_user);
    log->events.push_back("load-after");
    log->seenValue = *_value;
    log->seenResult = _result;
    return log->overrideAfter ? log->afterResult : _result;
  }
};

TEST_F(DatadefValueTest, LoadBeforeHookThatRejectsStopsTheLoad) {
  HookLog log;
  log.beforeResult = PERR_BUSY;
  dtaSetMethodLoadParamBefore(&ctx, &HookLog::LoadBefore, &log);
  dtaSetMethodLoadParamAfter(&ctx, &HookLog::LoadAfter, &log);
  datavalue_t value = U32(0xDEADBEEFu);
  uint16_t size = 99;
  EXPECT_EQ(dtaLoadParam(&ctx, Code(FIXTURE_PARAM_SCALAR), &value, &size), PERR_BUSY);
  EXPECT_EQ(value.u32, 0xDEADBEEFu);
  EXPECT_EQ(size, 99);
  // When the before-hook rejects, the after-hook does not run either, so a pair of hooks can't
  // rely on being called together.
  EXPECT_EQ(log.events, std::vector<std::string>{"load-before"});

  log.beforeResult = PERR_NONE;
  log.events.clear();
  EXPECT_EQ(dtaLoadParam(&ctx, Code(FIXTURE_PARAM_MODE), &value, &size), PERR_NONE);
  EXPECT_EQ(log.events, (std::vector<std::string>{"load-before", "load-after"}));
  EXPECT_EQ(log.seenValue.enum8, 20);  // the after-hook sees the definition

  // Passing a null function removes one hook and leaves the other in place, as the single
  // load-after event below confirms.
  dtaSetMethodLoadParamBefore(&ctx, nullptr, nullptr);
  log.events.clear();
  log.overrideAfter = true;
  log.afterResult = PERR_USERREJECT;
  // The load itself succeeds here. The after-hook alone turns it into a failure, so its return
  // value has the last word.
  EXPECT_EQ(dtaLoadParam(&ctx, Code(FIXTURE_PARAM_SCALAR), &value, &size), PERR_USERREJECT);
  EXPECT_EQ(log.events, std::vector<std::string>{"load-after"});
}

// A rejected save still has to tell its caller, so the done callback runs with the hook's error
// while the after-hook is left out. Scalar keeps its default of 5.
TEST_F(DatadefValueTest, SaveBeforeHookThatRejectsReportsToDoneAndSkipsTheAfterHook) {
  HookLog log;
  log.beforeResult = PERR_READONLY;
  dtaSetMethodSaveParamBefore(&ctx, &HookLog::SaveBefore, &log);
  dtaSetMethodSaveParamAfter(&ctx, &HookLog::SaveAfter, &log);
  datavalue_t value = U8(9);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_SCALAR), &value), PERR_READONLY);
  EXPECT_EQ(gParam.Scalar, 5);
  EXPECT_EQ(log.events, std::vector<std::string>{"save-before"});
  ASSERT_EQ(DoneLog::Calls().size(), 1u);
  EXPECT_EQ(DoneLog::Calls()[0].result, PERR_READONLY);
  EXPECT_EQ(DoneLog::Calls()[0].user, &user);
}

TEST_F(DatadefValueTest, SaveAfterHookSeesTheOutcomeAndMayChangeIt) {
  HookLog log;
  dtaSetMethodSaveParamBefore(&ctx, &HookLog::SaveBefore, &log);
  dtaSetMethodSaveParamAfter(&ctx, &HookLog::SaveAfter, &log);

  datavalue_t value = S8(30);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_MODE), &value), PERR_NONE);
  EXPECT_EQ(log.events, (std::vector<std::string>{"save-before", "save-after"}));
  EXPECT_EQ(log.seenValue.enum8, 2);  // the after-hook sees the ordinal
  EXPECT_EQ(log.seenResult, PERR_NONE);

  log.events.clear();
  value = U8(250);
  // 250 is above the maximum of 200. In contrast to a rejection by the before-hook, a failed range
  // check still leads to the after-hook, which gets the error to look at.
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_SCALAR), &value), PERR_VALUE_OVERRANGE);
  EXPECT_EQ(log.seenResult, PERR_VALUE_OVERRANGE);

  log.overrideAfter = true;
  log.afterResult = PERR_USERREJECT;
  DoneLog::Calls().clear();
  value = U8(9);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_SCALAR), &value), PERR_USERREJECT);
  ASSERT_EQ(DoneLog::Calls().size(), 1u);
  EXPECT_EQ(DoneLog::Calls()[0].result, PERR_USERREJECT);  // done sees what the hook made of it
  EXPECT_EQ(gParam.Scalar, 9);  // the value was written before the hook ran

  // Removing both hooks must bring back the plain save, with neither an event nor the override
  // that is still set in log.
  dtaSetMethodSaveParamAfter(&ctx, nullptr, nullptr);
  dtaSetMethodSaveParamBefore(&ctx, nullptr, nullptr);
  log.events.clear();
  value = U8(10);
  EXPECT_EQ(Save(Code(FIXTURE_PARAM_SCALAR), &value), PERR_NONE);
  EXPECT_TRUE(log.events.empty());
}

// A larger context that begins with DATADEF_CTX, as the parameter store's does.
struct OuterCtx {
  // Must stay the first member. The methods below receive a DATADEF_CTX pointer and cast it to
  // OuterCtx, which works because an object of this kind and its first member share one address.
  DATADEF_CTX parent;
  int loads = 0;
  int saves = 0;
};

// Adds to the behaviour of the default method without replacing it: it counts in the outer context
// and then hands the same arguments to dmiLoadParam.
PARAM_ERROR CountingLoad(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, uint16_t *_size) {
  reinterpret_cast<OuterCtx *>(_ctx)->loads++;
  return dmiLoadParam(_ctx, _code, _value, _size);
}

// Stands for a method that accepts a value and stores it later. It writes nothing, doesn't call
// the callback, and answers PERR_WAITFORSAVE, which has to reach the caller unchanged.
PARAM_ERROR QueueingSave(DATADEF_CTX *_ctx, paramcode_t, datavalue_t *, dtacbDone, const void *) {
  reinterpret_cast<OuterCtx *>(_ctx)->saves++;
  return PERR_WAITFORSAVE;
}

TEST(DatadefMethods, ReplacedMethodsReachTheEnclosingContext) {
  OuterCtx outer;
  ASSERT_TRUE(FixtureInitialize(&outer.parent));
  // Methods have to be replaced after initialisation, because that step installs the default ones
  // and would overwrite them.
  dtaSetMethodLoadParam(&outer.parent, &CountingLoad);
  dtaSetMethodSaveParam(&outer.parent, &QueueingSave);
  datavalue_t value{};
  uint16_t size = 0;
  EXPECT_EQ(dtaLoadParam(&outer.parent, Code(FIXTURE_PARAM_SCALAR), &value, &size), PERR_NONE);
  EXPECT_EQ(value.u8, 5);
  value = U8(1);
  EXPECT_EQ(dtaSaveParam(&outer.parent, Code(FIXTURE_PARAM_SCALAR), &value, nullptr, nullptr), PERR_WAITFORSAVE);
  EXPECT_EQ(outer.loads, 1);
  EXPECT_EQ(outer.saves, 1);
  // The replaced save never touched the area, so the default 5 is still there; had the default
  // method run as well, it would be 1.
  EXPECT_EQ(gParam.Scalar, 5);
}

// These two calls take a result that is already known and give the after-hook a chance to change
// it. With no hook installed they return it as it is, be it an error or a pending save.
TEST(DatadefMethods, DoneHelpersPassTheResultThroughWithoutHooks) {
  DATADEF_CTX ctx;
  ASSERT_TRUE(FixtureInitialize(&ctx));
  datavalue_t value{};
  EXPECT_EQ(dtaLoadParamDone(&ctx, 0, &value, PERR_MEM), PERR_MEM);
  EXPECT_EQ(dtaSaveParamDone(&ctx, 0, &value, PERR_WAITFORSAVE), PERR_WAITFORSAVE);
}

}  // namespace
