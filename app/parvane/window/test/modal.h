// Closes the next modal window a test raises and keeps what it showed.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>

struct Modal {
  bool seen = false;
  QString title;
  QString text;  // a message box's text, else its labels' texts one a line
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Waits for the next modal window, records it, runs act on it (which must
// close it; by default the window is closed as by its close button).
inline void handleNextModal(const std::shared_ptr<Modal> &modal,
                            std::function<void(QWidget *)> act = nullptr) {
  QTimer::singleShot(0, [=] {
    QWidget *window = QApplication::activeModalWidget();
    if (window == nullptr || !window->isVisible()) {
      handleNextModal(modal, act);
      return;
    }
    modal->seen = true;
    modal->title = window->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
      modal->text = box->text();
      modal->icon = box->icon();
    } else {
      for (const QLabel *label : window->findChildren<QLabel *>()) {
        modal->text += label->text() + '\n';
      }
    }
    if (act) {
      act(window);
    } else {
      window->close();
    }
  });
}
