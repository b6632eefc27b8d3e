// Handles the next modal window a test raises and keeps what it showed.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct Modal {
  bool seen = false;
  bool waiting = true;  // cleared by the test to stop waiting for one
  QString title;
  QString text;  // a message box's text, else its labels' texts one a line
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Every record still waiting, so that a test's cleanup can stop them all
// (a record left waiting would act on a later test's windows).
inline std::vector<std::weak_ptr<Modal>> &waitingModals() {
  static std::vector<std::weak_ptr<Modal>> all;
  return all;
}
inline void stopWaitingModals() {
  for (const auto &weak : waitingModals()) {
    if (auto modal = weak.lock()) {
      modal->waiting = false;
    }
  }
  waitingModals().clear();
}

// Waits for the next modal window (one other than `over`, a modal window
// that opens it), records it and runs act on it (act must close it; without
// act the window is closed as by its close button).
inline void handleNextModal(const std::shared_ptr<Modal> &modal, std::function<void(QWidget *)> act = nullptr,
                            const QWidget *over = nullptr) {
  waitingModals().push_back(modal);
  QTimer::singleShot(5, [=] {
    if (!modal->waiting) {
      return;
    }
    QWidget *window = QApplication::activeModalWidget();
    if (window == nullptr || !window->isVisible() || window == over) {
      handleNextModal(modal, act, over);
      return;
    }
    modal->seen = true;
    modal->waiting = false;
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

// Handles every modal window that comes up until the returned record's
// waiting flag is cleared, counting them in `count`.
inline std::shared_ptr<Modal> handleEveryModal(int *count, std::function<void(QWidget *)> act = nullptr) {
  auto modal = std::make_shared<Modal>();
  waitingModals().push_back(modal);
  // The step reschedules itself through a weak reference (no cycle); each
  // pending timer holds the only strong one.
  auto step = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = step;
  *step = [=] {
    auto self = weak.lock();
    if (!modal->waiting || !self) {
      return;
    }
    QWidget *window = QApplication::activeModalWidget();
    if (window != nullptr && window->isVisible()) {
      (*count)++;
      modal->seen = true;
      modal->title = window->windowTitle();
      if (auto *box = qobject_cast<QMessageBox *>(window)) {
        modal->text = box->text();
      }
      if (act) {
        act(window);
      } else {
        window->close();
      }
    }
    QTimer::singleShot(5, [self] { (*self)(); });
  };
  QTimer::singleShot(5, [step] { (*step)(); });
  return modal;
}

// What a modal edit dialog gets from the test: its buttons by identifier
// (1 OK, 2 Cancel), its edit field 202, or an entry of one of its lists.
using Act = std::function<void(QWidget *)>;

inline void clickButton(QWidget *dialog, int id) {
  QTest::mouseClick(dialog->findChild<QPushButton *>(QString::number(id)), Qt::LeftButton);
}
// Types over what the field holds, as the user does: a click into it, all
// of it selected by the keyboard and the text typed key by key.
inline void typeInto(QLineEdit *field, const QString &text) {
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, text);
}
inline Act typeAndOk(const QString &text) {
  return [text](QWidget *w) {
    typeInto(w->findChild<QLineEdit *>("202"), text);
    clickButton(w, 1);
  };
}
// The same, ended by the Enter key in the field.
inline Act typeAndEnter(const QString &text) {
  return [text](QWidget *w) {
    auto *field = w->findChild<QLineEdit *>("202");
    typeInto(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  };
}
// The date-time dialog: a click into its date field (352) and its time
// field (354) each opens a number dialog for that half.
inline Act dateTimeAndOk(const QString &date, const QString &time) {
  return [=](QWidget *w) {
    for (const auto &[id, text] : {std::pair{"352", date}, std::pair{"354", time}}) {
      // A click focuses a field, and so opens its half's dialog, only while
      // the dialog is the active window: a window manager makes it so a
      // little later, the offscreen platform not at all after a half's
      // dialog.
      w->activateWindow();
      if (!QTest::qWaitFor([w] { return QApplication::activeWindow() == w; })) {
        qWarning("the date-time dialog is not in front");
      }
      auto half = std::make_shared<Modal>();
      handleNextModal(half, typeAndOk(text), w);
      QTest::mouseClick(w->findChild<QLineEdit *>(id), Qt::LeftButton);
      if (!QTest::qWaitFor([&] { return half->seen && QApplication::activeModalWidget() == w; })) {
        qWarning("the %s half's dialog did not come and go", id);
      }
    }
    clickButton(w, 1);
  };
}
inline Act chooseAndOk(int listId, const QString &entry) {
  return [=](QWidget *w) {
    auto *list = w->findChild<QListWidget *>(QString::number(listId));
    const auto found = list->findItems(entry, Qt::MatchExactly);
    if (!found.isEmpty()) {
      list->scrollToItem(found.first());
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
    }
    clickButton(w, 1);
  };
}
inline Act cancel() {
  return [](QWidget *w) { clickButton(w, 2); };
}
