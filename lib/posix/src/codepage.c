/*
 * Code-page converter on glibc iconv.
 */
#include "codepage.h"

#include <errno.h>
#include <string.h>

#include "platform.h"

/* Opens an iconv converter by set index or by name, runs buffers through it under the record's
   mutex, and closes it. Both initializers end in CodePageOpen, which sets the open flag last;
   convert and finalize do nothing while it is 0. Finalize destroys the mutex, so no conversion may
   be running or start during it. The names stand in the order of the header's indices. */
static const char *const gCodePageNames[CODEPAGE_COUNT] = {"ASCII", "ISO-8859-2", "CP1250", "UTF-8",
                                                           "UCS-2LE"};

/* iconv knows Windows code pages as "CP" and the number, while device
 * descriptions give the bare number. */
static bool_t CodePageMapName(char *_dst, size_t _size, const char_t *_name) {
  size_t len = strlen(_name);
  /* An empty name would otherwise pass as all digits and become a bare "CP". */
  if (len == 0 || len > CODEPAGE_NAME_MAX) {
    return FALSE;
  }
  bool_t digits = TRUE;
  for (size_t i = 0; i < len; i++) {
    if (_name[i] < '0' || _name[i] > '9') {
      digits = FALSE;
      break;
    }
  }
  const char *prefix = digits ? "CP" : "";
  /* "1250" needs 2 + 4 + 1 = 7 bytes. The callers' buffers hold the prefix, the longest name and
     the NUL exactly. */
  size_t need = strlen(prefix) + len + 1;
  if (need > _size) {
    return FALSE;
  }
  memcpy(_dst, prefix, strlen(prefix));
  memcpy(_dst + strlen(prefix), _name, len + 1);
  return TRUE;
}

static bool_t CodePageOpen(CODEPAGEDESC *_conv, const char *_target, const char *_source) {
  _conv->converter = iconv_open(_target, _source);
  if (_conv->converter == (iconv_t)-1) {
    return FALSE;
  }
  if (pthread_mutex_init(&_conv->lock, NULL) != 0) {
    /* The open flag is still 0, so finalize would never close this handle. */
    iconv_close(_conv->converter);
    return FALSE;
  }
  _conv->open = 1;
  return TRUE;
}

bool_t CodePageInitialize(CODEPAGEDESC *_conv, unsigned _target, unsigned _source) {
  /* Cleared before the checks, so a refused record counts as closed. An open record must be
     finalized first, or its handle is lost. */
  memset(_conv, 0, sizeof *_conv);
  if (_target >= CODEPAGE_COUNT || _source >= CODEPAGE_COUNT) {
    return FALSE;
  }
  return CodePageOpen(_conv, gCodePageNames[_target], gCodePageNames[_source]);
}

bool_t CodePageInitializeEx(CODEPAGEDESC *_conv, const char_t *_target, const char_t *_source) {
  char target[CODEPAGE_NAME_MAX + 3];
  char source[CODEPAGE_NAME_MAX + 3];
  memset(_conv, 0, sizeof *_conv);
  if (_target == NULL || _source == NULL || !CodePageMapName(target, sizeof target, _target) ||
      !CodePageMapName(source, sizeof source, _source)) {
    return FALSE;
  }
  return CodePageOpen(_conv, target, source);
}

size_t CodePageConvert(CODEPAGEDESC *_conv, void *_out, size_t _outSize, const void *_in, size_t _inSize) {
  if (!_conv->open) {
    return 0;
  }
  pthread_mutex_lock(&_conv->lock);
  /* iconv wants a pointer to non-const input, though it does not write there. */
  char *in = (char *)(uintptr_t)_in;
  char *out = (char *)_out;
  size_t inLeft = _inSize;
  size_t outLeft = _outSize;
  size_t result = 0;
  size_t rc = iconv(_conv->converter, &in, &inLeft, &out, &outLeft);
  if (rc == (size_t)-1) {
    /* Saved before the reset call below, which may change errno. */
    _conv->error = errno;
    _conv->inPos = (const uint8_t *)in;
    _conv->outPos = (uint8_t *)out;
    _conv->inUsed = _inSize - inLeft;
    _conv->outProduced = _outSize - outLeft;
    /* Returns the converter to its initial shift state, so the next buffer does not inherit this
       failure. */
    iconv(_conv->converter, NULL, NULL, NULL, NULL);
  } else {
    _conv->error = 0;
    result = _outSize - outLeft;
  }
  pthread_mutex_unlock(&_conv->lock);
  return result;
}

void CodePageFinalize(CODEPAGEDESC *_conv) {
  if (!_conv->open) {
    return;
  }
  int result = iconv_close(_conv->converter);
  QEL_ASSERT_MSG(result == 0, "");
  pthread_mutex_destroy(&_conv->lock);
  _conv->open = 0;
}
