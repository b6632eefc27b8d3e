// Drives the board-simulation dialog the way a user does: clicks on its
// boxes, keys on its sliders, and waits for its 100 ms exchanges.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include "lumetradialog.h"

class WindowDriver {
 public:
  explicit WindowDriver(LumetraDialog &dialog) : dialog_(dialog) {}

  template <typename W>
  W *widget(const QString &name) const {
    W *w = dialog_.findChild<W *>(name);
    if (w == nullptr) {
      qFatal("no widget %s", qPrintable(name));
    }
    return w;
  }
  QCheckBox *box(const QString &name) const { return widget<QCheckBox>(name); }
  QSlider *slider(const QString &name) const { return widget<QSlider>(name); }
  QString text(const QString &name) const { return widget<QLineEdit>(name)->text(); }

  // A click on the box's indicator, where a user would click.
  static void click(QCheckBox *box) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect area = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, area.center());
  }
  void click(const QString &name) const { click(box(name)); }

  // Waits until the dialog's timer has run its exchange _count more times.
  bool waitExchanges(int count, int timeoutMs = 5000) const {
    QSignalSpy spy(widget<QTimer>("exchangeTimer"), &QTimer::timeout);
    return QTest::qWaitFor([&] { return spy.count() >= count; }, timeoutMs);
  }

 private:
  LumetraDialog &dialog_;
};
