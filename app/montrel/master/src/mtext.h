// Texts of Montrel's core: UTF-16 inside the program, CP1250 or UTF-8 at its
// edges, and numbers printed in the C locale whatever the user's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale.h>
#include <string>

#include "codepage.h"
#include "platform.h"

namespace montrel {

std::u16string Utf8ToUtf16(const char *text);
std::string Utf16ToUtf8(const std::u16string &text);
// _n CP1250 bytes through a converter to UTF-16; a conversion that fails
// part-way ends the text where it stopped.
std::u16string Cp1250ToUtf16(CODEPAGEDESC *conv, const uint8_t *bytes, size_t n);
// UTF-16 text with its NUL into at most _max CP1250 bytes; 0 when it does not
// convert whole.
size_t Utf16ToCp1250(CODEPAGEDESC *conv, uint8_t *dst, size_t max, const char16_t *text);

// Puts the calling thread into the C locale while it lives.
class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  locale_t mOld;
};

// printf into a string as long as the result, in the C locale.
std::string FormatC(const char *fmt, ...) QEL_PRINTF(1, 2);

}  // namespace montrel
