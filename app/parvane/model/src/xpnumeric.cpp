/*
 * Parses and formats numbers for UTF-16 text in the C locale, and supplies the text comparison,
 * suffix stripping and clamped double-to-integer casts used around them. The parsers first narrow
 * the text to one byte per UTF-16 unit, so the count the C function consumed is also an index into
 * the caller's text. Parsing passes the locale explicitly, while formatting switches the calling
 * thread's locale and restores it afterwards. Printf does not compare its format with its
 * arguments; FormatTakes performs that comparison for a format known at run time.
 */
#include "xpnumeric.h"

#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace xpnum {
namespace {

// Created on the first call and kept until the process ends, so callers may hold the handle
// without freeing it.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Full Unicode case mapping without depending on the user's LC_CTYPE.
locale_t CaseLocale() {
  // Where "C.UTF-8" is not installed, newlocale returns null and the plain C locale takes over, so
  // fewer letters fold but comparison still works.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr) ? l : CLocale();
  }();
  return locale;
}

// Makes the C locale the calling thread's for the printf family.
class CNumericScope {
 public:
  // uselocale affects the calling thread alone and returns what was set before, so nested scopes
  // unwind correctly.
  CNumericScope() : Old(uselocale(CLocale())) {}
  ~CNumericScope() { uselocale(Old); }
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t Old;
};

XString VPrintf(const char* format, va_list args) {
  CNumericScope scope;
  va_list copy;
  // vsnprintf uses up the list it is given. The first attempt works on a copy so that args is
  // still intact for the second.
  va_copy(copy, args);
  char small[128];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    return {};
  }
  // n excludes the closing NUL: 127 characters fit the 128-byte buffer, while 128 need the heap
  // path with 129 bytes.
  if (static_cast<size_t>(n) < sizeof small) {
    return XFromUtf8(std::string_view(small, static_cast<size_t>(n)));
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return XFromUtf8(std::string_view(big.data(), static_cast<size_t>(n)));
}

}  // namespace

std::string Narrow(XStringView text) {
  std::string out(text.size(), '\x01');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 0 && text[i] < 0x80) {
      out[i] = static_cast<char>(text[i]);
    }
  }
  return out;
}

XString Widen(std::string_view text) {
  XString out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Going through unsigned char keeps byte 0xE9 as U+00E9; a signed char would be extended to
    // U+FFE9.
    out[i] = static_cast<unsigned char>(text[i]);
  }
  return out;
}

bool ToDouble(XStringView text, double& out, size_t& consumed) {
  const std::string s = Narrow(text);
  char* end = nullptr;
  // Empty text converts to 0 and returns true, because 0 of 0 characters were consumed. "1,5"
  // stores 1, sets consumed to 1 and returns false.
  out = strtod_l(s.c_str(), &end, CLocale());
  consumed = static_cast<size_t>(end - s.c_str());
  return consumed == s.size();
}

bool ToS64(XStringView text, int base, int64_t& out, size_t& consumed) {
  const std::string s = Narrow(text);
  char* end = nullptr;
  out = strtoll_l(s.c_str(), &end, base, CLocale());
  consumed = static_cast<size_t>(end - s.c_str());
  return consumed == s.size();
}

bool ToU64(XStringView text, int base, uint64_t& out, size_t& consumed) {
  const std::string s = Narrow(text);
  char* end = nullptr;
  // strtoull accepts a minus sign and negates in unsigned arithmetic, so "-1" gives UINT64_MAX and
  // counts as wholly converted.
  out = strtoull_l(s.c_str(), &end, base, CLocale());
  consumed = static_cast<size_t>(end - s.c_str());
  return consumed == s.size();
}

bool Digits(XStringView text, uint64_t& out) {
  uint64_t v = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') {
      return false;
    }
    const uint64_t d = static_cast<uint64_t>(c - u'0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes; a 6 lowers the
    // limit to ...160 and fails.
    if (v > (UINT64_MAX - d) / 10) {
      return false;
    }
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Walks the format as printf would, moving next along the list for each argument read. "%*.2f"
// matches {Int, Double}; "%s" matches nothing and fails.
bool FormatTakes(std::string_view format, std::initializer_list<Arg> args) {
  const Arg* next = args.begin();
  auto take = [&](Arg kind) {
    if (next == args.end() || *next != kind) {
      return false;
    }
    ++next;
    return true;
  };
  // A literal width or precision: at most 64.
  auto number = [&](size_t& i) {
    // No digits at all gives true, which is how an absent width passes. Checking after each digit
    // keeps v far from overflow.
    unsigned v = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      v = v * 10 + static_cast<unsigned>(format[i] - '0');
      if (v > 64) {
        return false;
      }
      ++i;
    }
    return true;
  };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      continue;
    }
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
      ++i;
    }
    if (i < format.size() && format[i] == '*') {
      if (!take(Arg::Int)) {
        return false;
      }
      ++i;
    } else if (!number(i)) {
      return false;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        if (!take(Arg::Int)) {
          return false;
        }
        ++i;
      } else if (!number(i)) {
        return false;
      }
    }
    std::string_view length;
    // i is at most format.size() here, so substr cannot throw; a format ending in a lone '%' is
    // rejected just below.
    if (format.substr(i).starts_with("ll")) {
      length = "ll";
    } else if (i < format.size() && format[i] == 'l') {
      length = "l";
    }
    i += length.size();
    if (i >= format.size()) {
      return false;
    }
    const char conv = format[i];
    const bool integer = std::string_view("diouxX").find(conv) != std::string_view::npos;
    const bool real = std::string_view("fFeEgGaA").find(conv) != std::string_view::npos;
    if (integer && length == "ll") {
      // Either signedness reads the same 64 bits.
      if (next == args.end() || (*next != Arg::U64 && *next != Arg::S64)) {
        return false;
      }
      ++next;
    } else if (integer && length.empty()) {
      if (!take(Arg::Int)) {
        return false;
      }
    } else if (real && length != "ll") {
      if (!take(Arg::Double)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

XString Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  XString out = VPrintf(format, args);
  va_end(args);
  return out;
}

bool EqualsNoCase(XStringView a, XStringView b) {
  if (a.size() != b.size()) {
    return false;
  }
  const locale_t locale = CaseLocale();
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares unit by unit, so a mapping that changes the length, such as "ß" to "SS", does not
    // match.
    if (a[i] != b[i] &&
        towlower_l(static_cast<wint_t>(a[i]), locale) != towlower_l(static_cast<wint_t>(b[i]), locale)) {
      return false;
    }
  }
  return true;
}

XString DescOf(const CXNode* node, const XString& suffix) {
  const XString& desc = node->GetAttribute(u"Desc" + suffix);
  return desc.empty() ? node->GetName() : desc;
}

// Suffixes must be given in upper case, because only the text is folded. Order matters: "xab" with
// {"B", "A"} becomes "x", but with {"A", "B"} it becomes "xa".
XString StripSuffixes(XStringView text, std::initializer_list<std::u16string_view> suffixes) {
  for (const std::u16string_view suffix : suffixes) {
    if (text.size() < suffix.size()) {
      continue;
    }
    const XStringView tail = text.substr(text.size() - suffix.size());
    bool same = true;
    for (size_t i = 0; i < suffix.size() && same; ++i) {
      char16_t c = tail[i];
      if (c >= u'a' && c <= u'z') {
        c = static_cast<char16_t>(c - u'a' + u'A');
      }
      same = c == suffix[i];
    }
    if (same) {
      text.remove_suffix(suffix.size());
    }
  }
  return XString(text);
}

uint64_t TruncU64(double v) {
  if (std::isnan(v) || v <= 0.0) {
    return 0;
  }
  // The limit is 2^64, since UINT64_MAX has no exact double. Casting a value outside the target
  // range is undefined, hence the tests before the cast.
  if (v >= 18446744073709551616.0) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(v);
}

int64_t TruncS64(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= 9223372036854775808.0) {
    return INT64_MAX;
  }
  // Strictly less, because -2^63 is exact as a double and fits int64_t.
  if (v < -9223372036854775808.0) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(v);
}

}  // namespace xpnum
