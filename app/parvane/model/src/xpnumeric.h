// Number and text helpers of the parameter model. Every conversion runs in the
// C locale: a window program takes the user's numeric locale, and a decimal
// comma must never reach a file, the wire or a typed value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <qelxml/xdom.h>

namespace xpnum {

// The text as narrow characters for the C conversions: ASCII stays, every
// other character (and NUL) becomes a byte no conversion accepts.
std::string Narrow(XStringView text);
// ASCII text to a wide text.
XString Widen(std::string_view text);

// strtod in the C locale. Stores the result, sets consumed to the characters
// converted; true when the whole text was converted.
bool ToDouble(XStringView text, double& out, size_t& consumed);
// strtoll / strtoull in the C locale with the given base (out of range gives
// the nearest end, as the C functions do).
bool ToS64(XStringView text, int base, int64_t& out, size_t& consumed);
bool ToU64(XStringView text, int base, uint64_t& out, size_t& consumed);
// Only digits (empty gives 0); false on anything else or overflow.
bool Digits(XStringView text, uint64_t& out);

// What a caller's printf format may take: the arguments of the default format.
enum class Arg { Int, U64, S64, Double };
// True when every conversion of the format takes, in order, the kind of the
// next argument (a prefix of the list), and no literal width or precision
// exceeds 64.
bool FormatTakes(std::string_view format, std::initializer_list<Arg> args);

// snprintf in the C locale into a text of any length; the format and the
// result are UTF-8.
XString Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Case-insensitive equality over the whole Unicode range the C library maps.
bool EqualsNoCase(XStringView a, XStringView b);
// The description of an element: "Desc" + language suffix, else its name.
XString DescOf(const CXNode* node, const XString& suffix);
// Removes each suffix of the list once, in the list's order, when the text
// ends with it (compared case-insensitively, ASCII).
XString StripSuffixes(XStringView text, std::initializer_list<std::u16string_view> suffixes);

// Double to a 64-bit integer, truncated toward zero; NaN gives 0 and values
// beyond the range give its nearest end.
uint64_t TruncU64(double v);
int64_t TruncS64(double v);

}  // namespace xpnum
