/*
 * Modbus RTU slave of the sensor (address 2): read holding and input
 * registers (functions 3 and 4), write single and multiple registers (6 and
 * 16), on a gap-framed serial transport. A cooperative state machine ticked
 * from the main task takes one received frame at a time, checks it, builds
 * the reply and hands it to the transport.
 */
#ifndef LUMETRA_MBSLAVE_H
#define LUMETRA_MBSLAVE_H

#include "comm.h"
#include "stmachine.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MODBUS_ADDRESS 2u
#define MODBUS_BROADCAST 0u
#define MODBUS_FRAME_MAX 256u                  /* address, function, data, CRC */
#define MODBUS_DATA_MAX (MODBUS_FRAME_MAX - 4u) /* data bytes of one frame */
#define MODBUS_READ_MAX 125u                   /* registers of one read */
#define MODBUS_WRITE_MAX 123u                  /* registers of one write */

/* Function codes and exception codes. */
#define MODBUS_FN_READ_HOLDING 3u
#define MODBUS_FN_READ_INPUT 4u
#define MODBUS_FN_WRITE_SINGLE 6u
#define MODBUS_FN_WRITE_MULTIPLE 16u
#define MODBUS_EX_ILLEGAL_FUNCTION 1u
#define MODBUS_EX_ILLEGAL_VALUE 3u
#define MODBUS_EX_DEVICE_FAILURE 4u

/* States of the slave's machine (trace names in the source). */
enum _MODBUS_STATE {
  ST_MODBUS_IDLE = STM_FIRST_USER_STATE,
  ST_MODBUS_CHECKING_REQUEST,
  ST_MODBUS_PROCESSING_REQUIED_ACTION,
  ST_MODBUS_REPLY
};

/* A request or reply without its CRC. */
typedef struct _MODBUSPDU {
  uint8_t Address;
  uint8_t Function;
  uint8_t Data[MODBUS_DATA_MAX];
  uint8_t Length; /* data bytes: frame length - 4 */
} MODBUSPDU;

typedef struct _MODBUSBUF {
  BUFDESC Desc;
  uint8_t Data[MODBUS_FRAME_MAX];
} MODBUSBUF;

struct _MODBUSDESC;
typedef void (*mbTick_t)(struct _MODBUSDESC *_slave);
typedef bool_t (*mbPrepareReply_t)(struct _MODBUSDESC *_slave, MODBUSPDU *_reply);
/* Handles a checked request: true when a reply is prepared for sending. */
typedef bool_t (*mbProcess_t)(struct _MODBUSDESC *_slave, const MODBUSPDU *_request);

typedef struct _MODBUSDESC {
  COMMDESC *Cmm;              /* the serial transport */
  STMACHINE Stm;              /* Name and Trace are the application's */
  volatile uint8_t RqReady;   /* a request is being handled; cleared when its reply has gone */
  cmSend_t Send;              /* the transport's Send */
  MODBUSPDU Request;          /* the request being handled */
  uint16_t RequestCrc;        /* its received CRC */
  MODBUSPDU Incoming;         /* the last frame received, until the machine takes it */
  uint16_t IncomingCrc;
  volatile uint8_t RxPending; /* Incoming holds a frame not yet taken */
  mbTick_t Tick;              /* ModbusTick */
  mbPrepareReply_t PrepareReply; /* ModbusPrepareReply */
  mbProcess_t Process;        /* request handler */
  volatile uint16_t RxCount;  /* frames received (shown by the window) */
  uint8_t Address;            /* 2 */
  ticks_t RxTime;             /* time of the last reception */
  MODBUSBUF RecvBuf[2];       /* handed to the transport */
  MODBUSBUF SendBuf;
} MODBUSDESC;

/* The Modbus application: the register map on the slave. */
typedef struct _MODBUSAPP {
  MODBUSDESC *Slave;
} MODBUSAPP;

/* Clears the slave and installs it on the transport _cmm (callbacks, two
 * receive buffers, the machine started); every request gets exception 1
 * until ModbusAppInitialize installs the register map. True. */
bool_t ModbusInitialize(MODBUSDESC *_slave, COMMDESC *_cmm);
/* Installs the sensor's register map as the slave's request handler. True. */
bool_t ModbusAppInitialize(MODBUSAPP *_app, MODBUSDESC *_slave);
/* One step: the transport's tick, then one state; every main-task pass. */
void ModbusTick(MODBUSDESC *_slave);

/* Transport callbacks. */
void ModbusReceived(COMMDESC *_cmm);
void ModbusSended(COMMDESC *_cmm, BUFDESC *_buf);

bool_t ModbusPrepareReply(MODBUSDESC *_slave, MODBUSPDU *_reply);
bool_t ModbusProcessRequest(MODBUSDESC *_slave, const MODBUSPDU *_request);
bool_t ModbusUnknownRequest(MODBUSDESC *_slave, const MODBUSPDU *_request);
/* Function handlers: true when a reply was built into _reply. */
bool_t ModbusReadHolding(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply);
bool_t ModbusReadInput(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply);
bool_t ModbusWriteSingle(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply);
bool_t ModbusWriteMultiple(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply);
/* The standard Modbus CRC-16 over address, function and Length data bytes. */
uint16_t ModbusCrc16(const MODBUSPDU *_pdu);
/* A scaled measurement as a register: floor(_value x _scale), saturated to
 * the 32-bit range (NaN gives 0x80000000), low 16 bits. */
uint16_t ModbusScaledRegister(float _value, float _scale);

#ifdef __cplusplus
}
#endif

#endif
