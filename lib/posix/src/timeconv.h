/*
 * Time helpers of the host port: conversions between 32-bit and 64-bit C
 * times (seconds since 1970-01-01) and calendar fields of a 32-bit time.
 */
#ifndef QEL_TIMECONV_H
#define QEL_TIMECONV_H

#include <stdint.h>
#include <time.h>

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Widens the time with its sign; always true. */
bool_t TimeToTime64(int64_t *_out, int32_t _time);
/* When the upper 32 bits are 0, stores the lower 32 bits and returns true;
 * otherwise stores -1 and returns false. */
bool_t Time64ToTime(int32_t *_out, int64_t _time);
/* Splits the time into UTC calendar fields and joins them again; true. */
bool_t TimeToTime64Gmt(int64_t *_out, int32_t _time);
/* The same from 64 to 32 bits (the joined time keeps its low 32 bits); true. */
bool_t Time64ToTimeGmt(int32_t *_out, int64_t _time);
/* UTC and local calendar fields of a 32-bit time, under the fast lock. */
void TimeGmTime(const int32_t *_time, struct tm *_tm);
void TimeLocalTime(const int32_t *_time, struct tm *_tm);
/* The local wall-clock time counted as seconds since 1970-01-01 00:00 (the
 * local time read as if it were UTC); also stored in _out when given. */
int64_t TimeLocalNow(int32_t *_out);

#ifdef __cplusplus
}
#endif

#endif
