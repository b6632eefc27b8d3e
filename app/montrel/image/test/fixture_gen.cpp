// Writes the raw data of the HEX fixtures: <dir>/a.bin (5000 bytes) and
// <dir>/b.bin (70000 bytes, more than one 64 KiB page), the same every time.
#include <cstdint>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  uint32_t state = 12345;
  for (const auto& [name, size] : {std::pair{"a.bin", 5000}, std::pair{"b.bin", 70000}}) {
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
    for (int i = 0; i < size; i++) {
      state = state * 1103515245u + 12345u;
      out.put(static_cast<char>(state >> 16));
    }
    if (!out) {
      return 1;
    }
  }
  return 0;
}
