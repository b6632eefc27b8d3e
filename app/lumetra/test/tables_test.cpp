// The sensor's parameter tables against the device's published listing:
// value structure, descriptors, limits and defaults, as the library sees
// them through a parameter context. The tables are the ones the build
// generates from the device description.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "XmlConstDft.h"
#include "XmlConstMax.h"
#include "XmlConstMin.h"
#include "XmlDataDesc.h"
#include "XmlIndexDesc.h"
#include "XmlParamDesc.h"
#include "XmlParamIndex.h"
#include "XmlStringIndex.h"
#include "XmlVariables.h"
#include "codepage.h"
#include "datadef.h"

namespace {

// Checks the parameter tables and the language texts against expected values written out by hand.
// The parameter tests build a context over the tables, fetch each parameter by number and compare
// its descriptor, limits and default with compact rows. The text tests bypass the context: they
// read a language table by position and convert the bytes to UTF-8 before comparing. Both sides
// rest on one numbering, parameters 0 to 88, from which the unit and description positions follow.
// A change to the device description therefore has to be matched here in rows, counts and
// positions together.
const double kBig = 1e36;  // the float nearest to 10^36

// Packs a run of consecutive parameters that differ only in offset. Parameter n is expected at
// offset + (n - first) * step, so the row for 31 and 32, with offset 120 and step 4, puts 32 at
// 124. The step is 0 where a row covers one parameter.
struct Row {
  unsigned first, last;  // parameters sharing the row
  uint8_t option;
  unsigned offset, step;  // offset of the first, distance to the next
  // Index of the data descriptor, which is also the position in kData.
  unsigned iData;
  double min, max, dft;
};

// Parameters 9 to 18 are left out because each has its own default; they are checked from
// kCoefDefaults instead.
const Row kRows[] = {
    {0, 0, 0x48, 0, 0, 0, 0, 1, 0},
    {1, 1, 0x09, 4, 0, 1, 0, 3, 0},
    {2, 2, 0x49, 8, 0, 2, 1, 247, 2},
    {3, 3, 0x49, 9, 0, 0, 0, 1, 1},
    {4, 4, 0x49, 12, 0, 3, -kBig, kBig, 10.0},
    {5, 5, 0x49, 16, 0, 3, -kBig, kBig, 100.0},
    {6, 6, 0x49, 20, 0, 4, -kBig, kBig, 200.0},
    {7, 7, 0x49, 24, 0, 3, 0.0, 1.0, 0.8},
    {8, 8, 0x49, 28, 0, 5, -kBig, kBig, 40.4},
    {19, 19, 0x49, 72, 0, 3, -kBig, kBig, 100.0},
    {20, 20, 0x49, 76, 0, 4, -kBig, kBig, 200.0},
    {21, 21, 0x49, 80, 0, 4, -kBig, kBig, 200.0},
    {22, 22, 0x49, 84, 0, 3, 0.0, 1.0, 0.8},
    {23, 23, 0x49, 88, 0, 3, -kBig, kBig, 1.669},
    {24, 24, 0x49, 92, 0, 5, -kBig, kBig, 0.0},
    {25, 25, 0x49, 96, 0, 3, -kBig, kBig, 3.3},
    {26, 26, 0x49, 100, 0, 5, -kBig, kBig, 5.0},
    {27, 27, 0x49, 104, 0, 3, 0.0, 1.0, 0.8},
    {28, 28, 0x49, 108, 0, 3, -kBig, kBig, 0.273},
    {29, 29, 0x49, 112, 0, 4, -kBig, kBig, 200.0},
    {30, 30, 0x49, 116, 0, 4, -kBig, kBig, 200.0},
    {31, 32, 0x49, 120, 4, 7, 0, 4294967295.0, 5000},
    {33, 33, 0xC8, 128, 0, 2, 0, 255, 3},
    {34, 34, 0x88, 130, 0, 8, 0, 65535, 25},
    {35, 35, 0xC8, 132, 0, 9, 0, 2147483647.0, 0},
    {36, 36, 0x88, 136, 0, 2, 0, 255, 1},
    {37, 37, 0x88, 137, 0, 2, 0, 255, 2},
    {38, 42, 0x48, 138, 1, 2, 0, 255, 0},
    {43, 43, 0x48, 144, 0, 3, -kBig, kBig, 0},
    {44, 44, 0x48, 148, 0, 5, -10.0, 500.0, 0},
    {45, 45, 0x48, 152, 0, 3, -kBig, kBig, 0},
    {46, 46, 0x48, 156, 0, 5, -10.0, 500.0, 0},
    {47, 49, 0x48, 160, 4, 3, -kBig, kBig, 0},
    {50, 50, 0x48, 172, 0, 5, -kBig, kBig, 0},
    {51, 51, 0x48, 176, 0, 3, -kBig, kBig, 0},
    {52, 54, 0x48, 180, 1, 0, 0, 1, 0},
    {55, 55, 0x48, 183, 0, 2, 0, 255, 0},
    {56, 56, 0xC8, 184, 0, 8, 0, 65535, 0},
    {57, 57, 0x4F, 186, 0, 8, 0, 65535, 0},
    {58, 58, 0xC8, 188, 0, 8, 0, 65535, 0},
    {59, 59, 0x4F, 190, 0, 8, 0, 65535, 0},
    {60, 60, 0xC8, 192, 0, 8, 0, 65535, 0},
    {61, 61, 0x4F, 194, 0, 8, 0, 65535, 0},
    {62, 70, 0xC8, 196, 1, 0, 0, 1, 0},
    {71, 77, 0xC8, 206, 2, 10, 0, 65535, 0},
    {78, 87, 0xC8, 220, 1, 0, 0, 1, 0},
    {88, 88, 0xC8, 230, 0, 10, 0, 65535, 0},
};

// a0 to a9 (parameters 9-18).
const double kCoefDefaults[] = {0.2265846, 24152.11, 67233.42, 2210340.8, -8.609639e8,
                                4.83506e10, -1.18452e12, 1.3869e13, -6.33708e13, 0};

struct DataRow {
  uint8_t type;
  float incr;
  uint8_t precision;
};
// The order must match the descriptor table, since rows refer to entries by position. The first
// two entries look alike here but are distinct descriptors: 0 serves the on/off values and 1 the
// language. The last one steps by 64 and serves the analogue inputs and output.
const DataRow kData[] = {{0x61, 1.0f, 0}, {0x61, 1.0f, 0}, {0x01, 1.0f, 0}, {0x54, 1.0f, 3},
                         {0x54, 1.0f, 0}, {0x54, 1.0f, 1}, {0x54, 1.0f, 6}, {0x04, 1.0f, 0},
                         {0x02, 1.0f, 0}, {0x94, 1.0f, 0}, {0x02, 64.0f, 0}};

// Picks the union member that the type code calls for and widens it to double. A double holds
// 32-bit integers and floats exactly, so one comparison path serves them all. An unknown code
// records a failure and returns 0, and the caller carries on.
double AsDouble(const datavalue_t &_v, uint8_t _type) {
  switch (_type) {
  case 0x54:
    return _v.flt32;
  case 0x01:
  case 0x61:
    return _v.u8;
  case 0x02:
    return _v.u16;
  case 0x04:
    return _v.u32;
  case 0x94:
    return _v.s32;
  default:
    ADD_FAILURE() << "type " << int(_type);
    return 0;
  }
}

// Every limit and default is exact: integers as listed, floats as stored.
void ExpectValue(double _got, double _want, uint8_t _type, const char *_what) {
  SCOPED_TRACE(_what);
  // Both sides are narrowed to float first. A stored 0.8f widens to about 0.80000001, which would
  // not equal the double 0.8 in the listing.
  if (_type == VT_FLT32) {
    EXPECT_EQ(static_cast<float>(_got), static_cast<float>(_want));
  } else {
    EXPECT_EQ(_got, _want);
  }
}

// Gives each test a fresh context over the global values and constant tables. If initialization
// fails, the fatal assertion in SetUp keeps the test body from running. Check looks up one
// parameter and compares it with its expected row.
class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DatadefInitialize(&ctx_, &gParam, &cminParam, &cmaxParam, &cdftParam, ParamIndex_max,
                                  cParamDescTable, cDataDescTable, cIndexDescTable));
  }
  void Check(unsigned _n, uint8_t _option, unsigned _offset, unsigned _iData, double _min, double _max,
             double _dft) {
    SCOPED_TRACE(_n);
    PARAMETER_ITEM item;
    // A failed lookup leaves this function before the item is read, but it does not end the
    // calling test, whose loop goes on to the next parameter.
    ASSERT_TRUE(dtaGetParametersEX(&ctx_, &item, _n));
    EXPECT_EQ(item.Option, _option);
    EXPECT_EQ(item.Offset, _offset);
    EXPECT_EQ(item.IData, _iData);
    EXPECT_EQ(item.IIndex, 0);
    EXPECT_EQ(item.IDesc, 90 + _n);
    // Parameter 1 is the exception: its unit index points to the language names at 187, so its
    // value can be shown as a text. Parameter 44 follows the normal rule and uses 45.
    EXPECT_EQ(item.IUnit, _n == 1 ? 187u : 1 + _n);
    ExpectValue(AsDouble(item.minValue, item.Type), _min, item.Type, "min");
    ExpectValue(AsDouble(item.maxValue, item.Type), _max, item.Type, "max");
    ExpectValue(AsDouble(item.dftValue, item.Type), _dft, item.Type, "default");
  }
  DATADEF_CTX ctx_;
};

TEST_F(TablesTest, ValueStructureAndCounts) {
  // The last value ends at 230 + 2 = 232, already a multiple of four, so no padding follows it.
  EXPECT_EQ(sizeof(tParam), 232u);
  EXPECT_EQ(constParamIndex_max, 89);
  EXPECT_EQ(ptrgParam, &gParam);
  EXPECT_EQ(ptrcdftParam, &cdftParam);
  EXPECT_EQ(ptrcParamDescTable, cParamDescTable);
  EXPECT_EQ(_IndexDesc_max, 1);
  const INDEX_DESC_ITEM &id = cIndexDescTable[0];
  EXPECT_EQ(id.Count0 + id.Size0 + id.Count1 + id.Size1 + id.Count2 + id.Size2, 0u);
  // The persistent store's block: parameters 1-32 in 124 bytes from offset 4.
  EXPECT_EQ(cParamDescTable[PARAM_PST_FIRST].Offset, 4u);
  // The last persistent parameter starts at 124 and is four bytes wide, so the block ends at 128.
  EXPECT_EQ(cParamDescTable[PARAM_PST_LAST].Offset + 4, 128u);
  EXPECT_EQ(PARAM_CONF_FIRST, 0);
  EXPECT_EQ(PARAM_CONF_LAST, 0);
}

TEST_F(TablesTest, DataDescriptors) {
  // The count is asserted fatally because the loop below indexes the table with it in mind.
  ASSERT_EQ(_DataDesc_max, 11);
  for (unsigned i = 0; i < 11; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cDataDescTable[i].Type, kData[i].type);
    EXPECT_EQ(cDataDescTable[i].Incr, kData[i].incr);
    EXPECT_EQ(cDataDescTable[i].Scale, 1.0f);
    EXPECT_EQ(cDataDescTable[i].Precision, kData[i].precision);
    EXPECT_EQ(cDataDescTable[i].ExtPtr, nullptr);
  }
}

TEST_F(TablesTest, EveryParameterAsListed) {
  // Counts parameters checked by both loops: 79 from the rows and 10 coefficients. A total other
  // than 89 reveals a gap or an overlap in the rows.
  unsigned seen = 0;
  for (const Row &r : kRows) {
    for (unsigned n = r.first; n <= r.last; n++, seen++) {
      Check(n, r.option, r.offset + (n - r.first) * r.step, r.iData, r.min, r.max, r.dft);
    }
  }
  for (unsigned n = 9; n <= 18; n++, seen++) {
    Check(n, 0x49, 32 + 4 * (n - 9), 6, -kBig, kBig, kCoefDefaults[n - 9]);
  }
  EXPECT_EQ(seen, 89u);
  PARAMETER_ITEM item;
  // Valid numbers end at 88, so 89 must be refused with an error code in the item.
  EXPECT_FALSE(dtaGetParametersEX(&ctx_, &item, 89));
  EXPECT_EQ(item.Error, PERR_CODE);
}

}  // namespace

namespace {

// The code page of each language's strings source, as the description
// declares it (CodePage of Language_A to Language_D).
// Russian is 1251; its entries are compared below with the real Cyrillic
// texts (the same bytes as the CP1250 encoding of their look-alike letters,
// e.g. "ĐÓŃŃĘČÉ" for "РУССКИЙ").
const char *const kCodePages[] = {"1250", "1250", "1251", "1250"};

// Entry k of language table _lang, decoded from its code page to UTF-8.
std::string Text(unsigned _lang, unsigned _k) {
  // Each entry of the language table points to a whole array of strings, hence the dereference
  // before indexing.
  const char *bytes = (*cLanguageTable[_lang])[_k];
  const size_t size = std::strlen(bytes);
  // Empty texts return before conversion, so an empty result further down can only mean that the
  // conversion failed.
  if (size == 0) {
    return {};
  }
  CODEPAGEDESC conv;
  if (!CodePageInitializeEx(&conv, "UTF-8", kCodePages[_lang])) {
    ADD_FAILURE() << "no converter from code page " << kCodePages[_lang];
    return {};
  }
  // Each byte of these code pages is one character and UTF-8 needs at most four bytes for one, so
  // the buffer cannot be too small. The string is then cut to the converted length: the seven
  // bytes of "РУССКИЙ" become 14.
  std::string text(4 * size, '\0');
  text.resize(CodePageConvert(&conv, text.data(), text.size(), bytes, size));
  CodePageFinalize(&conv);
  EXPECT_FALSE(text.empty()) << "language " << _lang << " entry " << _k << " is not " << kCodePages[_lang];
  return text;
}

TEST(StringTablesTest, FourLanguagesOfOneHundredNinetyThreeTexts) {
  // The total is 1 name, 89 units, 89 descriptions, 8 access levels and 6 language entries.
  ASSERT_EQ(sniStringIndex_max, 193);
  for (unsigned l = 0; l < MAX_LANGUAGE; l++) {
    // The first four slots must hold a table and any further ones must be null.
    EXPECT_EQ(cLanguageTable[l] != nullptr, l < 4) << l;
  }
  EXPECT_EQ(Text(0, 0), "ENGLISH");
  EXPECT_EQ(Text(1, 0), "ČEŠTINA");
  EXPECT_EQ(Text(2, 0), "РУССКИЙ");
  EXPECT_EQ(Text(3, 0), "DEUTSCH");
  // Descriptions (90 + n) and units (1 + n) by parameter number.
  EXPECT_EQ(Text(0, 90 + 1), "Language");
  EXPECT_EQ(Text(1, 90 + 1), "Jazyková varianta");
  EXPECT_EQ(Text(2, 90 + 1), "Язык");
  EXPECT_EQ(Text(3, 90 + 1), "Sprache");
  EXPECT_EQ(Text(0, 90 + 0), "Necessary variable");
  EXPECT_EQ(Text(1, 90 + 0), "Nezbytna promenna");
  EXPECT_EQ(Text(0, 90 + 44), "couple temp");
  EXPECT_EQ(Text(0, 1 + 44), "°C");
  EXPECT_EQ(Text(0, 1 + 4), "mV/°C");
  EXPECT_EQ(Text(1, 1 + 4), "mV/°C");
  EXPECT_EQ(Text(1, 90 + 71), "TERMOČLÁNEK");
  EXPECT_EQ(Text(1, 90 + 44), "");
  EXPECT_EQ(Text(2, 1 + 56), "us");
  EXPECT_EQ(Text(3, 90 + 44), "");
  // Access levels 0-7 (179-186) and the language enumeration (187-192).
  const char *const english[] = {"[ All ]", "[ Technologist ]", "[ Service ]", "[ Manufacturer ]",
                                 "[ Admin ]", "", "", "[ Administrator ]"};
  const char *const czech[] = {"[ Všichni ]", "[ Technolog ]", "[ Servis ]", "[ Výrobce ]",
                               "[ Admin ]", "", "", "[ Administrátor ]"};
  const char *const russian[] = {"[ Все ]",   "[ Технолог ]", "[ Сервис ]", "[ Производитель ]",
                                 "[ Админ ]", "",             "",           "[ Администратор ]"};
  const char *const german[] = {"[ Alle ]", "[ Technolog ]", "[ Service ]", "[ Hersteller ]",
                                "[ Admin ]", "", "", "[ Administrator ]"};
  for (unsigned i = 0; i < 8; i++) {
    // The access texts start at 1 + 89 + 89 = 179, so level 7 is read at 186.
    EXPECT_EQ(Text(0, 179 + i), english[i]) << i;
    EXPECT_EQ(Text(1, 179 + i), czech[i]) << i;
    EXPECT_EQ(Text(2, 179 + i), russian[i]) << i;
    EXPECT_EQ(Text(3, 179 + i), german[i]) << i;
  }
  const char *const languages[4][4] = {{"ENGLISH", "CESTINA", "RUSSIAN", "DEUTSCH"},
                                       {"ENGLISH", "ČEŠTINA", "RUSSIAN", "DEUTSCH"},
                                       {"ENGLISH", "CESTINA", "РУССКИЙ", "DEUTSCH"},
                                       {"ENGLISCH", "CESTINA", "RUSSIAN", "DEUTSCH"}};
  for (unsigned l = 0; l < 4; l++) {
    for (unsigned i = 0; i < 4; i++) {
      EXPECT_EQ(Text(l, 187 + i), languages[l][i]) << l << " " << i;
    }
    EXPECT_EQ(Text(l, 191), "");
    EXPECT_EQ(Text(l, 192), "");
  }
  // The Russian and German tables hold nothing else: their name, the
  // description of parameter 1, six access levels, the enumeration texts
  // and (Russian only) the "us" units of parameters 56-61.
  for (unsigned l : {2u, 3u}) {
    unsigned filled = 0;
    for (unsigned k = 0; k < 193; k++) {
      // Looks at the first raw byte only, so no conversion is needed to count filled entries.
      filled += (*cLanguageTable[l])[k][0] != '\0' ? 1u : 0u;
    }
    // Both languages have 1 + 1 + 6 + 4 = 12 texts; the six time units bring Russian to 18.
    EXPECT_EQ(filled, l == 2 ? 18u : 12u) << l;
  }
}

}  // namespace
