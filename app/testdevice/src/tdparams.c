/*
 * Parameter access of the test device.
 */
#include "tdparams.h"

#include <string.h>

#include "XmlConditions.h"
#include "XmlConstDft.h"
#include "XmlConstMax.h"
#include "XmlConstMin.h"
#include "XmlDataDesc.h"
#include "XmlIndexDesc.h"
#include "XmlParamDesc.h"
#include "XmlVariables.h"
#include "datadef.h"
#include "platform.h"

DATADEF_CTX gTdDatadef;

/* No code of the description: nothing is changed. */
#define TDF_NO_CODE 0xFFFFFFFFu


bool_t TdParamsInitialize(void) {
  memcpy(&gParam, &cdftParam, sizeof gParam);
  return DatadefInitialize(&gTdDatadef, &gParam, &cminParam, &cmaxParam, &cdftParam, ParamIndex_max,
                           cParamDescTable, cDataDescTable, cIndexDescTable);
}

/* Wire size of the types the library leaves to the tools; 0 for the others. */
static uint16_t ToolsOnlySize(datatype_t _type) {
  switch (_type) {
    case VT_U64:
    case VT_S64:
    case VT_DBL64:
      return 8;
    case VT_SSTRING:
      return 32;
    case VT_LSTRING:
      return 256;
    default:
      return 0;
  }
}

/* The value bytes of one code, in its wire size. The library loads its own
 * types; only a type it leaves to the tools is looked up a second time. */
static uint16_t Load(uint32_t _code, uint8_t *_out, uint16_t *_status) {
  flock_t lock = FastLock();
  datavalue_t v;
  memset(&v, 0, sizeof v);
  uint16_t size = 0;
  PARAM_ERROR err = dtaLoadParam(&gTdDatadef, _code, &v, &size);
  PARAMETER_ITEM item;
  if (err == PERR_TYPE && dtaGetParametersEX(&gTdDatadef, &item, _code) && ToolsOnlySize(item.Type) != 0) {
    size = ToolsOnlySize(item.Type);
    memcpy(_out, item.pValue, size);
    if (item.Type == VT_SSTRING || item.Type == VT_LSTRING) {
      _out[size - 1] = 0;
    }
    *_status = QDPS_OK;
  } else {
    *_status = err == PERR_NONE ? QDPS_OK : QdpParamErrorStatus(err, QDP_MSGID_GET_PARAM);
    if (size > sizeof v) {
      size = sizeof v;
    }
    memcpy(_out, &v, size);
  }
  FastUnlock(lock);
  return size;
}

/* The code another code stands in for in a changed reply. */
static uint32_t Changed(uint32_t _code) { return _code + 1000u; }

static void ServeGet(QDPDESC *_qdp, uint32_t _code, uint16_t _trim, uint32_t _replyCode) {
  uint8_t value[256];
  uint16_t status;
  uint16_t size = Load(_code, value, &status);
  if (status != QDPS_OK) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_PARAM, status);
    return;
  }
  (void)QdpSSendGetParamRsp(_qdp, _replyCode, size > _trim ? (uint16_t)(size - _trim) : 0, value);
}

void TdServeGetTrimmed(QDPDESC *_qdp, uint32_t _code, uint16_t _trim) { ServeGet(_qdp, _code, _trim, _code); }

void TdServeGetChanged(QDPDESC *_qdp, uint32_t _code) { ServeGet(_qdp, _code, 0, Changed(_code)); }

void TdServeGet(QDPDESC *_qdp, uint32_t _code) { TdServeGetTrimmed(_qdp, _code, 0); }

void TdServeBlock(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes) {
  TdServeBlockChanged(_qdp, _count, _codes, TDF_NO_CODE);
}

void TdServeBlockChanged(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes, uint32_t _changed) {
  uint8_t values[QDP_BLOCK_DATA_MAX];
  uint16_t used = 0;
  if (_count > QDP_BLOCK_CODES_MAX) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_BLOCK_PARAM, QDPS_INVALID_REQUEST);
    return;
  }
  /* One hold for the whole block: each value's own is then a nested one. */
  flock_t lock = FastLock();
  uint16_t status = QDPS_OK;
  for (uint8_t i = 0; i < _count && status == QDPS_OK; i++) {
    uint8_t value[256];
    uint16_t size = Load(_codes[i], value, &status);
    /* Codes and values share the reply's 256 bytes. */
    if (status == QDPS_OK && 4u * _count + used + size > QDP_BLOCK_DATA_MAX) {
      status = QDPS_BUFFER_OVERFLOW;
    }
    if (status == QDPS_OK) {
      memcpy(values + used, value, size);
      used = (uint16_t)(used + size);
    }
  }
  FastUnlock(lock);
  if (status != QDPS_OK) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_BLOCK_PARAM, status);
    return;
  }
  uint32_t codes[QDP_BLOCK_CODES_MAX];
  for (uint8_t i = 0; i < _count; i++) {
    codes[i] = _codes[i] == _changed ? Changed(_codes[i]) : _codes[i];
  }
  (void)QdpSSendGetBlockParamArrayRsp(_qdp, _count, codes, values, used);
}

void TdServeSet(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size) {
  PARAMETER_ITEM item;
  flock_t lock = FastLock();
  bool_t known = dtaGetParametersEX(&gTdDatadef, &item, _code);
  if (known && (item.Option & POPT_READONLY) != 0) {
    FastUnlock(lock);
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_SET_PARAM, QDPS_ACCESS_DENIED);
    return;
  }
  uint16_t size = known ? ToolsOnlySize(item.Type) : 0;
  if (size == 0) {
    FastUnlock(lock);
    cmSetParamRq(_qdp, _code, _value, _size);
    return;
  }
  if (_size < size) {
    FastUnlock(lock);
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_SET_PARAM, QDPS_INVALID_DATA);
    return;
  }
  memcpy(item.pValue, _value, size);
  if (item.Type == VT_SSTRING || item.Type == VT_LSTRING) {
    item.pValue[size - 1] = 0;
  }
  FastUnlock(lock);
  (void)QdpSSendSetParamRsp(_qdp, _code);
}
