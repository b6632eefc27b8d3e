#include "parvane/xpcommtext.h"

#include <charconv>

namespace {

// The whole text as one decimal number with an optional sign; an empty text
// is 0. A number beyond 64 bits still counts as a number (out of range).
bool WholeNumber(std::string_view text, long long &out) {
  out = 0;
  if (text.empty()) {
    return true;
  }
  if (text.front() == '+' && text.size() > 1 && text[1] != '-') {
    text.remove_prefix(1);
  }
  auto r = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  if (r.ec == std::errc::result_out_of_range && r.ptr == text.data() + text.size()) {
    out = -1;
    return true;
  }
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

XpCommTarget XpParseCommText(std::string_view text) {
  XpCommTarget t;
  long long n = 0;
  if (WholeNumber(text, n)) {
    if (n >= 1 && n <= 255) {
      t.Kind = XpCommKind::kSerial;
      t.Port = static_cast<unsigned>(n);
    }
    return t;
  }
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view port = text.substr(colon + 1);
    if (!port.empty() && WholeNumber(port, n) && n >= 1 && n <= 65535 && colon > 0) {
      t.Kind = XpCommKind::kTcp;
      t.Port = static_cast<unsigned>(n);
      t.Host = std::string(text.substr(0, colon));
    }
    return t;
  }
  t.Kind = XpCommKind::kPipe;
  t.Name = std::string(text);
  return t;
}
