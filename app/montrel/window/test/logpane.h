// The lines of Montrel's log pane, for the window tests.
#pragma once

#include <QListWidget>
#include <QStringList>
#include <QWidget>

namespace montreltest {

inline QStringList LogLines(const QWidget *dialog) {
  QStringList lines;
  const auto *log = dialog->findChild<QListWidget *>("1006");
  for (int i = 0; log != nullptr && i < log->count(); i++) {
    lines << log->item(i)->text();
  }
  return lines;
}

}  // namespace montreltest
