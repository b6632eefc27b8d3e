/*
 * Code-page converter: a thread-safe wrapper around iconv. A converter is
 * opened for one pair of character sets, converts buffers, remembers where a
 * failed conversion stopped, and is closed again. The tools use it for the
 * 8-bit texts of the generated C files and of the Qdp messages.
 */
#ifndef QEL_CODEPAGE_H
#define QEL_CODEPAGE_H

#include <iconv.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Character sets by index, for CodePageInitialize. */
enum {
  CODEPAGE_ASCII = 0,  /* "ASCII" */
  CODEPAGE_LATIN2 = 1, /* "ISO-8859-2" */
  CODEPAGE_CP1250 = 2, /* "CP1250" */
  CODEPAGE_UTF8 = 3,   /* "UTF-8" */
  CODEPAGE_UCS2LE = 4, /* "UCS-2LE": UTF-16 little-endian without byte-order mark */
  CODEPAGE_COUNT = 5
};

/* Longest character-set name CodePageInitializeEx accepts, without the NUL. */
#define CODEPAGE_NAME_MAX 99

/* One converter, allocated by the caller. The failure fields are written under
 * the converter's lock and read by the caller after CodePageConvert. */
typedef struct _CODEPAGEDESC {
  uint8_t open;         /* the converter is open */
  iconv_t converter;    /* the iconv conversion handle */
  const uint8_t *inPos; /* where in the input the last failed conversion stopped */
  uint8_t *outPos;      /* where in the output it stopped */
  size_t inUsed;        /* bytes of the input converted before the failure */
  size_t outProduced;   /* bytes written before the failure */
  int error;            /* errno of the failure: EILSEQ, EINVAL (incomplete) or E2BIG (no room) */
  pthread_mutex_t lock; /* held while the converter runs */
} CODEPAGEDESC;

/* Clears the record and opens a converter from set _source to set _target
 * (indices above). An index of CODEPAGE_COUNT or more fails. Returns whether
 * the converter is open. */
bool_t CodePageInitialize(CODEPAGEDESC *_conv, unsigned _target, unsigned _source);

/* The same with the sets given by name. A name of digits only is a Windows
 * code-page number ("1250" opens "CP1250"). Names longer than
 * CODEPAGE_NAME_MAX characters, and names iconv does not know, fail. */
bool_t CodePageInitializeEx(CODEPAGEDESC *_conv, const char_t *_target, const char_t *_source);

/* Converts _inSize bytes of _in into _out (room for _outSize bytes). Returns
 * the number of bytes written. When the conversion fails (an invalid or
 * incomplete sequence, or too little room) the record keeps the positions and
 * counts reached and the reason, the shift state is reset, and the result is
 * 0. A closed converter answers 0 and converts nothing. */
size_t CodePageConvert(CODEPAGEDESC *_conv, void *_out, size_t _outSize, const void *_in, size_t _inSize);

/* Closes an open converter (a failing close is reported to the assertion
 * handler) and marks the record closed; a closed record is left alone. */
void CodePageFinalize(CODEPAGEDESC *_conv);

#ifdef __cplusplus
}
#endif

#endif
