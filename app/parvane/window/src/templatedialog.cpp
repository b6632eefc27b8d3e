/*
 * Turns an in-memory dialog template into Qt widgets and routes its OK and Cancel buttons to
 * virtual handlers. The constructor parses the buffer, sizes the window and hands each entry to
 * addControl, which picks a widget by class atom and then applies name, geometry, state and tab
 * order alike for all kinds. Later lookups go by the number in the object name. built_ becomes
 * true only after the last entry is placed, and exec() relies on it.
 */
#include "templatedialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

QString fromUtf16(const std::u16string &text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget *makeButton(const DlgItem &item, QWidget *parent) {
  const QString title = fromUtf16(item.title);
  // The masked bits form one number, not separate flags, so they are compared as whole values.
  // Plain and automatic kinds share a widget, since Qt's boxes toggle themselves.
  switch (item.style & DlgStyle::kButtonTypeMask) {
    case DlgStyle::kAutoCheckBox:
    case 0x2:  // plain check box
      return new QCheckBox(title, parent);
    case 0x4:  // radio button
    case 0x9:  // automatic radio button
      return new QRadioButton(title, parent);
    case DlgStyle::kGroupBox: {
      auto *box = new QGroupBox(title, parent);
      // Keeps the frame out of the tab chain that addControl builds. The controls it surrounds are
      // its siblings, not its children.
      box->setFocusPolicy(Qt::NoFocus);
      return box;
    }
    default: {
      auto *button = new QPushButton(title, parent);
      // Push buttons in a QDialog are auto-default from the start, so Enter would press the
      // focused one; with this off, Enter goes to the button the template marks as default.
      button->setAutoDefault(false);
      button->setDefault((item.style & DlgStyle::kButtonTypeMask) == DlgStyle::kDefPushButton);
      return button;
    }
  }
}

}  // namespace

TemplateDialog::TemplateDialog(const DlgTemplateBuffer &buffer, QWidget *parent) : QDialog(parent) {
  DlgTemplate t;
  // An overflowed buffer is rejected before any parsing.
  if (buffer.overflowed() || ParseDlgTemplate(buffer.data(), buffer.size(), t).status != DLGP_OK) {
    return;
  }
  if ((t.style & DlgStyle::kCaption) != DlgStyle::kCaption) {
    // A popup without a title bar: keep the frame, drop the title's buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
  }
  setWindowTitle(fromUtf16(t.title));
  // A template of 200 by 150 units gives a window of 400 by 300 pixels.
  setFixedSize(t.cx * kUnit, t.cy * kUnit);
  for (const DlgItem &item : t.items) {
    addControl(item);
  }
  built_ = true;
}

int TemplateDialog::exec() {
  if (!built_) {
    // Makes result() agree with the returned value, as no event loop runs to set it.
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  return QDialog::exec();
}

QWidget *TemplateDialog::control(int id) const {
  // Widgets nested inside a control are not searched, so a matching name deeper down is not
  // returned.
  return findChild<QWidget *>(controlName(id), Qt::FindDirectChildrenOnly);
}

QWidget *TemplateDialog::addControl(const DlgItem &item) {
  QWidget *w = nullptr;
  switch (item.classAtom) {
    case DLG_BUTTON:
      w = makeButton(item, this);
      break;
    case DLG_EDIT: {
      auto *edit = new QLineEdit(fromUtf16(item.title), this);
      edit->setReadOnly((item.style & DlgStyle::kEditReadOnly) != 0);
      w = edit;
      break;
    }
    case DLG_LISTBOX: {
      auto *list = new QListWidget(this);
      list->setSortingEnabled((item.style & DlgStyle::kListSort) != 0);
      w = list;
      break;
    }
    // Any class atom not handled above becomes a label, aligned by the two lowest style bits.
    default: {
      auto *label = new QLabel(fromUtf16(item.title), this);
      if ((item.style & 0x3) == DlgStyle::kStaticRight) {
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
      } else {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      }
      w = label;
      break;
    }
  }
  w->setObjectName(controlName(item.id));
  w->setProperty("dlgId", item.id);
  w->setGeometry(item.x * kUnit, item.y * kUnit, item.cx * kUnit, item.cy * kUnit);
  w->setEnabled((item.style & DlgStyle::kDisabled) == 0);
  // An explicit hide persists when the dialog is shown, so an entry without the visible style
  // stays hidden until code shows it.
  w->setVisible((item.style & DlgStyle::kVisible) != 0);
  // Only push buttons are wired; a check box with identifier 1 would not end the dialog. The
  // lambdas make virtual calls at click time, so a derived onOk runs although the connection is
  // made in the base constructor.
  if (auto *button = qobject_cast<QPushButton *>(w)) {
    if (item.id == 1) {
      connect(button, &QPushButton::clicked, this, [this] { onOk(); });
    } else if (item.id == 2) {
      connect(button, &QPushButton::clicked, this, [this] { onCancel(); });
    }
  }
  // Labels and group boxes take no focus and are skipped. The first focusable widget is only
  // remembered, because setTabOrder needs a pair.
  if (w->focusPolicy() != Qt::NoFocus) {
    if (lastInTabOrder_ != nullptr) {
      QWidget::setTabOrder(lastInTabOrder_, w);
    }
    lastInTabOrder_ = w;
  }
  return w;
}
