// A dialog built from an in-memory template: one widget per template entry,
// in the template's order (which is also the tab order), each named after
// its control identifier, at twice its dialog-unit rectangle.
#pragma once

#include <QDialog>
#include <QString>

#include "dlgtemplate.h"

class TemplateDialog : public QDialog {
  Q_OBJECT

 public:
  // Pixels per dialog unit.
  static constexpr int kUnit = 2;

  // Reads the template and builds its widgets. A template that does not read
  // leaves the dialog empty and unbuilt; exec() then rejects at once.
  TemplateDialog(const DlgTemplateBuffer &buffer, QWidget *parent = nullptr);

  bool isBuilt() const { return built_; }
  int exec() override;

  // The child with that control identifier, or null.
  QWidget *control(int id) const;
  template <typename W>
  W *control(int id) const {
    return qobject_cast<W *>(control(id));
  }
  // The object name a control with that identifier carries.
  static QString controlName(int id) { return QString::number(id); }

 protected:
  // Buttons 1 and 2 end the dialog through these (Enter presses the default
  // button; Escape rejects).
  virtual void onOk() { accept(); }
  virtual void onCancel() { reject(); }

 private:
  // Creates the widget of one template entry as a child of the dialog and
  // appends it to the tab order.
  QWidget *addControl(const DlgItem &item);

  bool built_ = false;
  QWidget *lastInTabOrder_ = nullptr;
};
