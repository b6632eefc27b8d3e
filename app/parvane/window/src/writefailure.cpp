/*
 * Turns a failed write item into a sentence for the user and shows it in a warning box over the
 * window. Report builds the text at once and leaves show to the event loop, and show keeps one box
 * per parameter index in boxes_.
 */
#include "writefailure.h"

#include <QMessageBox>
#include <QTimer>

#include "messagebox.h"
#include "parvane/xpnode.h"
#include "uqdp.h"
#include "xpmsvc.h"

namespace {

QString reason(const CXpWObjItem &write) {
  switch (write.Failure) {
    case XPWF_NO_LINK:
      return "link lost";
    case XPWF_REFUSED:
      return "refused by the device: " + QString::fromUtf8(QdpGetErrText(write.Status));
    case XPWF_NO_ANSWER:
      return "no answer from the device";
    case XPWF_NO_CODE:
      return "the parameter has no code to be written by";
    default:
      return "failed";
  }
}

}  // namespace

QString WriteFailureText(const CXpNode &node, const CXpWObjItem &write) {
  return QString("The value %1 was not written to %2 (%3): %4.")
      .arg(toQString(node.FormatValue(write.Value)), toQString(node.GetDesc()), toQString(node.GetPath()),
           reason(write));
}

void CWriteFailureNotice::Report(const CXpNode &node, const CXpWObjItem &write) {
  const int index = write.ParamIndex;
  // The sentence is finished here because the lambda runs after delivery, when the item may be
  // gone; it captures copies, not the references.
  const QString text = WriteFailureText(node, write);
  QTimer::singleShot(0, this, [this, index, text] { show(index, text); });
}

void CWriteFailureNotice::show(int index, const QString &text) {
  QPointer<QMessageBox> &box = boxes_[index];
  // Closing a box deletes it, which nulls its QPointer, so the next failure of that parameter
  // opens a new box.
  if (box == nullptr) {
    box = new QMessageBox(QMessageBox::Warning, "Write failed", text, QMessageBox::Ok, window_);
    box->setObjectName("writeFailure");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    FitCaption(*box);
    box->show();
    return;
  }
  box->setText(text);
  box->raise();
}
