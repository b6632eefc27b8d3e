// Ends the test function once a check inside a helper it called failed.
#pragma once

#include <QTest>

#define RETURN_IF_FAILED(call)        \
  do {                                \
    call;                             \
    if (QTest::currentTestFailed()) { \
      return;                         \
    }                                 \
  } while (false)
