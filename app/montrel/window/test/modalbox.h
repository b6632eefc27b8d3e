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
  QString text;  // its labels' texts, one a line
  QString name;  // its object name
};

// Watches for the next modal window and closes it, also when the flow opens
// it from a nested event loop; _accept presses its default button.
inline std::shared_ptr<ModalBox> CloseNextModal(bool accept = false) {
  auto box = std::make_shared<ModalBox>();
  auto *timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [box, timer, accept] {
    QWidget *window = QApplication::activeModalWidget();
    if (window == nullptr) {
      return;
    }
    box->seen = true;
    box->title = window->windowTitle();
    box->name = window->objectName();
    if (auto *message = qobject_cast<QMessageBox *>(window)) {
      box->text = message->text();
    } else {
      for (const QLabel *label : window->findChildren<QLabel *>()) {
        box->text += label->text() + '\n';
      }
    }
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
      accept ? dialog->accept() : dialog->reject();
    } else {
      window->close();
    }
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
  return box;
}
