/*
 * The pieces of the parameter store that need the application's generated
 * globals: the tables and the version constants. Kept apart so that a
 * program which hands its own tables and version methods to the store links
 * without them.
 */
#include "paramstore.h"

/* Version constants of the application's software-information record. */
extern const uint16_t constVERINFO_PROJECT_IDENT;
extern const uint8_t constVERINFO_NVDATA_VERSION;
extern const uint8_t constVERINFO_PSTDATA_VERSION;

bool_t ParamStoreInitialize(PARAMSTORE_CTX *_ctx, NVMEMDESC *_confMem, param_t _minParam, param_t _maxParam,
                            NVMEMDESC *_pstMem, ticks_t _pstPeriod, void *_pstBuf, void *_pstPtr,
                            ptr_t _pstSize) {
  if (!DatadefInitializeGenerated(&_ctx->Parent)) {
    return FALSE;
  }
  return ParamStoreInitializeWithParent(_ctx, _confMem, _minParam, _maxParam, _pstMem, _pstPeriod, _pstBuf,
                                        _pstPtr, _pstSize);
}

uint16_t pmGetConfVersion(PARAMSTORE_CTX *_ctx) {
  (void)_ctx;
  return (uint16_t)((constVERINFO_PROJECT_IDENT << 8) | constVERINFO_NVDATA_VERSION);
}

bool_t pmCheckConfVersion(PARAMSTORE_CTX *_ctx, uint16_t _version) {
  return (bool_t)(_version == _ctx->GetConfVersion(_ctx));
}

uint16_t pmGetPstVersion(PARAMSTORE_CTX *_ctx) {
  (void)_ctx;
  return (uint16_t)((constVERINFO_PROJECT_IDENT << 8) | constVERINFO_PSTDATA_VERSION);
}

bool_t pmCheckPstVersion(PARAMSTORE_CTX *_ctx, uint16_t _version) {
  return (bool_t)(_version == _ctx->GetPstVersion(_ctx));
}
