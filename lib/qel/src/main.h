/*
 * The firmware's entry and main loop. The application supplies Initialize
 * and Finalize. On the Cortex-M4 the entry is main itself; on the host the
 * programs and test runners have their own main, so the firmware's entry is
 * QelMain, run by the firmware thread.
 */
#ifndef QEL_MAIN_H
#define QEL_MAIN_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if QEL_CORTEX_M4
#define QEL_MAIN main
#else
#define QEL_MAIN QelMain
#endif

/* Set once Initialize has returned; cleared again when Finalize has run.
 * Written under the fast lock: another thread reads it under the lock too. */
extern volatile bool_t gInitDone;

/* Supplied by the application. */
bool_t Initialize(void);
void Finalize(void);

/* Initialize, gInitDone, ExecuteMain, Finalize; returns 0. */
int QEL_MAIN(void);
/* Runs the main task until TimeTickTerminateMain. */
void ExecuteMain(void);

#ifdef __cplusplus
}
#endif

#endif
