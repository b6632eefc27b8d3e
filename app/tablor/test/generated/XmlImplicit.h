/*
 * The device project's part of the generated tables, as the test devices
 * supply it: the implicit base types, the constant-table marker, the record
 * types of the descriptor tables (the CAN descriptor's among them) and the
 * text macros of the strings files.
 */
#ifndef TABLOR_TEST_XMLIMPLICIT_H
#define TABLOR_TEST_XMLIMPLICIT_H

#include <datadef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef PCONST
#define PCONST
#endif

typedef uint32_t pointer_t;
typedef const void *pvoidptr_t;

typedef PARAM_DESC_ITEM tParamDescItem;
typedef DATA_DESC_ITEM tDataDescItem;
typedef INDEX_DESC_ITEM tIndexDescItem;

/* One per CAN-coded parameter, in CAN-index order. */
typedef struct _tCanDescItem {
  dataoption_t Option;
  datatype_t Type;
  uint32_t CanCode;
  uint8_t CanType;
  uint16_t CanOffset; /* byte offset in the CAN parameter variable */
  uint16_t Count;     /* elements; 0 for a scalar */
  uint16_t Size;      /* bytes of one element; 0 for a scalar */
} tCanDescItem;

/* Each strings source holds its language's code-page bytes in plain literals. */
#define str_pconst(_id) const char_t _id[]
#define str_pconst_store(_id, _text) const char_t _id[] = _text

#ifdef __cplusplus
}
#endif

#endif
