/*
 * Watch-variable tables: counting, a small cache of item counts, raw reads
 * and the value and type texts.
 */
#include "dbgw.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

/* Answers questions about a constant-shaped table of watch groups and items by number: how many
   there are, their names and types, a raw value, and that value as text. Every look-up by group
   passes through DbgwGroupCount, which counts the table on first use and prepares the cache of
   item counts. DbgwItemValue gives raw bits widened to 64, and DbgwValueText needs the item's type
   to turn them back into a number. The counts are kept until DbgwFinalize, so a change to the
   table's length shows only after that. */
#define DBGW_CACHE_SIZE 8u
#define DBGW_NO_GROUP 0xFFu

typedef struct {
  uint8_t Group; /* DBGW_NO_GROUP: empty */
  uint8_t Count;
} DBGW_CACHE_ENTRY;

static uint8_t gGroupCount;
static DBGW_CACHE_ENTRY gCache[DBGW_CACHE_SIZE];
static uint8_t gCacheCursor; /* the entry filled last; the next one is replaced next */

/* snprintf cuts a long text to fit and ends it with a NUL. A null text becomes an empty one, and a
   null or zero-sized destination is not written to. */
static char_t *CopyText(char_t *_dst, size_t _size, const char_t *_text) {
  if (_dst != NULL && _size > 0) {
    snprintf(_dst, _size, "%s", _text != NULL ? _text : "");
  }
  return _dst;
}

bool_t DbgwInitialize(void) {
  (void)DbgwGroupCount();
  return TRUE;
}

/* Zero means not counted yet, so this alone makes the next DbgwGroupCount count again and empty
   the item cache. */
void DbgwFinalize(void) { gGroupCount = 0; }

uint8_t DbgwGroupCount(void) {
  if (gGroupCount != 0) {
    return gGroupCount;
  }
  unsigned count = 0;
  if (gDbgwTable.Groups != NULL) {
    /* The list ends at a null pointer. Stopping at 255 keeps valid group numbers at 0 to 254, so
       none can equal the empty mark 0xFF. */
    while (count < UINT8_MAX && gDbgwTable.Groups[count] != NULL) {
      count++;
    }
  }
  /* Static storage starts as zeros, which would read as group 0 with no items; the empty mark must
     be set before any cache search. */
  for (unsigned i = 0; i < DBGW_CACHE_SIZE; i++) {
    gCache[i].Group = DBGW_NO_GROUP;
    gCache[i].Count = 0;
  }
  /* Starting at the last entry makes the first fill land on (7 + 1) % 8 = 0. */
  gCacheCursor = DBGW_CACHE_SIZE - 1;
  gGroupCount = (uint8_t)count;
  return gGroupCount;
}

char_t *DbgwGroupName(char_t *_dst, size_t _size, uint8_t _group) {
  if (_group >= DbgwGroupCount()) {
    return CopyText(_dst, _size, "?");
  }
  return CopyText(_dst, _size, gDbgwTable.Groups[_group]->Name);
}

uint8_t DbgwItemCount(uint8_t _group) {
  if (_group >= DbgwGroupCount()) {
    return 0;
  }
  for (unsigned i = 0; i < DBGW_CACHE_SIZE; i++) {
    if (gCache[i].Group == _group) {
      return gCache[i].Count;
    }
  }
  unsigned count = 0;
  const DBGW_ITEM *items = gDbgwTable.Groups[_group]->Items;
  if (items != NULL) {
    while (count < UINT8_MAX && items[count].Name != NULL) {
      count++;
    }
  }
  /* Entries are replaced in the order they were filled, and a hit does not move the cursor: a
     ninth different group takes the place of the first. */
  gCacheCursor = (uint8_t)((gCacheCursor + 1u) % DBGW_CACHE_SIZE);
  gCache[gCacheCursor].Group = _group;
  gCache[gCacheCursor].Count = (uint8_t)count;
  return (uint8_t)count;
}

/* The item, or NULL when group or item does not exist. */
static const DBGW_ITEM *FindItem(uint8_t _group, uint8_t _item) {
  /* A group that does not exist has a count of 0, so any item number fails here and the table is
     not indexed. */
  if (_item >= DbgwItemCount(_group)) {
    return NULL;
  }
  return &gDbgwTable.Groups[_group]->Items[_item];
}

char_t *DbgwItemName(char_t *_dst, size_t _size, uint8_t _group, uint8_t _item) {
  const DBGW_ITEM *item = FindItem(_group, _item);
  return CopyText(_dst, _size, item != NULL ? item->Name : "?");
}

uint8_t DbgwItemType(uint8_t _group, uint8_t _item) {
  const DBGW_ITEM *item = FindItem(_group, _item);
  return item != NULL ? item->Type : DBGW_TYPE_NONE;
}

/* The size code is the number of bytes less one, so 0, 1, 3 and 7 give 8, 16, 32 and 64 bits. Kind
   1 with size 3 reads "u32". The kind indexes four names, so it must stay within 0 to 3. */
char_t *DbgwTypeName(uint8_t _type, char_t *_dst, size_t _size) {
  static const char_t *const kKinds[] = {"i", "u", "flt", "bool"};
  const char_t *kind = (_type & DBGW_INVALID) ? "?" : kKinds[(_type & DBGW_KIND_MASK) >> 4];
  const char_t *bits;
  switch (_type & DBGW_SIZE_MASK) {
    case 0:
      bits = "8";
      break;
    case 1:
      bits = "16";
      break;
    case 3:
      bits = "32";
      break;
    case 7:
      bits = "64";
      break;
    default:
      bits = "?";
      break;
  }
  if (_dst != NULL && _size > 0) {
    snprintf(_dst, _size, "%s%s%s", kind, bits, (_type & DBGW_GETTER) ? " fn()" : "");
  }
  return _dst;
}

/* Narrow values are widened without their sign: an 8-bit -1 comes back as 255. A result of 0 may
   also mean a missing item, a null getter or a type without a case. */
uint64_t DbgwItemValue(uint8_t _group, uint8_t _item) {
  const DBGW_ITEM *item = FindItem(_group, _item);
  if (item == NULL) {
    return 0;
  }
  const void *addr = (const void *)item->Value.Addr;
  /* Variables may sit unaligned inside packed records: copy, don't cast. */
  switch (item->Type) {
    case 0x00:
    case 0x10:
    case 0x30: {
      uint8_t v;
      memcpy(&v, addr, sizeof v);
      return v;
    }
    case 0x01:
    case 0x11: {
      uint16_t v;
      memcpy(&v, addr, sizeof v);
      return v;
    }
    case 0x03:
    case 0x13:
    case 0x23: {
      uint32_t v;
      memcpy(&v, addr, sizeof v);
      return v;
    }
    case 0x07:
    case 0x17: {
      uint64_t v;
      memcpy(&v, addr, sizeof v);
      return v;
    }
    case 0x80:
    case 0x90:
    case 0xB0:
      return item->Value.Get8 != NULL ? item->Value.Get8() : 0;
    case 0x81:
    case 0x91:
      return item->Value.Get16 != NULL ? item->Value.Get16() : 0;
    case 0x83:
    case 0x93:
      return item->Value.Get32 != NULL ? item->Value.Get32() : 0;
    case 0x87:
    case 0x97:
      return item->Value.Get64 != NULL ? item->Value.Get64() : 0;
    default:
      return 0;
  }
}

/* Each case first narrows the raw value to the type's width, which brings the sign back: 255 as
   type 0x00 prints "-1", as type 0x10 "255". The getter bit is masked off because a value prints
   the same however it was read. */
char_t *DbgwValueText(uint64_t _raw, uint8_t _type, char_t *_dst, size_t _size) {
  if (_dst == NULL || _size == 0) {
    return _dst;
  }
  switch (_type & (uint8_t)~DBGW_GETTER) {
    case 0x00:
      snprintf(_dst, _size, "%d", (int)(int8_t)(uint8_t)_raw);
      break;
    case 0x01:
      snprintf(_dst, _size, "%d", (int)(int16_t)(uint16_t)_raw);
      break;
    case 0x03:
      snprintf(_dst, _size, "%" PRId32, (int32_t)(uint32_t)_raw);
      break;
    case 0x07:
      snprintf(_dst, _size, "%lld", (long long)(int64_t)_raw);
      break;
    case 0x10:
      snprintf(_dst, _size, "%u", (unsigned)(uint8_t)_raw);
      break;
    case 0x11:
      snprintf(_dst, _size, "%u", (unsigned)(uint16_t)_raw);
      break;
    case 0x13:
      snprintf(_dst, _size, "%" PRIu32, (uint32_t)_raw);
      break;
    case 0x17:
      snprintf(_dst, _size, "%llu", (unsigned long long)_raw);
      break;
    case 0x23: {
      uint32_t bits = (uint32_t)_raw;
      float f;
      /* Copies the bit pattern instead of converting the number: 0x3F800000 prints as "1.000000". */
      memcpy(&f, &bits, sizeof f);
      snprintf(_dst, _size, "%f", (double)f);
      break;
    }
    case 0x30:
      snprintf(_dst, _size, "%s", (uint8_t)_raw != 0 ? "TRUE" : "FALSE");
      break;
    default:
      snprintf(_dst, _size, "?");
      break;
  }
  return _dst;
}
