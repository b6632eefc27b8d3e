/*
 * Lumetra's firmware without its window: serves its FIFO pair (and its
 * Modbus port) until SIGTERM or SIGINT, so tools' tests can start the sensor
 * as a program of its own. Prints "ready" once the firmware has started.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "firmware.h"

static volatile sig_atomic_t gStop;

static void OnSignal(int _sig) {
  (void)_sig;
  gStop = 1;
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  if (!FirmwareStart()) {
    fprintf(stderr, "lumetra_device: the firmware did not start\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  const struct timespec pause = {0, 10000000L};
  while (!gStop && FirmwareRunning()) {
    nanosleep(&pause, NULL);
  }
  FirmwareStop();
  return 0;
}
