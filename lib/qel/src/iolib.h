/*
 * iolib: one image of the device's digital and analog inputs and outputs,
 * served by registered I/O devices, with input filters and a test mode that
 * forces chosen signals.
 *
 * Prefixes: `IO` module functions, `h` access that may call the owning device,
 * `s` access that only touches the image.
 *
 * The application owns every array and gives their sizes to IOInitialize:
 * reads beyond them give 0, writes beyond them are ignored and reported
 * through the assertion handler. Filter tables and test tables are parallel to
 * the image they belong to and have the same size.
 */
#ifndef QEL_IOLIB_H
#define QEL_IOLIB_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit number of a digital signal, or word index of an analog value. */
typedef uint16_t ioaddr_t;
/* Eight digital signals. */
typedef uint8_t iodata_t;
/* One analog value. */
typedef uint16_t aiodata_t;

/* Head and link of a singly linked list. */
typedef struct _HEAD1 {
  struct _HEAD1 *next;
} HEAD1;

struct _IODEVICE;

/* Refreshes one value (address relative to the range's Base) at once. */
typedef bool_t (*iomUpdate)(struct _IODEVICE *_dev, ioaddr_t _addr);
typedef void (*iomTick)(struct _IODEVICE *_dev);
typedef bool_t (*iomEnable)(struct _IODEVICE *_dev);
typedef bool_t (*iomDisable)(struct _IODEVICE *_dev);
typedef bool_t (*iomReady)(const struct _IODEVICE *_dev);

typedef struct _IORANGE {
  ioaddr_t Base;    /* digital: byte address once registered; analog: word index */
  uint8_t Size;     /* digital: number of signals; analog: number of words */
  iomUpdate Update; /* refresh of one value; NULL: the range can't be refreshed */
} IORANGE;

typedef struct _IODEVICE_DATA {
  bool_t Enabled; /* for the device's own use */
  IORANGE DInp;
  IORANGE DOutp;
  IORANGE AInp;
  IORANGE AOutp;
  iomTick ReadTick;  /* reads the inputs into the image (IOSetDInpValue, IOSetAInpValue) */
  iomTick WriteTick; /* writes the image's outputs to the hardware */
  iomEnable Enable;
  iomDisable Disable;
  iomReady Ready; /* NULL counts as ready */
} IODEVICE_DATA;

/* A driver's record may start with this one. */
typedef struct _IODEVICE {
  HEAD1 List; /* link in the device list; first member */
  IODEVICE_DATA Device;
} IODEVICE;

/* Which of a device's four ranges IOCallUpdate looks at. */
typedef enum { IO_RANGE_DINP = 0, IO_RANGE_DOUTP, IO_RANGE_AINP, IO_RANGE_AOUTP } IO_RANGE_KIND;

/* ---- Input filters ---- */

/* Debounce filter of one digital input. */
typedef struct _DFILTER_CTX {
  volatile bool_t flRunning; /* the filter has its first raw value */
  bool_t FltValue;           /* debounced value */
  bool_t CurValue;           /* latest raw value */
  lticks_t Timer;            /* deadline of the pending edge */
  lticks_t TimeUpEdge;       /* ms a raw 1 must last before the output follows */
  lticks_t TimeDownEdge;     /* ms a raw 0 must last before the output follows */
} DFILTER_CTX;

struct _AFILTER_CTX;
typedef void (*afmTick)(struct _AFILTER_CTX *_flt);
typedef void (*afmFirstValue)(struct _AFILTER_CTX *_flt);

/* Base record of every analog filter. */
typedef struct _AFILTER_CTX {
  volatile bool_t flRunning; /* the filter has its first raw value */
  aiodata_t Value;           /* filtered value */
  aiodata_t ActValue;        /* latest raw value */
  afmTick Tick;              /* one step, run on every filter tick while running */
  afmFirstValue FirstValue;  /* starts the filter with the first raw value; NULL: take it over */
} AFILTER_CTX;

/* Exponential filter: Value += K/65536 of the difference every Timeout ms. */
typedef struct _AFILTER_EXP {
  AFILTER_CTX Parent;
  ticks_t Timer;
  ticks_t Timeout; /* ms between two steps */
  aiodata_t K;     /* weight of the new value in 1/65536 */
} AFILTER_EXP;

/* Floating average of the last Size samples, one sample every Timeout ms. */
typedef struct _AFILTER_FLOTAVG {
  AFILTER_CTX Parent;
  uint16_t Size;   /* number of samples in Data */
  aiodata_t *Data; /* the application's sample array */
  ticks_t Timer;
  ticks_t Timeout;   /* ms between two samples */
  uint16_t Position; /* next sample slot */
} AFILTER_FLOATAVG;

/* ---- Test mode ---- */

/* Bit n of Mask[k] forces digital signal 8k + n to bit n of Val[k]. */
typedef struct _IODIGTEST {
  uint8_t *Val;
  uint8_t *Mask;
} IODIGTEST;

/* Enabled[i] forces analog value i to Val[i]. */
typedef struct _IOANLTEST {
  aiodata_t *Val;
  bool_t *Enabled;
} IOANLTEST;

/* ---- The image ---- */

typedef struct _IOLIB_CTX {
  HEAD1 DeviceList;         /* registered devices, newest first */
  uint8_t *DInpVal;         /* digital inputs: bit n of byte k = input 8k + n */
  uint8_t *DInpX;           /* inversion mask of the inputs, applied by the devices */
  DFILTER_CTX **DInpFilter; /* debounce filter per input; NULL: no digital filters */
  uint8_t DInpCount;        /* digital inputs of all registered devices */
  uint8_t *DOutpVal;        /* digital outputs */
  uint8_t *DOutpX;          /* inversion mask of the outputs, applied by the devices */
  uint8_t DOutpCount;
  aiodata_t *AInpVal;       /* analog inputs */
  AFILTER_CTX **AInpFilter; /* filter per analog input; NULL: no analog filters */
  uint8_t AInpCount;
  aiodata_t *AOutpVal; /* analog outputs */
  uint8_t AOutpCount;
  bool_t TestMode; /* the test tables override the signals */
  IODIGTEST *TestDInp;
  IODIGTEST *TestDOutp;
  IOANLTEST *TestAInp;
  IOANLTEST *TestAOutp;
  volatile bool_t flRunning; /* module initialised */
  uint8_t DInpMax;           /* capacity of the digital-input arrays, in signals */
  uint8_t DOutpMax;          /* capacity of the digital-output arrays, in signals */
  uint8_t AInpMax;           /* capacity of the analog-input arrays, in words */
  uint8_t AOutpMax;          /* capacity of the analog-output arrays, in words */
} IOLIB_CTX;

extern IOLIB_CTX gIO;

/* Bytes that hold _signals digital signals. */
#define IO_DIG_BYTES(_signals) (((_signals) + 7u) / 8u)

/* ---- Life cycle ---- */

/* Clears gIO and keeps the application's arrays. The digital value and mask
 * arrays hold IO_DIG_BYTES(max) bytes, the digital filter table max entries;
 * the analog arrays and filter table hold max words or entries. A NULL value
 * array means no signals of that kind (its max counts as 0); the filter
 * tables may be NULL. Test mode off, no devices, counts 0. */
void IOInitialize(uint8_t *_dInpVal, uint8_t *_dInpX, DFILTER_CTX **_dInpFilter, uint8_t *_dOutpVal,
                  uint8_t *_dOutpX, aiodata_t *_aInpVal, AFILTER_CTX **_aInpFilter, aiodata_t *_aOutpVal,
                  uint8_t _dInpMax, uint8_t _dOutpMax, uint8_t _aInpMax, uint8_t _aOutpMax);
/* IODisable, then the module stops (the Cortex-M4 build also stops the filters). */
void IOFinalize(void);

/* Adds a device whose sizes and methods are filled in. Digital bases are bit
 * numbers (stored as byte addresses, bit number >> 3), analog bases word
 * indices. False, and nothing changed, when the device is NULL or already
 * registered, a range does not fit the arrays, or a non-empty range shares an
 * address (digital: a byte) with a registered device's range of that kind.
 * Call during initialisation; takes no lock. */
bool_t IORegisterDevice(IODEVICE *_dev, ioaddr_t _dInpBase, ioaddr_t _dOutpBase, ioaddr_t _aInpBase,
                        ioaddr_t _aOutpBase);
/* Unlinks the device (under the fast lock); false when it is not registered.
 * The counts stay as they are. */
bool_t IOUnregisterDevice(IODEVICE *_dev);
/* Call every device's Enable or Disable (results are not examined). */
void IOEnable(void);
void IODisable(void);
/* True when every device is ready (devices without Ready count as ready). */
bool_t IOReady(void);

/* ---- Ticks, from the application's fast task ---- */

/* Devices read their inputs, then the filters run; in test mode IOTick. */
void IOReadTick(void);
/* Devices write their outputs; in test mode IOTick. */
void IOWriteTick(void);

/* ---- Device callbacks (from a device's ReadTick or Update) ---- */

/* Eight digital inputs at image byte _input (absolute, not relative to the
 * device); each goes through its debounce filter when it has one. */
void IOSetDInpValue(IODEVICE *_dev, ioaddr_t _input, iodata_t _value);
/* One analog input at word _input + the device's AInp.Base; through its
 * filter when it has one. */
void IOSetAInpValue(IODEVICE *_dev, ioaddr_t _input, aiodata_t _value);

/* ---- Application access ---- */

/* Digital input sig, refreshed by its device first unless it is forced. */
bool_t hGetDInp(ioaddr_t _sig);
/* Sets output sig and asks its device to write it; true for a forced output
 * (the write is ignored), else the device's Update result (false when no
 * device holds the output). */
bool_t hSetDOutp(ioaddr_t _sig, bool_t _val);
/* Analog input addr, refreshed by its device first unless it is forced. */
aiodata_t hGetAInp(ioaddr_t _addr);
/* Like hSetDOutp for analog output addr. */
bool_t hSetAOutp(ioaddr_t _addr, aiodata_t _val);

/* Image only: the forced value in test mode, else the image's. */
bool_t sGetDInp(ioaddr_t _sig);
aiodata_t sGetAInp(ioaddr_t _addr);
/* Image only: one bit under the fast lock, or one word. */
void sSetDInp(ioaddr_t _sig, bool_t _val);
void sSetDOutp(ioaddr_t _sig, bool_t _val);
void sSetAOutp(ioaddr_t _addr, aiodata_t _val);

/* Update of the first device whose range of the kind holds _addr (a byte
 * address for digital kinds), with the address relative to that range's Base;
 * false when no device holds it or the range has no Update. */
bool_t IOCallUpdate(IO_RANGE_KIND _kind, ioaddr_t _addr);

/* ---- Input filters (records and arrays belong to the application) ---- */

/* Clears a debounce filter. */
void DFilterInitialize(DFILTER_CTX *_ctx);
/* Installs a cleared debounce filter on digital input _input. Without a
 * digital filter table this is reported as "gIO.DInpFilter != 0". */
void IOSetDInpFilter(DFILTER_CTX *_ctx, ioaddr_t _input, lticks_t _timeDownEdge, lticks_t _timeUpEdge);
/* Clears the record and installs an exponential filter on analog input
 * _input. Without an analog filter table: "gIO.AInpFilter != 0". */
void IOSetExpAInpFilter(AFILTER_EXP *_ctx, ioaddr_t _input, aiodata_t _K, ticks_t _timeout);
/* Clears the record and installs a floating average over _size samples kept
 * in _data. A size of 0 or no data is reported and installs nothing. */
void IOSetFloatingAInpFilter(AFILTER_FLOATAVG *_ctx, ioaddr_t _input, aiodata_t *_data, uint16_t _size,
                             ticks_t _timeout);
/* Installs the application's own filter, whose record starts with an
 * AFILTER_CTX it has cleared. */
void IOSetUserAInpFilter(AFILTER_CTX *_ctx, ioaddr_t _input, afmFirstValue _firstValue, afmTick _tick);

/* Clears the record; its step does nothing. */
void AFilterInitialize(AFILTER_CTX *_flt);
void AFilterExpInitialize(AFILTER_EXP *_flt, aiodata_t _K, ticks_t _timeout);
void AFilterFloatingInitialize(AFILTER_FLOATAVG *_flt, aiodata_t *_data, uint16_t _size, ticks_t _timeout);
/* A raw value into the filter; the first one starts it. */
void AFilterCurValue(AFILTER_CTX *_flt, aiodata_t _value);
void DFilterCurValue(DFILTER_CTX *_flt, bool_t _value);
static inline aiodata_t AFilterGetValue(const AFILTER_CTX *_flt) { return _flt->Value; }
static inline bool_t DFilterGetValue(const DFILTER_CTX *_flt) { return _flt->FltValue; }
/* One debounce step. */
void DFilterTick(DFILTER_CTX *_flt);
/* Runs every installed filter and writes its output into the image; called
 * by IOReadTick and IOTick. */
void IOAiDiFilterTick(void);

/* ---- Test mode ---- */

/* Stores the four tables (any may be NULL: nothing of that kind is forced)
 * and switches test mode on. */
void IOEnableTestMode(IODIGTEST *_testDInp, IODIGTEST *_testDOutp, IOANLTEST *_testAInp,
                      IOANLTEST *_testAOutp);
/* Switches test mode off; the tables stay stored. */
void IODisableTestMode(void);

/* Force or release one signal. They work with test mode on or off, so that
 * overrides can be prepared; a missing table is reported ("gIO.TestDInp != 0"
 * and so on) and nothing changes. */
void IOTestDInpStart(ioaddr_t _addr, bool_t _val);
void IOTestDOutpStart(ioaddr_t _addr, bool_t _val);
void IOTestDInpStop(ioaddr_t _addr);
void IOTestDOutpStop(ioaddr_t _addr);
void IOTestAInpStart(ioaddr_t _addr, aiodata_t _val);
void IOTestAOutpStart(ioaddr_t _addr, aiodata_t _val);
void IOTestAInpStop(ioaddr_t _addr);
void IOTestAOutpStop(ioaddr_t _addr);
/* Test mode on, table present and the signal forced. */
bool_t IODInpIsTested(ioaddr_t _addr);
bool_t IODOutpIsTested(ioaddr_t _addr);
bool_t IOAInpIsTested(ioaddr_t _addr);
bool_t IOAOutpIsTested(ioaddr_t _addr);

/* The full I/O cycle of test mode: the devices write the forced outputs and
 * read their inputs, forced inputs are put into the image, the application's
 * outputs are restored, then the filters run. Holds the fast lock throughout
 * while test mode is on. */
void IOTick(void);

#ifdef __cplusplus
}
#endif

#endif
