// Watch-variable tables: counting, the item-count cache, raw reads and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbgw.h"

namespace {

// The table's group pointers; each test fills them and ends them with NULL.
const DBGW_GROUP *gGroups[16];

uint8_t vU8 = 0xFE;
// In 16 bits -300 is 0xFED4, the raw value expected later: the upper 48 bits stay zero although
// the type is signed.
int16_t vI16 = -300;
// Holds the bits of a float; RawValuesByExactType fills it before reading it through the table.
uint32_t vF32Bits;
uint64_t vU64 = 0x0123456789ABCDEFull;
// A 32-bit variable at an odd address, as inside a packed record.
uint8_t vUnaligned[5] = {0, 0xEF, 0xBE, 0xAD, 0xDE};

// The top bit of the result is set, so a sign extension on the way to 64 bits would show.
uint16_t Get16() { return 0xBEEF; }
uint64_t Get64() { return 0xFFFFFFFFFFFFFFFFull; }
uint8_t GetBool() { return 1; }

// Runs a formatter on a local buffer; returning std::string copies the text before that buffer
// goes away.
std::string Text(char_t *(*fn)(uint64_t, uint8_t, char_t *, size_t), uint64_t raw, uint8_t type) {
  char_t buf[48];
  return fn(raw, type, buf, sizeof buf);
}

class DbgwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All NULL means an empty table. A test that fills the front entries gets its end marker from
    // the NULLs left behind them.
    std::memset(gGroups, 0, sizeof gGroups);
    // Group and item counts are kept between calls, so without this a test could see the counts of
    // the one before it.
    DbgwFinalize();
  }
  void TearDown() override { DbgwFinalize(); }
};

}  // namespace

// Stands outside the unnamed namespace and is extern "C" because a const object would otherwise be
// local to this file, and the code under test could not link to it.
extern "C" const DBGW_TABLE gDbgwTable = {0, gGroups};

namespace {

const DBGW_ITEM kEnd = {nullptr, DBGW_TYPE_NONE, {nullptr}};

TEST_F(DbgwTest, EmptyTableIsCountedOnEveryCall) {
  EXPECT_TRUE(DbgwInitialize());
  EXPECT_EQ(DbgwGroupCount(), 0);
  // Static, so that the pointers left in gGroups stay valid after the test body returns.
  static const DBGW_ITEM items[] = {{"a", 0x10, {&vU8}}, kEnd};
  static const DBGW_GROUP g = {"late", items};
  gGroups[0] = &g;
  EXPECT_EQ(DbgwGroupCount(), 1) << "a count of 0 is not kept";
  gGroups[0] = nullptr;
  EXPECT_EQ(DbgwGroupCount(), 1) << "a count above 0 is kept";
}

TEST_F(DbgwTest, NamesTypesAndOutOfRange) {
  static const DBGW_ITEM items[] = {
      {"gAddTimerCnt", 0x11, {&vI16}}, {"tmTicks", 0x91, {.Get16 = Get16}}, kEnd};
  static const DBGW_GROUP g = {"TimeTicks", items};
  gGroups[0] = &g;
  ASSERT_TRUE(DbgwInitialize());
  char_t buf[32];
  EXPECT_STREQ(DbgwGroupName(buf, sizeof buf, 0), "TimeTicks");
  EXPECT_STREQ(DbgwGroupName(buf, sizeof buf, 1), "?");
  // Size 5 leaves room for four characters and the NUL.
  EXPECT_STREQ(DbgwGroupName(buf, 5, 0), "Time") << "cut to the size, NUL included";
  EXPECT_EQ(DbgwItemCount(0), 2);
  EXPECT_EQ(DbgwItemCount(1), 0);
  EXPECT_STREQ(DbgwItemName(buf, sizeof buf, 0, 1), "tmTicks");
  EXPECT_STREQ(DbgwItemName(buf, sizeof buf, 0, 2), "?");
  EXPECT_STREQ(DbgwItemName(buf, sizeof buf, 3, 0), "?");
  EXPECT_EQ(DbgwItemType(0, 1), 0x91);
  EXPECT_EQ(DbgwItemType(0, 2), DBGW_TYPE_NONE) << "item number equal to the count";
  EXPECT_EQ(DbgwItemType(1, 0), DBGW_TYPE_NONE);
  EXPECT_EQ(DbgwItemValue(0, 2), 0u);
  EXPECT_EQ(DbgwItemValue(9, 0), 0u);
}

TEST_F(DbgwTest, CacheReplacesTheOldestOfEightGroups) {
  // Ten groups with i + 1 items each; group 0's list can be swapped behind
  // the cache's back to see whether its count comes from the cache.
  static DBGW_ITEM items[12];
  for (int i = 0; i < 11; i++) {
    items[i] = {"x", 0x10, {&vU8}};
  }
  items[11] = kEnd;
  static DBGW_GROUP groups[10];
  for (int g = 0; g < 10; g++) {
    // All groups share one array and its end mark at index 11: group 0 starts at items[10] and has
    // 1 item, group 9 starts at items[1] and has 10.
    groups[g] = {"g", &items[11 - (g + 1)]};
    gGroups[g] = &groups[g];
  }
  ASSERT_EQ(DbgwGroupCount(), 10);
  EXPECT_EQ(DbgwItemCount(0), 1);
  // From items[6] there are five items before the end mark, so a fresh count would give 5 instead
  // of 1.
  groups[0].Items = &items[11 - 5];
  EXPECT_EQ(DbgwItemCount(0), 1) << "cached";
  for (int g = 1; g < 8; g++) {
    EXPECT_EQ(DbgwItemCount((uint8_t)g), g + 1);
  }
  EXPECT_EQ(DbgwItemCount(0), 1) << "eight groups fit the cache";
  // Group 0 was read just before this and still loses its entry: age counts from when an entry was
  // stored, not from its last use.
  EXPECT_EQ(DbgwItemCount(8), 9) << "the ninth replaces group 0's entry";
  EXPECT_EQ(DbgwItemCount(0), 5) << "counted again";
  // Group 1 is left out; recounting group 0 took the place of its entry, by then the oldest. Group
  // 9 is counted here for the first time.
  for (int g = 2; g < 10; g++) {
    SCOPED_TRACE(g);
    EXPECT_EQ(DbgwItemCount((uint8_t)g), g + 1);
  }
}

TEST_F(DbgwTest, RawValuesByExactType) {
  float f = 1.5f;
  // Has to come before the want array below, which copies vF32Bits when it is built.
  std::memcpy(&vF32Bits, &f, sizeof f);
  static const DBGW_ITEM items[] = {
      {"u8", 0x10, {&vU8}},
      {"i16", 0x01, {&vI16}},
      {"f32", 0x23, {&vF32Bits}},
      {"u64", 0x17, {&vU64}},
      {"packed", 0x13, {&vUnaligned[1]}},
      {"get16", 0x91, {.Get16 = Get16}},
      {"get64", 0x87, {.Get64 = Get64}},
      {"getbool", 0xB0, {.Get8 = GetBool}},
      {"f64", 0x27, {&vU64}},
      {"invalid", 0x50, {&vU8}},
      {"getter without function", 0x93, {.Get32 = nullptr}},
      kEnd,
  };
  static const DBGW_GROUP g = {"values", items};
  gGroups[0] = &g;
  // The last three zeros belong to the 64-bit float, the invalid type and the getter without a
  // function: each reads as 0 but still counts as an item.
  const uint64_t want[] = {
      0xFE, 0xFED4, vF32Bits, 0x0123456789ABCDEFull, 0xDEADBEEF, 0xBEEF, 0xFFFFFFFFFFFFFFFFull, 1, 0, 0, 0};
  ASSERT_EQ(DbgwItemCount(0), sizeof want / sizeof want[0]);
  for (uint8_t i = 0; i < sizeof want / sizeof want[0]; i++) {
    SCOPED_TRACE(items[i].Name);
    EXPECT_EQ(DbgwItemValue(0, i), want[i]);
  }
}

// The raw value may carry bits above the width of its type; the text must ignore them. For
// example, 0x1FF80 as a 16-bit signed value is 0xFF80, or -128, and 0x100 as a bool8 has a zero
// low byte, so FALSE.
struct TextCase {
  uint64_t raw;
  uint8_t type;
  const char *text;
};

TEST_F(DbgwTest, ValueTexts) {
  float f = -2.25f;
  uint32_t fbits;
  std::memcpy(&fbits, &f, sizeof f);
  const TextCase cases[] = {
      {0xFF, 0x00, "-1"},
      {0xFF, 0x10, "255"},
      {0x1FF80, 0x01, "-128"},
      {0xFFFF, 0x91, "65535"},
      {0xFFFFFFFF, 0x03, "-1"},
      {0x80000000, 0x13, "2147483648"},
      {0x8000000000000000ull, 0x07, "-9223372036854775808"},
      {0xFFFFFFFFFFFFFFFFull, 0x97, "18446744073709551615"},
      {fbits, 0x23, "-2.250000"},
      {0x100, 0x30, "FALSE"},
      {0x02, 0xB0, "TRUE"},
      {0x1234, 0x27, "?"},
      {1, 0x40, "?"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(DbgwValueText, c.raw, c.type), c.text);
  }
  // Room for two digits and the NUL, so 12345 is cut to "12".
  char_t small[3];
  EXPECT_STREQ(DbgwValueText(12345, 0x13, small, sizeof small), "12");
}

// An unknown part of the type turns into a question mark by itself: 0x85 keeps its sign letter and
// the getter suffix and loses only the width, while 0x42 loses both kind and width.
TEST_F(DbgwTest, TypeNames) {
  const std::pair<uint8_t, const char *> cases[] = {
      {0x91, "u16 fn()"}, {0x23, "flt32"}, {0x30, "bool8"}, {0x27, "flt64"},
      {0x07, "i64"},      {0x42, "??"},    {0x13, "u32"},   {0x85, "i? fn()"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.second);
    char_t buf[16];
    EXPECT_STREQ(DbgwTypeName(c.first, buf, sizeof buf), c.second);
  }
}

}  // namespace
