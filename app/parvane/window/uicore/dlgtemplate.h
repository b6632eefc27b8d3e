// In-memory dialog templates: the writers that lay a dialog out as the
// classic DLGTEMPLATE byte image (header, then DWORD-aligned control entries,
// all in dialog units, texts in UTF-16LE), and a reader that turns such an
// image back into a plain description the window layer builds widgets from.
//
// The byte image is the dialog's one source of truth: the window layer never
// lays out a templated dialog by hand, so what the tests check in the bytes is
// what the user sees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// {left, top, right, bottom} in dialog units.
struct DlgRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Class atoms of the predefined control classes.
enum DlgClassAtom : uint16_t {
  DLG_BUTTON = 0x0080,
  DLG_EDIT = 0x0081,
  DLG_STATIC = 0x0082,
  DLG_LISTBOX = 0x0083,
};

// Style bits the templates use and the window layer reads.
namespace DlgStyle {
constexpr uint32_t kChild = 0x40000000;
constexpr uint32_t kVisible = 0x10000000;
constexpr uint32_t kDisabled = 0x08000000;
constexpr uint32_t kBorder = 0x00800000;
constexpr uint32_t kVScroll = 0x00200000;
constexpr uint32_t kTabStop = 0x00010000;
constexpr uint32_t kCaption = 0x00C00000;  // border and title bar
constexpr uint32_t kButtonTypeMask = 0x0000000F;
constexpr uint32_t kPushButton = 0x0;
constexpr uint32_t kDefPushButton = 0x1;
constexpr uint32_t kAutoCheckBox = 0x3;
constexpr uint32_t kGroupBox = 0x7;
constexpr uint32_t kStaticRight = 0x2;  // static: right-aligned text
constexpr uint32_t kEditReadOnly = 0x0800;
constexpr uint32_t kListSort = 0x0002;
}  // namespace DlgStyle

// A word-aligned template buffer of 2048 bytes with its write cursor.
// Writers never pass the limit: a template that would not fit leaves the
// buffer marked as overflowed and every later writer call refuses too.
class DlgTemplateBuffer {
 public:
  static constexpr size_t kSize = 2048;

  const uint8_t *data() const { return bytes_.data(); }
  // Bytes written so far (the template's length).
  size_t size() const { return end_; }
  // True when a writer had to refuse for lack of room since the last reset.
  bool overflowed() const { return overflowed_; }

 private:
  friend uint8_t *WriteDlgTemplate(const DlgRect &, uint32_t, DlgTemplateBuffer &, const char16_t *);
  friend bool WriteDlgItemTemplate(int, uint32_t, const char16_t *, DlgTemplateBuffer &, uint16_t,
                                   const DlgRect &);

  alignas(4) std::array<uint8_t, kSize> bytes_{};
  size_t end_ = 0;
  bool overflowed_ = false;
};

// Resets the buffer and writes the header: style, extended style 0, item
// count 0, the rectangle as x, y, cx, cy, no menu, the standard class and the
// title (null = empty). Returns the header, or null when even the header does
// not fit (the buffer is then marked overflowed).
uint8_t *WriteDlgTemplate(const DlgRect &rect, uint32_t style, DlgTemplateBuffer &buffer,
                          const char16_t *title = nullptr);

// Appends one control entry at the next 4-byte boundary (title null = empty,
// creation-data size 0) and counts it in the header. False, with nothing
// written, when the entry would pass the buffer's limit or no header was
// written.
bool WriteDlgItemTemplate(int id, uint32_t style, const char16_t *title, DlgTemplateBuffer &buffer,
                          uint16_t classAtom, const DlgRect &rect);

// One control of a parsed template.
struct DlgItem {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  int id = 0;
  uint16_t classAtom = 0;  // DlgClassAtom
  std::u16string title;
};

// A parsed template.
struct DlgTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  std::vector<DlgItem> items;
};

// Result of reading a template.
enum DlgParseStatus : int {
  DLGP_OK = 0,          // read whole
  DLGP_TRUNCATED = 1,   // the bytes end inside the header, an entry or a text
  DLGP_UNSUPPORTED = 2  // a menu, a class by name, a font block or creation data
};

struct DlgParseResult {
  DlgParseStatus status = DLGP_OK;
  size_t offset = 0;  // where reading stopped
};

// Reads a template image written by the writers above. Extended templates,
// menus, dialog classes, fonts and creation data are not produced by them and
// are refused as unsupported.
DlgParseResult ParseDlgTemplate(const uint8_t *bytes, size_t size, DlgTemplate &out);
