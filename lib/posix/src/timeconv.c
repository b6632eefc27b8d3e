/*
 * Time helpers on the C library's reentrant calendar functions.
 */
#include "timeconv.h"

#include <string.h>

#include "platform.h"

/* Converts times by plain casts or by splitting and rejoining UTC calendar fields, and fills
   calendar structs for callers under the fast lock; no state is kept between calls. */
bool_t TimeToTime64(int64_t *_out, int32_t _time) {
  *_out = _time;
  return TRUE;
}

bool_t Time64ToTime(int32_t *_out, int64_t _time) {
  /* The unsigned shift refuses negative times too, as their upper bits are set; 3000000000 passes
     and is stored as -1294967296. */
  if (((uint64_t)_time >> 32) != 0) {
    *_out = -1;
    return FALSE;
  }
  *_out = (int32_t)(uint32_t)_time;
  return TRUE;
}

/* gmtime_r and timegm round-trip any representable time; a time they cannot
 * split keeps its value rather than turning into garbage. */
static int64_t TimeGmtRoundTrip(int64_t _time) {
  time_t t = (time_t)_time;
  struct tm tm;
  if (gmtime_r(&t, &tm) == NULL) {
    return _time;
  }
  return (int64_t)timegm(&tm);
}

bool_t TimeToTime64Gmt(int64_t *_out, int32_t _time) {
  *_out = TimeGmtRoundTrip(_time);
  return TRUE;
}

/* Unlike Time64ToTime, a time beyond 32 bits wraps: 4294967297 is stored as 1. */
bool_t Time64ToTimeGmt(int32_t *_out, int64_t _time) {
  *_out = (int32_t)(uint32_t)(uint64_t)TimeGmtRoundTrip(_time);
  return TRUE;
}

void TimeGmTime(const int32_t *_time, struct tm *_tm) {
  time_t t = (time_t)*_time;
  flock_t token = FastLock();
  if (gmtime_r(&t, _tm) == NULL) {
    memset(_tm, 0, sizeof *_tm);
  }
  FastUnlock(token);
}

void TimeLocalTime(const int32_t *_time, struct tm *_tm) {
  time_t t = (time_t)*_time;
  flock_t token = FastLock();
  if (localtime_r(&t, _tm) == NULL) {
    memset(_tm, 0, sizeof *_tm);
  }
  FastUnlock(token);
}

int64_t TimeLocalNow(int32_t *_out) {
  time_t now = time(NULL);
  struct tm tm;
  int64_t result = (int64_t)now;
  if (localtime_r(&now, &tm) != NULL) {
    /* Reading local fields as UTC keeps the zone offset in the result: at UTC+2 it is 7200 above
       time(). */
    result = (int64_t)timegm(&tm);
  }
  if (_out != NULL) {
    *_out = (int32_t)(uint32_t)(uint64_t)result;
  }
  return result;
}
