/*
 * Parameter access: the firmware's single door to parameter values.
 *
 * A DATADEF_CTX carries the tables of one device (value area, limit and
 * default areas, descriptor tables, parameter count) and the two replaceable
 * methods that load and save a value, each with optional before and after
 * hooks. Every operation takes the context first, in the host build and in
 * the Cortex-M4 build alike; the Cortex-M4 firmware fills its context from
 * the generated globals with DatadefInitializeGenerated.
 *
 * A parameter compiled out of a build keeps its number: the generated
 * parameter descriptor table holds PARAM_DESC_ABSENT in its place, an entry
 * whose IData is DATADEF_IDATA_ABSENT (no data descriptor table reaches that
 * index: a table has at most one entry per parameter, and parameters number
 * at most 4096). Every look-up answers such a place with PERR_CODE, as a
 * number past the table, and the code walks pass it by; the entry also
 * carries DATAOPTION_LOCAL, so a caller that looks only at that bit to skip
 * parameters no peer reaches skips it too. The parameters after it thus keep
 * the numbers the tools know them by, whichever options a build leaves out.
 *
 * Descriptor tables and limit areas are constant and read without a lock;
 * every copy between the value area and a caller's buffer is made under the
 * fast lock. Methods and hooks are called without the fast lock held by this
 * module.
 */
#ifndef QEL_DATADEF_H
#define QEL_DATADEF_H

#include "paramtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _DATADEF_CTX;

/* The mark of a parameter compiled out of the build (see above), and the
 * whole entry the generated table holds for it. */
#define DATADEF_IDATA_ABSENT ((dataindex_t)0xFFFFu)
#define PARAM_DESC_ABSENT {DATAOPTION_LOCAL, 0, DATADEF_IDATA_ABSENT, 0, 0, 0}

/* Told the final outcome of a save (at once, or later when a store has
 * written the value). */
typedef void (*dtacbDone)(paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _result,
                          const void *_userData);

/* The load method: value and its size out. */
typedef PARAM_ERROR (*dmLoadParam_t)(struct _DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value,
                                     uint16_t *_size);
/* The save method: reports through _done (when not null) and returns the
 * same result, or PERR_WAITFORSAVE when the outcome follows later. */
typedef PARAM_ERROR (*dmSaveParam_t)(struct _DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value,
                                     dtacbDone _done, const void *_userData);
/* Hooks. A before-hook's result other than PERR_NONE stops the operation
 * and is passed on; an after-hook's result is what the caller sees. */
typedef PARAM_ERROR (*dmSaveParamBefore_t)(paramcode_t _code, datavalue_t *_value, void *_userData);
typedef PARAM_ERROR (*dmSaveParamAfter_t)(paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _result,
                                          void *_userData);
typedef PARAM_ERROR (*dmLoadParamBefore_t)(paramcode_t _code, void *_userData);
typedef PARAM_ERROR (*dmLoadParamAfter_t)(paramcode_t _code, datavalue_t *_value, PARAM_ERROR _result,
                                          void *_userData);

/* Caller-allocated. A larger context may begin with it (the parameter store's
 * does): its methods get this pointer and reach their own state from it. */
typedef struct _DATADEF_CTX {
  volatile bool_t flRunning;                   /* 1 between initialise and finalise */
  void *ptrgParam;                             /* value area */
  const void *ptrcminParam;                    /* minimum area, same layout */
  const void *ptrcmaxParam;                    /* maximum area */
  const void *ptrcdftParam;                    /* default area */
  const PARAM_DESC_ITEM *ptrcParamDescTable;   /* indexed by parameter number */
  const DATA_DESC_ITEM *ptrcDataDescTable;
  const INDEX_DESC_ITEM *ptrcIndexDescTable;
  uint16_t ParamCount;                         /* entries of the parameter descriptor table */
  dmLoadParam_t LoadParam;
  dmSaveParam_t SaveParam;
  dmSaveParamBefore_t SaveParamBefore;         /* hooks, null when not used */
  dmSaveParamAfter_t SaveParamAfter;
  dmLoadParamBefore_t LoadParamBefore;
  dmLoadParamAfter_t LoadParamAfter;
  void *SaveParamBeforeUserData;
  void *SaveParamAfterUserData;
  void *LoadParamBeforeUserData;
  void *LoadParamAfterUserData;
} DATADEF_CTX;

/* ---- Life cycle ---- */

/* Clears the context, keeps the areas, count and tables, installs
 * dmiLoadParam and dmiSaveParam, leaves every hook null, sets flRunning and
 * makes the context the current one. False (context cleared, not running)
 * when the context or any area or table is null. */
bool_t DatadefInitialize(DATADEF_CTX *_ctx, void *_valueArea, const void *_minArea, const void *_maxArea,
                         const void *_dftArea, uint16_t _paramCount, const PARAM_DESC_ITEM *_paramDescTable,
                         const DATA_DESC_ITEM *_dataDescTable, const INDEX_DESC_ITEM *_indexDescTable);
/* DatadefInitialize with the generated globals (ptrgParam, ptrcminParam,
 * ptrcmaxParam, ptrcdftParam, constParamIndex_max, ptrcParamDescTable,
 * ptrcDataDescTable, ptrcIndexDescTable): how the Cortex-M4 firmware and the
 * parameter store set up a device's context. Linking it needs those globals. */
bool_t DatadefInitializeGenerated(DATADEF_CTX *_ctx);
/* Clears flRunning; nothing else. No entry point checks flRunning. */
void DatadefFinalize(DATADEF_CTX *_ctx);
/* The most recently initialised context; null before the first. */
DATADEF_CTX *DatadefCurrent(void);

/* ---- Look-up (unchecked: the index must be valid) ---- */

static inline const PARAM_DESC_ITEM *dtaParamDesc(const DATADEF_CTX *_ctx, param_t _param) {
  return &_ctx->ptrcParamDescTable[_param];
}
static inline const DATA_DESC_ITEM *dtaDataDesc(const DATADEF_CTX *_ctx, dataindex_t _iData) {
  return &_ctx->ptrcDataDescTable[_iData];
}
static inline const INDEX_DESC_ITEM *dtaIndexDesc(const DATADEF_CTX *_ctx, indexindex_t _iIndex) {
  return &_ctx->ptrcIndexDescTable[_iIndex];
}
static inline dataoption_t dtcGetOption(const DATADEF_CTX *_ctx, paramcode_t _code) {
  return _ctx->ptrcParamDescTable[dtaGetParam(_code)].Option;
}
static inline indexindex_t dtcGetIndexIndex(const DATADEF_CTX *_ctx, paramcode_t _code) {
  return _ctx->ptrcParamDescTable[dtaGetParam(_code)].IIndex;
}
/* True when the parameter number's entry holds PARAM_DESC_ABSENT (the
 * number must be below the parameter count). */
static inline bool_t dtaIsAbsent(const DATADEF_CTX *_ctx, param_t _param) {
  return (bool_t)(_ctx->ptrcParamDescTable[_param].IData == DATADEF_IDATA_ABSENT);
}
/* True when the code's parameter number is below the parameter count and
 * its parameter is compiled in. */
static inline bool_t dtcCheckCode(const DATADEF_CTX *_ctx, paramcode_t _code) {
  return (bool_t)(dtaGetParam(_code) < _ctx->ParamCount && !dtaIsAbsent(_ctx, dtaGetParam(_code)));
}

/* Copy the descriptors of the item's Code into the item: the parameter
 * descriptor first, then the data and index descriptors it names. */
void dtaGetParamDesc(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item);
void dtaGetDataDesc(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item);
void dtaGetIndexDesc(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item);
/* Copies the element's minimum, maximum and default (at ParamOffset). */
void dtaGetMinMaxDefault(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item);
/* Checks the code's indices against the item's counts (index 0 is always
 * accepted, so a scalar is reached with all indices 0); sets Error to
 * PERR_NONE or PERR_INDEX0/1/2 and returns true for PERR_NONE. */
bool_t dtaCheckIndex(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item);
/* Fills the item for a code: descriptors, index check, element offset and
 * address, limits and default. True when Error is PERR_NONE (PERR_CODE for a
 * parameter number not below the count or one compiled out, PERR_INDEX0/1/2
 * for a bad index). */
bool_t dtaGetParametersEX(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, paramcode_t _code);

/* ---- Checks and conversions on a filled item ---- */

/* Compares the value with the item's limits by its type (limits allowed; a
 * float NaN is out of range, PERR_VALUE_OVERRANGE). Sets Error to PERR_NONE,
 * PERR_VALUE_UNDERRANGE, PERR_VALUE_OVERRANGE or PERR_TYPE; true for
 * PERR_NONE. */
bool_t dtaCheckRange(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, const datavalue_t *_value);
/* Enum conversions in place, for VT_ENUM8/VT_DENUM8 (8-bit) and
 * VT_ENUM16/VT_DENUM16 (16-bit); another type gives PERR_TYPE. A null enum
 * table leaves the value as it is. Definition to ordinal fails with
 * PERR_VALUE_UNDEFINED, ordinal to definition with PERR_VALUE_OVERRANGE
 * (negative ordinals included), the value unchanged. On success the item's
 * Error is left as it was; the result is true when it is PERR_NONE. */
bool_t dtaEnum8DefToOrd(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum8_t *_value);
bool_t dtaEnum16DefToOrd(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum16_t *_value);
bool_t dtaEnum8OrdToDef(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum8_t *_value);
bool_t dtaEnum16OrdToDef(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum16_t *_value);
/* The item's Incr in its type: integers truncated toward zero (saturated at
 * the type's limits), floats as they are. Another type (the ordinal enums
 * included) is a contract violation: reported through the assertion handler,
 * _out unchanged. Returns _out. */
datavalue_t *dtaGetIncr(DATADEF_CTX *_ctx, const PARAMETER_ITEM *_item, datavalue_t *_out);

/* Enum table searches; true and *_index set when found. Linear: the first
 * equal entry. Binary: the table must be sorted ascending (signed). An empty
 * table finds nothing. */
bool_t _SearchEnum8(uint8_t *_index, const int8_t *_table, int8_t _value, uint8_t _count);
bool_t _SearchEnum16(uint16_t *_index, const int16_t *_table, int16_t _value, uint16_t _count);
bool_t _BinSearchEnum8(uint8_t *_index, const int8_t *_table, int8_t _value, uint8_t _count);
bool_t _BinSearchEnum16(uint16_t *_index, const int16_t *_table, int16_t _value, uint16_t _count);

/* ---- Code walks ---- */

/* The next valid code after _code, innermost index first, then the next
 * parameter number; local parameters are skipped whatever _includeLocal
 * says (the configuration store relies on that), and so are parameters
 * compiled out. Returns _code itself when there is none or _code's parameter
 * number is out of range. */
paramcode_t dtaNextCode(DATADEF_CTX *_ctx, paramcode_t _code, bool_t _includeLocal);
/* Number of codes of all parameters compiled in (locals only when
 * _includeLocal). */
uint32_t dtaCalcParamCount(DATADEF_CTX *_ctx, bool_t _includeLocal);

/* ---- Values ---- */

/* Runs the LoadParamBefore hook (its rejection is returned at once, nothing
 * loaded), then the LoadParam method. */
PARAM_ERROR dtaLoadParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, uint16_t *_size);
/* Runs the SaveParamBefore hook (a rejection goes to _done and is returned;
 * the after-hook is not called), then the SaveParam method. */
PARAM_ERROR dtaSaveParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, dtacbDone _done,
                         const void *_userData);
/* For the methods: the after-hook's result for (code, value, result), or
 * result itself without a hook. */
PARAM_ERROR dtaLoadParamDone(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, PARAM_ERROR _result);
PARAM_ERROR dtaSaveParamDone(DATADEF_CTX *_ctx, paramcode_t _code, const datavalue_t *_value,
                             PARAM_ERROR _result);

void dtaSetMethodLoadParam(DATADEF_CTX *_ctx, dmLoadParam_t _method);
void dtaSetMethodSaveParam(DATADEF_CTX *_ctx, dmSaveParam_t _method);
/* A null hook removes it. */
void dtaSetMethodSaveParamBefore(DATADEF_CTX *_ctx, dmSaveParamBefore_t _hook, void *_userData);
void dtaSetMethodSaveParamAfter(DATADEF_CTX *_ctx, dmSaveParamAfter_t _hook, void *_userData);
void dtaSetMethodLoadParamBefore(DATADEF_CTX *_ctx, dmLoadParamBefore_t _hook, void *_userData);
void dtaSetMethodLoadParamAfter(DATADEF_CTX *_ctx, dmLoadParamAfter_t _hook, void *_userData);

/* ---- Default methods ---- */

/* Copies the element out under the fast lock, sets *_size (only on success)
 * and presents an ordinal enum as its definition value; the result goes
 * through dtaLoadParamDone. */
PARAM_ERROR dmiLoadParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, uint16_t *_size);
/* Checks the value (ordinal enums by converting the definition to its
 * ordinal in *_value, all others by dtaCheckRange), writes it under the fast
 * lock when it passes, then reports dtaSaveParamDone's result to _done and
 * returns it. The value area is unchanged after any failure. */
PARAM_ERROR dmiSaveParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, dtacbDone _done,
                         const void *_userData);

#ifdef __cplusplus
}
#endif

#endif
