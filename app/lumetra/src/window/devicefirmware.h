// The real firmware behind the window: the sensor's firmware thread (its
// Initialize, main loop and Finalize) and reads of its I/O image under the
// fast lock.
#pragma once

#include "firmwarelink.h"

class DeviceFirmware final : public FirmwareLink {
 public:
  bool start() override;
  void stop() override;
  uint16_t imageAnalogInput(unsigned i) const override;
  uint16_t imageAnalogOutput() const override;
  uint16_t modbusFrames() const override;
};
