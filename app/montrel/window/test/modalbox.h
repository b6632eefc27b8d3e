// Closes the next modal window (a message box, the About box, a file dialog)
// once it is up and records what it showed; a flow that raises one would
// otherwise wait for a user.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <memory>

struct ModalBox {
  bool seen = false;
  QString title;
  QString text;  // a message box's text, else its labels' texts, one a line
  QString name;  // its object name
  // Watches while the record lives, so a box nobody raised leaves no
  // watcher behind for the next test.
  std::unique_ptr<QTimer> watcher;
};

// Watches for the next modal window and closes it, also when the flow opens
// it from a nested event loop; _accept presses its default button.
inline std::shared_ptr<ModalBox> CloseNextModal(bool accept = false) {
  auto box = std::make_shared<ModalBox>();
  box->watcher = std::make_unique<QTimer>();
  box->watcher->setInterval(5);
  ModalBox *record = box.get();
  QObject::connect(box->watcher.get(), &QTimer::timeout, [record, accept] {
    QWidget *window = QApplication::activeModalWidget();
    if (window == nullptr) {
      return;
    }
    record->seen = true;
    record->title = window->windowTitle();
    record->name = window->objectName();
    if (auto *message = qobject_cast<QMessageBox *>(window)) {
      record->text = message->text();
    } else {
      for (const QLabel *label : window->findChildren<QLabel *>()) {
        record->text += label->text() + '\n';
      }
    }
    record->watcher->stop();
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
      accept ? dialog->accept() : dialog->reject();
    } else {
      window->close();
    }
  });
  box->watcher->start();
  return box;
}
