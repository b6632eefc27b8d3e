/*
 * Serialises dialogs to a little-endian byte image and parses such images back. WriteDlgTemplate
 * has to come first, since it resets the buffer; each WriteDlgItemTemplate call then appends an
 * aligned entry and raises the count in the header. The writers share the buffer's end position
 * and its overflow mark, which stays set until the next header. ParseDlgTemplate walks the same
 * layout, guided by that count and the same rounding, and stops at the first problem.
 */
#include "dlgtemplate.h"

#include <algorithm>
#include <cstring>

namespace {

// Style 4, extended style 4, item count 2, rectangle 8, menu 2 and class 2 bytes.
constexpr size_t kHeaderFixed = 22;  // bytes before the header's title
// Style 4, extended style 4, rectangle 8, id 2, the 0xFFFF marker 2 and the class atom 2 bytes.
constexpr size_t kItemFixed = 22;    // bytes before an entry's title
constexpr size_t kItemCountOffset = 8;

// Counts the closing zero, so "OK" gives 3 and a null title 1.
size_t titleUnits(const char16_t *title) {
  return title == nullptr ? 1 : std::char_traits<char16_t>::length(title) + 1;
}

void put16(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *at, uint32_t v) {
  put16(at, static_cast<uint16_t>(v));
  put16(at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
// The upper half is widened before the shift; shifted as an int it could run into the sign bit.
uint32_t get32(const uint8_t *at) { return get16(at) | static_cast<uint32_t>(get16(at + 2)) << 16; }

// Coordinates are signed 16-bit in the image.
void putCoord(uint8_t *at, int v) { put16(at, static_cast<uint16_t>(static_cast<int16_t>(v))); }
// The cast through int16_t restores the sign: bytes FF FF read as -1.
int getCoord(const uint8_t *at) { return static_cast<int16_t>(get16(at)); }

// With a null title units is 1, so the loop never touches the pointer.
void putTitle(uint8_t *at, const char16_t *title, size_t units) {
  for (size_t i = 0; i + 1 < units; i++) {
    put16(at + 2 * i, title[i]);
  }
  put16(at + 2 * (units - 1), 0);
}

// A UTF-16 text at pos ending in its zero; false when the bytes end first.
bool getTitle(const uint8_t *bytes, size_t size, size_t &pos, std::u16string &out) {
  out.clear();
  for (;;) {
    if (pos + 2 > size) {
      return false;
    }
    const char16_t c = get16(bytes + pos);
    pos += 2;
    if (c == 0) {
      return true;
    }
    out.push_back(c);
  }
}

// Declared ahead because ParseDlgTemplate calls it before its definition.
DlgParseResult parse(const uint8_t *bytes, size_t size, DlgTemplate &out);

}  // namespace

uint8_t *WriteDlgTemplate(const DlgRect &rect, uint32_t style, DlgTemplateBuffer &buffer,
                          const char16_t *title) {
  buffer.end_ = 0;
  buffer.overflowed_ = false;
  // Entry writers skip the padding bytes, so clearing here is what makes them zero.
  buffer.bytes_.fill(0);
  const size_t units = titleUnits(title);
  const size_t length = kHeaderFixed + 2 * units;
  if (length > DlgTemplateBuffer::kSize) {
    buffer.overflowed_ = true;
    return nullptr;
  }
  uint8_t *h = buffer.bytes_.data();
  put32(h + 0, style);
  put32(h + 4, 0);
  put16(h + 8, 0);
  putCoord(h + 10, rect.left);
  putCoord(h + 12, rect.top);
  // The image stores extents, not edges: {3, 33, 156, 47} becomes 3, 33, 153, 14.
  putCoord(h + 14, rect.right - rect.left);
  putCoord(h + 16, rect.bottom - rect.top);
  put16(h + 18, 0);
  put16(h + 20, 0);
  putTitle(h + kHeaderFixed, title, units);
  buffer.end_ = length;
  return h;
}

bool WriteDlgItemTemplate(int id, uint32_t style, const char16_t *title, DlgTemplateBuffer &buffer,
                          uint16_t classAtom, const DlgRect &rect) {
  // An end of 0 means no header was written. Marking the buffer makes later calls refuse too.
  if (buffer.end_ == 0 || buffer.overflowed_) {
    buffer.overflowed_ = true;
    return false;
  }
  // Rounds up to a multiple of 4: 46 becomes 48, and 48 stays.
  const size_t start = (buffer.end_ + 3) & ~size_t{3};
  const size_t units = titleUnits(title);
  // The last 2 bytes hold the creation-data size. An "OK" button takes 22 + 6 + 2 = 30 bytes.
  const size_t length = kItemFixed + 2 * units + 2;
  if (start + length > DlgTemplateBuffer::kSize) {
    buffer.overflowed_ = true;
    return false;
  }
  uint8_t *e = buffer.bytes_.data() + start;
  put32(e + 0, style);
  put32(e + 4, 0);
  putCoord(e + 8, rect.left);
  putCoord(e + 10, rect.top);
  putCoord(e + 12, rect.right - rect.left);
  putCoord(e + 14, rect.bottom - rect.top);
  put16(e + 16, static_cast<uint16_t>(id));
  put16(e + 18, 0xFFFF);
  put16(e + 20, classAtom);
  putTitle(e + kItemFixed, title, units);
  put16(e + kItemFixed + 2 * units, 0);
  buffer.end_ = start + length;
  uint8_t *count = buffer.bytes_.data() + kItemCountOffset;
  // Counted only once the entry is complete, so the header never announces a missing one.
  put16(count, static_cast<uint16_t>(get16(count) + 1));
  return true;
}

DlgParseResult ParseDlgTemplate(const uint8_t *bytes, size_t size, DlgTemplate &out) {
  DlgParseResult r = parse(bytes, size, out);
  // Rounding up can carry the position past the end: with 46 bytes, position 46 becomes 48 and is
  // reported as 46.
  r.offset = std::min(r.offset, size);
  return r;
}

namespace {

DlgParseResult parse(const uint8_t *bytes, size_t size, DlgTemplate &out) {
  // Drops earlier contents of out. After a failure it keeps the items read before the fault.
  out = DlgTemplate{};
  DlgParseResult r;
  if (bytes == nullptr || size < kHeaderFixed) {
    r.status = DLGP_TRUNCATED;
    return r;
  }
  out.style = get32(bytes);
  out.exStyle = get32(bytes + 4);
  const int count = get16(bytes + 8);
  out.x = getCoord(bytes + 10);
  out.y = getCoord(bytes + 12);
  out.cx = getCoord(bytes + 14);
  out.cy = getCoord(bytes + 16);
  // The extended form starts with the version word 1 and 0xFFFF; the
  // writers never produce it, nor menus, classes or fonts (style 0x40).
  if (get16(bytes + 2) == 0xFFFF || get16(bytes + 18) != 0 || get16(bytes + 20) != 0 ||
      (out.style & 0x40) != 0) {
    r.status = DLGP_UNSUPPORTED;
    r.offset = 0;
    return r;
  }
  size_t pos = kHeaderFixed;
  if (!getTitle(bytes, size, pos, out.title)) {
    r.status = DLGP_TRUNCATED;
    r.offset = pos;
    return r;
  }
  for (int i = 0; i < count; i++) {
    // Has to match the writer's rounding, or every later field would be read from the wrong place.
    pos = (pos + 3) & ~size_t{3};
    if (pos + kItemFixed > size) {
      r.status = DLGP_TRUNCATED;
      r.offset = pos;
      return r;
    }
    DlgItem item;
    const uint8_t *e = bytes + pos;
    item.style = get32(e);
    item.exStyle = get32(e + 4);
    item.x = getCoord(e + 8);
    item.y = getCoord(e + 10);
    item.cx = getCoord(e + 12);
    item.cy = getCoord(e + 14);
    item.id = get16(e + 16);
    // 0xFFFF announces a class atom in the next word; any other value is refused.
    if (get16(e + 18) != 0xFFFF) {
      r.status = DLGP_UNSUPPORTED;
      r.offset = pos + 18;
      return r;
    }
    item.classAtom = get16(e + 20);
    pos += kItemFixed;
    if (!getTitle(bytes, size, pos, item.title)) {
      r.status = DLGP_TRUNCATED;
      r.offset = pos;
      return r;
    }
    if (pos + 2 > size) {
      r.status = DLGP_TRUNCATED;
      r.offset = pos;
      return r;
    }
    if (get16(bytes + pos) != 0) {
      r.status = DLGP_UNSUPPORTED;
      r.offset = pos;
      return r;
    }
    pos += 2;
    out.items.push_back(std::move(item));
  }
  // Bytes behind the last counted entry are not examined.
  r.offset = pos;
  return r;
}

}  // namespace
