// The fixture of a device's generated tables: a parameter context over the
// generated globals, the value area at its defaults around each test, and
// the description the tables came from (TABLOR_DESCRIPTION of the test).
#pragma once

#include <cstring>

#include "generated_checks.h"

extern "C" {
#include "XmlConstDft.h"
#include "XmlVariables.h"
}

namespace gencheck {

class CGeneratedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DatadefInitializeGenerated(&Ctx));
    std::memcpy(&gParam, &cdftParam, sizeof gParam);
  }
  void TearDown() override { std::memcpy(&gParam, &cdftParam, sizeof gParam); }

  static const CDescription& Description() {
    static const CDescription description(TABLOR_DESCRIPTION);
    return description;
  }

  DATADEF_CTX Ctx{};
};

}  // namespace gencheck
