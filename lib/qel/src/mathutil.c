/*
 * Math utilities. Every intermediate is rounded to float where the result is
 * a float, so that the host and the Cortex-M4 (single-precision FPU) agree.
 */
#include "mathutil.h"

#include <string.h>

#include "platform.h"

float MathLinear(float _x, float _x1, float _y1, float _x2, float _y2) {
  if (_x2 == _x1) {
    return 0.0f;
  }
  float q = (_y2 - _y1) / (_x2 - _x1);
  return _y1 + (_x - _x1) * q;
}

float MathLinearClamp(float _x, float _x1, float _y1, float _x2, float _y2) {
  if (_x <= _x1) {
    return _y1;
  }
  if (_x >= _x2) {
    return _y2;
  }
  return MathLinear(_x, _x1, _y1, _x2, _y2);
}

float MathInterpolate(float _x, const MATH_TABLE *_table) {
  QEL_ASSERT(_table != NULL && _table->Points != NULL && _table->Count >= 1);
  if (_table == NULL || _table->Points == NULL || _table->Count < 1) {
    return 0.0f;
  }
  const MATH_POINT *p = _table->Points;
  int32_t last = _table->Count - 1;
  /* A NaN (a failed measurement) compares false with every point: the walk
   * below would run past the table's end. It stays NaN. */
  if (_x != _x) {
    return _x;
  }
  if (_x <= p[0].X) {
    return p[0].Y;
  }
  if (_x >= p[last].X) {
    return p[last].Y;
  }
  int32_t i = 1;
  while (_x > p[i].X) {
    i++;
  }
  float q = (p[i].Y - p[i - 1].Y) / (p[i].X - p[i - 1].X);
  return p[i - 1].Y + (_x - p[i - 1].X) * q;
}

float MathExpFilter(float _old, float _new, float _k) {
  flock_t lock = FastLock();
  float result = _k * _new + (1.0f - _k) * _old;
  FastUnlock(lock);
  return result;
}

bool_t MathFloatNear(float _x, float _y, float _eps) {
  float d = _x - _y;
  return (d > 0.0f && d <= _eps) || (d <= 0.0f && d >= -_eps);
}

bool_t MathDoubleNear(double _x, double _y, double _eps) {
  double d = _x - _y;
  return (d > 0.0 && d <= _eps) || (d <= 0.0 && d >= -_eps);
}

bool_t MathFloatSame(float _a, float _b) { return memcmp(&_a, &_b, sizeof _a) == 0; }

bool_t MathDoubleSame(double _a, double _b) { return memcmp(&_a, &_b, sizeof _a) == 0; }
