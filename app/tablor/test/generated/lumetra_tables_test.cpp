// The simulated sensor's tables, generated from its description at build
// time and linked with the firmware library: they agree with the XML and
// with the sensor's fixed layout (value area, offsets, options, descriptors,
// texts).
#include <cstring>

#include "generated_fixture.h"

extern "C" {
#include "XmlConstDft.h"
#include "XmlDataDesc.h"
#include "XmlIndexDesc.h"
#include "XmlParamDesc.h"
#include "XmlParamIndex.h"
#include "XmlStringIndex.h"
#include "XmlStringTable_A.h"
#include "XmlStringTable_B.h"
#include "XmlStringTable_C.h"
#include "XmlStringTable_D.h"
#include "XmlVariables.h"

// The CAN tables are empty: zero-length arrays that only C accepts.
extern const uint16_t constCanIndex_max;
}

namespace {

// The count also sizes the table of expected data indexes below. A new parameter without a new
// entry there still compiles, with 0 filled in for the missing entry.
constexpr size_t ParameterCount = 89;

using CLumetraTables = gencheck::CGeneratedTables;

// Offsets in the value area, by parameter number.
size_t ExpectedOffset(size_t n) {
  // Offsets follow member size and alignment. Parameter 3 is a single byte at 9, so bytes 10 and
  // 11 stay unused and parameter 4 starts at 12. Parameter 32 is then at 12 + 4 * 28 = 124, and
  // parameter 33 at 128.
  if (n == 0) return 0;
  if (n == 1) return 4;
  if (n == 2) return 8;
  if (n == 3) return 9;
  if (n <= 32) return 12 + 4 * (n - 4);
  if (n == 33) return 128;
  if (n == 34) return 130;
  if (n == 35) return 132;
  if (n <= 42) return 136 + (n - 36);
  if (n <= 51) return 144 + 4 * (n - 43);
  if (n <= 55) return 180 + (n - 52);
  if (n <= 61) return 184 + 2 * (n - 56);
  if (n <= 70) return 196 + (n - 62);
  if (n <= 77) return 206 + 2 * (n - 71);
  if (n <= 87) return 220 + (n - 78);
  return 230;
}

// The tests run top down, so each range covers only what the lines above left over: n <= 32 means
// 2 to 32, and n <= 55 means 38 to 55. From 56 to 61 the value alternates, 0xC8 for 58 and 0x4F
// for 59.
uint8_t ExpectedOption(size_t n) {
  if (n == 0) return 0x48;
  if (n == 1) return 0x09;
  if (n <= 32) return 0x49;
  if (n == 33 || n == 35) return 0xC8;
  if (n == 34 || n == 36 || n == 37) return 0x88;
  if (n <= 55) return 0x48;
  if (n <= 61) return n % 2 == 0 ? 0xC8 : 0x4F;
  return 0xC8;
}

TEST_F(CLumetraTables, ValueAreaAndParameterDescriptors) {
  // Fatal, because the loop below indexes the tables up to this count.
  ASSERT_EQ(Description().Parameters().size(), ParameterCount);
  EXPECT_EQ(constParamIndex_max, ParameterCount);
  EXPECT_EQ(Ctx.ParamCount, ParameterCount);
  // The last parameter is at offset 230 and takes two bytes, which gives 232.
  EXPECT_EQ(sizeof(tParam), 232u);
  EXPECT_EQ(PARAM_CONF_FIRST, piParamConfNecessaryVariable);
  EXPECT_EQ(PARAM_CONF_LAST, piParamConfNecessaryVariable);
  EXPECT_EQ(PARAM_PST_FIRST, piParamPstLanguage);
  EXPECT_EQ(PARAM_PST_LAST, piParamPstSetupGlowTimeAfter);

  // Entries are row numbers of cDataDescTable, whose contents the next test checks.
  const int expectedData[ParameterCount] = {
      0, 1, 2, 0, 3, 3, 4, 3, 5, 6, 6, 6,  6,  6,  6,  6,  6,  6,  6, 3, 4, 4, 3, 3, 5, 3, 5, 3, 3, 4,
      4, 7, 7, 2, 8, 9, 2, 2, 2, 2, 2, 2,  2,  3,  5,  3,  5,  3,  3, 3, 5, 3, 0, 0, 0, 2, 8, 8, 8, 8,
      8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
  for (size_t n = 0; n < ParameterCount; n++) {
    SCOPED_TRACE("parameter " + std::to_string(n));
    const PARAM_DESC_ITEM& item = cParamDescTable[n];
    EXPECT_EQ(item.Offset, ExpectedOffset(n));
    EXPECT_EQ(item.Option, ExpectedOption(n));
    EXPECT_EQ(item.IData, expectedData[n]);
    EXPECT_EQ(item.IIndex, 0);
    // String numbers are handed out in blocks: units from 1 to 89, descriptions from 90 to 178.
    // Parameter 1 is the exception and takes its unit from entry 187, which is sniLangEnglish.
    EXPECT_EQ(item.IDesc, 90 + n);
    EXPECT_EQ(item.IUnit, n == 1 ? 187u : 1 + n);
  }
  // A few members by name, so that offsets and structure agree.
  EXPECT_EQ(cParamDescTable[piParamPstLanguage].Offset, offsetof(tParam, Pst.Language));
  EXPECT_EQ(cParamDescTable[piParamSwInfoProjectIdent].Offset, offsetof(tParam, SwInfo.ProjectIdent));
  EXPECT_EQ(cParamDescTable[piParamIoAoutAo0].Offset, offsetof(tParam, Io.Aout.Ao0));
}

TEST_F(CLumetraTables, DataAndIndexDescriptors) {
  struct CData {
    datatype_t Type;
    float Incr;
    uint8_t Precision;
  };
  // Rows with the same type stay apart when another field differs: 0x02 occurs with an increment
  // of 1 and of 64, and 0x54 with precisions 3, 0, 1 and 6.
  const CData expected[] = {{0x61, 1, 0}, {0x61, 1, 0}, {0x01, 1, 0}, {0x54, 1, 3},
                            {0x54, 1, 0}, {0x54, 1, 1}, {0x54, 1, 6}, {0x04, 1, 0},
                            {0x02, 1, 0}, {0x94, 1, 0}, {0x02, 64, 0}};
  ASSERT_EQ(diDataDesc_max, 11);
  for (size_t i = 0; i < 11; i++) {
    SCOPED_TRACE("data descriptor " + std::to_string(i));
    EXPECT_EQ(cDataDescTable[i].Type, expected[i].Type);
    EXPECT_EQ(cDataDescTable[i].Incr, expected[i].Incr);
    EXPECT_EQ(cDataDescTable[i].Scale, 1.0f);
    EXPECT_EQ(cDataDescTable[i].Precision, expected[i].Precision);
    EXPECT_EQ(cDataDescTable[i].ExtPtr, nullptr);
  }
  ASSERT_EQ(_IndexDesc_max, 1);
  // This is the row that every parameter's IIndex of 0 refers to. Its counts and sizes are zero,
  // as no parameter here is an array.
  const INDEX_DESC_ITEM& index = cIndexDescTable[0];
  EXPECT_EQ(index.Count0 + index.Count1 + index.Count2, 0);
  EXPECT_EQ(index.Size0 + index.Size1 + index.Size2, 0u);
}

TEST_F(CLumetraTables, TypeSizesMatchMembers) {
  // Sizes of types that the headers define are taken with sizeof, the others are fixed by their
  // names.
  const std::map<std::string, size_t> sizes = {{"bool_t", sizeof(bool_t)},
                                               {"uint8_t", 1},
                                               {"uint16_t", 2},
                                               {"uint32_t", 4},
                                               {"float", sizeof(float)},
                                               {"time32_t", sizeof(time32_t)},
                                               {"eLanguage", sizeof(eLanguage)}};
  const auto& parameters = Description().Parameters();
  for (size_t n = 0; n < parameters.size(); n++) {
    const std::string type = XToUtf8(parameters[n]->GetAttribute(u"Type"));
    // Stops the test at a type missing from the map, where sizes.at would throw.
    ASSERT_TRUE(sizes.count(type)) << type;
    EXPECT_EQ(dtaGetTypeSize(cDataDescTable[cParamDescTable[n].IData].Type), sizes.at(type)) << n;
  }
}

TEST_F(CLumetraTables, EveryCodeLoadsItsDefault) { gencheck::CheckDefaultsByWalk(&Ctx, Description()); }

// Values left in gParam by these saves do not reach another test, since the fixture copies the
// defaults back before and after each one.
TEST_F(CLumetraTables, SavesAtAndPastTheLimits) { gencheck::CheckLimits(&Ctx, Description()); }

TEST_F(CLumetraTables, StringTablesInEveryLanguage) {
  // The 14 entries from 179 to 192 follow the unit and description blocks.
  ASSERT_EQ(StringIndex_max, 193);
  EXPECT_EQ(sniLangEnglish, 187);
  EXPECT_EQ(sniACCESS0, 179);
  gencheck::CheckStringTables(Description(), reinterpret_cast<const void* const*>(cLanguageTable),
                              StringIndex_max);
  // The Russian texts reach the device as CP1251 bytes ("РУССКИЙ"), the
  // others as CP1250 bytes.
  EXPECT_STREQ(cStringTable_C[sniLanguage], "\xD0\xD3\xD1\xD1\xCA\xC8\xC9");
  EXPECT_EQ(gencheck::Decode(cStringTable_C[sniLanguage], "1251"), "РУССКИЙ");
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the E would become part of \xC8.
  EXPECT_STREQ(cStringTable_B[sniLanguage],
               "\xC8"
               "E\x8ATINA");
}

TEST_F(CLumetraTables, NoCanTables) {
  EXPECT_EQ(constCanIndex_max, 0);
  EXPECT_TRUE(Description().CanParameters().empty());
}

}  // namespace
