// Tells the user of a write that failed: which parameter, the value that was
// not written and why. Each parameter has at most one box open at a time (a
// later failure of it replaces the text), and a box is non-modal and shown
// from the event loop, so that neither the dispatcher that reports the
// failure nor the window's values wait for the user.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "parvane/xpitems.h"

class CXpNode;
class QMessageBox;
class QWidget;

// "The value 43 was not written to Unsigned 8 (Param.Ints.U8): link lost."
QString WriteFailureText(const CXpNode &node, const CXpWObjItem &write);

class CWriteFailureNotice : public QObject {
 public:
  // Boxes open over window (none: on their own).
  explicit CWriteFailureNotice(QWidget *window) : window_(window) {}

  // The write's node; takes what it shows now, the item goes after delivery.
  void Report(const CXpNode &node, const CXpWObjItem &write);

 private:
  void show(int index, const QString &text);

  QPointer<QWidget> window_;
  QHash<int, QPointer<QMessageBox>> boxes_;  // by parameter index
};
