/*
 * Measurement and heater logic of the sensor board.
 */
#include "measure.h"

#include <math.h>
#include <string.h>

#include "XmlVariables.h"
#include "board.h"
#include "imageio.h"
#include "iolib.h"
#include "mathutil.h"
#include "platform.h"
#include "timetick.h"

/* Inputs and outputs of the board, by number. */
enum { AI_COUPLE = 0, AI_JUNCTION = 1, AI_LAMBDA_CURRENT = 2, AI_LAMBDA_VOLT = 4, AI_PHOTO_RES = 5,
       AI_PHOTO_TRANS = 6 };
enum { DI_GLOW_ENABLE = 2, DO_GLOW_ACTIVE = 0, DO_GLOW = 1, DO_LAMBDA_POWER = 9 };

#define LED_PERIOD_MS 500u

static const float kKadc = (float)MEAS_KADC;

TCOUPLE_CTX gTCouple;
LAMBDA_CTX gLambda;
PHOTO_CTX gPhoto;
GLOW_CTX gGlow;
static ticks_t gLedTimer;

/* The parameters that mirror the board's inputs and outputs. */
static bool_t *const kDinParams[] = {&gParam.Io.Din.Di0, &gParam.Io.Din.Di1, &gParam.Io.Din.Di2,
                                     &gParam.Io.Din.Di3, &gParam.Io.Din.Di4, &gParam.Io.Din.Di5,
                                     &gParam.Io.Din.Di6, &gParam.Io.Din.Di7, &gParam.Io.Din.DiSts};
static uint16_t *const kAinParams[] = {&gParam.Io.Ain.Thermocouple, &gParam.Io.Ain.ConnectorTemp,
                                       &gParam.Io.Ain.LambdaCurrent, &gParam.Io.Ain.Reserved,
                                       &gParam.Io.Ain.Lambda, &gParam.Io.Ain.PhotoRes,
                                       &gParam.Io.Ain.PhotoTrans};
/* Requests for DO 2-9. */
static const bool_t *const kDoutParams[] = {&gParam.Io.Dout.Do2, &gParam.Io.Dout.Do3, &gParam.Io.Dout.Do4,
                                            &gParam.Io.Dout.Do5, &gParam.Io.Dout.Do6, &gParam.Io.Dout.Do7,
                                            &gParam.Io.Dout.DoNOutEn, &gParam.Io.Dout.DoLambdaPower};

/* A filtered count back to a whole count: a filter constant outside 0..1 or
 * not a number must not turn into an undefined conversion. */
static uint16_t WholeCount(float _v) {
  if (!(_v > 0.0f)) {
    return 0;
  }
  if (_v >= 65535.0f) {
    return 65535u;
  }
  return (uint16_t)_v;
}

void TcSetParams(TCOUPLE_CTX *_ctx, float _gain, float _mVPerDeg, float _offset, float _k, float _sens_uV,
                 const float _coef[TCOUPLE_COEF_COUNT]) {
  _ctx->Gain = _gain;
  _ctx->mVPerDeg = _mVPerDeg;
  _ctx->Offset = _offset;
  _ctx->K = _k;
  _ctx->Sens = _sens_uV * 1e-6f;
  memcpy(_ctx->Coef, _coef, sizeof _ctx->Coef);
}

/* Volts to the nearest whole count, halves upwards (the integer part of
 * the count + 0.5, taken in float, so no value is out of range). */
static float VoltsToCount(float _v) { return truncf(_v / kKadc + 0.5f); }

void LambdaSetParams(LAMBDA_CTX *_ctx, float _gain, float _offset, float _k, float _x1, float _y1, float _x2,
                     float _y2) {
  _ctx->Gain = _gain;
  _ctx->Offset = _offset;
  _ctx->K = _k;
  _ctx->X1 = VoltsToCount(_x1);
  _ctx->Y1 = _y1;
  _ctx->X2 = VoltsToCount(_x2);
  _ctx->Y2 = _y2;
}

void PhotoSetParams(PHOTO_CTX *_ctx, float _resPower, float _k, float _resLevel, float _transLevel) {
  _ctx->ResPower = _resPower;
  _ctx->K = _k;
  _ctx->ResLevel = _resLevel;
  _ctx->TransLevel = _transLevel;
}

void MeasLoadParams(void) {
  flock_t lock = FastLock();
  const tParamPstSetupTCouple *tc = &gParam.Pst.Setup.TCouple;
  const float coef[TCOUPLE_COEF_COUNT] = {tc->a0, tc->a1, tc->a2, tc->a3, tc->a4,
                                          tc->a5, tc->a6, tc->a7, tc->a8, tc->a9};
  TcSetParams(&gTCouple, tc->AmpfGain, tc->MVoltOnC, tc->AmpfOffset, tc->FilterConst, tc->Sens, coef);
  const tParamPstSetupLambda *la = &gParam.Pst.Setup.Lambda;
  LambdaSetParams(&gLambda, la->AmpfGain, la->AmpfOffset, la->FilterConst, la->X1, la->Y1, la->X2, la->Y2);
  const tParamPstSetupPhoto *ph = &gParam.Pst.Setup.Photo;
  PhotoSetParams(&gPhoto, ph->ResPower, ph->FilterConst, ph->ResLevel, ph->TransLevel);
  FastUnlock(lock);
}

void MeasInitialize(void) {
  memset(&gTCouple, 0, sizeof gTCouple);
  flock_t lock = FastLock();
  const tParamPstSetupTCouple *tc = &gParam.Pst.Setup.TCouple;
  const float coef[TCOUPLE_COEF_COUNT] = {tc->a0, tc->a1, tc->a2, tc->a3, tc->a4,
                                          tc->a5, tc->a6, tc->a7, tc->a8, tc->a9};
  TcSetParams(&gTCouple, tc->AmpfGain, tc->MVoltOnC, tc->AmpfOffset, tc->FilterConst, tc->Sens, coef);
  FastUnlock(lock);
}

void MeasClearChannels(void) {
  memset(&gLambda, 0, sizeof gLambda);
  memset(&gPhoto, 0, sizeof gPhoto);
  memset(&gGlow, 0, sizeof gGlow);
  gLedTimer = tmTicks();
}

void TcUpdate(TCOUPLE_CTX *_ctx, uint16_t _raw0, uint16_t _raw1) {
  ticks_t start = tmTicks();
  /* The filter state holds whole counts. */
  _ctx->RawCouple = WholeCount(MathExpFilter((float)_raw0, (float)_ctx->RawCouple, _ctx->K));
  _ctx->RawJunc = WholeCount(MathExpFilter((float)_raw1, (float)_ctx->RawJunc, _ctx->K));
  _ctx->JuncVolt = (float)_ctx->RawJunc * kKadc * 1000.0f;
  _ctx->JuncTemp = _ctx->JuncVolt / _ctx->mVPerDeg;
  /* The thermocouple voltage that the junction temperature stands for. */
  float vj = _ctx->JuncTemp * _ctx->Sens;
  float vt = vj + ((float)_ctx->RawCouple * kKadc - _ctx->Offset / 1000.0f) / _ctx->Gain;
  float t = _ctx->Coef[TCOUPLE_COEF_COUNT - 1];
  for (int i = (int)TCOUPLE_COEF_COUNT - 2; i >= 0; i--) {
    t = _ctx->Coef[i] + vt * t;
  }
  _ctx->CoupleTemp = t;
  _ctx->CoupleVolt = vt * 1000.0f;
  _ctx->Time = (uint16_t)(tmTicks() - start);
}

/* A setting a tool may write (a gain of 0, calibration values beyond float)
 * can make a value that is no number; the filter starts again from the next
 * value rather than keeping that for good. */
static float FilterFromNumber(float _value, float _state, float _k) {
  return MathExpFilter(_value, isfinite(_state) ? _state : _value, _k);
}

void LambdaUpdate(LAMBDA_CTX *_ctx) {
  float i = MathLinear((float)ImgGetAInp(AI_LAMBDA_CURRENT), _ctx->X1, _ctx->Y1, _ctx->X2, _ctx->Y2);
  _ctx->Power = ImgGetDOutp(DO_LAMBDA_POWER);
  float volt = ((float)ImgGetAInp(AI_LAMBDA_VOLT) * kKadc * 1000.0f - _ctx->Offset) / _ctx->Gain;
  _ctx->Volt = FilterFromNumber(volt, _ctx->Volt, _ctx->K);
  _ctx->Current = FilterFromNumber(i, _ctx->Current, _ctx->K);
}

void PhotoUpdate(PHOTO_CTX *_ctx) {
  _ctx->ResVolt = MathExpFilter((float)ImgGetAInp(AI_PHOTO_RES) * kKadc, _ctx->ResVolt, _ctx->K);
  _ctx->TransVolt = MathExpFilter((float)ImgGetAInp(AI_PHOTO_TRANS) * kKadc, _ctx->TransVolt, _ctx->K);
  _ctx->Res = _ctx->ResVolt / _ctx->ResPower;
}

bool_t PhotoResBelowLevel(const PHOTO_CTX *_ctx) { return (bool_t)(_ctx->Res <= _ctx->ResLevel); }

static void GlowWait(GLOW_CTX *_ctx, lticks_t _ms) {
  _ctx->GlowTimer = ltmTicks();
  _ctx->GlowDelay = _ms;
}

/* Measured from the wait's start, so that every wait of up to 2^32 - 1 ms
 * holds its full length (a deadline compare would take waits of 2^31 ms and
 * more for already reached). */
static bool_t GlowWaitOver(const GLOW_CTX *_ctx) {
  return (bool_t)((lticks_t)(ltmTicks() - _ctx->GlowTimer) >= _ctx->GlowDelay);
}

void GlowStep(GLOW_CTX *_ctx, bool_t _request, bool_t _idleOut, lticks_t _before, lticks_t _after) {
  if (_request) {
    if (!_ctx->PreStart && !_ctx->GlowActive) {
      _ctx->AfterRun = 0;
      _ctx->PreStart = 1;
      _ctx->GlowOut = 1;
      GlowWait(_ctx, _before);
    }
    if (_ctx->PreStart && GlowWaitOver(_ctx)) {
      _ctx->GlowOut = 1;
      _ctx->PreStart = 0;
      _ctx->GlowActive = 1;
    }
  } else {
    if (_ctx->GlowActive) {
      _ctx->GlowActive = 0;
      _ctx->AfterRun = 1;
      GlowWait(_ctx, _after);
    }
    if (_ctx->AfterRun) {
      if (GlowWaitOver(_ctx)) {
        _ctx->AfterRun = 0;
        _ctx->GlowOut = 0;
      }
    } else {
      _ctx->GlowOut = _idleOut ? 1u : 0u;
    }
  }
}

void MeasSlowStep(void) {
  wdtReset();
  if (tmElapsed(gLedTimer)) {
    LedToggle(0);
    gLedTimer = tmTimeout(LED_PERIOD_MS);
  }

  /* The main task reloads the channels' settings under the lock on the
   * firmware thread: the updates read them under it too. */
  flock_t lock = FastLock();
  TcUpdate(&gTCouple, ImgGetAInp(AI_COUPLE), ImgGetAInp(AI_JUNCTION));
  LambdaUpdate(&gLambda);
  PhotoUpdate(&gPhoto);

  tParamMeasure *m = &gParam.Measure;
  m->CoupleTemp = gTCouple.CoupleTemp;
  m->CoupleVolt = gTCouple.CoupleVolt;
  m->JunctionTemp = gTCouple.JuncTemp;
  m->JunctionVolt = gTCouple.JuncVolt;
  m->LambdaCurrent = gLambda.Current;
  m->LambdaVolt = gLambda.Volt;
  m->Res = gPhoto.Res;
  m->ResVolt = gPhoto.ResVolt;
  m->TransVolt = gPhoto.TransVolt;
  bool_t request = (bool_t)(gParam.Io.Dout.Do0 || m->Glow);
  bool_t idleOut = (bool_t)(gParam.Io.Dout.Do1 || m->ResOn);
  lticks_t before = gParam.Pst.Setup.Glow.TimeBefore;
  lticks_t after = gParam.Pst.Setup.Glow.TimeAfter;
  FastUnlock(lock);

  GlowStep(&gGlow, request, idleOut, before, after);

  bool_t glowEnable = ImgGetDInp(DI_GLOW_ENABLE);
  lock = FastLock();
  sSetDOutp(DO_GLOW_ACTIVE, (bool_t)(gGlow.GlowActive && glowEnable));
  sSetDOutp(DO_GLOW, gGlow.GlowOut);
  for (unsigned i = 0; i < QEL_COUNTOF(kDoutParams); i++) {
    sSetDOutp((ioaddr_t)(2u + i), (bool_t)(*kDoutParams[i] != 0));
  }
  for (unsigned i = 0; i < QEL_COUNTOF(kDinParams); i++) {
    *kDinParams[i] = sGetDInp((ioaddr_t)i);
  }
  uint8_t status = 0;
  status = (uint8_t)(status | (PhotoResBelowLevel(&gPhoto) ? 0x01u : 0u));
  status = (uint8_t)(status | ((gGlow.GlowActive && glowEnable) ? 0x02u : 0u));
  status = (uint8_t)(status | (sGetDInp(0) ? 0x04u : 0u));
  status = (uint8_t)(status | (sGetDInp(1) ? 0x08u : 0u));
  gParam.Measure.Status = status;
  for (unsigned i = 0; i < QEL_COUNTOF(kAinParams); i++) {
    *kAinParams[i] = sGetAInp((ioaddr_t)i);
  }
  sSetAOutp(0, gParam.Io.Aout.Ao0);
  FastUnlock(lock);
}
