/*
 * Modbus RTU slave of the sensor and its register map.
 */
#include "mbslave.h"

#include <math.h>
#include <string.h>

#include "XmlVariables.h"
#include "board.h"
#include "imageio.h"
#include "platform.h"
#include "timetick.h"

/* LED 1 shows a request in hand. */
#define MODBUS_LED 1u
/* Highest register a write accepts. */
#define MODBUS_LAST_WRITABLE 9u

/* ---- CRC ---- */

static uint16_t CrcByte(uint16_t _crc, uint8_t _byte) {
  /* Bitwise CRC with the lowest bit first, hence the right shifts and the mirrored polynomial
     0xA001. */
  _crc ^= _byte;
  for (int i = 0; i < 8; i++) {
    _crc = (uint16_t)((_crc & 1u) ? ((_crc >> 1) ^ 0xA001u) : (_crc >> 1));
  }
  return _crc;
}

uint16_t ModbusCrc16(const MODBUSPDU *_pdu) {
  /* The sum runs over address, function and data in line order, from a start value of 0xFFFF. The
     second loop condition keeps a Length beyond the array from reading past Data. */
  uint16_t crc = 0xFFFFu;
  crc = CrcByte(crc, _pdu->Address);
  crc = CrcByte(crc, _pdu->Function);
  for (unsigned i = 0; i < _pdu->Length && i < MODBUS_DATA_MAX; i++) {
    crc = CrcByte(crc, _pdu->Data[i]);
  }
  return crc;
}

/* ---- Register map ---- */

uint16_t ModbusScaledRegister(float _value, float _scale) {
  /* Rounds down, not towards zero: 21.57 at scale 10 gives 215, while -0.55 gives -6, sent as
     0xFFFA. */
  float v = floorf(_value * _scale);
  int32_t i;
  /* The conversion of a value outside int32_t is undefined in C: saturate,
   * and give NaN the x86 conversion's result (0x80000000). */
  if (isnan(v) || v < -2147483648.0f) {
    i = INT32_MIN;
  } else if (v >= 2147483648.0f) {
    i = INT32_MAX;
  } else {
    i = (int32_t)v;
  }
  /* Only the low word goes out, so 70000 reads as 4464. A value saturated at the top reads as
     0xFFFF; one saturated at the bottom, or NaN, reads as 0. */
  return (uint16_t)((uint32_t)i & 0xFFFFu);
}

/* Signals 0 to 7 are the low byte, 8 to 15 the high byte. */
static uint16_t DInpWord(void) { return (uint16_t)((ImgGetDInpByte(1) << 8) | ImgGetDInpByte(0)); }

static uint16_t InputRegister(uint16_t _reg) {
  /* Only the low byte of the number selects, so register 256 reads as register 0. */
  uint8_t r = (uint8_t)_reg;
  if (r == 0) {
    return DInpWord();
  }
  if (r <= 7u) {
    /* Registers 1 to 7 are analog inputs 0 to 6. Higher numbers read as 0 and raise no exception. */
    return ImgGetAInp((ioaddr_t)(r - 1u));
  }
  return 0;
}

static uint16_t HoldingRegister(uint16_t _reg) {
  uint8_t r = (uint8_t)_reg;
  const tParamMeasure *m = &gParam.Measure;
  uint16_t v = 0;
  /* The two image registers return before the lock is taken below, as the image reads take it
     themselves; the rest are read straight from gParam. */
  switch (r) {
  case 0:
    return DInpWord();
  case 1:
    return (uint16_t)((ImgGetDOutpByte(1) << 8) | ImgGetDOutpByte(0));
  default:
    break;
  }
  flock_t lock = FastLock();
  switch (r) {
  case 2:
    /* Glow is bit 0 and ResOn bit 1, so both on read as 3. */
    v = (uint16_t)((m->Glow ? 1u : 0u) | (m->ResOn ? 2u : 0u));
    break;
  case 3:
    v = ModbusScaledRegister(m->CoupleTemp, 10.0f);
    break;
  case 4:
    v = ModbusScaledRegister(m->JunctionTemp, 10.0f);
    break;
  case 5:
    /* In hundredths, unlike the other scaled values, which go out in tenths: 1.25 reads as 125. */
    v = ModbusScaledRegister(m->LambdaCurrent, 100.0f);
    break;
  case 6:
    v = ModbusScaledRegister(m->LambdaVolt, 10.0f);
    break;
  case 7:
    v = ModbusScaledRegister(m->Res, 10.0f);
    break;
  case 8:
    v = ModbusScaledRegister(m->TransVolt, 10.0f);
    break;
  case 9:
    v = m->Status;
    break;
  default:
    break;
  }
  FastUnlock(lock);
  return v;
}

/* Writes one register; false for a refused one. */
static bool_t WriteRegister(uint16_t _reg, uint16_t _value) {
  /* Registers 0 and 3 to 9 pass this test but store nothing, so a block write may span them and
     still get a normal reply. */
  if (_reg > MODBUS_LAST_WRITABLE) {
    return FALSE;
  }
  flock_t lock = FastLock();
  if (_reg == 1) {
    tParamIoDout *d = &gParam.Io.Dout;
    /* The order is the wire format: bit i goes to entry i, and bits 10 to 15 are ignored. 0x0201
       turns on Do0 and DoLambdaPower and turns the other eight off. */
    bool_t *const outs[] = {&d->Do0, &d->Do1, &d->Do2, &d->Do3, &d->Do4,
                            &d->Do5, &d->Do6, &d->Do7, &d->DoNOutEn, &d->DoLambdaPower};
    for (unsigned i = 0; i < QEL_COUNTOF(outs); i++) {
      *outs[i] = (bool_t)((_value >> i) & 1u);
    }
  } else if (_reg == 2) {
    /* All three flags are replaced at once: 5 sets Glow and LamPower and clears ResOn. */
    gParam.Measure.Glow = (bool_t)(_value & 1u);
    gParam.Measure.ResOn = (bool_t)((_value >> 1) & 1u);
    gParam.Measure.LamPower = (bool_t)((_value >> 2) & 1u);
  }
  FastUnlock(lock);
  return TRUE;
}

/* ---- Function handlers ---- */

static uint16_t GetU16(const uint8_t *_p) { return (uint16_t)((_p[0] << 8) | _p[1]); }

static void PutU16(uint8_t *_p, uint16_t _v) {
  /* Registers travel high byte first, the opposite of the CRC at the frame's end. */
  _p[0] = (uint8_t)(_v >> 8);
  _p[1] = (uint8_t)_v;
}

/* An exception reply; a broadcast gets none. The exception bit is set, not
 * added: a request whose code has it already must not be answered with a
 * code that reads as another function's normal reply. */
static bool_t Exception(const MODBUSPDU *_request, MODBUSPDU *_reply, uint8_t _code) {
  if (_request->Address == MODBUS_BROADCAST) {
    return FALSE;
  }
  /* Function 0x03 comes back as 0x83, and 0x83 stays 0x83. */
  _reply->Function = (uint8_t)(_request->Function | 0x80u);
  _reply->Data[0] = _code;
  _reply->Length = 1;
  return TRUE;
}

/* A write's reply: its first four data bytes (register and value, or start
 * and count) echoed; a broadcast gets none. */
static bool_t EchoReply(const MODBUSPDU *_request, MODBUSPDU *_reply) {
  if (_request->Address == MODBUS_BROADCAST) {
    return FALSE;
  }
  _reply->Function = _request->Function;
  /* Every caller has checked that the request holds at least four data bytes. */
  memcpy(_reply->Data, _request->Data, 4);
  _reply->Length = 4;
  return TRUE;
}

/* Shared by both read functions; _read selects the register map. */
static bool_t ReadRegisters(const MODBUSPDU *_request, MODBUSPDU *_reply, uint16_t (*_read)(uint16_t)) {
  /* A short frame carries no start and count of its own. */
  if (_request->Length < 4u) {
    return Exception(_request, _reply, MODBUS_EX_ILLEGAL_VALUE);
  }
  uint16_t start = GetU16(&_request->Data[0]);
  uint16_t count = GetU16(&_request->Data[2]);
  /* The reply's byte count and Length are single bytes, so MODBUS_READ_MAX has to keep 1 + 2 *
     count within 255. */
  if (count == 0 || count > MODBUS_READ_MAX) {
    return Exception(_request, _reply, MODBUS_EX_ILLEGAL_VALUE);
  }
  if (_request->Address == MODBUS_BROADCAST) {
    return FALSE;
  }
  _reply->Function = _request->Function;
  _reply->Data[0] = (uint8_t)(2u * count);
  for (uint16_t i = 0; i < count; i++) {
    /* Three registers give a byte count of 6, words at Data[1], [3] and [5], and Length 7. The
       register number wraps after 0xFFFF. */
    PutU16(&_reply->Data[1u + 2u * i], _read((uint16_t)(start + i)));
  }
  _reply->Length = (uint8_t)(1u + 2u * count);
  return TRUE;
}

bool_t ModbusReadHolding(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply) {
  (void)_slave;
  return ReadRegisters(_request, _reply, HoldingRegister);
}

bool_t ModbusReadInput(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply) {
  (void)_slave;
  return ReadRegisters(_request, _reply, InputRegister);
}

bool_t ModbusWriteSingle(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply) {
  (void)_slave;
  if (_request->Length < 4u) {
    return Exception(_request, _reply, MODBUS_EX_ILLEGAL_VALUE);
  }
  if (!WriteRegister(GetU16(&_request->Data[0]), GetU16(&_request->Data[2]))) {
    return Exception(_request, _reply, MODBUS_EX_DEVICE_FAILURE);
  }
  return EchoReply(_request, _reply);
}

bool_t ModbusWriteMultiple(MODBUSDESC *_slave, const MODBUSPDU *_request, MODBUSPDU *_reply) {
  (void)_slave;
  /* Start, count and byte count take five bytes; they must be there before they are read. */
  if (_request->Length < 5u) {
    return Exception(_request, _reply, MODBUS_EX_ILLEGAL_VALUE);
  }
  uint16_t start = GetU16(&_request->Data[0]);
  uint16_t count = GetU16(&_request->Data[2]);
  uint8_t bytes = _request->Data[4];
  /* The byte count must agree with the register count, and the data must have arrived: two
     registers need a byte count of 4 and a Length of at least 9. */
  if (count == 0 || count > MODBUS_WRITE_MAX || bytes != 2u * count || _request->Length < 5u + bytes) {
    return Exception(_request, _reply, MODBUS_EX_ILLEGAL_VALUE);
  }
  for (uint16_t i = 0; i < count; i++) {
    if (!WriteRegister((uint16_t)(start + i), GetU16(&_request->Data[5u + 2u * i]))) {
      /* Registers before the refused one stay written: with start 9 and count 2, 9 is accepted and
         10 ends the request. */
      return Exception(_request, _reply, MODBUS_EX_DEVICE_FAILURE);
    }
  }
  return EchoReply(_request, _reply);
}

bool_t ModbusProcessRequest(MODBUSDESC *_slave, const MODBUSPDU *_request) {
  MODBUSPDU reply;
  memset(&reply, 0, sizeof reply);
  bool_t built;
  switch (_request->Function) {
  case MODBUS_FN_READ_HOLDING:
    built = ModbusReadHolding(_slave, _request, &reply);
    break;
  case MODBUS_FN_READ_INPUT:
    built = ModbusReadInput(_slave, _request, &reply);
    break;
  case MODBUS_FN_WRITE_SINGLE:
    built = ModbusWriteSingle(_slave, _request, &reply);
    break;
  case MODBUS_FN_WRITE_MULTIPLE:
    built = ModbusWriteMultiple(_slave, _request, &reply);
    break;
  default:
    built = Exception(_request, &reply, MODBUS_EX_ILLEGAL_FUNCTION);
    break;
  }
  /* FALSE means there is nothing to send, not that nothing was done: a broadcast write has been
     carried out by now. */
  return built ? _slave->PrepareReply(_slave, &reply) : FALSE;
}

/* The handler a slave has until ModbusAppInitialize installs the register map: it refuses every
   function. */
bool_t ModbusUnknownRequest(MODBUSDESC *_slave, const MODBUSPDU *_request) {
  MODBUSPDU reply;
  memset(&reply, 0, sizeof reply);
  if (!Exception(_request, &reply, MODBUS_EX_ILLEGAL_FUNCTION)) {
    return FALSE;
  }
  return _slave->PrepareReply(_slave, &reply);
}

bool_t ModbusPrepareReply(MODBUSDESC *_slave, MODBUSPDU *_reply) {
  BUFDESC *buf = &_slave->SendBuf.Desc;
  /* Never write over a reply the transport is still sending. */
  if (buf->Status != BUFDESC_FREE) {
    return FALSE;
  }
  /* Set before the CRC is taken, because the CRC covers the address. */
  _reply->Address = _slave->Address;
  uint8_t *d = BufDescData(buf);
  d[0] = _reply->Address;
  d[1] = _reply->Function;
  memcpy(&d[2], _reply->Data, _reply->Length);
  uint16_t crc = ModbusCrc16(_reply);
  d[2u + _reply->Length] = (uint8_t)crc;
  d[3u + _reply->Length] = (uint8_t)(crc >> 8);
  /* Address, function and two CRC bytes add four: an exception with one data byte makes a 5-byte
     frame. */
  buf->UsedSize = (pktsize_t)(_reply->Length + 4u);
  return TRUE;
}

/* ---- Transport callbacks ---- */

void ModbusReceived(COMMDESC *_cmm) {
  MODBUSDESC *slave = (MODBUSDESC *)_cmm->CmmL1;
  RSTSTYPE status = RSTS_ERROR;
  BUFDESC *buf = _cmm->Recv(_cmm, &status);
  if (buf == NULL) {
    return;
  }
  uint8_t *d = BufDescData(buf);
  unsigned n = (uint8_t)buf->UsedSize;
  if (status == RSTS_OK && n > 3u) {
    /* The frame waits here until the machine takes it, so that the request
     * being checked or processed is never overwritten. */
    MODBUSPDU *in = &slave->Incoming;
    in->Address = d[0];
    in->Function = d[1];
    /* An 8-byte read request leaves 4 data bytes. The n > 3 test keeps this subtraction from going
       below zero. */
    in->Length = (uint8_t)(n - 4u);
    memcpy(in->Data, &d[2], in->Length);
    /* Only stored here; ModbusTick compares it in its checking state. */
    slave->IncomingCrc = (uint16_t)(d[n - 2u] | (d[n - 1u] << 8));
    /* A newer frame that arrives before the machine has taken this one replaces it. */
    slave->RxPending = 1;
    LedSet(MODBUS_LED, TRUE);
  }
  memset(d, 0, MODBUS_FRAME_MAX);
  buf->UsedSize = 0;
  /* The buffer goes back to the transport for bad frames too; otherwise each one would cost a
     receive buffer. */
  _cmm->RecvBuffPrepare(_cmm, buf, MODBUS_FRAME_MAX);
  slave->RxCount++;
  slave->RxTime = tmTicks();
}

void ModbusSended(COMMDESC *_cmm, BUFDESC *_buf) {
  (void)_buf;
  MODBUSDESC *slave = (MODBUSDESC *)_cmm->CmmL1;
  /* RqReady stays set from taking a request until its reply is out; clearing it lets the machine
     leave ST_MODBUS_REPLY. */
  slave->RqReady = 0;
}

static void SendCtrlNone(COMMDESC *_cmm, bool_t _on) {
  (void)_cmm;
  (void)_on;
}

/* ---- Machine ---- */

static void Discard(MODBUSDESC *_slave) {
  /* The common way out without a reply: bad CRC, another slave's address, or a handler with
     nothing to send. */
  LedSet(MODBUS_LED, FALSE);
  _slave->RqReady = 0;
  (void)stmGoTo(&_slave->Stm, ST_MODBUS_IDLE);
}

void ModbusTick(MODBUSDESC *_slave) {
  /* The transport runs first, so a frame it delivers can be picked up in this same call. */
  if (_slave->Cmm != NULL && _slave->Cmm->Tick != NULL) {
    _slave->Cmm->Tick(_slave->Cmm);
  }
  STMACHINE *stm = &_slave->Stm;
  bool_t again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    /* Nothing sets this again, so one call handles at most one state and a request needs at least
       four calls from idle to reply. */
    again = FALSE;
    switch (s) {
    case STM_RESTART:
      STM_TRACE(stm, STM_RESTART);
      (void)stmGoTo(stm, ST_MODBUS_IDLE);
      break;
    case ST_MODBUS_IDLE:
      STM_TRACE(stm, ST_MODBUS_IDLE);
      if (_slave->RxPending) {
        /* Copied so that Incoming can take the next frame while this request is worked on. */
        _slave->Request = _slave->Incoming;
        _slave->RequestCrc = _slave->IncomingCrc;
        _slave->RxPending = 0;
        _slave->RqReady = 1;
        (void)stmGoTo(stm, ST_MODBUS_CHECKING_REQUEST);
      }
      break;
    case ST_MODBUS_CHECKING_REQUEST: {
      STM_TRACE(stm, ST_MODBUS_CHECKING_REQUEST);
      uint8_t a = _slave->Request.Address;
      /* A mismatch gets no exception reply: a damaged frame may have been meant for another slave,
         and another address is normal on a shared line. */
      if (ModbusCrc16(&_slave->Request) == _slave->RequestCrc && (a == _slave->Address || a == MODBUS_BROADCAST)) {
        (void)stmGoTo(stm, ST_MODBUS_PROCESSING_REQUIED_ACTION);
      } else {
        Discard(_slave);
      }
      break;
    }
    case ST_MODBUS_PROCESSING_REQUIED_ACTION:
      STM_TRACE(stm, ST_MODBUS_PROCESSING_REQUIED_ACTION);
      if (_slave->Process != NULL && _slave->Process(_slave, &_slave->Request)) {
        (void)stmGoTo(stm, ST_MODBUS_REPLY);
      } else {
        Discard(_slave);
      }
      break;
    case ST_MODBUS_REPLY:
      STM_TRACE(stm, ST_MODBUS_REPLY);
      /* The reply is handed over once, on entry; later passes only wait for ModbusSended. */
      if (stm->FirstPass) {
        /* A refused send never comes back through ModbusSended. */
        if (!_slave->Send(_slave->Cmm, &_slave->SendBuf.Desc, _slave->SendBuf.Desc.UsedSize)) {
          _slave->RqReady = 0;
        }
        LedSet(MODBUS_LED, FALSE);
      }
      if (!_slave->RqReady) {
        (void)stmGoTo(stm, ST_MODBUS_IDLE);
      }
      break;
    default:
      if (s > ST_MODBUS_REPLY) {
        stm->State = STM_FINISHED;
      }
      break;
    }
    stmPassEnd(stm, s);
  }
}

/* ---- Set-up ---- */

bool_t ModbusInitialize(MODBUSDESC *_slave, COMMDESC *_cmm) {
  memset(_slave, 0, sizeof *_slave);
  /* Held until everything is linked, so that a tick under the same lock never meets a
     half-connected slave. */
  flock_t lock = FastLock();
  _slave->Cmm = _cmm;
  _cmm->flRunning = TRUE;
  _cmm->cbReceived = ModbusReceived;
  _cmm->cbSended = ModbusSended;
  /* The receive and send callbacks find their slave through this pointer. */
  _cmm->CmmL1 = _slave;
  stmInitialize(&_slave->Stm);
  stmReqRestart(&_slave->Stm);
  for (unsigned i = 0; i < QEL_COUNTOF(_slave->RecvBuf); i++) {
    _cmm->RecvBuffPrepare(_cmm, &_slave->RecvBuf[i].Desc, MODBUS_FRAME_MAX);
  }
  /* Copied at this moment, so the transport's own Send must be set before this call. */
  _slave->Send = _cmm->Send;
  _slave->Tick = ModbusTick;
  _slave->PrepareReply = ModbusPrepareReply;
  _slave->Process = ModbusUnknownRequest;
  _slave->Address = MODBUS_ADDRESS;
  FastUnlock(lock);
  return TRUE;
}

bool_t ModbusAppInitialize(MODBUSAPP *_app, MODBUSDESC *_slave) {
  memset(_app, 0, sizeof *_app);
  flock_t lock = FastLock();
  _app->Slave = _slave;
  /* An empty function, as the simulated line needs no switching between sending and receiving. */
  _slave->Cmm->cbSendCtrl = SendCtrlNone;
  _slave->Cmm->CmmA1 = _app;
  /* Must follow ModbusInitialize, which would put the refusing handler back. */
  _slave->Process = ModbusProcessRequest;
  FastUnlock(lock);
  return TRUE;
}
