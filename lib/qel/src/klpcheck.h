/*
 * What the check layers (2A and the XOR-8 layer) share: on the way out a
 * trailer of check bytes is appended behind the message; on the way in the
 * trailer is checked against the message and stripped. Each layer supplies
 * only how its check bytes are computed.
 */
#ifndef QEL_KLPCHECK_H
#define QEL_KLPCHECK_H

#include "comm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the check bytes of _size message bytes at _data to _trailer. */
typedef void (*klpTrailer_t)(const void *_layer, const uint8_t *_data, pktsize_t _size, uint8_t *_trailer);

typedef struct _KLPCHECK {
  const void *Layer;     /* handed to Trailer */
  klpTrailer_t Trailer;  /* computes the check bytes */
  pktsize_t TrailerSize; /* number of check bytes */
} KLPCHECK;

/* Appends the trailer and hands the longer message to _next. False, nothing
 * written, when the buffer's known capacity (BufSize, when not 0) has no room
 * for the trailer. */
bool_t KlpCheckSend(const KLPCHECK *_check, cmSend_t _next, COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
/* Takes the next message from _next. A message that _next passed, that holds
 * a trailer and whose trailer matches loses the trailer and is reported
 * RSTS_OK; any other is handed on unchanged with RSTS_ERROR (no message at
 * all as well). */
BUFDESC *KlpCheckRecv(const KLPCHECK *_check, cmRecv_t _next, COMMDESC *_cmm, RSTSTYPE *_status);

#ifdef __cplusplus
}
#endif

#endif
