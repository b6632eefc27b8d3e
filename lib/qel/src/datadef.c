/*
 * Parameter access: look-ups in the descriptor tables, checks, enum
 * conversions, code walks and the load and save entry points.
 */
#include "datadef.h"

#include <string.h>

#include "platform.h"

_Static_assert(sizeof(datavalue_t) == 4, "a value travels as four bytes");

/* Set by each successful DatadefInitialize and returned by DatadefCurrent. The other functions
   here work only on the context passed to them, so several contexts can exist, while this pointer
   follows the one initialized last. */
static DATADEF_CTX *lCtx;

/* The thirteen value types the library handles; anything else (the tools'
 * 64-bit and string types) is refused before a byte is copied, since its size
 * would not fit a datavalue_t. */
static bool_t IsLibraryType(datatype_t _type) {
  switch (_type) {
    case VT_U8:
    case VT_U16:
    case VT_U32:
    case VT_S8:
    case VT_S16:
    case VT_S32:
    case VT_FLT32:
    case VT_ENUM8:
    case VT_ENUM16:
    case VT_DENUM8:
    case VT_DENUM16:
    case VT_DATETIME32:
    case VT_TIME32:
      return TRUE;
    default:
      return FALSE;
  }
}

/* Bytes of one element that fit a datavalue_t. */
static uint8_t ValueSize(datatype_t _type) {
  /* The cap keeps the copies of minimum, maximum and default inside their four-byte fields even
     for a type that the load and save methods refuse later. */
  uint8_t size = dtaGetTypeSize(_type);
  return size > sizeof(datavalue_t) ? (uint8_t)sizeof(datavalue_t) : size;
}

/* ---- Life cycle ---- */

bool_t DatadefInitialize(DATADEF_CTX *_ctx, void *_valueArea, const void *_minArea, const void *_maxArea,
                         const void *_dftArea, uint16_t _paramCount, const PARAM_DESC_ITEM *_paramDescTable,
                         const DATA_DESC_ITEM *_dataDescTable, const INDEX_DESC_ITEM *_indexDescTable) {
  /* Returns FALSE when the context or any area or table pointer is NULL. The pointers are stored
     and nothing is copied, so the areas and tables must outlive the context. */
  if (_ctx == NULL) {
    return FALSE;
  }
  /* Clearing comes before the pointer checks, so a refused call still leaves a zeroed context
     instead of stale pointers. It also removes every hook, which means hooks have to be installed
     after this call. */
  memset(_ctx, 0, sizeof(*_ctx));
  if (_valueArea == NULL || _minArea == NULL || _maxArea == NULL || _dftArea == NULL ||
      _paramDescTable == NULL || _dataDescTable == NULL || _indexDescTable == NULL) {
    return FALSE;
  }
  _ctx->ptrgParam = _valueArea;
  _ctx->ptrcminParam = _minArea;
  _ctx->ptrcmaxParam = _maxArea;
  _ctx->ptrcdftParam = _dftArea;
  _ctx->ParamCount = _paramCount;
  _ctx->ptrcParamDescTable = _paramDescTable;
  _ctx->ptrcDataDescTable = _dataDescTable;
  _ctx->ptrcIndexDescTable = _indexDescTable;
  /* The defaults are set here because dtaLoadParam and dtaSaveParam call through these pointers
     without testing them. A method installed later must therefore not be NULL. */
  _ctx->LoadParam = dmiLoadParam;
  _ctx->SaveParam = dmiSaveParam;
  _ctx->flRunning = TRUE;
  /* Published last, once the context is complete. A failed call returns earlier and leaves the
     previous current context in place. */
  lCtx = _ctx;
  return TRUE;
}

/* Only the flag changes. DatadefCurrent keeps returning this context, so its storage has to stay
   valid as long as anyone asks for it. */
void DatadefFinalize(DATADEF_CTX *_ctx) {
  _ctx->flRunning = FALSE;
}

DATADEF_CTX *DatadefCurrent(void) {
  return lCtx;
}

/* ---- Look-up ---- */

void dtaGetParamDesc(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item) {
  const PARAM_DESC_ITEM *desc = dtaParamDesc(_ctx, dtaGetParam(_item->Code));
  _item->Option = desc->Option;
  _item->Offset = desc->Offset;
  _item->IData = desc->IData;
  _item->IIndex = desc->IIndex;
  _item->IDesc = desc->IDesc;
  _item->IUnit = desc->IUnit;
}

/* Keyed by the IData that dtaGetParamDesc stored, so it has to run after it. Parameters with the
   same IData share type, step, scale and enum table. */
void dtaGetDataDesc(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item) {
  const DATA_DESC_ITEM *desc = dtaDataDesc(_ctx, _item->IData);
  _item->Type = desc->Type;
  _item->Incr = desc->Incr;
  _item->Scale = desc->Scale;
  _item->Precision = desc->Precision;
  _item->ExtPtr = desc->ExtPtr;
}

/* Keyed by the IIndex from dtaGetParamDesc. Each dimension has a count of elements and a size, the
   distance in bytes between neighbouring elements. */
void dtaGetIndexDesc(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item) {
  const INDEX_DESC_ITEM *desc = dtaIndexDesc(_ctx, _item->IIndex);
  _item->Count0 = desc->Count0;
  _item->Size0 = desc->Size0;
  _item->Count1 = desc->Count1;
  _item->Size1 = desc->Size1;
  _item->Count2 = desc->Count2;
  _item->Size2 = desc->Size2;
}

/* The limits and the default are read at the same offset as the value, so all four areas must have
   the same layout. Type and ParamOffset must be set before. Only the bytes of the type are
   written; the rest of each four-byte field keeps what it held. */
void dtaGetMinMaxDefault(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item) {
  uint8_t size = ValueSize(_item->Type);
  memcpy(&_item->minValue, (const uint8_t *)_ctx->ptrcminParam + _item->ParamOffset, size);
  memcpy(&_item->maxValue, (const uint8_t *)_ctx->ptrcmaxParam + _item->ParamOffset, size);
  memcpy(&_item->dftValue, (const uint8_t *)_ctx->ptrcdftParam + _item->ParamOffset, size);
}

bool_t dtaCheckIndex(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item) {
  (void)_ctx;
  index0_t i0 = dtaGetIndex0(_item->Code);
  index1_t i1 = dtaGetIndex1(_item->Code);
  index2_t i2 = dtaGetIndex2(_item->Code);
  /* Index 0 passes even when the count is 0, since a count of 0 marks a dimension the parameter
     does not have. With a count of 3 the indexes 0 to 2 pass and 3 is refused. The first dimension
     that fails decides the error. */
  if (i0 != 0 && i0 >= _item->Count0) {
    _item->Error = PERR_INDEX0;
  } else if (i1 != 0 && i1 >= _item->Count1) {
    _item->Error = PERR_INDEX1;
  } else if (i2 != 0 && i2 >= _item->Count2) {
    _item->Error = PERR_INDEX2;
  } else {
    _item->Error = PERR_NONE;
  }
  return (bool_t)(_item->Error == PERR_NONE);
}

/* Fills the whole item from a code and is the first step of both default methods. The order
   matters: the code check protects the descriptor look-up, that look-up supplies the keys for the
   data and index descriptors, and the index check protects the address calculation. On FALSE,
   Error tells why, and pValue and the limits are not set. */
bool_t dtaGetParametersEX(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, paramcode_t _code) {
  _item->Code = _code;
  _item->Error = PERR_NONE;
  if (!dtcCheckCode(_ctx, _code)) {
    _item->Error = PERR_CODE;
    return FALSE;
  }
  dtaGetParamDesc(_ctx, _item);
  dtaGetDataDesc(_ctx, _item);
  dtaGetIndexDesc(_ctx, _item);
  if (!dtaCheckIndex(_ctx, _item)) {
    return FALSE;
  }
  /* With Offset 100, sizes 20, 4 and 2 and indexes 2, 3 and 1, the element lies at 100 + 40 + 12 +
     2 = 154. An unused dimension has index 0 and adds nothing. */
  _item->ParamOffset = (paramoffset_t)_item->Offset + (paramoffset_t)dtaGetIndex0(_code) * _item->Size0 +
                       (paramoffset_t)dtaGetIndex1(_code) * _item->Size1 +
                       (paramoffset_t)dtaGetIndex2(_code) * _item->Size2;
  _item->pValue = (uint8_t *)_ctx->ptrgParam + _item->ParamOffset;
  dtaGetMinMaxDefault(_ctx, _item);
  return TRUE;
}

/* ---- Checks and conversions ---- */

#define RANGE_CHECK(_member)                                 \
  do {                                                       \
    if (_value->_member < _item->minValue._member) {         \
      _item->Error = PERR_VALUE_UNDERRANGE;                  \
    } else if (_value->_member > _item->maxValue._member) {  \
      _item->Error = PERR_VALUE_OVERRANGE;                   \
    }                                                        \
  } while (0)

/* Both limits are inclusive: with minimum 10 and maximum 20, the values 10 and 20 pass, 9 is under
   range and 21 is over range. The value is only compared, never clamped. */
bool_t dtaCheckRange(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, const datavalue_t *_value) {
  (void)_ctx;
  /* RANGE_CHECK writes Error only on a violation, so an error left from an earlier check has to be
     cleared first. */
  _item->Error = PERR_NONE;
  switch (_item->Type) {
    case VT_U8:
      RANGE_CHECK(u8);
      break;
    case VT_U16:
      RANGE_CHECK(u16);
      break;
    case VT_U32:
      RANGE_CHECK(u32);
      break;
    case VT_S8:
    case VT_ENUM8:
    case VT_DENUM8:
      RANGE_CHECK(s8);
      break;
    case VT_S16:
    case VT_ENUM16:
    case VT_DENUM16:
      RANGE_CHECK(s16);
      break;
    case VT_S32:
    /* Times are compared as signed 32-bit numbers, so their limits must be stored in the same
       form. */
    case VT_DATETIME32:
    case VT_TIME32:
      RANGE_CHECK(s32);
      break;
    case VT_FLT32:
      /* A NaN compares false with both limits: it would pass and then
       * poison every later computation with the parameter. */
      if (_value->flt32 != _value->flt32) {
        _item->Error = PERR_VALUE_OVERRANGE;
      } else {
        RANGE_CHECK(flt32);
      }
      break;
    default:
      /* Types without a case fail here. dmiSaveParam relies on this to keep wider types away from
         its copy, as it makes no type test of its own. */
      _item->Error = PERR_TYPE;
      break;
  }
  return (bool_t)(_item->Error == PERR_NONE);
}

#undef RANGE_CHECK

/* (Type & 0xEF) folds the ordinal kind (0x7x) onto the definition kind (0x6x). */
#define ENUM_KIND(_type) ((datatype_t)((_type) & 0xEF))

/* One entry of an 8-bit or a 16-bit enum table, so that both widths share
 * the conversions and searches below. */
static int32_t EnumEntry(const void *_table, bool_t _wide, int32_t _index) {
  return _wide ? ((const enum16_t *)_table)[_index] : ((const enum8_t *)_table)[_index];
}

/* Index of the first entry equal to _value, or _count when there is none. */
static int32_t EnumFind(const void *_table, bool_t _wide, int32_t _value, int32_t _count) {
  int32_t i = 0;
  /* The bound is tested before the entry is read, so an empty table is not touched. The scan needs
     no sorted table, and with duplicates the lowest index wins. */
  while (i < _count && EnumEntry(_table, _wide, i) != _value) {
    i++;
  }
  return i;
}

/* Signed bounds so that an empty table and a value below the first entry end
 * the loop instead of wrapping an unsigned bound below zero. */
static bool_t EnumBinFind(int32_t *_index, const void *_table, bool_t _wide, int32_t _value, int32_t _count) {
  /* The table must be in ascending order. For 7 in {1, 3, 7, 9}, mid is 1 and 3 is too small, so
     low becomes 2; mid is then 2 and matches. For 0, high drops from 3 to 0 and then to -1, which
     ends the loop. *_index is written only on a match. */
  int32_t low = 0;
  int32_t high = _count - 1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    int32_t entry = EnumEntry(_table, _wide, mid);
    if (entry == _value) {
      *_index = mid;
      return TRUE;
    }
    if (_value < entry) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return FALSE;
}

/* _kind is VT_ENUM8 or VT_ENUM16; the item's maximum is the entry count. */
static bool_t EnumDefToOrd(PARAMETER_ITEM *_item, datatype_t _kind, int32_t _count, int32_t *_value) {
  /* Error is set on failure but not cleared at the start, so the item must arrive with PERR_NONE,
     as dtaGetParametersEX leaves it. */
  if (ENUM_KIND(_item->Type) != _kind) {
    _item->Error = PERR_TYPE;
  } else if (_item->ExtPtr != NULL) {
    /* With the table {10, 20, 40} and a count of 3, the value 40 becomes ordinal 2. The value 30
       gives 3, equal to the count, and is reported as undefined, with *_value left as it was. */
    int32_t ord = EnumFind(_item->ExtPtr, (bool_t)(_kind == VT_ENUM16), *_value, _count);
    if (ord < _count) {
      *_value = ord;
    } else {
      _item->Error = PERR_VALUE_UNDEFINED;
    }
  }
  return (bool_t)(_item->Error == PERR_NONE);
}

/* A negative ordinal (an erased or corrupted stored byte) would index before
 * the table, so it is out of range like one at or above the entry count. */
static bool_t EnumOrdToDef(PARAMETER_ITEM *_item, datatype_t _kind, int32_t _count, int32_t *_value) {
  /* The reverse of EnumDefToOrd, with the same need for a clear Error. With the table {10, 20,
     40}, ordinal 1 becomes 20 and ordinal 3 is over range. */
  if (ENUM_KIND(_item->Type) != _kind) {
    _item->Error = PERR_TYPE;
  } else if (_item->ExtPtr != NULL) {
    if (*_value >= 0 && *_value < _count) {
      *_value = EnumEntry(_item->ExtPtr, (bool_t)(_kind == VT_ENUM16), *_value);
    } else {
      _item->Error = PERR_VALUE_OVERRANGE;
    }
  }
  return (bool_t)(_item->Error == PERR_NONE);
}

bool_t dtaEnum8DefToOrd(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum8_t *_value) {
  (void)_ctx;
  /* The value goes through a 32-bit copy so that both widths can use one conversion. After a
     failure the copy is unchanged, and writing it back leaves the caller's value as it was. */
  int32_t v = *_value;
  bool_t ok = EnumDefToOrd(_item, VT_ENUM8, _item->maxValue.enum8, &v);
  *_value = (enum8_t)v;
  return ok;
}

bool_t dtaEnum16DefToOrd(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum16_t *_value) {
  (void)_ctx;
  int32_t v = *_value;
  bool_t ok = EnumDefToOrd(_item, VT_ENUM16, _item->maxValue.enum16, &v);
  *_value = (enum16_t)v;
  return ok;
}

bool_t dtaEnum8OrdToDef(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum8_t *_value) {
  (void)_ctx;
  /* The maximum stored for this parameter serves as the number of table entries, not as the
     largest permitted value. */
  int32_t v = *_value;
  bool_t ok = EnumOrdToDef(_item, VT_ENUM8, _item->maxValue.enum8, &v);
  *_value = (enum8_t)v;
  return ok;
}

bool_t dtaEnum16OrdToDef(DATADEF_CTX *_ctx, PARAMETER_ITEM *_item, enum16_t *_value) {
  (void)_ctx;
  int32_t v = *_value;
  bool_t ok = EnumOrdToDef(_item, VT_ENUM16, _item->maxValue.enum16, &v);
  *_value = (enum16_t)v;
  return ok;
}

/* Truncation toward zero, saturated: converting an out-of-range float to an
 * integer is undefined in C, and a NaN step means no step. */
static double TruncSat(float _incr, double _min, double _max) {
  /* This function only limits the value; the cast in dtaGetIncr drops the fraction. For an
     unsigned 8-bit type 2.9 becomes 2, 300 becomes 255 and -1 becomes 0. The work is done in
     double because a float cannot hold UINT32_MAX or INT32_MAX exactly and would round them up
     past the range. */
  double v = (double)_incr;
  if (v != v) {
    return 0.0;
  }
  if (v < _min) {
    return _min;
  }
  if (v > _max) {
    return _max;
  }
  return v;
}

/* Turns the float step of the data descriptor into the parameter's own type. Only the member for
   that type is written, so the caller must read the same one. The type has to be one of the cases
   below, which do not include VT_DENUM8 and VT_DENUM16. */
datavalue_t *dtaGetIncr(DATADEF_CTX *_ctx, const PARAMETER_ITEM *_item, datavalue_t *_out) {
  (void)_ctx;
  float incr = _item->Incr;
  switch (_item->Type) {
    case VT_U8:
      _out->u8 = (uint8_t)TruncSat(incr, 0.0, UINT8_MAX);
      break;
    case VT_U16:
      _out->u16 = (uint16_t)TruncSat(incr, 0.0, UINT16_MAX);
      break;
    case VT_U32:
      _out->u32 = (uint32_t)TruncSat(incr, 0.0, UINT32_MAX);
      break;
    case VT_S8:
    case VT_ENUM8:
      _out->s8 = (int8_t)TruncSat(incr, INT8_MIN, INT8_MAX);
      break;
    case VT_S16:
    case VT_ENUM16:
      _out->s16 = (int16_t)TruncSat(incr, INT16_MIN, INT16_MAX);
      break;
    case VT_S32:
    case VT_DATETIME32:
    case VT_TIME32:
      _out->s32 = (int32_t)TruncSat(incr, INT32_MIN, INT32_MAX);
      break;
    case VT_FLT32:
      _out->flt32 = incr;
      break;
    default:
      QEL_ASSERT(0);
      break;
  }
  return _out;
}

/* ---- Table searches ---- */

bool_t _SearchEnum8(uint8_t *_index, const int8_t *_table, int8_t _value, uint8_t _count) {
  /* EnumFind returns the count when nothing matches, hence the comparison. The index is below an
     8-bit count, so narrowing it loses nothing. *_index stays untouched when the value is missing. */
  int32_t i = EnumFind(_table, FALSE, _value, _count);
  if (i < _count) {
    *_index = (uint8_t)i;
  }
  return (bool_t)(i < _count);
}

bool_t _SearchEnum16(uint16_t *_index, const int16_t *_table, int16_t _value, uint16_t _count) {
  int32_t i = EnumFind(_table, TRUE, _value, _count);
  if (i < _count) {
    *_index = (uint16_t)i;
  }
  return (bool_t)(i < _count);
}

/* Gives the same kind of result as _SearchEnum8 in fewer steps, but only for a table in ascending
   order. With duplicates it may return another index than the first. */
bool_t _BinSearchEnum8(uint8_t *_index, const int8_t *_table, int8_t _value, uint8_t _count) {
  int32_t i;
  bool_t found = EnumBinFind(&i, _table, FALSE, _value, _count);
  if (found) {
    *_index = (uint8_t)i;
  }
  return found;
}

bool_t _BinSearchEnum16(uint16_t *_index, const int16_t *_table, int16_t _value, uint16_t _count) {
  int32_t i;
  bool_t found = EnumBinFind(&i, _table, TRUE, _value, _count);
  if (found) {
    *_index = (uint16_t)i;
  }
  return found;
}

/* ---- Code walks ---- */

static bool_t IsLocal(const DATADEF_CTX *_ctx, param_t _param) {
  return (bool_t)((dtaParamDesc(_ctx, _param)->Option & DATAOPTION_LOCAL) != 0);
}

/* The first code of the first parameter from _param on that a walk visits,
 * or _code when there is none. Stepping through a local parameter's
 * elements would only lead to its successor, so it is skipped whole, as is a
 * place whose parameter is compiled out. */
static paramcode_t NextParameter(const DATADEF_CTX *_ctx, paramcode_t _code, param_t _param) {
  /* The count is tested first, so no descriptor beyond the end of the table is read. */
  while (_param < _ctx->ParamCount && (IsLocal(_ctx, _param) || dtaIsAbsent(_ctx, _param))) {
    _param++;
  }
  /* A number too large for the parameter field of a code cannot be expressed, so it ends the walk
     like the end of the table does. */
  if (_param >= _ctx->ParamCount || _param > PARAMCODE_PARAM_MASK) {
    return _code;
  }
  return dtaMakeCode(_param, 0, 0, 0);
}

/* Steps to the next element as an odometer does, with index 2 running fastest, then index 1, then
   index 0, then the parameter. With counts 2, 3 and 0 the order is (0,0,0), (0,1,0), (0,2,0),
   (1,0,0) up to (1,2,0). Getting back the code that was passed in means the walk is over, so a
   loop has to compare the two. */
paramcode_t dtaNextCode(DATADEF_CTX *_ctx, paramcode_t _code, bool_t _includeLocal) {
  (void)_includeLocal;
  param_t param = dtaGetParam(_code);
  if (param >= _ctx->ParamCount) {
    return _code;
  }
  if (dtaIsAbsent(_ctx, param)) {
    /* A place without a parameter has no elements to step through. */
    return NextParameter(_ctx, _code, (param_t)(param + 1u));
  }
  const INDEX_DESC_ITEM *index = dtaIndexDesc(_ctx, dtaParamDesc(_ctx, param)->IIndex);
  uint32_t i0 = dtaGetIndex0(_code);
  uint32_t i1 = dtaGetIndex1(_code);
  uint32_t i2 = dtaGetIndex2(_code);
  /* A count of 0 means the dimension is not used and the carry goes straight to the next one.
     Comparing i2 + 1 also sends an index already past its count on to the carry. */
  if (index->Count2 != 0 && i2 + 1 < index->Count2) {
    i2++;
  } else if (index->Count1 != 0 && i1 + 1 < index->Count1) {
    i1++;
    i2 = 0;
  } else {
    i1 = 0;
    i2 = 0;
    if (index->Count0 != 0 && i0 + 1 < index->Count0) {
      i0++;
    } else {
      i0 = 0;
      param++;
    }
  }
  /* Only a change of parameter needs the search for local and absent ones; a step inside a
     parameter stays with it. */
  if (param != dtaGetParam(_code)) {
    return NextParameter(_ctx, _code, param);
  }
  return dtaMakeCode(param, i0, i1, i2);
}

uint32_t dtaCalcParamCount(DATADEF_CTX *_ctx, bool_t _includeLocal) {
  uint32_t total = 0;
  for (param_t param = 0; param < _ctx->ParamCount; param++) {
    const PARAM_DESC_ITEM *desc = dtaParamDesc(_ctx, param);
    /* The absent test comes before the index descriptor is fetched, so the IIndex of an empty
       place is not followed. */
    if (dtaIsAbsent(_ctx, param) || (!_includeLocal && (desc->Option & DATAOPTION_LOCAL) != 0)) {
      continue;
    }
    const INDEX_DESC_ITEM *index = dtaIndexDesc(_ctx, desc->IIndex);
    /* An unused dimension counts as one, otherwise the product would be zero. Counts of 2, 3 and 0
       give 2 * 3 * 1 = 6 elements, the same number of codes that dtaNextCode steps through for
       that parameter. */
    uint32_t n0 = index->Count0 != 0 ? index->Count0 : 1u;
    uint32_t n1 = index->Count1 != 0 ? index->Count1 : 1u;
    uint32_t n2 = index->Count2 != 0 ? index->Count2 : 1u;
    total += n0 * n1 * n2;
  }
  return total;
}

/* ---- Values ---- */

PARAM_ERROR dtaLoadParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, uint16_t *_size) {
  /* The hook runs before the code is looked up and can refuse the access. Its error is returned at
     once: the load method and the after hook are not called, and *_value and *_size are not
     written here. */
  if (_ctx->LoadParamBefore != NULL) {
    PARAM_ERROR result = _ctx->LoadParamBefore(_code, _ctx->LoadParamBeforeUserData);
    if (result != PERR_NONE) {
      return result;
    }
  }
  return _ctx->LoadParam(_ctx, _code, _value, _size);
}

PARAM_ERROR dtaSaveParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, dtacbDone _done,
                         const void *_userData) {
  if (_ctx->SaveParamBefore != NULL) {
    PARAM_ERROR result = _ctx->SaveParamBefore(_code, _value, _ctx->SaveParamBeforeUserData);
    if (result != PERR_NONE) {
      /* A caller that waits for _done would never hear of a refusal by the hook, so it is called
         here. In the normal path the save method has to call it. */
      if (_done != NULL) {
        _done(_code, _value, result, _userData);
      }
      return result;
    }
  }
  return _ctx->SaveParam(_ctx, _code, _value, _done, _userData);
}

PARAM_ERROR dtaLoadParamDone(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, PARAM_ERROR _result) {
  /* Called by the load method itself, so a replacement for dmiLoadParam must call it to keep the
     after hook working. The hook also runs after a failure, when *_value may not have been filled,
     and its return value replaces the result. */
  if (_ctx->LoadParamAfter != NULL) {
    return _ctx->LoadParamAfter(_code, _value, _result, _ctx->LoadParamAfterUserData);
  }
  return _result;
}

PARAM_ERROR dtaSaveParamDone(DATADEF_CTX *_ctx, paramcode_t _code, const datavalue_t *_value,
                             PARAM_ERROR _result) {
  /* Takes the same place at the end of a save. The hook's return value becomes the result that
     both the caller and _done receive. */
  if (_ctx->SaveParamAfter != NULL) {
    return _ctx->SaveParamAfter(_code, _value, _result, _ctx->SaveParamAfterUserData);
  }
  return _result;
}

void dtaSetMethodLoadParam(DATADEF_CTX *_ctx, dmLoadParam_t _method) {
  _ctx->LoadParam = _method;
}

void dtaSetMethodSaveParam(DATADEF_CTX *_ctx, dmSaveParam_t _method) {
  _ctx->SaveParam = _method;
}

void dtaSetMethodSaveParamBefore(DATADEF_CTX *_ctx, dmSaveParamBefore_t _hook, void *_userData) {
  _ctx->SaveParamBefore = _hook;
  _ctx->SaveParamBeforeUserData = _userData;
}

void dtaSetMethodSaveParamAfter(DATADEF_CTX *_ctx, dmSaveParamAfter_t _hook, void *_userData) {
  _ctx->SaveParamAfter = _hook;
  _ctx->SaveParamAfterUserData = _userData;
}

void dtaSetMethodLoadParamBefore(DATADEF_CTX *_ctx, dmLoadParamBefore_t _hook, void *_userData) {
  _ctx->LoadParamBefore = _hook;
  _ctx->LoadParamBeforeUserData = _userData;
}

void dtaSetMethodLoadParamAfter(DATADEF_CTX *_ctx, dmLoadParamAfter_t _hook, void *_userData) {
  _ctx->LoadParamAfter = _hook;
  _ctx->LoadParamAfterUserData = _userData;
}

/* ---- Default methods ---- */

PARAM_ERROR dmiLoadParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, uint16_t *_size) {
  PARAMETER_ITEM item;
  if (dtaGetParametersEX(_ctx, &item, _code)) {
    /* The test has to precede the copy, which uses the full size of the type and would otherwise
       write past the four bytes of *_value. */
    if (!IsLibraryType(item.Type)) {
      item.Error = PERR_TYPE;
    } else {
      uint8_t size = dtaGetTypeSize(item.Type);
      /* The lock covers just the copy, so that a value of several bytes is not read half changed
         by a save. The enum conversion works on the caller's copy and needs no lock. */
      flock_t lock = FastLock();
      memcpy(_value, item.pValue, size);
      FastUnlock(lock);
      *_size = size;
      /* Parameters of these types are stored as ordinals but handed out as definition values.
         *_size is already set here, so it is valid even when the stored ordinal is out of range
         and the load reports an error. */
      if (item.Type == VT_DENUM8) {
        dtaEnum8OrdToDef(_ctx, &item, &_value->enum8);
      } else if (item.Type == VT_DENUM16) {
        dtaEnum16OrdToDef(_ctx, &item, &_value->enum16);
      }
    }
  }
  return dtaLoadParamDone(_ctx, _code, _value, item.Error);
}

PARAM_ERROR dmiSaveParam(DATADEF_CTX *_ctx, paramcode_t _code, datavalue_t *_value, dtacbDone _done,
                         const void *_userData) {
  PARAMETER_ITEM item;
  if (dtaGetParametersEX(_ctx, &item, _code)) {
    bool_t valid;
    /* The enum types stored as ordinals are checked by finding the value in their table, so they
       skip the range check. The conversion overwrites *_value, and the after hook and _done
       therefore see the ordinal and not the value that was passed in. */
    if (item.Type == VT_DENUM8) {
      valid = dtaEnum8DefToOrd(_ctx, &item, &_value->enum8);
    } else if (item.Type == VT_DENUM16) {
      valid = dtaEnum16DefToOrd(_ctx, &item, &_value->enum16);
    } else {
      valid = dtaCheckRange(_ctx, &item, _value);
    }
    /* Nothing is stored unless the check passed, so a refused value leaves the parameter as it
       was. */
    if (valid) {
      flock_t lock = FastLock();
      memcpy(item.pValue, _value, dtaGetTypeSize(item.Type));
      FastUnlock(lock);
    }
  }
  /* Reached on success and on failure alike, so each save through this method is reported once.
     The lock is already released, and the hook and _done run outside it. */
  PARAM_ERROR result = dtaSaveParamDone(_ctx, _code, _value, item.Error);
  if (_done != NULL) {
    _done(_code, _value, result, _userData);
  }
  return result;
}
