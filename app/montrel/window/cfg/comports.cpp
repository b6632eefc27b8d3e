/*
 * Probes each candidate number by turning it into a path and asking stat for its type, so absent
 * ports simply drop out.
 */
#include "comports.h"

#include <sys/stat.h>

#include "uart.h"

namespace montrel {

std::vector<unsigned> EnumerateComPorts() {
  std::vector<unsigned> ports;
  for (unsigned n = 1; n <= 255; n++) {
    char path[UART_PATH_SIZE];
    struct stat st {};
    if (UartPortPath(static_cast<uint8_t>(n), path, sizeof path) && stat(path, &st) == 0 &&
        S_ISCHR(st.st_mode)) {
      ports.push_back(n);
    }
  }
  return ports;
}

}  // namespace montrel
