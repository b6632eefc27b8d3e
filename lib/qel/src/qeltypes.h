/*
 * Basic types of the firmware library, shared by every module, port and
 * generated table. Plain C; the two builds differ only where noted.
 */
#ifndef QEL_QELTYPES_H
#define QEL_QELTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Set by the Cortex-M4 toolchain file; the host build leaves it 0. */
#ifndef QEL_CORTEX_M4
#define QEL_CORTEX_M4 0
#endif

/* One byte on the host, four on the Cortex-M4 (the register width). This is
 * why non-volatile images are not shared between the two builds. */
#if QEL_CORTEX_M4
typedef uint32_t bool_t;
#else
typedef uint8_t bool_t;
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Character of every library text: 8 bits holding UTF-8 in both builds.
 * Texts become UTF-16LE only where a wire format asks for it. */
typedef char char_t;

/* Text literal of the library and the generated tables: a plain narrow literal. */
#ifndef _T
#define _T(x) x
#endif

/* Pointer-sized integer: 64 bits on the host, 32 on the Cortex-M4. */
typedef uintptr_t ptr_t;

/* Millisecond counter views: 16 and 32 bits, both wrapping. */
typedef uint16_t ticks_t;
typedef uint32_t lticks_t;

/* Fast-lock token: the nesting level FastLock returned. */
typedef uint8_t flock_t;

/* High-resolution timing: a measurement record and a duration in microseconds. */
#if QEL_CORTEX_M4
typedef uint8_t hrccnt_t;
typedef uint32_t hrctime_t;
#else
typedef uint64_t hrccnt_t;
typedef uint64_t hrctime_t;
#endif

#define QEL_COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

#ifdef __cplusplus
}
#endif

#endif
