/*
 * Carries data between the parameter tree and the controls of one window. SubmitRead and
 * SubmitWrite resolve a path to an index and hand the tree an item with control identifiers; the
 * tree later passes such items to the On... callbacks, which find the controls through
 * ControlIndex and fill them. In a read item Binding1 is the label, Binding2 the value control and
 * Binding3 the unit. Callbacks that fill controls first check Showing(), so nothing is drawn while
 * detached or disconnected.
 */
#include "xpmsvc.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include "coreaccess.h"
#include "parvane/xplock.h"
#include "writefailure.h"

int LineEditTextRoom(const QLineEdit *edit) {
  // The panel option the edit paints with (QLineEdit keeps its own filler
  // protected).
  QStyleOptionFrame panel;
  // The style computes the contents rectangle from this option, so it has to match the edit's
  // frame and read-only state for the width to be right.
  panel.initFrom(edit);
  panel.rect = edit->rect();
  panel.lineWidth =
      edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, edit) : 0;
  panel.midLineWidth = 0;
  panel.state |= QStyle::State_Sunken;
  if (edit->isReadOnly()) {
    panel.state |= QStyle::State_ReadOnly;
  }
  panel.features = QStyleOptionFrame::None;
  const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &panel, edit);
  const QMargins margins = edit->textMargins();
  const int cursor = edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit);
  // With contents 100 pixels wide, no text margins and a cursor 1 pixel wide, this gives 100 - 0 -
  // 0 - 4 - 1 - 1 = 94.
  return contents.width() - margins.left() - margins.right() - 2 * kLineEditMargin - 1 - cursor;
}

void ShowValueText(QLineEdit *edit, const QString &text) {
  edit->setText(text);
  // A value wider than its field shows its start (its sign, its first
  // digits, a date's day); the whole text is in the tool tip.
  edit->setCursorPosition(0);
  // A text exactly as wide as the room still fits and clears the tool tip left by a longer value.
  edit->setToolTip(edit->fontMetrics().horizontalAdvance(text) <= LineEditTextRoom(edit) ? QString() : text);
}

// The window's direct children by the identifier in their name. A child
// that comes or goes marks the index stale (a new pane reuses the
// identifiers of the one it replaces); the next lookup rebuilds it.
class CXpMsvc::ControlIndex : public QObject {
 public:
  explicit ControlIndex(QWidget *window) : window_(window) {
    if (window_ != nullptr) {
      window_->installEventFilter(this);
    }
  }

  // Needs a window: rebuild dereferences window_, and Control() answers null for a null one before
  // it gets here.
  QWidget *Find(int id) {
    if (stale_) {
      rebuild();
    }
    return byId_.value(id, nullptr);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ &&
        (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)) {
      // Only marked here, since a child just added may not be fully constructed or named yet; its
      // name is read at the next Find.
      stale_ = true;
    }
    // The filter just watches, so the window still gets the event.
    return false;
  }

 private:
  void rebuild() {
    byId_.clear();
    for (QObject *child : window_->children()) {
      bool number = false;
      const int id = child->objectName().toInt(&number);
      // Children without a numeric name, such as the dialog's notificationTimer, are skipped. When
      // two widgets have the same number, the first in child order is kept.
      if (number && child->isWidgetType() && !byId_.contains(id)) {
        byId_.insert(id, static_cast<QWidget *>(child));
      }
    }
    stale_ = false;
  }

  QWidget *window_;
  QHash<int, QWidget *> byId_;
  bool stale_ = true;
};

CXpMsvc::CXpMsvc(CXpTree *tree, QWidget *window)
    : CXpObj(tree),
      Window(window),
      Controls(std::make_unique<ControlIndex>(window)),
      WriteFailures(std::make_unique<CWriteFailureNotice>(window)) {}

// Defined here, where ControlIndex and CWriteFailureNotice are complete types, as the unique_ptr
// members need to delete them.
CXpMsvc::~CXpMsvc() = default;

void CXpMsvc::Detach() {
  // Cleared before the base drops the items and the tree, so Showing() is false from the start of
  // that work.
  Attached = false;
  CXpObj::Detach();
}

bool CXpMsvc::Showing() const { return Attached && Tree != nullptr && XpIsConnected(Tree); }

QWidget *CXpMsvc::Control(int id) const {
  if (Window == nullptr || id < 0) {
    return nullptr;
  }
  return Controls->Find(id);
}

void CXpMsvc::OnValue(CXpRObjItem *item) {
  auto *read = dynamic_cast<CXpRMsvcItem *>(item);
  if (read == nullptr || Tree == nullptr) {
    return;
  }
  CXpNode *node = Tree->GetNode(read->ParamIndex);
  if (node == nullptr) {
    return;
  }
  XString text;
  bool fresh;
  {
    // The in-memory description keeps the last value shown.
    CXpLock lock;
    text = node->GetValueText(read->Format);
    // Stored before the checks below, so the description follows the device even while no control
    // is shown.
    node->SetValueAttribute(text);
    // A value neither first nor changed leaves every control as it is: most
    // values of a large section are, and its controls are not looked up.
    // The tick thread marks the item changed under the lock.
    fresh = !read->Delivered || read->Changed;
  }
  if (!fresh || !Showing()) {
    return;
  }
  QWidget *control = Control(read->Binding2);
  if (control == nullptr) {
    return;
  }
  // Undoes the disabling by OnReadError, or by Bind for a read-only parameter.
  control->setEnabled(true);
  switch (read->Kind) {
    case MSVC_LISTBOX:
      if (auto *list = qobject_cast<QListWidget *>(control); list != nullptr) {
        // The enum value serves as the row number, because OnDesc adds the items in order from 0.
        list->setCurrentRow(static_cast<int>(node->GetEnum()));
      }
      break;
    case MSVC_CHECK:
    case MSVC_BUTTON:
      if (auto *button = qobject_cast<QAbstractButton *>(control); button != nullptr) {
        button->setChecked(node->GetBool());
      }
      break;
    default:
      if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        // Never overwrite what the user is typing.
        if (!edit->isModified()) {
          ShowValueText(edit, toQString(text));
        }
      } else if (auto *label = qobject_cast<QLabel *>(control); label != nullptr) {
        label->setText(toQString(text));
      }
      break;
  }
}

void CXpMsvc::OnDesc(CXpRObjItem *item) {
  auto *read = dynamic_cast<CXpRMsvcItem *>(item);
  if (read == nullptr || Tree == nullptr) {
    return;
  }
  CXpNode *node = Tree->GetNode(read->ParamIndex);
  if (node == nullptr || !Showing()) {
    return;
  }
  const QString desc = toQString(node->GetDesc());
  QWidget *label = Control(read->Binding1);
  // A read whose label identifier is -1, or names no child, gives its description to the window
  // title instead.
  if (label == nullptr) {
    if (Window != nullptr) {
      Window->setWindowTitle(desc);
    }
    return;
  }
  if (auto *l = qobject_cast<QLabel *>(label)) {
    l->setText(desc);
  }
  if (read->Kind != MSVC_LISTBOX) {
    return;
  }
  auto *list = qobject_cast<QListWidget *>(Control(read->Binding2));
  if (list == nullptr) {
    return;
  }
  // Clearing also drops the selection, so the current value is selected again once the items are
  // back.
  list->clear();
  if (const CXpNode *def = node->GetEnumDef()) {
    const int64_t maximum = node->GetEnumMax();
    // The maximum is included: with a maximum of 2 the list gets rows 0, 1 and 2.
    for (int64_t i = 0; i <= maximum; i++) {
      list->addItem(toQString(node->GetEnumItemText(def, i)));
    }
    list->setCurrentRow(static_cast<int>(node->GetEnum()));
  }
}

void CXpMsvc::OnUnit(CXpRObjItem *item) {
  auto *read = dynamic_cast<CXpRMsvcItem *>(item);
  if (read == nullptr || Tree == nullptr) {
    return;
  }
  CXpNode *node = Tree->GetNode(read->ParamIndex);
  if (node == nullptr || !Showing()) {
    return;
  }
  if (auto *unit = qobject_cast<QLabel *>(Control(read->Binding3))) {
    const XString text = node->GetUnit();
    // A unit "mm" is shown as "[mm]"; an empty one gives an empty label, not bare brackets.
    unit->setText(text.empty() ? QString() : "[" + toQString(text) + "]");
  }
}

void CXpMsvc::OnHelp(CXpRObjItem *item) {
  // Help texts go to the control with identifier 0; no window has one, so
  // they are read but not shown.
  auto *read = dynamic_cast<CXpRMsvcItem *>(item);
  if (read == nullptr || Tree == nullptr || !Showing()) {
    return;
  }
  CXpNode *node = Tree->GetNode(read->ParamIndex);
  if (auto *help = qobject_cast<QLabel *>(Control(0)); help != nullptr && node != nullptr) {
    const XString text = node->GetHelp();
    help->setText(text.empty() ? QString() : "[" + toQString(text) + "]");
  }
}

void CXpMsvc::OnReadError(CXpRObjItem *item) {
  auto *read = dynamic_cast<CXpRMsvcItem *>(item);
  if (read == nullptr || !Showing()) {
    return;
  }
  QWidget *control = Control(read->Binding2);
  if (control == nullptr) {
    return;
  }
  control->setEnabled(false);
  switch (read->Kind) {
    case MSVC_EDIT:
    case MSVC_STATIC:
    case MSVC_TEXT:
      if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setText("-----");
        // OnValue skips a modified edit, so the flag must be off for a later value to replace the
        // dashes.
        edit->setModified(false);
      } else if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setText("-----");
      }
      break;
    case MSVC_LISTBOX:
      if (auto *list = qobject_cast<QListWidget *>(control)) {
        // Row -1 leaves no item selected.
        list->setCurrentRow(-1);
      }
      break;
    default:
      break;
  }
}

void CXpMsvc::OnWriteDone(CXpWObjItem *item) {
  // One refresh of the written parameter for the control that wrote it.
  if (const auto *write = dynamic_cast<CXpWMsvcItem *>(item)) {
    // A write item keeps its control in Binding1, but a read expects it as the value identifier,
    // hence its place after the -1 for no label.
    SubmitRead(write->Path, XPM_ONE_SHOT, 100, 0, -1, write->Binding1, -1, {}, MSVC_EDIT);
  }
}

void CXpMsvc::OnWriteError(CXpWObjItem *item) {
  // Runs before the null check because its dynamic_cast turns a null item into null and does
  // nothing. The refresh reads the parameter again after the failed write.
  OnWriteDone(item);
  if (item == nullptr || Tree == nullptr || !Attached) {
    return;
  }
  if (const CXpNode *node = Tree->GetNode(item->ParamIndex)) {
    WriteFailures->Report(*node, *item);
  }
}

bool CXpMsvc::SubmitRead(XStringView path, int mode, int priority, int period, int labelId, int valueId,
                         int unitId, XStringView format, int kind) {
  if (Tree == nullptr) {
    return false;
  }
  const int index = Tree->FindIndex(path);
  if (index < 0) {
    return false;
  }
  auto *item = new CXpRMsvcItem();
  item->ParamIndex = index;
  item->Mode = mode;
  item->Priority = priority;
  item->Period = period;
  // The owner ties the item to this observer; RemoveRead and RequestTexts set the same field in
  // their keys.
  item->Owner = this;
  item->Binding1 = labelId;
  item->Binding2 = valueId;
  item->Binding3 = unitId;
  item->Kind = kind;
  item->Path = path;
  item->Format = format;
  return Tree->AddReadItem(item);
}

bool CXpMsvc::RemoveRead(XStringView path, int valueId, int unitId, int labelId) {
  if (Tree == nullptr) {
    return false;
  }
  auto *key = new CXpRMsvcItem();
  // Index -1 stands for every parameter, but a path that is not found also gives a negative index.
  // The check below tells the two apart, so that an unknown path does not remove the reads of all
  // parameters.
  key->ParamIndex = path.empty() ? -1 : Tree->FindIndex(path);
  key->Owner = this;
  key->Binding1 = labelId;
  key->Binding2 = valueId;
  key->Binding3 = unitId;
  key->Path = path;
  if (!path.empty() && key->ParamIndex < 0) {
    delete key;  // nothing of a parameter not in the description is subscribed
    return false;
  }
  return Tree->RemoveReadItem(key);
}

bool CXpMsvc::SubmitWrite(XStringView path, int controlId, int type, const XpValue &value) {
  if (Tree == nullptr) {
    return false;
  }
  const int index = Tree->FindIndex(path);
  if (index < 0) {
    return false;
  }
  auto *item = new CXpWMsvcItem();
  item->ParamIndex = index;
  item->Path = path;
  item->Owner = this;
  item->Binding1 = controlId;
  item->Value = value;
  item->Type = type;
  return Tree->AddWriteItem(item);
}

// False has more than one meaning: the text is replaced when it does not parse, but stays as typed
// when there is no tree or node, or when SubmitWrite fails.
bool CXpMsvc::WriteValueText(XString &text, CXpNode *node, int controlId) {
  if (Tree == nullptr || node == nullptr) {
    return false;
  }
  XpValue value;
  if (node->ParseValueText(text, value)) {
    return SubmitWrite(node->GetPath(), controlId, node->GetType(), value);
  }
  text = node->GetValueText();
  return false;
}

void CXpMsvc::RequestTexts() {
  if (Tree == nullptr) {
    return;
  }
  auto *key = new CXpRMsvcItem();
  // Just the owner is filled in, as the request covers this observer's items whatever their
  // parameter or controls.
  key->Owner = this;
  Tree->RequestTexts(key);
}
