/*
 * The firmware thread: QelMain on a thread of its own, started and stopped by
 * the program (Lumetra's power switch).
 */
#include "firmware.h"

#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

#include "main.h"
#include "platform.h"
#include "posixport.h"
#include "timetick.h"

/* The device's whole firmware (initialisation, main task, finalisation) runs
 * on this stack; glibc threads need more room than a microcontroller's. */
#define FIRMWARE_THREAD_STACK (1024u * 1024u)
#define FIRMWARE_SETTLE_MS 500

static pthread_t gFirmwareThread;
static bool_t gFirmwareStarted; /* a thread was created and not yet joined */
static atomic_bool gFirmwareDone;

static void SleepMs(unsigned _ms) {
  struct timespec ts = {(time_t)(_ms / 1000u), (long)(_ms % 1000u) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

static void *FirmwareThread(void *_arg) {
  (void)_arg;
  (void)QelMain();
  atomic_store(&gFirmwareDone, TRUE);
  return NULL;
}

/* Blocks while the firmware's start-up holds the lock, which is no longer
 * than the poll would wait anyway. */
static bool_t InitDone(void) {
  flock_t lock = FastLock();
  bool_t done = gInitDone;
  FastUnlock(lock);
  return done;
}

bool_t FirmwareStart(void) {
  if (gFirmwareStarted) {
    if (!atomic_load(&gFirmwareDone)) {
      DebugMessage("'firmware::FirmwareStart already running'\n");
      return FALSE;
    }
    pthread_join(gFirmwareThread, NULL);
    gFirmwareStarted = FALSE;
  }
  atomic_store(&gFirmwareDone, FALSE);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return FALSE;
  }
  pthread_attr_setstacksize(&attr, FIRMWARE_THREAD_STACK);
  int rc = pthread_create(&gFirmwareThread, &attr, FirmwareThread, NULL);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    DebugMessage("'firmware::FirmwareStart no thread'\n");
    return FALSE;
  }
  gFirmwareStarted = TRUE;
  /* A firmware that ends during its start-up clears gInitDone again: stop
   * waiting then too. */
  while (!InitDone() && !atomic_load(&gFirmwareDone)) {
    SleepMs(10);
  }
  SleepMs(FIRMWARE_SETTLE_MS);
  return TRUE;
}

void FirmwareStop(void) {
  if (!gFirmwareStarted) {
    return;
  }
  /* The firmware's Finalize takes the lock; waiting while holding it would
   * never end. */
  flock_t held = FastLockSuspend();
  TimeTickTerminateMain();
  pthread_join(gFirmwareThread, NULL);
  gFirmwareStarted = FALSE;
  FastLockResume(held);
}

bool_t FirmwareRunning(void) { return gFirmwareStarted && !atomic_load(&gFirmwareDone); }
