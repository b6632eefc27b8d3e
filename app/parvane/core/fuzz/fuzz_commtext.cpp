// The comm-port text from a configuration file: any text gives one target
// whose numbers lie in their ranges and whose parts come from the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parvane/xpcommtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *_data, size_t _size) {
  std::string_view text(reinterpret_cast<const char *>(_data), _size);
  XpCommTarget t = XpParseCommText(text);
  switch (t.Kind) {
    case XpCommKind::kSerial:
      if (t.Port < 1 || t.Port > 255) abort();
      break;
    case XpCommKind::kTcp:
      if (t.Port < 1 || t.Port > 65535 || t.Host.empty() || text.substr(0, t.Host.size()) != t.Host ||
          text[t.Host.size()] != ':') {
        abort();
      }
      break;
    case XpCommKind::kPipe:
      if (t.Name != text || text.find(':') != std::string_view::npos) abort();
      break;
    case XpCommKind::kNone:
      break;
  }
  return 0;
}
