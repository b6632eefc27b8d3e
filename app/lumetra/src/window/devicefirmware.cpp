#include "devicefirmware.h"

#include "app.h"
#include "firmware.h"
#include "imageio.h"
#include "iolib.h"
#include "platform.h"

bool DeviceFirmware::start() { return FirmwareStart() != 0; }

void DeviceFirmware::stop() { FirmwareStop(); }

uint16_t DeviceFirmware::imageAnalogInput(unsigned i) const { return ImgGetAInp(static_cast<ioaddr_t>(i)); }

uint16_t DeviceFirmware::imageAnalogOutput() const {
  // A forced output shows its forced value, as the application sees it.
  flock_t lock = FastLock();
  aiodata_t value = 0;
  if (IOAOutpIsTested(0)) {
    value = gIO.TestAOutp->Val[0];
  } else if (gIO.AOutpMax > 0) {
    value = gIO.AOutpVal[0];
  }
  FastUnlock(lock);
  return value;
}

uint16_t DeviceFirmware::modbusFrames() const { return gAppModbus.RxCount; }
