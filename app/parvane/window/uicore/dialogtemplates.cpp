/*
 * Lays out six dialogs as fixed lists of controls and serialises them into a buffer supplied by
 * the caller. Each function first calls start, which resets the buffer and writes the header, and
 * then appends its controls one by one through Writer::item. The writer gathers the outcome of all
 * these steps into the single flag that the function returns.
 */
#include "dialogtemplates.h"

namespace {

// Child, visible and tab stop bits from DlgStyle, with the button type in the lowest digit: 1 is
// the default push button, and 7 in kGroup is a group box.
constexpr uint32_t kDefPush = 0x50010001;
constexpr uint32_t kPush = 0x50010000;
constexpr uint32_t kLabel = 0x50000000;
constexpr uint32_t kGroup = 0x50000007;
constexpr int kButtonW = 50;
constexpr int kButtonH = 14;

// Writes the entries in order and reports whether all of them fit.
struct Writer {
  DlgTemplateBuffer &buffer;
  bool ok;
  void item(int id, uint32_t style, const char16_t *title, uint16_t atom, DlgRect rect) {
    // The write stands before "&& ok" so that it runs even after a failure; the flag can only go
    // from true to false.
    ok = WriteDlgItemTemplate(id, style, title, buffer, atom, rect) && ok;
  }
};

Writer start(DlgTemplateBuffer &buffer, const DlgRect &rect, uint32_t style, const char16_t *title) {
  // A null header pointer starts the writer off as failed.
  return Writer{buffer, WriteDlgTemplate(rect, style, buffer, title) != nullptr};
}

const char16_t *orDefault(const char16_t *caption, const char16_t *fallback) {
  return caption == nullptr || caption[0] == 0 ? fallback : caption;
}

}  // namespace

bool WriteEditNumTemplate(DlgTemplateBuffer &buffer) {
  Writer w = start(buffer, {0, 0, 159, 66}, kEditDialogStyle, u"My dialog box");
  w.item(DlgId::kNumEdit, 0x50810080, nullptr, DLG_EDIT, {3, 33, 156, 47});
  w.item(DlgId::kOk, kDefPush, u"OK", DLG_BUTTON, {107, 49, 157, 63});
  w.item(DlgId::kCancel, kPush, u"Storno", DLG_BUTTON, {55, 49, 105, 63});
  w.item(DlgId::kNumClear, kPush, u"Clear", DLG_BUTTON, {3, 49, 53, 63});
  w.item(DlgId::kNumName, kLabel, u"name", DLG_STATIC, {3, 3, 123, 11});
  w.item(DlgId::kNumMinLabel, kLabel, u"Min:", DLG_STATIC, {3, 13, 18, 21});
  w.item(DlgId::kNumMin, kLabel, u"min", DLG_STATIC, {20, 13, 140, 21});
  w.item(DlgId::kNumMaxLabel, kLabel, u"Max:", DLG_STATIC, {3, 23, 18, 31});
  w.item(DlgId::kNumMax, kLabel, u"max", DLG_STATIC, {20, 23, 140, 31});
  // Right-aligned, so the unit ends at 156, level with the right edge of the edit field.
  w.item(DlgId::kNumUnit, 0x50000002, u"[?]", DLG_STATIC, {120, 3, 156, 11});
  return w.ok;
}

// A maximum of 3 gives 37 and 5 gives 61, while 6 or more gives the fixed 56. A negative maximum
// gives 1, like 0.
int EnumListHeight(int maximum) {
  if (maximum > 5) {
    return 56;
  }
  return maximum > 0 ? maximum * 12 + 1 : 1;
}

// Everything below the list moves with its height. With listHeight 37 the list spans 14 to 51, the
// buttons 54 to 68, and the dialog is 162 wide and 71 high, which leaves a margin of 3.
bool WriteEditEnumTemplate(DlgTemplateBuffer &buffer, int listHeight) {
  const int w = kButtonW, h = kButtonH, l = listHeight;
  Writer t = start(buffer, {0, 0, 3 * w + 12, h + l + 20}, kEditDialogStyle, u"Edit ENum dialog box");
  t.item(DlgId::kEnumList, 0x50A10101, nullptr, DLG_LISTBOX, {3, 14, 3 * w + 9, l + 14});
  t.item(DlgId::kOk, kDefPush, u"OK", DLG_BUTTON, {2 * w + 9, l + 17, 3 * w + 9, l + h + 17});
  t.item(DlgId::kCancel, kPush, u"Storno", DLG_BUTTON, {w + 6, l + 17, 2 * w + 6, l + h + 17});
  t.item(DlgId::kEnumClear, kPush, u"Clear", DLG_BUTTON, {3, l + 17, w + 3, l + h + 17});
  t.item(DlgId::kEnumName, kLabel, u"name", DLG_STATIC, {3, 3, 3 * w + 9, 11});
  return t.ok;
}

// Same arrangement as the enum dialog with a list height fixed at 20. The list style here includes
// kListSort, which the enum list lacks.
bool WriteEditBoolTemplate(DlgTemplateBuffer &buffer) {
  const int w = kButtonW, h = kButtonH;
  Writer t = start(buffer, {0, 0, 3 * w + 12, h + 40}, kEditDialogStyle, u"Edit Bool dialog box");
  t.item(DlgId::kBoolList, 0x50A10103, nullptr, DLG_LISTBOX, {3, 14, 3 * w + 9, 34});
  t.item(DlgId::kOk, kDefPush, u"OK", DLG_BUTTON, {2 * w + 9, 37, 3 * w + 9, h + 37});
  t.item(DlgId::kCancel, kPush, u"Storno", DLG_BUTTON, {w + 6, 37, 2 * w + 6, h + 37});
  t.item(DlgId::kBoolClear, kPush, u"Clear", DLG_BUTTON, {3, 37, w + 3, h + 37});
  t.item(DlgId::kBoolName, kLabel, u"name", DLG_STATIC, {3, 3, 3 * w + 9, 11});
  return t.ok;
}

// The two group boxes meet at 34, and each edit field starts 10 units below the top of its group.
// These fields carry no kTabStop bit, unlike the numeric one.
bool WriteEditTimeTemplate(DlgTemplateBuffer &buffer) {
  Writer t = start(buffer, {0, 0, 159, 82}, kEditDialogStyle, u"My dialog box");
  t.item(DlgId::kOk, kDefPush, u"OK", DLG_BUTTON, {107, 68, 157, 82});
  t.item(DlgId::kCancel, kPush, u"Storno", DLG_BUTTON, {55, 68, 105, 82});
  t.item(DlgId::kTimeDateGroup, kGroup, u"Datum", DLG_BUTTON, {3, 3, 156, 34});
  t.item(DlgId::kTimeDate, 0x50800080, nullptr, DLG_EDIT, {6, 13, 153, 27});
  t.item(DlgId::kTimeTimeGroup, kGroup, u"Cas", DLG_BUTTON, {3, 34, 156, 65});
  t.item(DlgId::kTimeTime, 0x50800080, nullptr, DLG_EDIT, {6, 44, 153, 58});
  return t.ok;
}

// Holds only the close button and the single-expand label and check box; no entry is written for
// kTree.
bool WriteParamTreeTemplate(DlgTemplateBuffer &buffer, const char16_t *caption) {
  Writer t = start(buffer, {0, 0, 428, 365}, kTreeDialogStyle, orDefault(caption, u"Parameter tree"));
  t.item(DlgId::kCancel, kPush, u"Close", DLG_BUTTON, {371, 344, 421, 358});
  t.item(DlgId::kSingleExpandLabel, 0x50010000, u"Single expand: ", DLG_STATIC, {8, 351, 88, 375});
  t.item(DlgId::kSingleExpand, 0x50010003, nullptr, DLG_BUTTON, {68, 350, 88, 360});
  return t.ok;
}

// Only the two buttons are templated, in a column at the right. OK is a plain push button here,
// not the default one as in the edit dialogs.
bool WriteParamSelectTemplate(DlgTemplateBuffer &buffer, const char16_t *caption) {
  Writer t = start(buffer, {0, 0, 220, 260}, kTreeDialogStyle, orDefault(caption, u"Select parameter"));
  t.item(DlgId::kOk, kPush, u"OK", DLG_BUTTON, {163, 7, 213, 21});
  t.item(DlgId::kCancel, kPush, u"Close", DLG_BUTTON, {163, 28, 213, 42});
  return t.ok;
}
