/*
 * Parameter store: the shared context's life cycle and tick.
 */
#include "paramstore.h"

#include <string.h>

/* Sets up, steps and shuts down the two stores over one context. The caller prepares Parent first,
   since the clearing here skips it; each tick then serves the configuration store before the
   persistent one. */
bool_t ParamStoreInitializeWithParent(PARAMSTORE_CTX *_ctx, NVMEMDESC *_confMem, param_t _minParam,
                                      param_t _maxParam, NVMEMDESC *_pstMem, ticks_t _pstPeriod, void *_pstBuf,
                                      void *_pstPtr, ptr_t _pstSize) {
  /* Everything behind the parameter-access context starts cleared. */
  memset((uint8_t *)_ctx + sizeof _ctx->Parent, 0, sizeof *_ctx - sizeof _ctx->Parent);
  /* Both results are stored before they are combined, so a persistent store that fails does not
     keep the configuration store from being initialised. */
  bool_t pst = PstStoreInitialize(_ctx, _pstMem, _pstPeriod, _pstBuf, _pstPtr, _pstSize);
  bool_t conf = ConfStoreInitialize(_ctx, _confMem, _minParam, _maxParam);
  _ctx->flRunning = TRUE;
  return (bool_t)(pst && conf);
}

void ParamStoreTick(PARAMSTORE_CTX *_ctx) {
  if (_ctx->Conf.Mem != NULL) {
    ConfTick(_ctx);
  }
  if (_ctx->Pst.Mem != NULL) {
    PstTick(_ctx);
  }
}

void ParamStoreFinalize(PARAMSTORE_CTX *_ctx) {
  _ctx->flRunning = FALSE;
  ConfStoreFinalize(_ctx);
  PstStoreFinalize(_ctx);
  DatadefFinalize(&_ctx->Parent);
}
