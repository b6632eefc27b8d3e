// UTF-8, UTF-16 and Windows-1250 conversions.
#include "qelxml/xstring.h"

#include <cstdint>

namespace {

// Converts text by way of single code points: one helper takes a UTF-8 sequence apart, two others
// append a code point as UTF-16 or UTF-8, and the public functions loop over them. Malformed input
// does not stop a conversion; it becomes U+FFFD and the loop goes on. XIsUtf8 runs the same
// decoder, so it accepts just those inputs that XFromUtf8 converts without a replacement.
// Windows-1250 needs no decoder, since one byte gives one UTF-16 unit.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at p (p < end). Returns the code point, or
// kInvalid with len 1 when the sequence is malformed.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// len is set on every path, and stays 1 unless a whole sequence is accepted, so a caller that adds
// it to p moves on and never passes end.
char32_t DecodeUtf8(const unsigned char* p, const unsigned char* end, size_t& len)
{
  const unsigned char b0 = p[0];
  len = 1;
  if (b0 < 0x80) {
    return b0;
  }
  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and lead bytes from 0xF5 up would go
  // beyond 0x10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return kInvalid;
  }
  // end - p counts the lead byte too, so it must exceed need: E2 82 at the end of the text gives 2
  // <= 2 and is refused before p[2] is read.
  if (static_cast<size_t>(end - p) <= need) {
    return kInvalid;
  }
  for (size_t i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      return kInvalid;
    }
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // min refuses overlong forms; the other tests refuse F4 90 80 80, which gives 0x110000, and ED
  // A0 80, which gives the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kInvalid;
  }
  len = need + 1;
  return cp;
}

void AppendUtf16(XString& out, char32_t cp)
{
  if (cp < 0x10000) {
    out.push_back(static_cast<XChar>(cp));
  } else {
    // U+1F600 leaves 0xF600 here, whose upper and lower ten bits give 0xD83D and 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<XChar>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<XChar>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp)
{
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Upper half of Windows-1250; 0x81, 0x83, 0x88, 0x90 and 0x98 are undefined
// there and keep their own value.
constexpr char16_t kCp1250High[128] = {
  0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, // 80
  0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
  0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
  0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
  0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
  0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
  0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
  0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
  0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
  0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
  0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
  0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
  0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
  0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
  0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

} // namespace

XString XFromUtf8(std::string_view text)
{
  XString out;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(*p++);
      continue;
    }
    size_t len;
    const char32_t cp = DecodeUtf8(p, end, len);
    // A malformed sequence costs one byte per replacement, so a cut-off E2 82 gives two U+FFFD.
    AppendUtf16(out, cp == kInvalid ? kReplacement : cp);
    p += len;
  }
  return out;
}

std::string XToUtf8(XStringView text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool XIsUtf8(std::string_view bytes)
{
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t len;
    if (DecodeUtf8(p, end, len) == kInvalid) {
      return false;
    }
    p += len;
  }
  return true;
}

XString XFromCp1250(std::string_view bytes)
{
  XString out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test below and miss
    // the table.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = b < 0x80 ? static_cast<XChar>(b) : kCp1250High[b - 0x80];
  }
  return out;
}
