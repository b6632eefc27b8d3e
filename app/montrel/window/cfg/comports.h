// The serial ports Montrel offers: port numbers whose device path, through
// the host port's number-to-path setting, is a character device.
#pragma once

#include <vector>

namespace montrel {

// Port numbers 1 to 255 in ascending order. The device is looked at, never
// opened: opening a serial line can reset the device on it.
std::vector<unsigned> EnumerateComPorts();

}  // namespace montrel
