/*
 * Measurement and heater logic of the sensor board: thermocouple with cold
 * junction, lambda probe, photoresistor/phototransistor pair, the glow
 * (heater) output with pre-start and after-run timing, and the mirror of the
 * board's inputs and outputs into parameters. The slow task runs one step
 * every 200 ms; the main task reloads the channel settings in every pass.
 */
#ifndef LUMETRA_MEASURE_H
#define LUMETRA_MEASURE_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Volts of one count of a 16-bit input with a 3.3 V reference. */
#define MEAS_KADC (3.3 / 65535.0)
#define TCOUPLE_COEF_COUNT 10u

typedef struct _TCOUPLE_CTX {
  uint16_t Time;                    /* ms the last update took */
  float Gain;                       /* amplifier gain (parameter 5) */
  float mVPerDeg;                   /* junction sensor, mV per degree (parameter 4) */
  float Offset;                     /* amplifier offset, mV (parameter 6) */
  float Coef[TCOUPLE_COEF_COUNT];   /* inverse polynomial a0-a9 (parameters 9-18) */
  float Sens;                       /* V per degree near 25 degrees (parameter 8 x 1e-6) */
  float K;                          /* filter constant (parameter 7) */
  float JuncTemp;                   /* degrees */
  float CoupleTemp;                 /* degrees */
  float JuncVolt;                   /* mV */
  float CoupleVolt;                 /* mV */
  uint16_t RawJunc;                 /* filtered AI 1, whole counts */
  uint16_t RawCouple;               /* filtered AI 0, whole counts */
} TCOUPLE_CTX;

typedef struct _LAMBDA_CTX {
  float Gain;     /* parameter 19 */
  float Offset;   /* mV, parameter 20 */
  float K;        /* parameter 22 */
  float X1;       /* counts of calibration point 1 (parameter 23 in V) */
  float Y1;       /* A, parameter 24 */
  float X2;       /* counts of calibration point 2 (parameter 25 in V) */
  float Y2;       /* A, parameter 26 */
  float Volt;     /* mV */
  float Current;  /* A */
  uint8_t Power;  /* DO 9 at the last update */
} LAMBDA_CTX;

typedef struct _PHOTO_CTX {
  float K;           /* parameter 27 */
  float ResPower;    /* mA, parameter 28 */
  float ResLevel;    /* kOhm, parameter 29 */
  float TransLevel;  /* parameter 30 */
  float ResVolt;     /* V */
  float TransVolt;   /* V */
  float Res;         /* kOhm */
} PHOTO_CTX;

/* Glow output: idle, pre-start, active, after-run. */
typedef struct _GLOW_CTX {
  uint8_t GlowOut;     /* state of DO 1 */
  uint8_t PreStart;
  uint8_t AfterRun;
  uint8_t GlowActive;
  lticks_t GlowTimer;  /* start of the running wait, ltmTicks scale */
  lticks_t GlowDelay;  /* length of that wait in ms (up to 2^32 - 1) */
} GLOW_CTX;

extern TCOUPLE_CTX gTCouple;
extern LAMBDA_CTX gLambda;
extern PHOTO_CTX gPhoto;
extern GLOW_CTX gGlow;

/* Clears the thermocouple channel and loads its settings. */
void MeasInitialize(void);
/* Clears the lambda and photo channels, the glow state and the LED timer. */
void MeasClearChannels(void);

void TcSetParams(TCOUPLE_CTX *_ctx, float _gain, float _mVPerDeg, float _offset, float _k, float _sens_uV,
                 const float _coef[TCOUPLE_COEF_COUNT]);
/* x1 and x2 in volts, kept as the nearest whole count (halves upwards). */
void LambdaSetParams(LAMBDA_CTX *_ctx, float _gain, float _offset, float _k, float _x1, float _y1, float _x2,
                     float _y2);
void PhotoSetParams(PHOTO_CTX *_ctx, float _resPower, float _k, float _resLevel, float _transLevel);
/* The three channels' settings from the value area (main task, every pass). */
void MeasLoadParams(void);

void TcUpdate(TCOUPLE_CTX *_ctx, uint16_t _raw0, uint16_t _raw1);
void LambdaUpdate(LAMBDA_CTX *_ctx);
void PhotoUpdate(PHOTO_CTX *_ctx);
/* Res at or below ResLevel (false when Res is not a number). */
bool_t PhotoResBelowLevel(const PHOTO_CTX *_ctx);
/* One glow step. _request: "DO_0" or "Glow" set; _idleOut: what the glow
 * output follows when idle ("DO_1" or "RES"); _before and _after: the
 * pre-start and after-run times in ms. */
void GlowStep(GLOW_CTX *_ctx, bool_t _request, bool_t _idleOut, lticks_t _before, lticks_t _after);

/* The slow task's measurement and output step: LED 0, the three channels,
 * the glow logic, the outputs, and the input, status and analog-output
 * parameters. */
void MeasSlowStep(void);

#ifdef __cplusplus
}
#endif

#endif
