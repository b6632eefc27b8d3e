/*
 * Hand-written parameter tables for the library's tests, in the shape and
 * under the names that a device's generated tables have (gParam, cminParam,
 * cmaxParam, cdftParam, cParamDescTable, cDataDescTable, cIndexDescTable, the
 * ptr... pointers and constParamIndex_max), so that code which sets itself up
 * from the generated globals (DatadefInitializeGenerated, the parameter
 * store) runs on them too.
 *
 * The parameters, by number (code = number | index0 << 12 | index1 << 15):
 *
 *  0 FIXTURE_PARAM_SCALAR  VT_U8 scalar.            limits 0 .. 200, default 5,
 *                          Incr 1. Option 0x49: flag bits other than the local
 *                          bit, which the library must ignore.
 *  1 FIXTURE_PARAM_ARRAY   VT_S16 [3] (index 0).    per-element limits
 *                          element i: -100(i+1) .. 100(i+1), default i+1,
 *                          Incr 1.
 *  2 FIXTURE_PARAM_MATRIX  VT_U8 [2][4] (index 0 = row, index 1 = column),
 *                          shares its data descriptor with parameter 0.
 *                          limits 0 .. 100, default 10 * row + column.
 *  3 FIXTURE_PARAM_MODE    VT_DENUM8 scalar, enum table cFixtureModeTable
 *                          {10, 20, 30}: the area holds the ordinal 0 .. 2,
 *                          loads and saves see 10, 20 or 30. limits 0 .. 3
 *                          (the maximum is the entry count), default
 *                          ordinal 1 (definition 20).
 *  4 FIXTURE_PARAM_GAIN    VT_FLT32 scalar, Incr 0.5, Precision 1.
 *                          limits -1.0 .. 1.0, default 0.5.
 *  5 FIXTURE_PARAM_LOCAL   VT_U16 scalar, local (Option 0x20): skipped by the
 *                          code walk and counted only with locals. Incr 2.9.
 *                          limits 0 .. 1000, default 7.
 *
 * Codes without locals: 1 + 3 + 8 + 1 + 1 = 14; with the local one: 15.
 * Plain C (C11): usable from the C and C++ tests alike.
 */
#ifndef QEL_TEST_FIXTURE_TABLES_H
#define QEL_TEST_FIXTURE_TABLES_H

#include "datadef.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FIXTURE_PARAM_SCALAR = 0,
  FIXTURE_PARAM_ARRAY = 1,
  FIXTURE_PARAM_MATRIX = 2,
  FIXTURE_PARAM_MODE = 3,
  FIXTURE_PARAM_GAIN = 4,
  FIXTURE_PARAM_LOCAL = 5,
  FIXTURE_PARAM_COUNT = 6 /* the parameter count, as constParamIndex_max */
};

#define FIXTURE_ARRAY_COUNT 3
#define FIXTURE_MATRIX_ROWS 2
#define FIXTURE_MATRIX_COLUMNS 4
#define FIXTURE_MODE_ENTRIES 3
/* Codes of all parameters without and with the local one. */
#define FIXTURE_CODE_COUNT 14u
#define FIXTURE_CODE_COUNT_WITH_LOCAL 15u

/* The value structure; the limit and default structures share its layout. */
typedef struct _tParam {
  uint8_t Scalar;
  int16_t Array[FIXTURE_ARRAY_COUNT];
  uint8_t Matrix[FIXTURE_MATRIX_ROWS][FIXTURE_MATRIX_COLUMNS];
  uint8_t Mode;
  float Gain;
  uint16_t Local;
} tParam;

extern tParam gParam;
extern const tParam cminParam;
extern const tParam cmaxParam;
extern const tParam cdftParam;
extern const PARAM_DESC_ITEM cParamDescTable[FIXTURE_PARAM_COUNT];
extern const DATA_DESC_ITEM cDataDescTable[];
extern const INDEX_DESC_ITEM cIndexDescTable[];
extern const enum8_t cFixtureModeTable[FIXTURE_MODE_ENTRIES];

/* Copies the defaults into gParam. */
void FixtureResetValues(void);
/* Resets the values and initialises _ctx with the fixture's tables. */
bool_t FixtureInitialize(DATADEF_CTX *_ctx);

#ifdef __cplusplus
}
#endif

#endif
