/*
 * Base types and macros that the test device's generated parameter tables
 * are written against. Besides the library's types it names the tools-only
 * ones (64-bit numbers, doubles, texts), which the test device serves itself.
 */
#ifndef TESTDEVICE_XMLIMPLICIT_H
#define TESTDEVICE_XMLIMPLICIT_H

#include <datadef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef PCONST
#define PCONST
#endif

typedef int32_t datetime32_t;
typedef uint8_t denum8_t;
/* Texts: NUL-terminated 8-bit characters in a field of the wire size. */
typedef char_t sstring_t[32];
typedef char_t lstring_t[256];
typedef const void *pvoidptr_t;

typedef PARAM_DESC_ITEM tParamDescItem;
typedef DATA_DESC_ITEM tDataDescItem;
typedef INDEX_DESC_ITEM tIndexDescItem;

/* _T comes from the library (qeltypes.h). */
#define str_pconst(_id) const char_t _id[]
#define str_pconst_store(_id, _text) const char_t _id[] = _text

#ifdef __cplusplus
}
#endif

#endif
