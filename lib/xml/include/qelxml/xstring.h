// Text type of the XML library: UTF-16 code units, whatever the platform's
// wchar_t is, plus the conversions the file functions and callers need.
#pragma once

#include <string>
#include <string_view>

// One UTF-16 code unit; surrogate pairs are kept as two units and never
// validated, so any 16-bit text survives a parse and a write unchanged.
using XChar = char16_t;
using XString = std::u16string;
using XStringView = std::u16string_view;

// UTF-8 to UTF-16. Invalid sequences become U+FFFD each.
XString XFromUtf8(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string XToUtf8(XStringView text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool XIsUtf8(std::string_view bytes);

// Windows-1250 (Central European) bytes to UTF-16; the five bytes that the
// code page leaves undefined map to the C1 control of the same value.
XString XFromCp1250(std::string_view bytes);
