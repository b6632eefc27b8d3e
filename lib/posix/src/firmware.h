/*
 * Firmware thread of the host port: runs the firmware's entry (QelMain:
 * Initialize, main loop, Finalize) beside the program's user interface.
 */
#ifndef QEL_FIRMWARE_H
#define QEL_FIRMWARE_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the firmware thread and returns once the application's Initialize
 * has finished (gInitDone), or the firmware has already ended, and then 500 ms
 * more for the device to settle. False when the thread cannot be created or
 * the firmware is already running. */
bool_t FirmwareStart(void);
/* Asks the main loop to end and waits until the firmware has run its Finalize
 * and the thread has ended. Does nothing when the firmware was not started.
 * May be called with the fast lock held: it steps out of it while waiting. */
void FirmwareStop(void);
/* True between FirmwareStart and the end of the firmware's entry. */
bool_t FirmwareRunning(void);

#ifdef __cplusplus
}
#endif

#endif
