/*
 * Platform interface of the firmware library: what every port (the POSIX host
 * port, the Cortex-M4 port) supplies to the portable modules. The portable
 * modules include this header and nothing platform-specific.
 */
#ifndef QEL_PLATFORM_H
#define QEL_PLATFORM_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QEL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QEL_PRINTF(f, a)
#endif

/* ---- Fast lock: the one recursive lock all threads of a device share ---- */

/* Prepares the lock; runs before any other module. False when it can't. */
bool_t SyncInitialize(void);
/* Ends the device's use of the lock; the last call of its shut-down. Levels
 * the calling thread still holds are released, so other threads go on. */
void SyncFinalize(void);
/* Takes the lock (recursive for the owner) and returns the new nesting level.
 * Keep the token and give exactly it back to FastUnlock. */
flock_t FastLock(void);
/* Releases one level. A token other than the current level is reported
 * through DebugMessage and the assertion handler, then the level is released
 * as if the token had been right. */
void FastUnlock(flock_t _token);
/* Leaves the calling thread holding the lock exactly once (level 1). */
void FastLockAll(void);
/* Releases every level the calling thread holds. */
void FastUnlockAll(void);

/* ---- Debug output and assertions ---- */

/* Longest debug message, terminating NUL included; longer texts are cut. */
#define DEBUG_MESSAGE_SIZE 160

/* printf-style trace, "module::Function 'text'\n" by convention. Takes no lock. */
void DebugMessage(const char_t *_fmt, ...) QEL_PRINTF(1, 2);

#if QEL_CORTEX_M4
typedef void (*assertFunc)(const char_t *_expr, const char_t *_file, int _line);
#else
typedef void (*assertFunc)(const char_t *_expr, const char_t *_file, int _line, const char_t *_fmt, ...);
#endif

/* The registered assertion handler; the default reports and returns. */
extern assertFunc AssertFunc;
void RegisterAssert(assertFunc _handler);
void UnregisterAssert(void);

#if QEL_CORTEX_M4
void _hwmodel_assert_C_func(const char_t *_expr, const char_t *_file, int _line);
#define QEL_ASSERT_MSG(_e, ...)                        \
  do {                                                 \
    if (!(_e)) {                                       \
      AssertFunc(#_e, __FILE__, __LINE__);             \
    }                                                  \
  } while (0)
#else
void _hwmodel_assert_C_func(const char_t *_expr, const char_t *_file, int _line, const char_t *_fmt, ...);
#define QEL_ASSERT_MSG(_e, ...)                        \
  do {                                                 \
    if (!(_e)) {                                       \
      AssertFunc(#_e, __FILE__, __LINE__, __VA_ARGS__); \
    }                                                  \
  } while (0)
#endif

/* A violated contract: reported through the handler, then the code goes on. */
#define QEL_ASSERT(_e) QEL_ASSERT_MSG(_e, "")

/* ---- High-resolution timing ---- */

/* Starts a measurement in the caller's record. */
void HrcStartMeasure(hrccnt_t *_cnt);
/* Microseconds since HrcStartMeasure on the same record; 0 without a counter. */
hrctime_t HrcGetUsMeasure(hrccnt_t *_cnt);

/* ---- Conversion, machine ---- */

/* Formats _value as "%*.*lf" into _buf of _size characters; returns _buf. */
char_t *dtostrf_C(double _value, uint8_t _width, uint8_t _prec, char_t *_buf, uint16_t _size);
/* The main loop's pause between two main-task runs (10 ms on the host). */
void MainLoopPause(void);
/* Restarts the device; on the host it ends the process. Does not return. */
void hwReset(void);
void wdtEnable(uint16_t _period);
void wdtReset(void);
void wdtDisable(void);
/* Writes a NUL-terminated text to the console (standard output on the host). */
void ConsoleWrite(const char *_text);
/* Copies the low byte of each 16-bit character, stopping after the NUL or at
 * _capacity - 1 (that character is copied, no NUL is added). */
void WideToNarrow(char *_dst, const uint16_t *_src, size_t _capacity);
/* True when the file's attributes can be read. */
bool_t FileExists(const char_t *_name);

#ifdef __cplusplus
}
#endif

#endif
