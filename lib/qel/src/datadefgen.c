/*
 * Parameter access set up from the generated tables' global pointers. Kept
 * apart from datadef.c so that a program which hands its tables to
 * DatadefInitialize itself links without any generated globals.
 */
#include "datadef.h"

bool_t DatadefInitializeGenerated(DATADEF_CTX *_ctx) {
  return DatadefInitialize(_ctx, ptrgParam, ptrcminParam, ptrcmaxParam, ptrcdftParam, constParamIndex_max,
                           ptrcParamDescTable, ptrcDataDescTable, ptrcIndexDescTable);
}
