// Closes the next modal window (a message box, the About box, a file dialog)
// once it is up and records what it showed; a flow that raises one would
// otherwise wait for a user.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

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

// Every message box the program shows while the record lives, in the order
// they come up, each answered as a user does: read for _readFor on _clock
// (the core's ticks, say, which a busy machine slows as it slows the
// program), then OK clicked through the platform's input path. A box that
// comes up while another is still open counts as it shows. Past _read boxes
// each is answered at once: a flow that keeps raising boxes inside the
// open ones then still comes back to the test, which can tell how many.
struct MessageBoxes {
  struct Seen {
    QString title;
    QString text;
  };
  QList<Seen> seen;
  int answered = 0;  // OK clicks made
  std::unique_ptr<QTimer> watcher;
};

inline std::shared_ptr<MessageBoxes> AnswerEveryBox(std::function<int64_t()> clock, int64_t readFor,
                                                    int read = 3) {
  auto boxes = std::make_shared<MessageBoxes>();
  boxes->watcher = std::make_unique<QTimer>();
  boxes->watcher->setInterval(5);
  MessageBoxes *record = boxes.get();
  auto known = std::make_shared<QList<QPointer<QMessageBox>>>();
  auto reading = std::make_shared<std::pair<QPointer<QMessageBox>, int64_t>>();
  QObject::connect(boxes->watcher.get(), &QTimer::timeout, [record, known, reading, clock, readFor, read] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (box != nullptr && box->isVisible() && !known->contains(box)) {
        known->append(box);
        record->seen.append({box->windowTitle(), box->text()});
      }
    }
    auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (open == nullptr || open->windowHandle() == nullptr || !open->windowHandle()->isExposed()) {
      return;
    }
    if (reading->first != open) {
      *reading = {open, clock()};
    }
    QAbstractButton *ok = open->button(QMessageBox::Ok);
    if ((record->seen.size() <= read && clock() - reading->second < readFor) || ok == nullptr) {
      return;
    }
    record->answered++;
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  boxes->watcher->start();
  return boxes;
}
