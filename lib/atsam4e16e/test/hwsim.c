/*
 * The register simulator behind hwaccess.h in the host build.
 */
#include "hwsim.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "hwaccess.h"
#include "sam4e.h"
#include "twim.h"

/* Register accesses are decoded by address and passed to small models of the PIO, TWI, timer,
   flash, watchdog and reset logic, while other addresses land in a table of plain words. The state
   is static and shared by all callers, so HwSimReset has to run before each case. A TWI register
   write only arms a state machine; HwSimService then steps both buses and calls the interrupt
   handlers until nothing moves. Flash writes fill a page latch, which a later command programs
   into the array. The HwSim functions set up faults and inputs beforehand and read counters
   afterwards. */
struct _reent *_impure_ptr;

/* ---- Plain registers ---- */

#define REG_SLOTS 256
static struct {
  uint32_t addr;
  uint32_t value;
} gRegs[REG_SLOTS];
static size_t gRegCount;

/* Finds the word for an address or appends a zeroed one, so even reading an untouched address
   takes a slot. The 257th distinct address aborts. */
static uint32_t *Reg(uint32_t _addr) {
  for (size_t i = 0; i < gRegCount; i++) {
    if (gRegs[i].addr == _addr) {
      return &gRegs[i].value;
    }
  }
  if (gRegCount == REG_SLOTS) {
    abort();
  }
  gRegs[gRegCount].addr = _addr;
  /* HwSimReset only drops the count, so a reused slot may still hold an old value. */
  gRegs[gRegCount].value = 0;
  return &gRegs[gRegCount++].value;
}

/* Peek and Poke go straight to the plain table and cause no side effects. They do not see state
   kept by a model, such as the PIO output data or the flash contents; TWI writes are also copied
   to the table. */
uint32_t HwSimPeek(uint32_t _addr) { return *Reg(_addr); }
void HwSimPoke(uint32_t _addr, uint32_t _value) { *Reg(_addr) = _value; }

/* ---- Processor ---- */

static uint32_t gPrimask;
static uint32_t gFaultmask;
static uint32_t gNvicEnabled[2];
static jmp_buf *gResetJump;
static uint32_t gResets;

uint32_t HwSimGetPrimask(void) { return gPrimask; }
void HwSimSetPrimask(uint32_t _value) { gPrimask = _value; }
void HwSimSetFaultmask(uint32_t _value) { gFaultmask = _value; }
uint32_t HwSimFaultmask(void) { return gFaultmask; }
uint32_t HwSimResets(void) { return gResets; }

/* Runs _fn and returns true if it requested a processor reset, which arrives here by longjmp from
   the RSTC_CR write. The frames in between are dropped without any clean-up. Saving the outer
   target lets calls nest. */
bool HwSimRunUntilReset(void (*_fn)(void *), void *_arg) {
  jmp_buf jump;
  /* Not modified after setjmp, so its value is still defined when longjmp comes back. */
  jmp_buf *outer = gResetJump;
  gResetJump = &jump;
  if (setjmp(jump) != 0) {
    gResetJump = outer;
    return true;
  }
  _fn(_arg);
  gResetJump = outer;
  return false;
}

/* ---- Watchdog ---- */

static unsigned gWdtModeWrites;
static bool gWdtModeLocked;
static unsigned gWdtRestarts;

unsigned HwSimWdtModeWrites(void) { return gWdtModeWrites; }
unsigned HwSimWdtRestarts(void) { return gWdtRestarts; }

/* ---- TC8 ---- */

static uint32_t gTcValue;
static uint32_t gTcStep;
static uint32_t gTcReads;
static bool gTcRunning;

/* Sets the value the next TC_CV read returns and the amount added after each read while the clock
   runs: 10 with step 5 reads 10, 15, 20. A software trigger sets the value to 0 but keeps the
   step, so a start value has to be set after it. */
void HwSimSetTc(uint32_t _value, uint32_t _step) {
  gTcValue = _value;
  gTcStep = _step;
}
uint32_t HwSimTcReads(void) { return gTcReads; }
bool HwSimTcRunning(void) { return gTcRunning; }

/* ---- PIO ---- */

typedef struct {
  uint32_t psr;  /* pins the PIO controls */
  uint32_t osr;  /* outputs enabled */
  uint32_t odsr; /* output data */
  unsigned rises[32];
  unsigned stops;
} SimPio;

static SimPio gPio[2];

/* Any base other than PIOA selects the second port. */
static SimPio *PioOf(uint32_t _base) { return _base == PIOA ? &gPio[0] : &gPio[1]; }

/* The line level as the bus sees it: low only while driven low. */
static uint32_t PioLevel(const SimPio *_p) { return ~(_p->psr & _p->osr & ~_p->odsr); }

/* Counts low-to-high changes per pin. _before must be sampled ahead of the register change;
   releasing a driven-low pin through ODR or PDR counts as a rise just as SODR does. */
static void PioUpdate(SimPio *_p, uint32_t _before) {
  uint32_t after = PioLevel(_p);
  uint32_t rose = ~_before & after;
  for (unsigned i = 0; i < 32; i++) {
    if (rose & (1u << i)) {
      _p->rises[i]++;
    }
  }
}

unsigned HwSimPioRisingEdges(uint32_t _pio, uint32_t _pinMask) {
  SimPio *p = PioOf(_pio);
  unsigned n = 0;
  for (unsigned i = 0; i < 32; i++) {
    if (_pinMask & (1u << i)) {
      n += p->rises[i];
    }
  }
  return n;
}

unsigned HwSimPioStops(uint32_t _pio) {
  return PioOf(_pio)->stops;
}

static void PioWrite(uint32_t _base, uint32_t _off, uint32_t _v) {
  SimPio *p = PioOf(_base);
  uint32_t before = PioLevel(p);
  switch (_off) {
    case PIO_PER: p->psr |= _v; break;
    case PIO_PDR: p->psr &= ~_v; break;
    case PIO_OER: p->osr |= _v; break;
    case PIO_ODR: p->osr &= ~_v; break;
    case PIO_SODR: p->odsr |= _v; break;
    case PIO_CODR: p->odsr &= ~_v; break;
    /* The remaining registers do not affect a line level, so the edge and STOP checks are skipped. */
    default: *Reg(_base + _off) = _v; return;
  }
  PioUpdate(p, before);
  /* A STOP: data rises while the clock line is high (TWCK is the upper pin
   * of each pair: PA4 over PA3, PB5 over PB4). */
  uint32_t after = PioLevel(p);
  uint32_t scl = _base == PIOA ? (1u << 4) : (1u << 5);
  uint32_t sda = _base == PIOA ? (1u << 3) : (1u << 4);
  /* The clock must be high both before and after the write, so raising clock and data in one write
     is not a STOP. */
  if ((after & scl) && (before & scl) && !(before & sda) && (after & sda)) {
    p->stops++;
  }
}

static uint32_t PioRead(uint32_t _base, uint32_t _off) {
  SimPio *p = PioOf(_base);
  switch (_off) {
    case PIO_PSR: return p->psr;
    case PIO_OSR: return p->osr;
    case PIO_ODSR: return p->odsr;
    /* The line level, not the output latch: a pin with its latch at 0 but its output disabled
       reads 1. */
    case PIO_PDSR: return PioLevel(p);
    default: return *Reg(_base + _off);
  }
}

/* ---- TWI ---- */

#define SIM_SLAVES 8
#define SIM_LOG 32

/* The two ADDR states look up the slave in one step; the data states then move at most one byte
   per step. */
typedef enum { TW_IDLE, TW_READ_ADDR, TW_READ, TW_WRITE_ADDR, TW_WRITE } TwState;

/* One controller with its bus. thrFull marks a THR byte the slave has not taken yet, stopReq holds
   a STOP until the state machine can act on it, and stuck keeps TXCOMP from being set. pos counts
   the bytes of the current transfer. */
typedef struct {
  uint32_t sr, imr, mmr, iadr;
  bool msen, stuck, stopReq, thrFull;
  uint8_t thr, rhr;
  TwState state;
  HwSimSlave *slave;
  size_t pos;
  HwSimSlave slaves[SIM_SLAVES];
  size_t slaveCount;
  uint8_t log[SIM_LOG];
  size_t logLen;
  unsigned swrsts;
} SimTwi;

static SimTwi gTwi[2];

static int TwiIndex(uint32_t _addr) {
  if (_addr >= TWI0 && _addr < TWI0 + 0x100) {
    return 0;
  }
  if (_addr >= TWI1 && _addr < TWI1 + 0x100) {
    return 1;
  }
  return -1;
}

/* The slave lives inside the bus array, so the returned pointer stays usable until HwSimReset
   clears it. A ninth slave on one bus aborts. */
HwSimSlave *HwSimAddSlave(unsigned _bus, uint8_t _addr) {
  SimTwi *t = &gTwi[_bus];
  if (t->slaveCount == SIM_SLAVES) {
    abort();
  }
  HwSimSlave *s = &t->slaves[t->slaveCount++];
  memset(s, 0, sizeof *s);
  s->addr = _addr;
  /* No byte is refused until the test sets an index. */
  s->nackAt = -1;
  return s;
}

void HwSimTwiStuck(unsigned _bus, bool _stuck) {
  gTwi[_bus].stuck = _stuck;
  if (_stuck) {
    gTwi[_bus].sr &= ~TWI_SR_TXCOMP;
  } else if (gTwi[_bus].state == TW_IDLE) {
    /* Only an idle bus completes at once; a transfer still under way sets TXCOMP itself when it
       ends. */
    gTwi[_bus].sr |= TWI_SR_TXCOMP;
  }
}

size_t HwSimTwiLog(unsigned _bus, uint8_t *_out, size_t _max) {
  size_t n = gTwi[_bus].logLen < _max ? gTwi[_bus].logLen : _max;
  memcpy(_out, gTwi[_bus].log, n);
  return n;
}

unsigned HwSimTwiSwrsts(unsigned _bus) { return gTwi[_bus].swrsts; }

/* Takes the 7-bit address from MMR bits 16 to 22 and logs it before the search, so addresses
   nobody answers are logged too. Logging stops after 32 entries, the lookup does not. */
static HwSimSlave *FindSlave(SimTwi *_t) {
  uint8_t addr = (uint8_t)((_t->mmr >> 16) & 0x7F);
  if (_t->logLen < SIM_LOG) {
    _t->log[_t->logLen++] = addr;
  }
  for (size_t i = 0; i < _t->slaveCount; i++) {
    if (_t->slaves[i].addr == addr) {
      return &_t->slaves[i];
    }
  }
  return NULL;
}

static void TwiEnd(SimTwi *_t, uint32_t _bits) {
  _t->state = TW_IDLE;
  /* On a stuck bus the transfer still ends and NACK still shows, but TXCOMP is held back. */
  _t->sr |= _t->stuck ? (_bits & ~TWI_SR_TXCOMP) : _bits;
}

static void TwiAddressed(SimTwi *_t, HwSimSlave *_s) {
  _s->iadrLen = (_t->mmr >> 8) & 3u;
  /* Keeps only the address bytes in use: length 2 gives the mask 0xFFFF, length 0 gives 0. The
     largest shift is 24, within the 32-bit word. */
  _s->iadr = _t->iadr & ((1u << (8 * _s->iadrLen)) - 1u);
}

/* One step of the bus; true when something changed. */
static bool TwiStep(SimTwi *_t) {
  switch (_t->state) {
    case TW_READ_ADDR:
      _t->slave = FindSlave(_t);
      if (_t->slave == NULL) {
        TwiEnd(_t, TWI_SR_NACK | TWI_SR_TXCOMP);
        return true;
      }
      TwiAddressed(_t, _t->slave);
      _t->slave->reads++;
      _t->pos = 0;
      _t->state = TW_READ;
      return true;
    case TW_READ:
      /* The bus waits until the last byte is read from RHR, so no byte is overwritten. */
      if (_t->sr & TWI_SR_RXRDY) {
        return false;
      }
      /* Reading past the slave's data yields 0xFF. */
      _t->rhr = _t->pos < _t->slave->readLen ? _t->slave->readData[_t->pos] : 0xFF;
      _t->pos++;
      _t->slave->bytesRead++;
      _t->sr |= TWI_SR_RXRDY;
      /* STOP is checked as a byte is delivered, so it must be requested before the last wanted
         byte arrives. RXRDY and TXCOMP are then set together, and that byte can still be read. */
      if (_t->stopReq) {
        _t->slave->completed++;
        TwiEnd(_t, TWI_SR_TXCOMP);
      }
      return true;
    case TW_WRITE_ADDR:
      _t->slave = FindSlave(_t);
      if (_t->slave == NULL) {
        _t->thrFull = false;
        TwiEnd(_t, TWI_SR_NACK | TWI_SR_TXCOMP);
        return true;
      }
      TwiAddressed(_t, _t->slave);
      _t->slave->writes++;
      _t->slave->writtenLen = 0;
      _t->pos = 0;
      _t->state = TW_WRITE;
      return true;
    case TW_WRITE:
      if (_t->thrFull) {
        _t->thrFull = false;
        /* nackAt is a zero-based byte index: with 2, bytes 0 and 1 are stored and the third ends
           the transfer with NACK, uncounted in completed. */
        if (_t->slave->nackAt >= 0 && (size_t)_t->slave->nackAt == _t->pos) {
          TwiEnd(_t, TWI_SR_NACK | TWI_SR_TXCOMP);
          return true;
        }
        /* Bytes beyond the slave's buffer are acknowledged and counted in pos but not stored. */
        if (_t->slave->writtenLen < HWSIM_SLAVE_BYTES) {
          _t->slave->written[_t->slave->writtenLen++] = _t->thr;
        }
        _t->pos++;
        _t->sr |= TWI_SR_TXRDY;
        return true;
      }
      /* Reached only when no byte is waiting, so a STOP written right after THR still lets that
         byte go out first. */
      if (_t->stopReq) {
        _t->slave->completed++;
        TwiEnd(_t, TWI_SR_TXCOMP);
        return true;
      }
      return false;
    case TW_IDLE:
    default:
      return false;
  }
}

static void TwiWrite(SimTwi *_t, uint32_t _off, uint32_t _v) {
  switch (_off) {
    case TWI_CR:
      if (_v & TWI_CR_SWRST) {
        _t->swrsts++;
        _t->state = TW_IDLE;
        _t->imr = 0;
        _t->thrFull = false;
        _t->msen = false;
        /* The whole status is replaced, which drops NACK, RXRDY and TXRDY. MMR and IADR keep their
           values. */
        _t->sr = _t->stuck ? 0 : TWI_SR_TXCOMP;
      }
      if (_v & TWI_CR_MSDIS) {
        _t->msen = false;
      }
      if (_v & TWI_CR_MSEN) {
        _t->msen = true;
      }
      /* START begins reads only; a write begins with the first byte put into THR. */
      if ((_v & TWI_CR_START) && _t->msen && (_t->mmr & TWI_MMR_MREAD)) {
        _t->sr &= ~(TWI_SR_TXCOMP | TWI_SR_NACK | TWI_SR_RXRDY | TWI_SR_TXRDY);
        _t->state = TW_READ_ADDR;
        /* Cleared before the STOP bit is looked at below, so START and STOP in one write give a
           one-byte read. */
        _t->stopReq = false;
      }
      if (_v & TWI_CR_STOP) {
        _t->stopReq = true;
      }
      break;
    case TWI_MMR: _t->mmr = _v; break;
    case TWI_IADR: _t->iadr = _v; break;
    case TWI_IER: _t->imr |= _v; break;
    case TWI_IDR: _t->imr &= ~_v; break;
    case TWI_THR:
      _t->thr = (uint8_t)_v;
      _t->thrFull = true;
      _t->sr &= ~TWI_SR_TXRDY;
      /* Only the first byte opens a transfer. Later ones just wait in thr until the slave takes
         them and TXRDY comes back. */
      if (_t->state == TW_IDLE && _t->msen && !(_t->mmr & TWI_MMR_MREAD)) {
        _t->sr &= ~(TWI_SR_TXCOMP | TWI_SR_NACK);
        _t->state = TW_WRITE_ADDR;
        _t->stopReq = false;
      }
      break;
    default: break;
  }
}

static uint32_t TwiRead(SimTwi *_t, uint32_t _off) {
  switch (_off) {
    case TWI_SR: {
      uint32_t sr = _t->sr;
      /* Reading the status clears NACK, so a handler sees it once and must act on the value it
         read. */
      _t->sr &= ~TWI_SR_NACK;
      return sr;
    }
    case TWI_IMR: return _t->imr;
    case TWI_RHR:
      _t->sr &= ~TWI_SR_RXRDY;
      return _t->rhr;
    default: return 0;
  }
}

/* Alternates one step of each bus with the handlers that are due and returns the number of handler
   calls. A handler runs only if its NVIC bit is set, PRIMASK is 0 and an unmasked status bit is
   up; with interrupts masked the buses still move as far as they can. */
unsigned HwSimService(void) {
  static void (*const handlers[2])(void) = {TWI0_Handler, TWI1_Handler};
  static const unsigned ids[2] = {ID_TWI0, ID_TWI1};
  unsigned calls = 0;
  /* A handler that leaves its status bit set and unmasked is called again each round; the limit
     ends such a loop. */
  for (unsigned guard = 0; guard < 100000; guard++) {
    bool moved = false;
    for (unsigned b = 0; b < 2; b++) {
      /* TwiStep comes first in the expression so that progress on bus 0 does not short-circuit the
         step of bus 1. */
      moved = TwiStep(&gTwi[b]) || moved;
    }
    for (unsigned b = 0; b < 2; b++) {
      bool enabled = (gNvicEnabled[ids[b] / 32] >> (ids[b] % 32)) & 1u;
      if (enabled && gPrimask == 0 && (gTwi[b].sr & gTwi[b].imr) != 0) {
        handlers[b]();
        calls++;
        /* The handler may have written registers that let a bus move, so another round is needed. */
        moved = true;
      }
    }
    if (!moved) {
      break;
    }
  }
  return calls;
}

/* ---- Flash ---- */

static uint8_t gFlash[IFLASH_SIZE];
static uint32_t gLatch[IFLASH_PAGE_SIZE / 4];
static uint32_t gFsrErrors;
static uint32_t gFmr;
static uint32_t gFmrDuringCommand;
static bool gLocked[IFLASH_PAGES / IFLASH_LOCK_REGION_PAGES];
static uint32_t gGpnvm;
static int gFailPage = -1;
static uint32_t gFailCommand;
static uint32_t gFailBits;
static unsigned gErases[IFLASH_PAGES];
static unsigned gWrites[IFLASH_PAGES];
static unsigned gCommands;

uint8_t *HwSimFlash(void) { return gFlash; }
void HwSimFlashFailPage(int _page) { gFailPage = _page; }
/* Makes a command return _fsrBits without touching the array, on each use until it is changed or
   the simulator is reset. Command 0 turns this off. */
void HwSimFlashFailCommand(uint32_t _cmd, uint32_t _fsrBits) {
  gFailCommand = _cmd;
  gFailBits = _fsrBits;
}
unsigned HwSimFlashPageErases(unsigned _page) { return gErases[_page]; }
unsigned HwSimFlashPageWrites(unsigned _page) { return gWrites[_page]; }
unsigned HwSimFlashCommands(void) { return gCommands; }
bool HwSimFlashLocked(unsigned _page) { return gLocked[_page / IFLASH_LOCK_REGION_PAGES]; }
uint32_t HwSimGpnvm(void) { return gGpnvm; }
uint32_t HwSimFmrDuringCommand(void) { return gFmrDuringCommand; }

static uint32_t ErasePages(uint32_t _first, uint32_t _count) {
  for (uint32_t p = _first; p < _first + _count; p++) {
    /* Locks are checked over the whole range first, so one locked page leaves all pages unerased.
       A failing page instead stops the erase midway: with range 8 to 15 and page 10 failing, pages
       8 and 9 are already blank. */
    if (gLocked[p / IFLASH_LOCK_REGION_PAGES]) {
      return EEFC_FSR_FLOCKE;
    }
  }
  for (uint32_t p = _first; p < _first + _count; p++) {
    if ((int)p == gFailPage) {
      return EEFC_FSR_FLERR;
    }
    memset(&gFlash[p * IFLASH_PAGE_SIZE], 0xFF, IFLASH_PAGE_SIZE);
    gErases[p]++;
  }
  return 0;
}

/* Programming only clears bits, as on the real array. */
static uint32_t ProgramPage(uint32_t _page) {
  if (gLocked[_page / IFLASH_LOCK_REGION_PAGES]) {
    return EEFC_FSR_FLOCKE;
  }
  if ((int)_page == gFailPage) {
    return EEFC_FSR_FLERR;
  }
  uint8_t *dst = &gFlash[_page * IFLASH_PAGE_SIZE];
  for (uint32_t i = 0; i < IFLASH_PAGE_SIZE; i++) {
    /* Takes byte i from the latch words, low byte first: byte 5 is bits 8 to 15 of word 1. Latch
       bytes left at 0xFF keep the old contents. */
    dst[i] &= (uint8_t)(gLatch[i / 4] >> (8 * (i % 4)));
  }
  gWrites[_page]++;
  return 0;
}

/* Runs a command at once and returns its error bits, 0 for success. The low byte is the command,
   bits 8 to 23 the argument and the top byte the key; rejected commands are counted as well. */
static uint32_t FlashCommand(uint32_t _v) {
  uint32_t cmd = _v & 0xFF;
  uint32_t arg = (_v >> 8) & 0xFFFF;
  gCommands++;
  gFmrDuringCommand = gFmr;
  if ((_v >> 24) != 0x5A) {
    return EEFC_FSR_FCMDE;
  }
  if (gFailCommand != 0 && cmd == gFailCommand) {
    return gFailBits;
  }
  uint32_t err = 0;
  switch (cmd) {
    case EFC_FCMD_WP:
    case EFC_FCMD_EWP:
      if (arg >= IFLASH_PAGES) {
        return EEFC_FSR_FCMDE;
      }
      if (cmd == EFC_FCMD_EWP) {
        err = ErasePages(arg, 1);
      }
      if (err == 0) {
        err = ProgramPage(arg);
      }
      break;
    case EFC_FCMD_EPA: {
      uint32_t first = arg & ~3u;
      /* The low two argument bits must be 1, which selects eight pages, and the start must be a
         multiple of 8. Argument 17 erases pages 16 to 23; 21 gives start 20 and is refused. */
      if ((arg & 3u) != 1u || first % 8u != 0 || first >= IFLASH_PAGES) {
        return EEFC_FSR_FCMDE;
      }
      err = ErasePages(first, 8);
      break;
    }
    case EFC_FCMD_SLB:
    case EFC_FCMD_CLB:
      if (arg >= IFLASH_PAGES) {
        return EEFC_FSR_FCMDE;
      }
      /* Any page number within a region locks or unlocks the whole region. */
      gLocked[arg / IFLASH_LOCK_REGION_PAGES] = cmd == EFC_FCMD_SLB;
      break;
    case EFC_FCMD_SGPB:
    case EFC_FCMD_CGPB:
      if (arg > 1) {
        return EEFC_FSR_FCMDE;
      }
      gGpnvm = cmd == EFC_FCMD_SGPB ? gGpnvm | (1u << arg) : gGpnvm & ~(1u << arg);
      break;
    default:
      return EEFC_FSR_FCMDE;
  }
  /* The latch empties with every write command. */
  if (cmd == EFC_FCMD_WP || cmd == EFC_FCMD_EWP) {
    /* A wrong key, a page out of range or a forced failure returns earlier and leaves the latch as
       it was; a locked or failing page still empties it. */
    memset(gLatch, 0xFF, sizeof gLatch);
  }
  return err;
}

static bool InFlash(uint32_t _addr) { return _addr >= IFLASH_ADDR && _addr < IFLASH_ADDR + IFLASH_SIZE; }

/* ---- Access ---- */

uint32_t HwSimRead32(uint32_t _addr) {
  if (InFlash(_addr)) {
    uint32_t off = _addr - IFLASH_ADDR;
    uint32_t v;
    memcpy(&v, &gFlash[off], 4);
    return v;
  }
  int t = TwiIndex(_addr);
  if (t >= 0) {
    return TwiRead(&gTwi[t], _addr & 0xFFu);
  }
  if (_addr >= PIOA && _addr < PIOA + 0x100) {
    return PioRead(PIOA, _addr - PIOA);
  }
  if (_addr >= PIOB && _addr < PIOB + 0x100) {
    return PioRead(PIOB, _addr - PIOB);
  }
  switch (_addr) {
    case TC8 + TC_CV: {
      uint32_t v = gTcValue;
      gTcReads++;
      if (gTcRunning) {
        gTcValue += gTcStep;
      }
      return v;
    }
    case EEFC_FSR: {
      /* Commands finish inside the FCR write, so the ready bit is always set. The error bits are
         cleared by this read and must be kept by the caller. */
      uint32_t v = EEFC_FSR_FRDY | gFsrErrors;
      gFsrErrors = 0;
      return v;
    }
    case EEFC_FMR: return gFmr;
    case NVIC_ISER0:
    case NVIC_ICER0: return gNvicEnabled[0];
    case NVIC_ISER0 + 4:
    case NVIC_ICER0 + 4: return gNvicEnabled[1];
    default: return *Reg(_addr);
  }
}

uint8_t HwSimRead8(uint32_t _addr) {
  if (InFlash(_addr)) {
    return gFlash[_addr - IFLASH_ADDR];
  }
  /* Outside flash the whole word is read, with its side effects, such as clearing RXRDY or
     stepping the timer. */
  return (uint8_t)(HwSimRead32(_addr & ~3u) >> (8 * (_addr & 3u)));
}

void HwSimWrite32(uint32_t _addr, uint32_t _value) {
  if (InFlash(_addr)) {
    /* Only the offset within the page counts here; the page to program comes from the command. The
       array itself stays unchanged. */
    gLatch[((_addr - IFLASH_ADDR) % IFLASH_PAGE_SIZE) / 4] = _value;
    return;
  }
  int t = TwiIndex(_addr);
  if (t >= 0) {
    TwiWrite(&gTwi[t], _addr & 0xFFu, _value);
    *Reg(_addr) = _value;
    return;
  }
  if (_addr >= PIOA && _addr < PIOA + 0x100) {
    PioWrite(PIOA, _addr - PIOA, _value);
    return;
  }
  if (_addr >= PIOB && _addr < PIOB + 0x100) {
    PioWrite(PIOB, _addr - PIOB, _value);
    return;
  }
  switch (_addr) {
    case TC8 + TC_CCR:
      /* When both clock bits are written, disable wins. */
      if (_value & TC_CCR_CLKDIS) {
        gTcRunning = false;
      } else if (_value & TC_CCR_CLKEN) {
        gTcRunning = true;
      }
      if (_value & TC_CCR_SWTRG) {
        gTcValue = 0;
      }
      break;
    /* Errors add up over several commands until FSR is read. */
    case EEFC_FCR: gFsrErrors |= FlashCommand(_value); break;
    case EEFC_FMR: gFmr = _value; break;
    case NVIC_ISER0: gNvicEnabled[0] |= _value; break;
    case NVIC_ISER0 + 4: gNvicEnabled[1] |= _value; break;
    case NVIC_ICER0: gNvicEnabled[0] &= ~_value; break;
    case NVIC_ICER0 + 4: gNvicEnabled[1] &= ~_value; break;
    case PMC_PCER0: *Reg(PMC_PCSR0) |= _value; break;
    case PMC_PCDR0: *Reg(PMC_PCSR0) &= ~_value; break;
    case WDT_MR:
      /* Writable once after reset, as on the chip. */
      gWdtModeWrites++;
      if (!gWdtModeLocked) {
        gWdtModeLocked = true;
        *Reg(WDT_MR) = _value;
      }
      break;
    case WDT_CR:
      /* Only the exact value with key and restart bit counts as a restart. */
      if (_value == (WDT_CR_KEY | WDT_CR_WDRSTT)) {
        gWdtRestarts++;
      }
      break;
    case SUPC_MR:
      /* Without the key the write is dropped; with it the value is stored with the key bits
         removed. */
      if ((_value & SUPC_MR_KEY_MASK) == SUPC_MR_KEY) {
        *Reg(SUPC_MR) = _value & ~SUPC_MR_KEY_MASK;
      }
      break;
    case RSTC_CR:
      *Reg(RSTC_CR) = _value;
      /* Without the key or PROCRST the value is merely stored. A real request does not return to
         the writer, and outside HwSimRunUntilReset it aborts. */
      if ((_value & 0xFF000000u) == RSTC_CR_KEY && (_value & RSTC_CR_PROCRST)) {
        gResets++;
        if (gResetJump == NULL) {
          abort();
        }
        longjmp(*gResetJump, 1);
      }
      break;
    default: *Reg(_addr) = _value; break;
  }
}

/* Restores the start state of the simulator, including erased flash and empty buses, but leaves
   _impure_ptr alone. Called inside HwSimRunUntilReset it also drops the jump target, so a later
   reset request would abort. */
void HwSimReset(void) {
  /* Has to come before the Reg calls at the end, which would otherwise lose their preset values. */
  gRegCount = 0;
  gPrimask = 0;
  gFaultmask = 0;
  memset(gNvicEnabled, 0, sizeof gNvicEnabled);
  gResetJump = NULL;
  gResets = 0;
  gWdtModeWrites = 0;
  gWdtModeLocked = false;
  gWdtRestarts = 0;
  gTcValue = 0;
  gTcStep = 0;
  gTcReads = 0;
  gTcRunning = false;
  memset(gPio, 0, sizeof gPio);
  memset(gTwi, 0, sizeof gTwi);
  /* An idle bus reports its transfer complete; all zeros would look like one still running. */
  gTwi[0].sr = gTwi[1].sr = TWI_SR_TXCOMP;
  memset(gFlash, 0xFF, sizeof gFlash);
  memset(gLatch, 0xFF, sizeof gLatch);
  gFsrErrors = 0;
  gFmr = 0;
  gFmrDuringCommand = 0;
  memset(gLocked, 0, sizeof gLocked);
  gGpnvm = 0;
  gFailPage = -1;
  gFailCommand = 0;
  gFailBits = 0;
  memset(gErases, 0, sizeof gErases);
  memset(gWrites, 0, sizeof gWrites);
  gCommands = 0;
  *Reg(SUPC_MR) = 0;
  *Reg(WDT_MR) = 0x3FFF2FFFu;
}
