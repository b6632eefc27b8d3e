// The traffic log read back from whatever a file holds: an update must never
// crash, must keep every byte that was there (rewriting only a line of its
// own for today), and must leave a last line it can read again.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzzscratch.h"
#include "tcpclient.h"

namespace {

std::string gPath;

int64_t Clock(void *_ctx) { return *static_cast<int64_t *>(_ctx); }

std::string ReadAll() {
  std::ifstream in(gPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *_data, size_t _size) {
  if (gPath.empty()) {
    setenv("TZ", "UTC0", 1);
    gPath = (qelfuzz::ScratchFolder() / "logfile.dat").string();
  }
  if (_size < 8) return 0;
  // The first eight bytes pick the moment of the update, near the day the
  // corpus lines use.
  uint64_t pick;
  std::memcpy(&pick, _data, sizeof pick);
  int64_t now = 1389744000 + static_cast<int64_t>(pick % (3 * 86400));
  int64_t start = now - static_cast<int64_t>((pick >> 32) % 100000);
  std::string before(reinterpret_cast<const char *>(_data + 8), _size - 8);
  {
    std::ofstream out(gPath, std::ios::binary | std::ios::trunc);
    out << before;
  }
  TcpLogSent(&start, 5, gPath.c_str(), Clock, &now);
  std::string after = ReadAll();
  if (!after.empty()) {
    // Only the last line (of today) may be rewritten: what comes before it
    // stays byte for byte.
    size_t end = before.size();
    while (end > 0 && (before[end - 1] == '\n' || before[end - 1] == '\r')) end--;
    size_t newline = end == 0 ? std::string::npos : before.rfind('\n', end - 1);
    size_t keep = newline == std::string::npos ? 0 : newline + 1;
    if (after.size() < keep || after.compare(0, keep, before, 0, keep) != 0) abort();
    TcpLogReceived(&start, 7, gPath.c_str(), Clock, &now);
  }
  // The log and any archive the update made.
  qelfuzz::ClearScratchFolder();
  return 0;
}
