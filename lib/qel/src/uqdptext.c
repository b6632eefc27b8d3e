/*
 * Texts of the Qdp messages: UTF-16LE on the wire, UTF-8 in the library.
 * Both directions stop at the sizes they are given, whatever the other side
 * sent, and replace what cannot be decoded with U+FFFD.
 */
#include "uqdp.h"

#define REPLACEMENT_CHAR 0xFFFDu

/* Appends one code point as UTF-8 when it fits with room for the NUL. */
static bool_t PutUtf8(char_t *_dst, size_t _dstSize, size_t *_pos, uint32_t _cp) {
  uint8_t b[4];
  size_t n;
  if (_cp < 0x80u) {
    b[0] = (uint8_t)_cp;
    n = 1;
  } else if (_cp < 0x800u) {
    b[0] = (uint8_t)(0xC0u | (_cp >> 6));
    b[1] = (uint8_t)(0x80u | (_cp & 0x3Fu));
    n = 2;
  } else if (_cp < 0x10000u) {
    b[0] = (uint8_t)(0xE0u | (_cp >> 12));
    b[1] = (uint8_t)(0x80u | ((_cp >> 6) & 0x3Fu));
    b[2] = (uint8_t)(0x80u | (_cp & 0x3Fu));
    n = 3;
  } else {
    b[0] = (uint8_t)(0xF0u | (_cp >> 18));
    b[1] = (uint8_t)(0x80u | ((_cp >> 12) & 0x3Fu));
    b[2] = (uint8_t)(0x80u | ((_cp >> 6) & 0x3Fu));
    b[3] = (uint8_t)(0x80u | (_cp & 0x3Fu));
    n = 4;
  }
  /* The check runs before any byte is stored, so a character goes in whole or not at all. With
     _dstSize 4 and *_pos 1, a three-byte character needs 1 + 3 + 1 = 5 and is refused. */
  if (*_pos + n + 1 > _dstSize) {
    return FALSE;
  }
  for (size_t i = 0; i < n; i++) {
    _dst[(*_pos)++] = (char_t)b[i];
  }
  return TRUE;
}

/* _maxChars counts UTF-16 units, not characters, so a surrogate pair uses two. An odd last byte of
   _src is ignored, and the returned length leaves out the NUL. */
size_t QdpTextFromWire(char_t *_dst, size_t _dstSize, const uint8_t *_src, size_t _srcBytes, size_t _maxChars) {
  size_t pos = 0;
  size_t units = _srcBytes / 2;
  size_t chars = 0;
  if (_dstSize == 0) {
    return 0;
  }
  for (size_t i = 0; i < units && chars < _maxChars; i++) {
    uint32_t cp = (uint32_t)(_src[2 * i] | (_src[2 * i + 1] << 8));
    size_t used = 1;
    if (cp == 0) {
      break;
    }
    if (cp >= 0xD800u && cp <= 0xDBFFu) {
      uint32_t lo = (i + 1 < units) ? (uint32_t)(_src[2 * i + 2] | (_src[2 * i + 3] << 8)) : 0u;
      /* A pair is joined only if both halves fit in _maxChars; otherwise the high half alone
         becomes U+FFFD. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. */
      if (lo >= 0xDC00u && lo <= 0xDFFFu && chars + 2 <= _maxChars) {
        cp = 0x10000u + ((cp - 0xD800u) << 10) + (lo - 0xDC00u);
        used = 2;
      } else {
        cp = REPLACEMENT_CHAR;
      }
    } else if (cp >= 0xDC00u && cp <= 0xDFFFu) {
      cp = REPLACEMENT_CHAR;
    }
    if (!PutUtf8(_dst, _dstSize, &pos, cp)) {
      break;
    }
    /* The loop's own i++ steps over one unit, so only the low half of a pair is added here. */
    i += used - 1;
    chars += used;
  }
  _dst[pos] = '\0';
  return pos;
}

/* Decodes one UTF-8 sequence at _s; returns its length (at least 1) and the
 * code point, U+FFFD for a malformed sequence. */
static size_t GetUtf8(const uint8_t *_s, uint32_t *_cp) {
  uint8_t c = _s[0];
  size_t n;
  uint32_t cp;
  if (c < 0x80u) {
    *_cp = c;
    return 1;
  } else if ((c & 0xE0u) == 0xC0u) {
    n = 2;
    cp = c & 0x1Fu;
  } else if ((c & 0xF0u) == 0xE0u) {
    n = 3;
    cp = c & 0x0Fu;
  } else if ((c & 0xF8u) == 0xF0u) {
    n = 4;
    cp = c & 0x07u;
  } else {
    *_cp = REPLACEMENT_CHAR;
    return 1;
  }
  /* A byte that does not continue the sequence is left for the next call. The terminating NUL
     fails this test too, so a cut-off sequence never reads past the end of the text. */
  for (size_t i = 1; i < n; i++) {
    if ((_s[i] & 0xC0u) != 0x80u) {
      *_cp = REPLACEMENT_CHAR;
      return i;
    }
    cp = (cp << 6) | (_s[i] & 0x3Fu);
  }
  static const uint32_t kMin[5] = {0, 0, 0x80u, 0x800u, 0x10000u};
  /* Rejects overlong forms as well: C0 80 decodes to 0, below the two-byte minimum 0x80. All n
     bytes are consumed as one U+FFFD. */
  if (cp < kMin[n] || cp > 0x10FFFFu || (cp >= 0xD800u && cp <= 0xDFFFu)) {
    cp = REPLACEMENT_CHAR;
  }
  *_cp = cp;
  return n;
}

/* Unlike QdpTextFromWire, the returned byte count includes the terminator. A result of 0 means
   that not even the terminator fitted and nothing was written. */
size_t QdpTextToWire(uint8_t *_dst, size_t _dstBytes, const char_t *_text, size_t _maxChars) {
  const uint8_t *s = (const uint8_t *)_text;
  size_t pos = 0;
  size_t chars = 0;
  if (_dstBytes < 2) {
    return 0;
  }
  while (*s != 0) {
    uint32_t cp;
    size_t n = GetUtf8(s, &cp);
    size_t units = cp >= 0x10000u ? 2u : 1u;
    /* The extra 2 keeps room for the terminator written after the loop. */
    if (chars + units > _maxChars || pos + 2 * units + 2 > _dstBytes) {
      break;
    }
    if (units == 2) {
      uint32_t v = cp - 0x10000u;
      uint16_t hi = (uint16_t)(0xD800u + (v >> 10));
      uint16_t lo = (uint16_t)(0xDC00u + (v & 0x3FFu));
      _dst[pos++] = (uint8_t)hi;
      _dst[pos++] = (uint8_t)(hi >> 8);
      _dst[pos++] = (uint8_t)lo;
      _dst[pos++] = (uint8_t)(lo >> 8);
    } else {
      _dst[pos++] = (uint8_t)cp;
      _dst[pos++] = (uint8_t)(cp >> 8);
    }
    chars += units;
    s += n;
  }
  _dst[pos++] = 0;
  _dst[pos++] = 0;
  return pos;
}
