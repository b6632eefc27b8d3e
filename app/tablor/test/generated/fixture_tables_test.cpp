// A small device that exercises what the example device does not: arrays
// in two index dimensions with a count given by a condition name, a
// parameter compiled out and one compiled in, an enum with explicit values,
// CAN codes, three languages with one letter missing between them, shared
// texts, non-ASCII texts, backslashes, quotes and a trigraph.
#include <algorithm>
#include <cstring>

#include "generated_fixture.h"

extern "C" {
#include "XmlCanConstDft.h"
#include "XmlCanConstMax.h"
#include "XmlCanDesc.h"
#include "XmlCanIndex.h"
#include "XmlCanParamIndex.h"
#include "XmlCanVariables.h"
#include "XmlConditions.h"
#include "XmlConstDft.h"
#include "XmlDataDesc.h"
#include "XmlEnumTypes.h"
#include "XmlIndexDesc.h"
#include "XmlParamDesc.h"
#include "XmlParamIndex.h"
#include "XmlStringIndex.h"
#include "XmlStringTable_A.h"
#include "XmlStringTable_C.h"
#include "XmlStringTable_D.h"
#include "XmlVariables.h"

// Defined by the conditions source; no generated header declares them.
extern const uint8_t constVERINFO_DATA_VERSION;
extern const uint8_t constVERINFO_NVDATA_VERSION;
extern const uint8_t constVERINFO_PSTDATA_VERSION;
}

namespace {

using CFixtureTables = gencheck::CGeneratedTables;

TEST_F(CFixtureTables, ParametersAndOffsets) {
  // "First" is compiled out (OPT_OFF is not defined), "Opt" compiled in.
  ASSERT_EQ(Description().Parameters().size(), 7u);
  EXPECT_EQ(constParamIndex_max, 7);
  struct CMember {
    int Number;
    size_t Offset;
    size_t Size;
  };
  const CMember members[] = {
      {piParamConfMode, offsetof(tParam, Conf.Mode), sizeof(eMode)},
      {piParamConfLevel, offsetof(tParam, Conf.Level), sizeof(uint16_t)},
      {piParamConfGain, offsetof(tParam, Conf.Gain), sizeof(float)},
      {piParamBlkVal, offsetof(tParam, Blk[0].Val[0]), sizeof(uint16_t)},
      {piParamBlkFlag, offsetof(tParam, Blk[0].Flag), sizeof(bool_t)},
      {piParamOpt, offsetof(tParam, Opt), sizeof(int16_t)},
      {piParamTail, offsetof(tParam, Tail), sizeof(uint32_t)},
  };
  for (const CMember& member : members) {
    SCOPED_TRACE("parameter " + std::to_string(member.Number));
    const PARAM_DESC_ITEM& item = cParamDescTable[member.Number];
    EXPECT_EQ(item.Offset, member.Offset);
    EXPECT_EQ(dtaGetTypeSize(cDataDescTable[item.IData].Type), member.Size);
  }
  EXPECT_EQ(cParamDescTable[piParamTail].Option, ACCESS1 | POPT_READONLY | POPT_VALID);
  EXPECT_EQ(cParamDescTable[piParamConfMode].IUnit, sniModeOff);
  EXPECT_EQ(cParamDescTable[piParamConfLevel].IUnit, snuParamConfLevel);
  EXPECT_EQ(PARAM_CONF_FIRST, piParamConfMode);
  EXPECT_EQ(PARAM_CONF_LAST, piParamConfGain);
}

TEST_F(CFixtureTables, IndexDescriptorsFollowTheArrays) {
  // The scalar descriptor that the compiled-out parameter introduced is
  // gone together with its enum member; the members still number the table.
  EXPECT_EQ(_IndexDesc_max, 3);
  const INDEX_DESC_ITEM& scalar = cIndexDescTable[iiParamConfMode];
  EXPECT_EQ(scalar.Count0 + scalar.Count1 + scalar.Count2, 0);
  for (int n : {piParamConfMode, piParamConfLevel, piParamConfGain, piParamOpt, piParamTail}) {
    EXPECT_EQ(cParamDescTable[n].IIndex, iiParamConfMode) << n;
  }
  const INDEX_DESC_ITEM& value = cIndexDescTable[cParamDescTable[piParamBlkVal].IIndex];
  EXPECT_EQ(value.Count0, 4);
  EXPECT_EQ(value.Size0, offsetof(tParamBlk, Val[1]) - offsetof(tParamBlk, Val[0]));
  EXPECT_EQ(value.Count1, BLK_COUNT);
  EXPECT_EQ(value.Size1, sizeof(tParamBlk));
  EXPECT_EQ(value.Count2, 0);
  const INDEX_DESC_ITEM& flag = cIndexDescTable[cParamDescTable[piParamBlkFlag].IIndex];
  EXPECT_EQ(flag.Count0, 0);
  EXPECT_EQ(flag.Count1, BLK_COUNT);
  EXPECT_EQ(flag.Size1, sizeof(tParamBlk));
}

TEST_F(CFixtureTables, EveryCodeLoadsItsDefault) { gencheck::CheckDefaultsByWalk(&Ctx, Description()); }

TEST_F(CFixtureTables, SavesAtAndPastTheLimits) { gencheck::CheckLimits(&Ctx, Description()); }

TEST_F(CFixtureTables, WritingAnElementByItsCodeChangesOnlyThatElement) {
  for (uint32_t j = 0; j < BLK_COUNT; j++) {
    for (uint32_t i = 0; i < 4; i++) {
      SCOPED_TRACE("Blk[" + std::to_string(j) + "].Val[" + std::to_string(i) + "]");
      tParam before;
      std::memcpy(&before, &gParam, sizeof before);
      datavalue_t value{};
      value.u16 = static_cast<uint16_t>(1000 + 10 * j + i);
      ASSERT_EQ(dtaSaveParam(&Ctx, dtaMakeCode(piParamBlkVal, i, j, 0), &value, nullptr, nullptr), PERR_NONE);
      EXPECT_EQ(gParam.Blk[j].Val[i], value.u16);
      gParam.Blk[j].Val[i] = before.Blk[j].Val[i];
      EXPECT_EQ(std::memcmp(&before, &gParam, sizeof before), 0);
    }
  }
  datavalue_t value{};
  value.u16 = 1;
  EXPECT_EQ(dtaSaveParam(&Ctx, dtaMakeCode(piParamBlkVal, 4, 0, 0), &value, nullptr, nullptr), PERR_INDEX0);
  EXPECT_EQ(dtaSaveParam(&Ctx, dtaMakeCode(piParamBlkVal, 0, BLK_COUNT, 0), &value, nullptr, nullptr),
            PERR_INDEX1);
}

TEST_F(CFixtureTables, EnumTableMapsOrdinalsToValues) {
  ASSERT_EQ(eMode_max, 3);
  EXPECT_EQ(ceMode[ModeOff], 10);
  EXPECT_EQ(ceMode[ModeOn], 20);
  EXPECT_EQ(ceMode[ModeAuto], 21);
  EXPECT_EQ(cDataDescTable[cParamDescTable[piParamConfMode].IData].ExtPtr, static_cast<const void*>(&ceMode));
  // An ordinal enum is saved by its value; a value outside the table is refused.
  datavalue_t value{};
  value.enum8 = 21;
  EXPECT_EQ(dtaSaveParam(&Ctx, piParamConfMode, &value, nullptr, nullptr), PERR_NONE);
  EXPECT_EQ(gParam.Conf.Mode, ModeAuto);
  value.enum8 = 15;
  EXPECT_EQ(dtaSaveParam(&Ctx, piParamConfMode, &value, nullptr, nullptr), PERR_VALUE_UNDEFINED);
}

TEST_F(CFixtureTables, StringTablesInEveryLanguage) {
  const size_t count = Description().Texts(0).size();
  ASSERT_EQ(static_cast<size_t>(StringIndex_max), count);
  gencheck::CheckStringTables(Description(), reinterpret_cast<const void* const*>(cLanguageTable), count);
  // Equal texts share one definition, also across the compiled-out parameter
  // that carried the text first.
  EXPECT_EQ(cStringTable_A[sniParamTail], cStringTable_A[sniParamConfGain]);
  EXPECT_STREQ(cStringTable_A[sniParamConfMode], "a\\b \"c\"");
  EXPECT_STREQ(cStringTable_D[sniParamConfMode],
               "it's Gr\xF6\xDF"
               "e");
  EXPECT_STREQ(cStringTable_A[sniQuestion], "What?\?!");
  EXPECT_STREQ(cStringTable_D[sniParamTail], "");
}

TEST_F(CFixtureTables, CanTablesListTheCanCodedParameters) {
  // The first CAN-coded parameter, "First", is compiled out: the tables
  // compile and start with the next one.
  const auto can = Description().CanParameters();
  ASSERT_EQ(can.size(), static_cast<size_t>(CanIndex_max));
  ASSERT_EQ(can.size(), 4u);
  const auto& parameters = Description().Parameters();
  for (size_t k = 0; k < can.size(); k++) {
    SCOPED_TRACE("CAN index " + std::to_string(k));
    const size_t number = std::find(parameters.begin(), parameters.end(), can[k]) - parameters.begin();
    EXPECT_EQ(cCanParamIndex[k], number);
    const uint32_t code = static_cast<uint32_t>(std::stoul(XToUtf8(can[k]->GetAttribute(u"CanCode"))));
    EXPECT_EQ(cCanIndex[k], code);
    EXPECT_EQ(cCanDescTable[k].CanCode, code);
  }
  EXPECT_EQ(cCanDescTable[0].Count, BLK_COUNT * 4);
  EXPECT_EQ(cCanDescTable[0].Size, sizeof(uint16_t));
  EXPECT_EQ(cCanDescTable[0].CanOffset, offsetof(tcanParam, ParamBlkVal));
  EXPECT_EQ(cCanDescTable[1].Count, BLK_COUNT);
  EXPECT_EQ(cCanDescTable[2].CanOffset, offsetof(tcanParam, ParamOpt));
  EXPECT_EQ(cCanDescTable[2].Count, 0);
  EXPECT_EQ(cCanDescTable[3].CanOffset, offsetof(tcanParam, ParamTail));
  // The array sized by a condition name gets all its rows.
  for (size_t i = 0; i < BLK_COUNT * 4; i++) {
    EXPECT_EQ(cmaxcanParam.ParamBlkVal[i], 5000) << i;
  }
  EXPECT_EQ(cdftcanParam.ParamOpt, -7);
  EXPECT_EQ(cdftcanParam.ParamTail, 123456u);
}

TEST_F(CFixtureTables, VersionConstants) {
  EXPECT_EQ(constVERINFO_DATA_VERSION, 2);
  EXPECT_EQ(constVERINFO_NVDATA_VERSION, 3);
  EXPECT_EQ(constVERINFO_PSTDATA_VERSION, 4);
}

}  // namespace
