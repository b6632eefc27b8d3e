/*
 * Host simulator of the ATSAM4E16E registers the port uses: TWI controllers
 * with scripted slaves, the flash controller with its page latch, lock
 * regions and error bits, NVIC, PIO pins, TC8, SysTick, watchdog, supply
 * monitor and reset controller. Everything happens synchronously on register
 * access; HwSimService moves the TWI buses and runs due interrupt handlers.
 */
#ifndef QEL_HWSIM_H
#define QEL_HWSIM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hwsimreent.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HWSIM_SLAVE_BYTES 64

typedef struct _HwSimSlave {
  uint8_t addr;                          /* 7-bit address */
  uint8_t readData[HWSIM_SLAVE_BYTES];   /* what reads return, from the start each time */
  size_t readLen;                        /* beyond it reads give 0xFF */
  int nackAt;                            /* data byte of a write the slave refuses; -1 none */
  uint8_t written[HWSIM_SLAVE_BYTES];    /* data bytes of the last write */
  size_t writtenLen;
  uint32_t iadr;                         /* internal address of the last transfer */
  unsigned iadrLen;
  unsigned bytesRead;                    /* bytes clocked out of it */
  unsigned reads;                        /* transfers addressed to it */
  unsigned writes;
  unsigned completed;                    /* transfers that ended with STOP */
} HwSimSlave;

/* Everything back to its reset state; flash erased; no slaves. */
void HwSimReset(void);

/* ---- TWI ---- */
HwSimSlave *HwSimAddSlave(unsigned _bus, uint8_t _addr);
/* A bus whose TXCOMP never comes (a slave holding the lines). */
void HwSimTwiStuck(unsigned _bus, bool _stuck);
/* Moves the buses and runs the due TWI handlers until nothing changes;
 * returns the handler calls. */
unsigned HwSimService(void);
/* Order in which transfers began, as slave addresses. */
size_t HwSimTwiLog(unsigned _bus, uint8_t *_out, size_t _max);
unsigned HwSimTwiSwrsts(unsigned _bus);
/* Rising edges of a PIO pin driven as an output by the PIO. */
unsigned HwSimPioRisingEdges(uint32_t _pio, uint32_t _pinMask);
/* STOP conditions (data rising while the clock is high) on PIO pins. */
unsigned HwSimPioStops(uint32_t _pio);

/* ---- TC8 ---- */
/* Sets TC8's counter; each read adds _step while its clock runs. */
void HwSimSetTc(uint32_t _value, uint32_t _step);
uint32_t HwSimTcReads(void);
bool HwSimTcRunning(void);

/* ---- Flash ---- */
uint8_t *HwSimFlash(void);
/* A page that reports a programming error (FLERR) and keeps its contents;
 * -1 for none. */
void HwSimFlashFailPage(int _page);
/* Every command _cmd (0: none) ends with _fsrBits and does nothing. */
void HwSimFlashFailCommand(uint32_t _cmd, uint32_t _fsrBits);
unsigned HwSimFlashPageErases(unsigned _page);
unsigned HwSimFlashPageWrites(unsigned _page);
unsigned HwSimFlashCommands(void);
bool HwSimFlashLocked(unsigned _page);
uint32_t HwSimGpnvm(void);
/* EEFC_FMR as the last command found it, and now. */
uint32_t HwSimFmrDuringCommand(void);

/* ---- Processor ---- */
uint32_t HwSimFaultmask(void);
/* Runs _fn; true when it reset the chip (RSTC_CR with its key), which ends
 * _fn where it was. */
bool HwSimRunUntilReset(void (*_fn)(void *), void *_arg);
uint32_t HwSimResets(void);
unsigned HwSimWdtModeWrites(void);
unsigned HwSimWdtRestarts(void);

/* Raw register view for the checks (words, as written). */
uint32_t HwSimPeek(uint32_t _addr);
void HwSimPoke(uint32_t _addr, uint32_t _value);

#ifdef __cplusplus
}
#endif

#endif
