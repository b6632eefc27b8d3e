/*
 * Small numeric helpers that device applications share: linear scaling,
 * table interpolation, exponential smoothing and float comparisons.
 */
#ifndef QEL_MATHUTIL_H
#define QEL_MATHUTIL_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One point of an interpolation table. */
typedef struct _MATH_POINT {
  float X;
  float Y;
} MATH_POINT;

/* Interpolation table: Count (at least 1) points with strictly ascending X. */
typedef struct _MATH_TABLE {
  int32_t Count;
  const MATH_POINT *Points;
} MATH_TABLE;

/* The straight line through (_x1, _y1) and (_x2, _y2) at _x; 0 when _x1 = _x2.
 * The slope is rounded to float before it is applied. */
float MathLinear(float _x, float _x1, float _y1, float _x2, float _y2);
/* MathLinear held at _y1 for _x <= _x1 and at _y2 for _x >= _x2. */
float MathLinearClamp(float _x, float _x1, float _y1, float _x2, float _y2);
/* Piecewise-linear interpolation over the table, held at the first and last
 * point's Y outside it; a NaN gives NaN. A missing or empty table is a
 * violated contract: asserted, and the result is 0. */
float MathInterpolate(float _x, const MATH_TABLE *_table);
/* _k * _new + (1 - _k) * _old, computed under the fast lock so that it may be
 * used on values another task changes. */
float MathExpFilter(float _old, float _new, float _k);
/* True when |_x - _y| <= _eps (the difference rounded to float); false when
 * the difference is not a number. */
bool_t MathFloatNear(float _x, float _y, float _eps);
bool_t MathDoubleNear(double _x, double _y, double _eps);
/* True when both values have the same bit pattern: 0.0 and -0.0 differ, a NaN
 * equals an identical NaN. */
bool_t MathFloatSame(float _a, float _b);
bool_t MathDoubleSame(double _a, double _b);

#ifdef __cplusplus
}
#endif

#endif
