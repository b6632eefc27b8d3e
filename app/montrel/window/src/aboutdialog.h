// The About box: the program's own version data.
#pragma once

#include <QDialog>

class MontrelAboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MontrelAboutDialog(QWidget *parent = nullptr);
};
