// The templates of Parvane's own dialogs: the four value edit dialogs, the
// main dialog and the parameter selection dialog. Each writer fills the
// given buffer from its start and returns false when the template does not
// fit (the buffer is then marked overflowed and the dialog is not built).
#pragma once

#include "dlgtemplate.h"

// Control identifiers the dialogs' code refers to.
namespace DlgId {
constexpr int kOk = 1;
constexpr int kCancel = 2;
// Numeric edit dialog.
constexpr int kNumClear = 201;
constexpr int kNumEdit = 202;
constexpr int kNumName = 203;
constexpr int kNumMinLabel = 204;
constexpr int kNumMin = 205;
constexpr int kNumMaxLabel = 206;
constexpr int kNumMax = 207;
constexpr int kNumUnit = 208;
// Enum edit dialog.
constexpr int kEnumClear = 226;
constexpr int kEnumList = 227;
constexpr int kEnumName = 228;
// Bool edit dialog.
constexpr int kBoolClear = 251;
constexpr int kBoolList = 252;
constexpr int kBoolName = 253;
// Date-time edit dialog.
constexpr int kTimeDateGroup = 351;
constexpr int kTimeDate = 352;
constexpr int kTimeTimeGroup = 353;
constexpr int kTimeTime = 354;
// Main dialog and selection dialog.
constexpr int kSingleExpandLabel = 1050;
constexpr int kSingleExpand = 1051;
constexpr int kTree = 10023;
constexpr int kFirstPaneControl = 10024;
}  // namespace DlgId

// Window styles of the dialogs themselves.
constexpr uint32_t kEditDialogStyle = 0x80880080;  // popup, border, system menu, modal frame
constexpr uint32_t kTreeDialogStyle = 0x80CA0080;  // the same with a title bar

bool WriteEditNumTemplate(DlgTemplateBuffer &buffer);

// Height of the enum dialog's list in dialog units for an enumeration whose
// highest item index is maximum: 56 above 5 items' worth, else 12 units a
// step plus one (an enumeration with a single item, or none, gets 1).
int EnumListHeight(int maximum);
bool WriteEditEnumTemplate(DlgTemplateBuffer &buffer, int listHeight);

bool WriteEditBoolTemplate(DlgTemplateBuffer &buffer);
bool WriteEditTimeTemplate(DlgTemplateBuffer &buffer);

// Caption null or empty gives the default caption of each dialog.
bool WriteParamTreeTemplate(DlgTemplateBuffer &buffer, const char16_t *caption);
bool WriteParamSelectTemplate(DlgTemplateBuffer &buffer, const char16_t *caption);
