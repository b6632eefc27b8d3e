/*
 * Implicit base types and macros that the generated parameter tables of the
 * simulated sensor are written against (the device project's part of the
 * tables; the generator only names them).
 */
#ifndef LUMETRA_XMLIMPLICIT_H
#define LUMETRA_XMLIMPLICIT_H

#include <datadef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Constant tables stay in ordinary constant data on the host. */
#ifndef PCONST
#define PCONST
#endif

/* The description's "pointer_t" parameter type: a 32-bit value on the wire. */
typedef uint32_t pointer_t;
typedef const void *pvoidptr_t;

/* Record types of the generated descriptor tables. */
typedef PARAM_DESC_ITEM tParamDescItem;
typedef DATA_DESC_ITEM tDataDescItem;
typedef INDEX_DESC_ITEM tIndexDescItem;

/* Text constants of the generated string files. */
#define str_pconst(_id) const char_t _id[]
#define str_pconst_store(_id, _text) const char_t _id[] = _text

#ifdef __cplusplus
}
#endif

#endif
