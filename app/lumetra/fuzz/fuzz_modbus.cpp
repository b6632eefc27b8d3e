// Receive path of the Modbus slave: frames off the line into the slave and
// its register map, on the sensor's parameter tables and simulated board.
// The input is a series of chunks; each goes onto the line as it is or with
// a valid CRC appended, so that the handlers behind the check see arbitrary
// content. Every reply must be a well-formed frame from address 2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "XmlConstDft.h"
#include "XmlVariables.h"
#include "comm.h"
#include "iolib.h"
#include "mbslave.h"
#include "simio.h"

namespace {

COMMDESC gCmm;
MODBUSDESC gSlave;
MODBUSAPP gApp;
uint8_t gDInp[2], gDInpX[2], gDOutp[2], gDOutpX[2];
aiodata_t gAInp[SIMIO_AINP_COUNT], gAOutp[SIMIO_AOUTP_COUNT];

bool_t QueueSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  return CommSendEnqueue(_cmm, _buf, _size) != COMM_SEND_REFUSED;
}

uint16_t Crc(const uint8_t *_b, size_t _n) {
  uint16_t crc = 0xFFFF;
  for (size_t k = 0; k < _n; k++) {
    crc ^= _b[k];
    for (int i = 0; i < 8; i++) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

void Setup() {
  std::memcpy(&gParam, &cdftParam, sizeof gParam);
  IOInitialize(gDInp, gDInpX, nullptr, gDOutp, gDOutpX, gAInp, nullptr, gAOutp, SIMIO_DINP_COUNT,
               SIMIO_DOUTP_COUNT, SIMIO_AINP_COUNT, SIMIO_AOUTP_COUNT);
  SimIODeviceInitialize(&gSimIODevice);
  IORegisterDevice(&gSimIODevice.Dev, 0, 0, 0, 0);
  IOEnable();
  std::memset(&gCmm, 0, sizeof gCmm);
  CommInitialize(&gCmm, 5);
  gCmm.Send = QueueSend;
  ModbusInitialize(&gSlave, &gCmm);
  ModbusAppInitialize(&gApp, &gSlave);
}

void Pump() {
  uint8_t reply[MODBUS_FRAME_MAX + 1];
  size_t n = 0;
  for (int i = 0; i < 6; i++) {
    ModbusTick(&gSlave);
    while (gCmm.Snd.DataSize != 0) {
      uint8_t b = gCmm.cbGetChar(&gCmm);
      if (n < sizeof reply) {
        reply[n++] = b;
      }
    }
  }
  if (n == 0) {
    return;
  }
  // A reply is at least address, function, one byte and the CRC, from our
  // address, and carries its CRC.
  if (n < 5 || n > MODBUS_FRAME_MAX || reply[0] != MODBUS_ADDRESS ||
      Crc(reply, n - 2) != (reply[n - 2] | (reply[n - 1] << 8))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *_data, size_t _size) {
  Setup();
  size_t pos = 0;
  while (pos + 2 <= _size) {
    uint8_t mode = _data[pos];
    size_t n = _data[pos + 1];
    pos += 2;
    if (n > _size - pos) {
      n = _size - pos;
    }
    for (size_t i = 0; i < n; i++) {
      gCmm.cbPutChar(&gCmm, _data[pos + i]);
    }
    if (mode & 0x80) {
      uint16_t crc = Crc(_data + pos, n);
      gCmm.cbPutChar(&gCmm, static_cast<uint8_t>(crc));
      gCmm.cbPutChar(&gCmm, static_cast<uint8_t>(crc >> 8));
    }
    gCmm.RecvMsgEnd(&gCmm);
    pos += n;
    if (mode & 0x40) {
      Pump();
    }
  }
  Pump();
  IOFinalize();
  return 0;
}
