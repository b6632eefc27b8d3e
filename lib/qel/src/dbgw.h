/*
 * Watch-variable tables: a program publishes some of its variables, grouped,
 * in a constant table, and this module answers questions about it by group
 * and item number (names, types, raw values, value and type texts) for a tool
 * that shows them. The module only reads the table; the application owns it.
 */
#ifndef QEL_DBGW_H
#define QEL_DBGW_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type byte of an item. */
#define DBGW_SIZE_MASK 0x07u /* size code: 0 -> 1 byte, 1 -> 2, 3 -> 4, 7 -> 8 */
#define DBGW_KIND_MASK 0x30u
#define DBGW_KIND_INT 0x00u
#define DBGW_KIND_UINT 0x10u
#define DBGW_KIND_FLOAT 0x20u
#define DBGW_KIND_BOOL 0x30u
#define DBGW_INVALID 0x40u /* invalid type */
#define DBGW_GETTER 0x80u  /* the value comes from a getter function */
/* Type of the end item, and the answer for an item that does not exist. */
#define DBGW_TYPE_NONE 0x37u

/* Where an item's value comes from: the variable's address, or a getter
 * (type bit 7) returning the value in the item's size. */
typedef union _DBGW_VALUE {
  const volatile void *Addr;
  uint8_t (*Get8)(void);
  uint16_t (*Get16)(void);
  uint32_t (*Get32)(void);
  uint64_t (*Get64)(void);
} DBGW_VALUE;

typedef struct _DBGW_ITEM {
  const char_t *Name; /* NULL ends the group's item list */
  uint8_t Type;       /* DBGW_* bits */
  DBGW_VALUE Value;
} DBGW_ITEM;

typedef struct _DBGW_GROUP {
  const char_t *Name;
  const DBGW_ITEM *Items; /* ended by an item without a name */
} DBGW_GROUP;

typedef struct _DBGW_TABLE {
  uint8_t Reserved;                /* 0; not read */
  const DBGW_GROUP *const *Groups; /* ended by a NULL pointer */
} DBGW_TABLE;

/* The application's table, complete before DbgwInitialize. Group numbers
 * count from 0 in the order of the pointers, item numbers from 0 within a
 * group; both are 8-bit, so at most 255 of each are seen. */
extern const DBGW_TABLE gDbgwTable;

/* Counts the groups; always true. */
bool_t DbgwInitialize(void);
/* Forgets the count and the cached item counts, so that a later
 * DbgwInitialize starts afresh. */
void DbgwFinalize(void);

/* Number of groups. Counted (and the item-count cache emptied) only while
 * the kept count is 0, so a table without groups is counted on every call. */
uint8_t DbgwGroupCount(void);
/* The group's name, or "?" for a group that does not exist. The copies of
 * this module are cut to _size characters, NUL included; _size 0 writes
 * nothing. Each returns _dst. */
char_t *DbgwGroupName(char_t *_dst, size_t _size, uint8_t _group);
/* Items of the group (0 for a group that does not exist). The last 8 groups
 * asked for are cached; a ninth replaces the oldest. */
uint8_t DbgwItemCount(uint8_t _group);
/* The item's name, or "?" when group or item does not exist. */
char_t *DbgwItemName(char_t *_dst, size_t _size, uint8_t _group, uint8_t _item);
/* The item's type byte, or DBGW_TYPE_NONE when group or item does not exist. */
uint8_t DbgwItemType(uint8_t _group, uint8_t _item);
/* The type as text: "i", "u", "flt", "bool" ("?" when invalid), the size in
 * bits ("?" for an unknown size code), and " fn()" for a getter: "u16 fn()". */
char_t *DbgwTypeName(uint8_t _type, char_t *_dst, size_t _size);
/* The item's current value in the low bytes of the result; 0 when group or
 * item does not exist or the type is not one that can be read. Getters run
 * on the calling thread. */
uint64_t DbgwItemValue(uint8_t _group, uint8_t _item);
/* The raw value as text by its type (bit 7 ignored): signed and unsigned
 * decimal of the type's width, "%f" for a 32-bit float, "TRUE"/"FALSE" for a
 * bool, "?" for anything else. */
char_t *DbgwValueText(uint64_t _raw, uint8_t _type, char_t *_dst, size_t _size);

#ifdef __cplusplus
}
#endif

#endif
