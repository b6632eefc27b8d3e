// A window observer: an observer of the parameter tree whose read and write
// items carry control identifiers of one window. When the core delivers a
// value, a text or a failure, the observer writes it into the window's
// controls with those identifiers (controls are found by their object name,
// which is their identifier); a failed write is also told to the user.
#pragma once

#include <QString>
#include <memory>

#include "msvcitems.h"
#include "parvane/xptree.h"

class CWriteFailureNotice;
class QLineEdit;
class QWidget;

// Puts a value's text into an edit scrolled to its start; where it does not
// fit, the whole text is the edit's tool tip (else the tool tip is empty).
void ShowValueText(QLineEdit *edit, const QString &text);
// The line edit's own margin on each side of its text, in pixels.
inline constexpr int kLineEditMargin = 2;
// The widest text, in pixels, the edit shows at its present width without
// scrolling it: the style's contents rectangle less the text margins, the
// edit's own margins and the cursor after the text.
int LineEditTextRoom(const QLineEdit *edit);

inline QString toQString(XStringView text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline XString toXString(const QString &text) { return text.toStdU16String(); }

class CXpMsvc : public CXpObj {
 public:
  // The window whose child controls are addressed; for a dialog, itself.
  CXpMsvc(CXpTree *tree, QWidget *window);
  ~CXpMsvc() override;

  // Values reach the controls only while attached (and connected).
  void Attach() override { Attached = true; }
  // Unsubscribes every item of this observer and forgets the tree.
  void Detach() override;
  bool IsAttached() const { return Attached; }

  void OnValue(CXpRObjItem *item) override;
  void OnDesc(CXpRObjItem *item) override;
  void OnUnit(CXpRObjItem *item) override;
  void OnHelp(CXpRObjItem *item) override;
  void OnReadError(CXpRObjItem *item) override;
  void OnWriteDone(CXpWObjItem *item) override;
  // The refresh of OnWriteDone, and the user is told what was not written.
  void OnWriteError(CXpWObjItem *item) override;

  // Each of these does nothing and answers false without a tree.
  // Subscribes the parameter at path for the controls (-1 = none); false
  // when the path is not in the description.
  bool SubmitRead(XStringView path, int mode, int priority, int period, int labelId, int valueId, int unitId,
                  XStringView format, int kind);
  // Unsubscribes this observer's items for the controls (-1 = any), of the
  // parameter at path, or of every parameter when path is empty.
  bool RemoveRead(XStringView path, int valueId, int unitId, int labelId);
  // Queues a write of the value for the parameter at path.
  bool SubmitWrite(XStringView path, int controlId, int type, const XpValue &value);
  // Parses text for the node and queues the write; when it does not parse,
  // text becomes the node's current value text and the answer is false.
  bool WriteValueText(XString &text, CXpNode *node, int controlId);
  // Queues the description, unit and help texts of every read item of this
  // observer.
  void RequestTexts();

  // The window's control with that identifier (a direct child named by it),
  // or null. Found in an index of the window's children that is rebuilt
  // only after children came or went, so a window with thousands of
  // controls is not searched for every value.
  QWidget *Control(int id) const;

 protected:
  QWidget *Window;
  bool Attached = false;

 private:
  bool Showing() const;

  class ControlIndex;
  std::unique_ptr<ControlIndex> Controls;
  std::unique_ptr<CWriteFailureNotice> WriteFailures;
};
