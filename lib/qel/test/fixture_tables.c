/*
 * Builds one complete parameter set, a writable value structure plus constant limits, defaults and
 * descriptor tables, and hands it to the library. A parameter row holds the byte offset of its
 * value and the row numbers of its data and index descriptors, so one offset serves gParam and the
 * three constant structures alike. Initialisation first copies the defaults into gParam, then
 * passes everything to DatadefInitialize and returns its result.
 */
#include "fixture_tables.h"

#include <stddef.h>
#include <string.h>

tParam gParam;

const tParam cminParam = {
    .Scalar = 0,
    .Array = {-100, -200, -300},
    .Matrix = {{0, 0, 0, 0}, {0, 0, 0, 0}},
    .Mode = 0,
    .Gain = -1.0f,
    .Local = 0,
};

const tParam cmaxParam = {
    .Scalar = 200,
    .Array = {100, 200, 300},
    .Matrix = {{100, 100, 100, 100}, {100, 100, 100, 100}},
    .Mode = FIXTURE_MODE_ENTRIES,
    .Gain = 1.0f,
    .Local = 1000,
};

const tParam cdftParam = {
    .Scalar = 5,
    .Array = {1, 2, 3},
    .Matrix = {{0, 1, 2, 3}, {10, 11, 12, 13}},
    .Mode = 1,
    .Gain = 0.5f,
    .Local = 7,
};

const enum8_t cFixtureModeTable[FIXTURE_MODE_ENTRIES] = {10, 20, 30};

/* Row numbers for cDataDescTable, which is filled by designator, so reordering its rows cannot
   shift a parameter to a wrong descriptor. */
enum { DD_U8, DD_S16, DD_MODE, DD_GAIN, DD_U16 };
enum { ID_SCALAR, ID_ARRAY, ID_MATRIX };

const DATA_DESC_ITEM cDataDescTable[] = {
    /*Type, Incr, Scale, Precision, ExtPtr*/
    [DD_U8] = {VT_U8, 1.0f, 1.0f, 0, NULL},
    [DD_S16] = {VT_S16, 1.0f, 1.0f, 0, NULL},
    [DD_MODE] = {VT_DENUM8, 1.0f, 1.0f, 0, &cFixtureModeTable},
    [DD_GAIN] = {VT_FLT32, 0.5f, 1.0f, 1, NULL},
    [DD_U16] = {VT_U16, 2.9f, 1.0f, 0, NULL},
};

/* Sizes are byte strides and a count of 0 marks an unused index. Matrix element [1][2] lies 1 * 4
   + 2 * 1 = 6 bytes behind the parameter's offset. */
const INDEX_DESC_ITEM cIndexDescTable[] = {
    /*Count0, Size0, Count1, Size1, Count2, Size2*/
    [ID_SCALAR] = {0, 0, 0, 0, 0, 0},
    [ID_ARRAY] = {FIXTURE_ARRAY_COUNT, sizeof(int16_t), 0, 0, 0, 0},
    [ID_MATRIX] = {FIXTURE_MATRIX_ROWS, FIXTURE_MATRIX_COLUMNS, FIXTURE_MATRIX_COLUMNS, 1, 0, 0},
};

const PARAM_DESC_ITEM cParamDescTable[FIXTURE_PARAM_COUNT] = {
    /*Option, Offset, IData, IIndex, IDesc, IUnit*/
    [FIXTURE_PARAM_SCALAR] = {0x49, offsetof(tParam, Scalar), DD_U8, ID_SCALAR, 10, 20},
    [FIXTURE_PARAM_ARRAY] = {0x00, offsetof(tParam, Array), DD_S16, ID_ARRAY, 11, 21},
    [FIXTURE_PARAM_MATRIX] = {0x00, offsetof(tParam, Matrix), DD_U8, ID_MATRIX, 12, 22},
    [FIXTURE_PARAM_MODE] = {0x00, offsetof(tParam, Mode), DD_MODE, ID_SCALAR, 13, 23},
    [FIXTURE_PARAM_GAIN] = {0x00, offsetof(tParam, Gain), DD_GAIN, ID_SCALAR, 14, 24},
    [FIXTURE_PARAM_LOCAL] = {DATAOPTION_LOCAL, offsetof(tParam, Local), DD_U16, ID_SCALAR, 15, 25},
};

struct _tParam *ptrgParam = &gParam;
const struct _tParam *ptrcminParam = &cminParam;
const struct _tParam *ptrcmaxParam = &cmaxParam;
const struct _tParam *ptrcdftParam = &cdftParam;
const PARAM_DESC_ITEM *ptrcParamDescTable = cParamDescTable;
const DATA_DESC_ITEM *ptrcDataDescTable = cDataDescTable;
const INDEX_DESC_ITEM *ptrcIndexDescTable = cIndexDescTable;
const param_t constParamIndex_max = FIXTURE_PARAM_COUNT;

void FixtureResetValues(void) {
  /* Copies the whole structure, so the local parameter is reset too. */
  memcpy(&gParam, &cdftParam, sizeof(gParam));
}

bool_t FixtureInitialize(DATADEF_CTX *_ctx) {
  FixtureResetValues();
  return DatadefInitialize(_ctx, &gParam, &cminParam, &cmaxParam, &cdftParam, FIXTURE_PARAM_COUNT,
                           cParamDescTable, cDataDescTable, cIndexDescTable);
}
