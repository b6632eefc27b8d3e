/*
 * TWI (I2C) master on the two controllers of the ATSAM4E16E. Each controller
 * has three channels, each holding one queued transfer; the controller's
 * interrupt serves the queued channels in round-robin order at 400 kHz,
 * one byte per interrupt.
 */
#ifndef QEL_TWIM_H
#define QEL_TWIM_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TWI_MAX_CHANNELS 3
/* Bus clock; the dividers give 399.4 kHz with a 1.30 us low period. */
#define TWI_SPEED_HZ 400000u

/* Channel status. */
#define TWI_ST_OK 0u       /* ended successfully (also after TwiInitialize) */
#define TWI_ST_RUNNING 1u  /* on the bus */
#define TWI_ST_QUEUED 2u   /* waiting for the controller */
#define TWI_ST_NACK 4u     /* the slave did not acknowledge */
#define TWI_ST_SHORT 5u    /* ended with bytes still to move */
#define TWI_ST_INVALID 6u  /* rejected: part A over 3 bytes, part B with a read, or neither */
#define TWI_ST_CMPFAIL 7u  /* compare read: a byte differed */

typedef uint16_t twisize_t;
typedef void (*twiCallback_t)(uint8_t _status, void *_userData);

typedef uint8_t TWICMP_STATUS;
#define TWICMP_DISABLED 0u /* read bytes are stored */
#define TWICMP_ENABLED 1u  /* read bytes are compared with RxData */
#define TWICMP_FAILED 2u   /* a compared byte differed */

typedef union _TWIUSERBYTES {
  __extension__ struct {
    uint8_t b0;
    uint8_t b1;
  };
  uint16_t w0;
} TWIUSERBYTES;

/* One transfer. The pointers advance and the sizes count down while it runs. */
typedef struct _TWICHANNEL {
  volatile uint8_t Status;  /* TWI_ST_* */
  uint8_t Slave;            /* 7-bit address */
  const uint8_t *TxDataA;   /* part A: 0 to 3 bytes sent as the internal address */
  twisize_t TxSizeA;
  const uint8_t *TxDataB;   /* part B: data bytes to write */
  twisize_t TxSizeB;
  uint8_t *RxData;          /* bytes to read, or to compare with */
  twisize_t RxSize;
  twiCallback_t Callback;   /* (status, UserData) at the end; may be null; runs in the handler */
  void *UserData;
  TWICMP_STATUS Compare;
  TWIUSERBYTES User;        /* two bytes for the caller */
  uint8_t RWFlag;           /* 1 read, 0 write */
} TWICHANNEL;

struct _TWIDESC;
typedef struct _TWIDESC TWIDESC;

/* Queues a transfer: part A (0-3 bytes of internal address), part B (bytes
 * to write) or a read of _rxSize bytes (compared with _rx instead of stored
 * when _compare). Only for a channel TwiReady reports ready; the result
 * comes in the channel's Status and through the callback. A channel above 2
 * is reported through AssertFunc and ignored. */
void TwiTransactEx(TWIDESC *_twi, uint8_t _channel, uint8_t _slave, const uint8_t *_txA, twisize_t _txSizeA,
                   const uint8_t *_txB, twisize_t _txSizeB, uint8_t *_rx, twisize_t _rxSize, bool_t _compare,
                   twiCallback_t _callback, void *_userData);
/* Writes up to 3 address bytes, then reads: TwiTransactEx with part A only. */
void TwiTransact(TWIDESC *_twi, uint8_t _channel, uint8_t _slave, const uint8_t *_tx, twisize_t _txSize,
                 uint8_t *_rx, twisize_t _rxSize, twiCallback_t _callback, void *_userData);
/* True when the channel is neither queued nor running. */
bool_t TwiReady(TWIDESC *_twi, uint8_t _channel);
uint8_t TwiStatus(TWIDESC *_twi, uint8_t _channel);
TWIUSERBYTES *TwiUserBytes(TWIDESC *_twi, uint8_t _channel);
/* Re-runs the controller's set-up with the bus release, after waiting at
 * most 10 ms for a running transfer. Queued channels start with the next
 * TwiTransactEx. */
void TwiReset(TWIDESC *_twi);

struct _TWIDESC {
  volatile bool_t flRunning; /* set by TwiInitialize, cleared by TwiFinalize */
  volatile bool_t Busy;      /* the controller serves channels (or is being reset) */
  uint8_t Channel;           /* channel served now or last */
  uint8_t Number;            /* 0: TWI0, 1: TWI1 */
  void (*TwiTransact)(TWIDESC *, uint8_t, uint8_t, const uint8_t *, twisize_t, uint8_t *, twisize_t, twiCallback_t,
                      void *);
  void (*TwiTransactEx)(TWIDESC *, uint8_t, uint8_t, const uint8_t *, twisize_t, const uint8_t *, twisize_t,
                        uint8_t *, twisize_t, bool_t, twiCallback_t, void *);
  void (*TwiReset)(TWIDESC *);
  bool_t (*TwiReady)(TWIDESC *, uint8_t);
  uint8_t (*TwiStatus)(TWIDESC *, uint8_t);
  TWIUSERBYTES *(*TwiUserBytes)(TWIDESC *, uint8_t);
  TWICHANNEL Channels[TWI_MAX_CHANNELS];
};

/* Clears and binds the descriptor to controller _number (0 or 1) and sets
 * the controller up. False for another number or when the controller does
 * not come up. */
bool_t TwiInitialize(TWIDESC *_twi, uint8_t _number);
/* Stops the controller; queued and running transfers end without callback. */
void TwiFinalize(TWIDESC *_twi);

/* The controllers' interrupt handlers (vector-table entries). */
void TWI0_Handler(void);
void TWI1_Handler(void);

#ifdef __cplusplus
}
#endif

#endif
