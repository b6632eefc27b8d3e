/*
 * Forwards the window's calls to the C firmware: starting and stopping it, reading its analog
 * image values and its Modbus frame counter.
 */
#include "devicefirmware.h"

#include "app.h"
#include "firmware.h"
#include "imageio.h"

bool DeviceFirmware::start() { return FirmwareStart() != 0; }

void DeviceFirmware::stop() { FirmwareStop(); }

uint16_t DeviceFirmware::imageAnalogInput(unsigned i) const { return ImgGetAInp(static_cast<ioaddr_t>(i)); }

uint16_t DeviceFirmware::imageAnalogOutput() const { return ImgGetAOutp(0); }

uint16_t DeviceFirmware::modbusFrames() const { return gAppModbus.RxCount; }
