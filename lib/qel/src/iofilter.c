/*
 * iolib input filters: debounce of digital inputs, exponential and floating
 * average of analog inputs, run after the devices have been read.
 */
#include <string.h>

#include "iolib.h"
#include "platform.h"
#include "timetick.h"

/* ---- Digital ---- */

void DFilterInitialize(DFILTER_CTX *_ctx) { memset(_ctx, 0, sizeof *_ctx); }

void DFilterCurValue(DFILTER_CTX *_flt, bool_t _value) {
  _flt->CurValue = _value;
  if (!_flt->flRunning) {
    _flt->FltValue = _value;
    _flt->flRunning = TRUE;
  }
}

/* The timer is re-armed on every tick at which raw and debounced values
 * agree, so an edge is taken over once the new raw value has lasted its delay
 * without interruption. */
void DFilterTick(DFILTER_CTX *_flt) {
  if (_flt->CurValue != _flt->FltValue) {
    if (!ltmElapsed(_flt->Timer)) {
      return;
    }
    _flt->FltValue = _flt->CurValue;
  }
  _flt->Timer = ltmTimeout(_flt->FltValue ? _flt->TimeDownEdge : _flt->TimeUpEdge);
}

void IOSetDInpFilter(DFILTER_CTX *_ctx, ioaddr_t _input, lticks_t _timeDownEdge, lticks_t _timeUpEdge) {
  QEL_ASSERT(gIO.DInpFilter != 0);
  QEL_ASSERT_MSG(_input < gIO.DInpMax, "iolib::IOSetDInpFilter input %u", (unsigned)_input);
  if (gIO.DInpFilter == NULL || _input >= gIO.DInpMax) {
    return;
  }
  _ctx->TimeDownEdge = _timeDownEdge;
  _ctx->TimeUpEdge = _timeUpEdge;
  gIO.DInpFilter[_input] = _ctx;
}

/* ---- Analog ---- */

static void AFilterNoStep(AFILTER_CTX *_flt) { (void)_flt; }

void AFilterInitialize(AFILTER_CTX *_flt) {
  memset(_flt, 0, sizeof *_flt);
  _flt->Tick = AFilterNoStep;
}

void AFilterCurValue(AFILTER_CTX *_flt, aiodata_t _value) {
  _flt->ActValue = _value;
  if (!_flt->flRunning) {
    if (_flt->FirstValue != NULL) {
      _flt->FirstValue(_flt);
    } else {
      _flt->Value = _value;
      _flt->flRunning = TRUE;
    }
  }
}

static void ExpFirstValue(AFILTER_CTX *_flt) {
  AFILTER_EXP *flt = (AFILTER_EXP *)(void *)_flt;
  _flt->Value = _flt->ActValue;
  flt->Timer = tmTicks();
  _flt->flRunning = TRUE;
}

/* Both products fit 32 bits: K and the values are below 65536. */
static void ExpStep(AFILTER_CTX *_flt) {
  AFILTER_EXP *flt = (AFILTER_EXP *)(void *)_flt;
  if (!tmElapsed(flt->Timer)) {
    return;
  }
  uint32_t k = flt->K;
  uint32_t sum = k * _flt->ActValue + (65536u - k) * _flt->Value;
  _flt->Value = (aiodata_t)(sum >> 16);
  flt->Timer = tmTimeout(flt->Timeout);
}

void AFilterExpInitialize(AFILTER_EXP *_flt, aiodata_t _K, ticks_t _timeout) {
  memset(_flt, 0, sizeof *_flt);
  _flt->Parent.Tick = ExpStep;
  _flt->Parent.FirstValue = ExpFirstValue;
  _flt->K = _K;
  _flt->Timeout = _timeout;
}

static void FloatingFirstValue(AFILTER_CTX *_flt) {
  AFILTER_FLOATAVG *flt = (AFILTER_FLOATAVG *)(void *)_flt;
  for (uint16_t i = 0; i < flt->Size; i++) {
    flt->Data[i] = _flt->ActValue;
  }
  _flt->Value = _flt->ActValue;
  flt->Timer = tmTicks();
  _flt->flRunning = TRUE;
}

static void FloatingStep(AFILTER_CTX *_flt) {
  AFILTER_FLOATAVG *flt = (AFILTER_FLOATAVG *)(void *)_flt;
  if (!tmElapsed(flt->Timer)) {
    return;
  }
  /* A record set up by hand without samples passes the raw value through
   * rather than dividing by zero. */
  if (flt->Size == 0 || flt->Data == NULL) {
    _flt->Value = _flt->ActValue;
  } else {
    if (flt->Position >= flt->Size) {
      flt->Position = 0;
    }
    flt->Data[flt->Position] = _flt->ActValue;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < flt->Size; i++) {
      sum += flt->Data[i];
    }
    flt->Position++;
    if (flt->Position >= flt->Size) {
      flt->Position = 0;
    }
    _flt->Value = (aiodata_t)(sum / flt->Size);
  }
  flt->Timer = tmTimeout(flt->Timeout);
}

void AFilterFloatingInitialize(AFILTER_FLOATAVG *_flt, aiodata_t *_data, uint16_t _size, ticks_t _timeout) {
  memset(_flt, 0, sizeof *_flt);
  _flt->Parent.Tick = FloatingStep;
  _flt->Parent.FirstValue = FloatingFirstValue;
  _flt->Data = _data;
  _flt->Size = _data != NULL ? _size : 0;
  _flt->Timeout = _timeout;
}

static bool_t AInpFilterSlotOk(ioaddr_t _input) {
  QEL_ASSERT(gIO.AInpFilter != 0);
  QEL_ASSERT_MSG(_input < gIO.AInpMax, "iolib analog filter input %u", (unsigned)_input);
  return gIO.AInpFilter != NULL && _input < gIO.AInpMax;
}

void IOSetExpAInpFilter(AFILTER_EXP *_ctx, ioaddr_t _input, aiodata_t _K, ticks_t _timeout) {
  if (!AInpFilterSlotOk(_input)) {
    return;
  }
  AFilterExpInitialize(_ctx, _K, _timeout);
  gIO.AInpFilter[_input] = &_ctx->Parent;
}

void IOSetFloatingAInpFilter(AFILTER_FLOATAVG *_ctx, ioaddr_t _input, aiodata_t *_data, uint16_t _size,
                             ticks_t _timeout) {
  QEL_ASSERT(_size != 0 && _data != 0);
  if (_size == 0 || _data == NULL || !AInpFilterSlotOk(_input)) {
    return;
  }
  AFilterFloatingInitialize(_ctx, _data, _size, _timeout);
  gIO.AInpFilter[_input] = &_ctx->Parent;
}

void IOSetUserAInpFilter(AFILTER_CTX *_ctx, ioaddr_t _input, afmFirstValue _firstValue, afmTick _tick) {
  if (!AInpFilterSlotOk(_input)) {
    return;
  }
  _ctx->FirstValue = _firstValue;
  _ctx->Tick = _tick != NULL ? _tick : AFilterNoStep;
  gIO.AInpFilter[_input] = _ctx;
}

/* ---- Filter tick ---- */

/* Every slot of the tables is visited, not only the first Count ones: a
 * device registered at a base above 0 has its inputs beyond the count. */
void IOAiDiFilterTick(void) {
  if (gIO.AInpFilter != NULL) {
    for (unsigned i = 0; i < gIO.AInpMax; i++) {
      AFILTER_CTX *flt = gIO.AInpFilter[i];
      if (flt == NULL) {
        continue;
      }
      if (flt->flRunning && flt->Tick != NULL) {
        flt->Tick(flt);
      }
      gIO.AInpVal[i] = flt->Value;
    }
  }
  if (gIO.DInpFilter != NULL) {
    for (unsigned i = 0; i < gIO.DInpMax; i++) {
      DFILTER_CTX *flt = gIO.DInpFilter[i];
      if (flt == NULL) {
        continue;
      }
      if (flt->flRunning) {
        DFilterTick(flt);
      }
      sSetDInp((ioaddr_t)i, flt->FltValue);
    }
  }
}
