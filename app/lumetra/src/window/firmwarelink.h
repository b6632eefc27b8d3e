// What the board-simulation window needs of the simulated firmware beyond the
// board record itself: switching it on and off, and the few values it shows
// as the firmware sees them. The window reaches the firmware only through
// this, so it holds no firmware logic and tests can put a stand-in behind it.
#pragma once

#include <cstdint>

class FirmwareLink {
 public:
  virtual ~FirmwareLink() = default;

  // Starts the firmware thread; returns once the device has initialised (and
  // settled), so it blocks the caller. False when it could not be started.
  virtual bool start() = 0;
  // Ends the firmware's main loop and waits until it has shut down. Does
  // nothing when it is not running.
  virtual void stop() = 0;

  // Analog input i (0-6) as the firmware's I/O image holds it, after the
  // input path and test-mode overrides.
  virtual uint16_t imageAnalogInput(unsigned i) const = 0;
  // Analog output 0 as the image holds it (test-mode aware).
  virtual uint16_t imageAnalogOutput() const = 0;
  // Frames the Modbus slave has received.
  virtual uint16_t modbusFrames() const = 0;
};
