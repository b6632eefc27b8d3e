// A device whose option sits between coded parameters: its tables are
// generated once and built with the option fitted (OPT_FITTED defined) and
// without it, each build in its own test program. In both, every code reads
// and writes its own parameter, through the library and through a Qdp
// request from a master, and each code of a parameter that is not compiled
// in answers as an unknown code without touching any value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generated_checks.h"
#include "loopback.h"
#include "qel_test_support.h"
#include "uqdp.h"

extern "C" {
#include "XmlConstDft.h"
#include "XmlParamIndex.h"
#include "XmlVariables.h"
}

namespace {

// Each build's tests carry its name.
#ifdef OPT_FITTED
#define OPTIONAL_TABLES COptionFittedTables
constexpr bool kFitted = true;
// These checks run at compile time, so a shifted number stops the build of the test program. The
// names themselves matter too: an enumerator carries the suffix _absent exactly when its parameter
// is not compiled in.
static_assert(piParamFitted == 1 && piParamExtraGain == 3, "the option's parameters have their CommCodes");
static_assert(piParamExtraLimit_absent == 4, "a nested option keeps its place too");
#else
#define OPTIONAL_TABLES COptionMissingTables
constexpr bool kFitted = false;
static_assert(piParamFitted_absent == 1 && piParamExtraGain_absent == 3 && piParamExtraLimit_absent == 4,
              "the missing option keeps its places");
#endif
// Both builds must agree here. The numbers 0 to 5 are taken whether or not the option is fitted,
// so piParamIndex_max stays 6.
static_assert(piParamLevel == 2 && piParamTail == 5 && piParamIndex_max == 6,
              "parameters after the option keep their CommCodes");

using Bytes = std::vector<uint8_t>;

// One code of a coded parameter, read from the description.
struct CCode {
  std::string Name;
  paramcode_t Code;
  bool Compiled;
  // Points into the fixture's Model, so it is valid only as long as that description stays loaded.
  const CXNode* Element;
};

// What the master heard.
struct CMasterLog {
  int Errors = 0;
  int Gets = 0;
  int Sets = 0;
  uint16_t Status = 0;
  uint32_t Code = 0;
  Bytes Value;
};
// Global because the callbacks are lambdas without captures and cannot reach the fixture.
CMasterLog gLog;

class OPTIONAL_TABLES : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    // The context has to be ready before the loopback below, which hands it to the device side.
    // The master side gets none.
    ASSERT_TRUE(DatadefInitializeGenerated(&Ctx));
    std::memcpy(&gParam, &cdftParam, sizeof gParam);
    ASSERT_TRUE(LoopbackQdpInitialize(&Device, &Ctx, &Master, nullptr, 3, 200));
    gLog = CMasterLog{};
    QDPDESC* m = &Master.Qdp;
    m->cbErrorRsp = [](QDPDESC*, uint16_t status, QDPBUFDESC*, QDPBUFDESC*) {
      gLog.Errors++;
      gLog.Status = status;
    };
    m->cbGetParamRsp = [](QDPDESC*, uint32_t code, const uint8_t* value, uint16_t size) {
      gLog.Gets++;
      gLog.Code = code;
      // Copies the bytes, as the tests look at them only after the exchange has ended.
      gLog.Value.assign(value, value + size);
    };
    m->cbSetParamRsp = [](QDPDESC*, uint32_t code) {
      gLog.Sets++;
      gLog.Code = code;
    };
    Model.Load(TABLOR_DESCRIPTION);
    ASSERT_FALSE(Model.LoadFailed());
    // The description is read again at run time, so the expected codes come from the XML and not
    // from the tables under test.
    Collect(Model.InputRoot()->FindChild(u"Parameters")->FindChild(u"Param"), true);
  }
  void TearDown() override {
    QdpFinalize(&Master.Qdp);
    QdpFinalize(&Device.Qdp);
    std::memcpy(&gParam, &cdftParam, sizeof gParam);
  }

  // Every code of every coded parameter below the node, in document order.
  void Collect(const CXNode* node, bool compiled) {
    // The flag can only turn from true to false on the way down, so nothing inside a missing
    // option counts as compiled. Any condition other than OPT_FITTED and TRUE, an empty one
    // included, clears it.
    const XString& ifdef = node->GetAttribute(u"IfDef");
    if (ifdef == u"OPT_FITTED") {
      compiled = compiled && kFitted;
    } else if (ifdef != u"TRUE") {
      compiled = false;  // OPT_LIMIT is defined in neither build
    }
    if (Model.FindBaseType(node) == nullptr) {
      for (const CXNode* child : node->GetChildNodes()) {
        // Of an array's entries only the one with index 0 is followed, because the loop further
        // down produces the codes of all elements from it.
        if (child->GetAttribute(u"Count").empty() || CXmLib::GetIndexSuffix(child->GetName()) == 0) {
          Collect(child, compiled);
        }
      }
      return;
    }
    const param_t number = static_cast<param_t>(std::atoi(XToUtf8(node->GetAttribute(u"CommCode")).c_str()));
    const XString& count = node->GetAttribute(u"Count");
    // A Count may be a number or the name of a condition, and ResolveValue turns it into the
    // number of elements. A parameter without Count is treated as one element.
    const int32_t elements = count.empty() ? 1 : Model.ResolveValue(count);
    for (int32_t i = 0; i < elements; i++) {
      // The other elements are siblings that share the base name: from X_0 the suffix is stripped
      // and X_1, X_2 and so on are looked up.
      const CXNode* element =
          count.empty() ? node
                        : node->GetParent()->FindChild(CXmLib::FormatIndexedName(CXmLib::StripIndexSuffix(node->GetName()), i));
      // All elements share the CommCode; the element number goes into the first index of the code.
      Codes.push_back({XToUtf8(element->GetName()), dtaMakeCode(number, static_cast<uint32_t>(i), 0, 0), compiled,
                       element});
    }
  }

  void Run() { LoopbackQdpRun(&Device, &Master); }

  // Returns a copy of the whole value area, so that a snapshot taken before a save can be compared
  // with one taken after it.
  Bytes Area() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&gParam);
    return Bytes(bytes, bytes + sizeof gParam);
  }

  static double Text(const CXNode* element, const char16_t* attribute) {
    return std::strtod(XToUtf8(element->GetAttribute(attribute)).c_str(), nullptr);
  }

  DATADEF_CTX Ctx{};
  LOOPBACK_QDP Device{};
  LOOPBACK_QDP Master{};
  CXmLib Model{nullptr};
  std::vector<CCode> Codes;
};

TEST_F(OPTIONAL_TABLES, EveryCodeReadsItsOwnParameterThroughTheLibrary) {
  // Guards the loop, which would pass without checking anything if the list were empty.
  ASSERT_EQ(Codes.size(), 8u);
  for (const CCode& c : Codes) {
    SCOPED_TRACE(c.Name);
    datavalue_t value{};
    uint16_t size = 0;
    PARAMETER_ITEM item;
    // For a missing parameter the load, the save and the lookup all have to fail, and the save
    // must leave every byte of the area as it was.
    if (!c.Compiled) {
      EXPECT_EQ(dtaLoadParam(&Ctx, c.Code, &value, &size), PERR_CODE);
      const Bytes before = Area();
      value.u32 = 1;
      EXPECT_EQ(dtaSaveParam(&Ctx, c.Code, &value, nullptr, nullptr), PERR_CODE);
      EXPECT_EQ(Area(), before);
      EXPECT_FALSE(dtaGetParametersEX(&Ctx, &item, c.Code));
      continue;
    }
    ASSERT_EQ(dtaLoadParam(&Ctx, c.Code, &value, &size), PERR_NONE);
    ASSERT_TRUE(dtaGetParametersEX(&Ctx, &item, c.Code));
    // The default is still in place although earlier rounds saved other values, because each save
    // may change only the bytes of its own element.
    EXPECT_EQ(gencheck::Number(value, item.Type), Text(c.Element, u"Default"));

    // A save reaches this element and nothing else.
    const Bytes before = Area();
    ASSERT_TRUE(gencheck::Store(Text(c.Element, u"Min"), item.Type, value));
    ASSERT_EQ(dtaSaveParam(&Ctx, c.Code, &value, nullptr, nullptr), PERR_NONE);
    const Bytes after = Area();
    for (size_t i = 0; i < after.size(); i++) {
      // The element's bytes form a half-open range: at offset 4 with a size of 2 they are 4 and 5.
      const bool inside = i >= item.ParamOffset && i < item.ParamOffset + dtaGetTypeSize(item.Type);
      if (!inside) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    datavalue_t again{};
    ASSERT_EQ(dtaLoadParam(&Ctx, c.Code, &again, &size), PERR_NONE);
    EXPECT_EQ(gencheck::Number(again, item.Type), Text(c.Element, u"Min"));
  }
}

TEST_F(OPTIONAL_TABLES, WalksMeetExactlyTheCodesCompiledIn) {
  std::vector<paramcode_t> expected;
  for (const CCode& c : Codes) {
    if (c.Compiled) {
      expected.push_back(c.Code);
    }
  }
  // The walk starts at the first code of the description, which therefore has to be compiled in
  // for both builds.
  std::vector<paramcode_t> walked = {Codes.front().Code};
  // The bound ends a walk that never settles. A proper one stops well before it, when dtaNextCode
  // gives back the code it was called with.
  while (walked.size() < 64) {
    const paramcode_t next = dtaNextCode(&Ctx, walked.back(), FALSE);
    if (next == walked.back()) {
      break;
    }
    walked.push_back(next);
  }
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(dtaCalcParamCount(&Ctx, FALSE), expected.size());
  // Counts places, not compiled parameters, so it is 6 in both builds.
  EXPECT_EQ(constParamIndex_max, 6u);
}

TEST_F(OPTIONAL_TABLES, AQdpMasterReachesEveryCodeAndHearsInvalidCodeForTheMissingOnes) {
  for (const CCode& c : Codes) {
    SCOPED_TRACE(c.Name);
    // A fresh log for each code lets the checks below compare absolute counts.
    gLog = CMasterLog{};
    const Bytes before = Area();
    QdpMSendGetParamRq(&Master.Qdp, c.Code);
    Run();
    if (!c.Compiled) {
      EXPECT_EQ(gLog.Gets, 0);
      EXPECT_EQ(gLog.Errors, 1);
      EXPECT_EQ(gLog.Status, QDPS_INVALID_PARAM_CODE);
      // Every byte of the value is 1. The log is not cleared before this second request, so the
      // error count goes on to 2.
      const uint32_t value = 0x01010101u;
      QdpMSendSetParamRq(&Master.Qdp, c.Code, 4, &value);
      Run();
      EXPECT_EQ(gLog.Sets, 0);
      EXPECT_EQ(gLog.Errors, 2);
      EXPECT_EQ(gLog.Status, QDPS_INVALID_PARAM_CODE);
      EXPECT_EQ(Area(), before);
      continue;
    }
    PARAMETER_ITEM item;
    ASSERT_TRUE(dtaGetParametersEX(&Ctx, &item, c.Code));
    const uint8_t size = dtaGetTypeSize(item.Type);
    ASSERT_EQ(gLog.Gets, 1);
    EXPECT_EQ(gLog.Code, c.Code);
    // The bytes heard by the master must equal those in the device's memory, not merely the same
    // number.
    EXPECT_EQ(gLog.Value, Bytes(item.pValue, item.pValue + size));
    datavalue_t heard{};
    std::memcpy(&heard, gLog.Value.data(), size);
    EXPECT_EQ(gencheck::Number(heard, item.Type), Text(c.Element, u"Default"));

    datavalue_t value{};
    ASSERT_TRUE(gencheck::Store(Text(c.Element, u"Min"), item.Type, value));
    QdpMSendSetParamRq(&Master.Qdp, c.Code, size, &value);
    Run();
    EXPECT_EQ(gLog.Errors, 0);
    ASSERT_EQ(gLog.Sets, 1);
    EXPECT_EQ(gLog.Code, c.Code);
    const Bytes after = Area();
    // The earlier snapshot with only this element's bytes replaced. Comparing the whole area shows
    // both that the value arrived and that nothing around it changed.
    Bytes expected = before;
    std::memcpy(expected.data() + item.ParamOffset, &value, size);
    EXPECT_EQ(after, expected);
    // Each code starts from the defaults again.
    std::memcpy(&gParam, &cdftParam, sizeof gParam);
  }
}

}  // namespace
