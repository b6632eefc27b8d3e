/*
 * Parameter model shared by the firmware, the generated tables and the tools:
 * the 32-bit parameter code, the one-byte value type, the four-byte value,
 * the result codes, the records of the generated descriptor tables and
 * PARAMETER_ITEM, everything the library knows about one code.
 *
 * The generated descriptor headers include <datadef.h>, which brings this
 * header in; the record names and field orders below are what their
 * initialisers are written against.
 */
#ifndef QEL_PARAMTYPES_H
#define QEL_PARAMTYPES_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Parameter code ----
 * bits 0-11 parameter number, 12-14 index 0, 15-20 index 1, 21-30 index 2,
 * bit 31 always 0 in codes the library builds. A scalar's only code is its
 * number (all indices 0). */
typedef uint32_t paramcode_t;
typedef uint16_t param_t;  /* parameter number, 0-4095 */
typedef uint8_t index0_t;  /* 0-7 */
typedef uint8_t index1_t;  /* 0-63 */
typedef uint16_t index2_t; /* 0-1023 */

#define PARAMCODE_PARAM_MASK 0xFFFu
#define PARAMCODE_INDEX0_SHIFT 12
#define PARAMCODE_INDEX0_MASK 0x7u
#define PARAMCODE_INDEX1_SHIFT 15
#define PARAMCODE_INDEX1_MASK 0x3Fu
#define PARAMCODE_INDEX2_SHIFT 21
#define PARAMCODE_INDEX2_MASK 0x3FFu

static inline param_t dtaGetParam(paramcode_t _code) {
  return (param_t)(_code & PARAMCODE_PARAM_MASK);
}
static inline index0_t dtaGetIndex0(paramcode_t _code) {
  return (index0_t)((_code >> PARAMCODE_INDEX0_SHIFT) & PARAMCODE_INDEX0_MASK);
}
static inline index1_t dtaGetIndex1(paramcode_t _code) {
  return (index1_t)((_code >> PARAMCODE_INDEX1_SHIFT) & PARAMCODE_INDEX1_MASK);
}
static inline index2_t dtaGetIndex2(paramcode_t _code) {
  return (index2_t)((_code >> PARAMCODE_INDEX2_SHIFT) & PARAMCODE_INDEX2_MASK);
}
/* Composes a code; each field is masked to its width, bit 31 stays clear. */
static inline paramcode_t dtaMakeCode(uint32_t _param, uint32_t _index0, uint32_t _index1, uint32_t _index2) {
  return (paramcode_t)((_param & PARAMCODE_PARAM_MASK) |
                       ((_index0 & PARAMCODE_INDEX0_MASK) << PARAMCODE_INDEX0_SHIFT) |
                       ((_index1 & PARAMCODE_INDEX1_MASK) << PARAMCODE_INDEX1_SHIFT) |
                       ((_index2 & PARAMCODE_INDEX2_MASK) << PARAMCODE_INDEX2_SHIFT));
}

/* ---- Value type ----
 * Low nibble: size in bytes; high nibble: kind. The names are those of the
 * device description's type attribute. */
typedef uint8_t datatype_t;

enum _DATATYPE {
  VT_U8 = 0x01,
  VT_U16 = 0x02,
  VT_U32 = 0x04,
  VT_U64 = 0x08, /* tools only */
  VT_S8 = 0x11,
  VT_S16 = 0x12,
  VT_S32 = 0x14,
  VT_S64 = 0x18, /* tools only */
  VT_FLT32 = 0x54,
  VT_DBL64 = 0x58, /* tools only */
  VT_ENUM8 = 0x61, /* stores the (signed) definition value */
  VT_BOOL = 0x61,
  VT_ENUM16 = 0x62,
  VT_DENUM8 = 0x71, /* stores an ordinal into the enum table */
  VT_DENUM16 = 0x72,
  VT_DATETIME32 = 0x84, /* signed 32-bit seconds */
  VT_TIME32 = 0x94,     /* signed 32-bit seconds */
  VT_LSTRING = 0xA0,    /* tools only, 256 bytes */
  VT_SSTRING = 0xC0     /* tools only, 32 bytes */
};

/* Size in bytes by the low nibble; 0 for the two string codes, which the
 * tools size themselves. */
static inline uint8_t dtaGetTypeSize(datatype_t _type) {
  return (uint8_t)(_type & 0x0F);
}

/* ---- Values ---- */
typedef int8_t enum8_t;
typedef int16_t enum16_t;
/* Date and time values are signed 32-bit seconds on the wire and in every
 * area, whatever width the build's time_t has. */
typedef int32_t time32_t;

/* Four bytes, little-endian in every area and on the wire; only the first
 * type-size bytes carry the value. */
typedef union _datavalue_t {
  uint8_t u8;
  int8_t s8;
  uint16_t u16;
  int16_t s16;
  uint32_t u32;
  int32_t s32;
  time32_t datetime32;
  time32_t time32;
  float flt32;
  enum8_t enum8;
  enum16_t enum16;
} datavalue_t;

/* ---- Result of every parameter operation ---- */
typedef enum _PARAM_ERROR {
  PERR_NONE = 0,              /* success */
  PERR_CODE = 1,              /* parameter number not below the parameter count */
  PERR_INDEX0 = 2,            /* index 0 not 0 and not below Count0 */
  PERR_INDEX1 = 3,            /* index 1 not 0 and not below Count1 */
  PERR_INDEX2 = 4,            /* index 2 not 0 and not below Count2 */
  PERR_VALUE_OVERRANGE = 5,   /* above the maximum; enum ordinal outside the table */
  PERR_VALUE_UNDERRANGE = 6,  /* below the minimum */
  PERR_VALUE_UNDEFINED = 7,   /* enum definition value not in the enum table */
  PERR_MEM = 8,               /* the configuration store's memory failed */
  PERR_BUSY = 9,              /* the configuration store is busy */
  PERR_TYPE = 10,             /* value type not handled, or wrong type for an enum conversion */
  PERR_READONLY = 11,         /* for application hooks only */
  PERR_WAITFORSAVE = 12,      /* save queued; the result follows through the done callback */
  PERR_USERREJECT = 13,       /* for application hooks only */
  PERR_INVALIDRQ = 14         /* unknown command to the configuration store */
} PARAM_ERROR;

/* ---- Generated descriptor records (constant tables, field order fixed) ---- */
typedef uint8_t dataoption_t;
typedef ptr_t dataoffset_t;  /* pointer width: 64 bits on the host */
typedef ptr_t paramoffset_t;
typedef uint16_t dataindex_t;
typedef uint16_t indexindex_t;
typedef uint16_t stringindex_t;
typedef float dataincr_t;
typedef float datascale_t;
typedef uint8_t dataprecision_t;
typedef const void *dataextpptr_t;
typedef uint8_t indexcount_t;
typedef uint32_t indexsize_t;
typedef uint16_t indexcount2_t;

/* The only option bit the library reads: a local parameter, which code walks
 * skip. The other bits belong to the device project and the tools. */
#define DATAOPTION_LOCAL 0x20u

/* One per parameter number, indexed by it. */
typedef struct _PARAM_DESC_ITEM {
  dataoption_t Option;  /* flag bits; DATAOPTION_LOCAL */
  dataoffset_t Offset;  /* byte offset of the first element in the value area */
  dataindex_t IData;    /* entry of the data descriptor table */
  indexindex_t IIndex;  /* entry of the index descriptor table */
  stringindex_t IDesc;  /* string index of the description (copied only) */
  stringindex_t IUnit;  /* string index of the unit (copied only) */
} PARAM_DESC_ITEM;

/* Shared by parameters of equal data description. */
typedef struct _DATA_DESC_ITEM {
  datatype_t Type;
  dataincr_t Incr;                /* step of the value */
  datascale_t Scale;              /* for the tools */
  dataprecision_t Precision;      /* decimal places, for the tools */
  dataextpptr_t ExtPtr;           /* enum table of VT_DENUM8/16, else unused */
} DATA_DESC_ITEM;

/* Shared by parameters of equal shape. A count of 0 means no such dimension;
 * a size is the byte distance between two neighbours along that index. */
typedef struct _INDEX_DESC_ITEM {
  indexcount_t Count0;
  indexsize_t Size0;
  indexcount_t Count1;
  indexsize_t Size1;
  indexcount2_t Count2;
  indexsize_t Size2;
} INDEX_DESC_ITEM;

/* Everything the library knows about one code, filled by dtaGetParametersEX.
 * Only the fields filled before a failing check are meaningful. */
typedef struct _PARAMETER_ITEM {
  paramcode_t Code;            /* the code asked for */
  PARAM_ERROR Error;           /* result of the look-up and later checks */
  paramoffset_t ParamOffset;   /* byte offset of this element in the areas */
  uint8_t *pValue;             /* this element in the value area */
  datavalue_t minValue;        /* the element's limits and default */
  datavalue_t maxValue;
  datavalue_t dftValue;
  /* from the parameter descriptor */
  dataoption_t Option;
  dataoffset_t Offset;
  dataindex_t IData;
  indexindex_t IIndex;
  stringindex_t IDesc;
  stringindex_t IUnit;
  /* from the data descriptor */
  datatype_t Type;
  dataincr_t Incr;
  datascale_t Scale;
  dataprecision_t Precision;
  dataextpptr_t ExtPtr;
  /* from the index descriptor */
  indexcount_t Count0;
  indexsize_t Size0;
  indexcount_t Count1;
  indexsize_t Size1;
  indexcount2_t Count2;
  indexsize_t Size2;
} PARAMETER_ITEM;

/* ---- The generated tables, by the names the generator's usual keys give ----
 * Defined by a device's generated sources (or a test's hand-written tables);
 * referenced only by DatadefInitializeGenerated, so a program that passes
 * its tables to DatadefInitialize itself needs none of them.
 * struct _tParam is the generated value structure; the library never needs
 * its members. The parameter-index type of the generated count must be
 * param_t wide. */
struct _tParam;
extern struct _tParam *ptrgParam;
extern const struct _tParam *ptrcminParam;
extern const struct _tParam *ptrcmaxParam;
extern const struct _tParam *ptrcdftParam;
extern const PARAM_DESC_ITEM *ptrcParamDescTable;
extern const DATA_DESC_ITEM *ptrcDataDescTable;
extern const INDEX_DESC_ITEM *ptrcIndexDescTable;
extern const param_t constParamIndex_max;

#ifdef __cplusplus
}
#endif

#endif
