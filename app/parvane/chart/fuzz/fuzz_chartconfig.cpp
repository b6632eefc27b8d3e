// The chart configuration reader on arbitrary file bytes: it either reads
// series or refuses the file, and never crashes or hangs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chartconfig.h"
#include "fuzzscratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = (qelfuzz::ScratchFolder() / "chartconfig.xml").string();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 0;
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  std::vector<ChartConfigSerie> series;
  std::string error;
  if (LoadChartConfig(path, series, &error)) {
    for (const ChartConfigSerie &serie : series) {
      if (serie.Side != 0 && serie.Side != 1) {
        __builtin_trap();
      }
    }
  } else if (!series.empty() || error.empty()) {
    __builtin_trap();
  }
  return 0;
}
