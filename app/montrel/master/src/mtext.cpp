/*
 * Turns text from one encoding into another by way of a plain byte vector. UTF-16 units are split
 * or joined low byte first, and the QDP text functions or the code page converter work on those
 * bytes. FormatC opens a CLocaleScope, which switches the calling thread alone through uselocale.
 */
#include "mtext.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "uqdp.h"

namespace montrel {

std::u16string Utf8ToUtf16(const char *text) {
  if (text == nullptr) {
    return {};
  }
  size_t n = std::strlen(text);
  // UTF-8 never yields more UTF-16 units than it has bytes (a 4-byte sequence gives 2 units), so 2
  // * n bytes hold the text.
  std::vector<uint8_t> wire(2 * n + 2);
  size_t bytes = QdpTextToWire(wire.data(), wire.size(), text, n);
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = (char16_t)(wire[i] | (wire[i + 1] << 8));
    if (c == 0) {
      break;
    }
    out.push_back(c);
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string &text) {
  std::vector<uint8_t> wire;
  for (char16_t c : text) {
    wire.push_back((uint8_t)c);
    wire.push_back((uint8_t)(c >> 8));
  }
  // One unit needs at most 3 bytes: U+20AC takes 3, while a surrogate pair takes 4 for its two
  // units.
  std::vector<char> out(3 * text.size() + 1);
  size_t n = QdpTextFromWire(out.data(), out.size(), wire.data(), wire.size(), text.size());
  return std::string(out.data(), n);
}

std::u16string Cp1250ToUtf16(CODEPAGEDESC *conv, const uint8_t *bytes, size_t n) {
  if (n == 0) {
    return {};
  }
  std::vector<uint8_t> out(2 * n);
  size_t produced = CodePageConvert(conv, out.data(), out.size(), bytes, n);
  // Keeps the part converted before a failure.
  if (produced == 0) {
    produced = conv->outProduced;
  }
  std::u16string text;
  for (size_t i = 0; i + 1 < produced; i += 2) {
    text.push_back((char16_t)(out[i] | (out[i + 1] << 8)));
  }
  return text;
}

size_t Utf16ToCp1250(CODEPAGEDESC *conv, uint8_t *dst, size_t max, const char16_t *text) {
  std::vector<uint8_t> in;
  for (const char16_t *p = text != nullptr ? text : u"";; p++) {
    in.push_back((uint8_t)*p);
    in.push_back((uint8_t)(*p >> 8));
    // The test follows the push, so the NUL is converted too.
    if (*p == 0) {
      break;
    }
  }
  return CodePageConvert(conv, dst, max, in.data(), in.size());
}

namespace {
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}
}  // namespace

CLocaleScope::CLocaleScope() : mOld(uselocale(CLocale())) {}
CLocaleScope::~CLocaleScope() { uselocale(mOld); }

std::string FormatC(const char *fmt, ...) {
  CLocaleScope c;
  va_list args;
  va_start(args, fmt);
  // The measuring pass uses up args; the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  std::string out;
  if (n > 0) {
    out.resize((size_t)n + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize((size_t)n);
  }
  va_end(again);
  va_end(args);
  return out;
}

}  // namespace montrel
