/*
 * The test device's parameters: the generated tables behind the library's
 * parameter access, and the requests the device side answers itself because
 * the library refuses their types (64-bit numbers, doubles, texts).
 */
#ifndef TESTDEVICE_TDPARAMS_H
#define TESTDEVICE_TDPARAMS_H

#include "datadef.h"
#include "uqdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter context every engine of the device answers from. */
extern DATADEF_CTX gTdDatadef;

/* Loads the defaults into the parameter area and sets up the context. */
bool_t TdParamsInitialize(void);

/* Answers one get, block get or set request, each type in its own size.
 * A read-only parameter refuses a write (QDPS_ACCESS_DENIED); an unknown
 * code gets the library's status for it. */
void TdServeGet(QDPDESC *_qdp, uint32_t _code);
void TdServeBlock(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes);
/* Faulty replies: the value _trim bytes short; the value under another
 * code; the block with _changed replaced by another code in the reply. */
void TdServeGetTrimmed(QDPDESC *_qdp, uint32_t _code, uint16_t _trim);
void TdServeGetChanged(QDPDESC *_qdp, uint32_t _code);
void TdServeBlockChanged(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes, uint32_t _changed);
void TdServeSet(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size);

#ifdef __cplusplus
}
#endif

#endif
