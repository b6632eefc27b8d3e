// Bound controls and the edit dialogs on a dialog that observes a loaded
// parameter tree; the test plays the core's part (values, failures, write
// completions) through the tree's queues.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "dialogtemplates.h"
#include "editenumdialog.h"
#include "edittimedialog.h"
#include "editloop.h"
#include "modal.h"
#include "treefixture.h"
#include "xpcontrols.h"
#include "xpmsvcdialog.h"

namespace {

// Counts the editor's beeps. build() zeroes it as its last step, so a beep while the dialog is
// being set up is not counted against the test that follows.
int gBeeps = 0;
void countBeep() { gBeeps++; }

// The template is written once, by the initializer of the second static on the first call; later
// calls, one for each dialog built, get the same buffer, which lives until the program ends.
const DlgTemplateBuffer &harnessTemplate() {
  static DlgTemplateBuffer buffer;
  static const bool written =
      WriteDlgTemplate({0, 0, 200, 150}, kTreeDialogStyle, buffer, u"Harness") != nullptr;
  (void)written;
  return buffer;
}

// The identifier is stored twice, as the object name and as the dlgId property. The dialog is the
// Qt parent and so owns the control; a test may still delete one earlier.
template <typename C>
C *addControl(QWidget *dialog, int id) {
  auto *c = new C(dialog);
  c->setObjectName(QString::number(id));
  c->setProperty("dlgId", id);
  // The last digit of the identifier picks a row 25 pixels high: 100 lies at y = 10, 101 at 35,
  // 104 at 110. Controls 20 pixels high therefore do not overlap as long as their last digits
  // differ.
  c->setGeometry(10, 10 + (id % 10) * 25, 150, 20);
  // Needed for controls added after build() has shown the dialog: Qt leaves a child hidden when
  // its parent is already visible.
  c->show();
  return c;
}

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetEditorBeep(countBeep); }

  void init() { build(testdesc::text()); }
  // The order matters: no handler may stay armed for a later test, and the dialog must go before
  // the fixture because it holds a pointer to the fixture's tree. The check sits between the two,
  // while the tree can still be asked what is subscribed.
  void cleanup() {
    stopWaitingModals();
    dialog_.reset();
    QCOMPARE(fixture_->items(u"Param.Values.U16").size(), size_t{0});  // every control unsubscribed
    fixture_.reset();
  }

  // Run first: the enum dialog's layout comes from the first enumeration
  // the program edits, and stays.
  void enumDialogLayoutFromTheFirstNode() {
    XString text;
    CEditEnumDialog first(text, fixture_->node(u"Param.Values.Color"));
    QCOMPARE(first.list()->height(), 37 * 2);  // highest index 3
    // Built from another enumeration, yet it must be exactly as high as the first, 74 pixels.
    CEditEnumDialog later(text, fixture_->node(u"Param.Values.Level"));
    QCOMPARE(later.list()->height(), 37 * 2);
    // Every item of the dynamic enumeration, the current one selected.
    QCOMPARE(later.list()->count(), 3);
    QCOMPARE(later.list()->item(2)->text(), QString("High"));
    // No value is delivered in this test, so the selection comes from the state the fixture starts
    // with.
    QCOMPARE(later.list()->currentItem()->text(), QString("Middle"));
  }

  void textsAndValuesReachTheControls() {
    // The two numbers are the identifiers of the label and the unit label that build() made. Tests
    // that pass -1 name neither of them.
    QVERIFY(edit_->Bind(u"Param.Values.U16", 100, 102));
    XpDispatchNotifications(&fixture_->tree);
    QCOMPARE(label_->text(), QString());  // texts come with Attach's request
    // build() called Attach before this Bind, so the texts have to be asked for again; they reach
    // the labels when the notifications are dispatched.
    dialog_->RequestTexts();
    XpDispatchNotifications(&fixture_->tree);
    QCOMPARE(label_->text(), QString("Unsigned 16"));
    QCOMPARE(unit_->text(), QString("[rpm]"));
    // The bytes come low one first: 0x39, 0x30 is 0x3039, which is 12345.
    fixture_->respond(u"Param.Values.U16", {0x39, 0x30});
    QCOMPARE(edit_->text(), toQString(fixture_->node(u"Param.Values.U16")->GetValueText()));
    QVERIFY(edit_->text().contains("12345"));
    QCOMPARE(toQString(fixture_->node(u"Param.Values.U16")->GetAttribute(u"Value")), edit_->text());
  }

  void typingIsNotOverwritten() {
    QVERIFY(edit_->Bind(u"Param.Values.S32", -1, -1));
    fixture_->respond(u"Param.Values.S32", {1, 0, 0, 0});
    QVERIFY(edit_->text().contains("1"));
    edit_->setText("77");
    // setText clears the modified flag, so it is set by hand to make the text count as typed.
    edit_->setModified(true);
    fixture_->respond(u"Param.Values.S32", {2, 0, 0, 0});
    QCOMPARE(edit_->text(), QString("77"));
  }

  void lostValueShowsDashesUntilTheNextOne() {
    QVERIFY(edit_->Bind(u"Param.Values.U16", 100, 102));
    fixture_->respond(u"Param.Values.U16", {1, 0});
    QVERIFY(edit_->isEnabled());
    fixture_->fail(u"Param.Values.U16");
    QCOMPARE(edit_->text(), QString("-----"));
    QVERIFY(!edit_->isEnabled());
    // The same bytes as before the failure: an unchanged value must also replace the dashes and
    // enable the edit.
    fixture_->respond(u"Param.Values.U16", {1, 0});
    QVERIFY(edit_->isEnabled());
    QVERIFY(edit_->text() != "-----");
  }

  void readOnlyParameterOffersNoEditor() {
    QVERIFY(edit_->Bind(u"Param.Values.Serial", -1, -1));
    // Before its first value the control is disabled; the value then enables it, but read-only.
    QVERIFY(!edit_->isEnabled());
    fixture_->respond(u"Param.Values.Serial", {1, 2, 3, 4});
    QVERIFY(edit_->isEnabled());
    QVERIFY(edit_->isReadOnly());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal);
    QTest::mouseClick(edit_, Qt::LeftButton);
    // Something that must not happen cannot be waited for, so the event loop runs for a fixed time
    // in which a dialog could open.
    QTest::qWait(200);
    QVERIFY(!modal->seen);
    QCOMPARE(fixture_->writes(), size_t{0});
    // The dialog-level editor refuses it too.
    edit_->setFocus();
    dialog_->EditFocusedControl();
    QTest::qWait(100);
    QVERIFY(!modal->seen);
    // Disarms the handler, which never met a dialog, so that it cannot take a later one.
    modal->waiting = false;
  }

  void editInEachDialogKind_data() {
    QTest::addColumn<QString>("path");
    // What to do inside the dialog once it is open; the test hands it to the modal handler.
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qulonglong>("bits");
    QTest::addColumn<QString>("text");
    QTest::newRow("numeric") << "Param.Values.U16" << typeAndOk("1234") << "My dialog box" << 1234ull << "";
    QTest::newRow("text") << "Param.Values.Name" << typeAndOk("Hello") << "My dialog box" << 0ull << "Hello";
    QTest::newRow("enum") << "Param.Values.Color" << chooseAndOk(227, "Blue") << "Edit ENum dialog box"
                          << 2ull << "";
    // The value written is the item's own, 30, and not its position in the list, which is 2.
    QTest::newRow("dynamic enum") << "Param.Values.Level" << chooseAndOk(227, "High")
                                  << "Edit ENum dialog box" << 30ull << "";
    QTest::newRow("bool") << "Param.Values.Flag" << chooseAndOk(252, "Off") << "Edit Bool dialog box" << 0ull
                          << "";
    // Seconds since 1970, read as UTC: 2 February 2013 begins at 1359763200, and 10:20:30 adds
    // 37230, giving 1359800430.
    QTest::newRow("date-time") << "Param.Values.Stamp" << dateTimeAndOk("02/02/2013", "10:20:30")
                               << "My dialog box" << 1359800430ull << "";
  }
  void editInEachDialogKind() {
    QFETCH(QString, path);
    QFETCH(Act, act);
    QFETCH(QString, title);
    QFETCH(qulonglong, bits);
    QFETCH(QString, text);
    const XString xpath = toXString(path);
    QVERIFY(edit_->Bind(xpath, 100, 102));
    auto modal = std::make_shared<Modal>();
    // Armed before the click, so that it is already waiting when the dialog opens. No value was
    // delivered first: a writable parameter can be edited without one.
    handleNextModal(modal, act);
    QTest::mouseClick(edit_, Qt::LeftButton);
    QTRY_VERIFY(modal->seen);
    QCOMPARE(modal->title, title);
    QTRY_COMPARE(fixture_->writes(), size_t{1});
    const CXpWObjItem *write = fixture_->firstWrite();
    QCOMPARE(write->ParamIndex, fixture_->node(xpath.c_str())->GetParamIndex());
    // An empty text column marks the kinds whose value travels in Bits; only the text row compares
    // Text.
    if (text.isEmpty()) {
      QCOMPARE(write->Value.Bits, bits);
    } else {
      QCOMPARE(toQString(write->Value.Text), text);
    }
    // The edit's own identifier. A write carries it in Binding1, while the read item looked for
    // below has it in Binding2.
    QCOMPARE(write->Binding1, 101);
    // Disabled until the value is read back; nothing keeps the focus on it.
    QVERIFY(!edit_->isEnabled());
    QVERIFY(QApplication::focusWidget() != edit_);
    QCOMPARE(gBeeps, 0);
    // The write's completion asks for one refresh for the control.
    fixture_->completeWrite();
    bool refresh = false;
    // The list may also hold items of other modes or for other controls, so the loop looks for a
    // one-shot read that belongs to this edit.
    for (const CXpRObjItem *item : fixture_->items(xpath.c_str())) {
      refresh = refresh || (item->Mode == XPM_ONE_SHOT && item->Binding2 == 101);
    }
    QVERIFY(refresh);
  }

  void cancelBeepsAndWritesNothing() {
    QVERIFY(edit_->Bind(u"Param.Values.U16", 100, 102));
    fixture_->respond(u"Param.Values.U16", {5, 0});
    const QString shown = edit_->text();
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, cancel());
    QTest::mouseClick(edit_, Qt::LeftButton);
    // Waiting for the beep first makes sure the cancel has been handled before the absence of a
    // write is checked.
    QTRY_COMPARE(gBeeps, 1);
    QCOMPARE(fixture_->writes(), size_t{0});
    QVERIFY(edit_->isEnabled());
    QCOMPARE(edit_->text(), shown);
    // Qt gives the focus back to the dialog, not to the edit: no new editor.
    QTest::qWait(200);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void invalidTextReopensTheDialogWithTheValue() {
    QVERIFY(edit_->Bind(u"Param.Values.U16", 100, 102));
    fixture_->respond(u"Param.Values.U16", {5, 0});
    auto first = std::make_shared<Modal>();
    auto second = std::make_shared<Modal>();
    QString reopenedWith;
    // The second handler is armed from inside the first, before the bad text is confirmed: the
    // reopened dialog then finds it waiting, and the first dialog cannot be taken by it.
    handleNextModal(first, [&](QWidget *w) {
      // The second dialog is waited for once this one has closed.
      handleNextModal(second, [&](QWidget *again) {
        reopenedWith = again->findChild<QLineEdit *>("202")->text();
        clickButton(again, 2);
      });
      typeAndOk("not a number")(w);
    });
    QTest::mouseClick(edit_, Qt::LeftButton);
    QTRY_VERIFY(second->seen);
    // One beep in all for the rejected text and the cancel that follows it.
    QTRY_COMPARE(gBeeps, 1);
    // The reopened dialog starts from the parameter's value again, not from the text that was
    // rejected.
    QCOMPARE(reopenedWith, toQString(fixture_->node(u"Param.Values.U16")->GetValueText()));
    QCOMPARE(fixture_->writes(), size_t{0});
  }

  void buttonTogglesWithoutDialog() {
    auto *button = addControl<CXpButton>(dialog_.get(), 103);
    QVERIFY(button->Bind(u"Param.Values.Flag", -1, -1));
    fixture_->respond(u"Param.Values.Flag", {1});
    QVERIFY(button->isChecked());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal);
    // Taking the focus by Tab is enough to toggle: the value 1 delivered above becomes a write of
    // 0, and the button stays disabled until that is read back.
    button->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(fixture_->writes(), size_t{1});
    QCOMPARE(fixture_->firstWrite()->Value.Bits, 0ull);
    QVERIFY(!button->isEnabled());
    QVERIFY(!modal->seen);
    modal->waiting = false;
    // Read back: enabled again as a first value after the write.
    fixture_->completeWrite();
    fixture_->respond(u"Param.Values.Flag", {0});
    QVERIFY(button->isEnabled());
    QVERIFY(!button->isChecked());
  }

  // No TRUE/FALSE texts: neither the opposite nor the current value's text
  // parses; two tries, then the control gives up.
  void buttonWithoutBoolTextsGivesUp() {
    auto *button = addControl<CXpButton>(dialog_.get(), 103);
    QVERIFY(button->Bind(u"Param.Values.Bare", -1, -1));
    fixture_->respond(u"Param.Values.Bare", {0});
    button->setFocus(Qt::TabFocusReason);
    QTest::qWait(100);
    QCOMPARE(fixture_->writes(), size_t{0});
    QVERIFY(button->isEnabled());
  }

  void staticOpensOnlyForEnumerations() {
    auto *shown = addControl<CXpStatic>(dialog_.get(), 104);
    QVERIFY(shown->Bind(u"Param.Values.U16", -1, -1));
    // One handler serves both halves: the click on the number must leave it unused, so it is still
    // armed for the enumeration.
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, cancel());
    QTest::mouseClick(shown, Qt::LeftButton);
    QTest::qWait(150);
    QVERIFY(!modal->seen);
    // Deleting a bound control must also remove its items from the tree, which the next line
    // checks.
    delete shown;
    QVERIFY(fixture_->items(u"Param.Values.U16").empty());
    auto *choice = addControl<CXpStatic>(dialog_.get(), 105);
    QVERIFY(choice->Bind(u"Param.Values.Color", -1, -1));
    fixture_->respond(u"Param.Values.Color", {1});
    QCOMPARE(choice->text(), QString("Green"));
    QTest::mouseClick(choice, Qt::LeftButton);
    QTRY_VERIFY(modal->seen);
    QCOMPARE(modal->title, QString("Edit ENum dialog box"));
    QTRY_COMPARE(gBeeps, 1);
  }

  // Focusing a half of the date-time dialog edits it in the numeric dialog,
  // once, even when the focus comes back while that dialog is open.
  void dateTimeHalvesOpenTheNumericDialogOnce() {
    XString text;
    CXpNode *stamp = fixture_->node(u"Param.Values.Stamp");
    CEditTimeDialog dialog(text, stamp);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.dateEdit()->text(), QString("01/02/2013"));
    QCOMPARE(dialog.timeEdit()->text(), QString("10:20:30"));
    int opened = 0;
    QString shown;
    // Counts every dialog instead of stopping after the first, so an unwanted second opening would
    // show in the count.
    auto every = handleEveryModal(&opened, [&](QWidget *w) {
      shown = w->findChild<QLineEdit *>("202")->text();
      // Focus arriving again at the date edit opens nothing more.
      dialog.dateEdit()->setFocus(Qt::MouseFocusReason);
      w->findChild<QLineEdit *>("202")->setText("03/04/2015");
      clickButton(w, 1);
    });
    QTest::mouseClick(dialog.dateEdit(), Qt::LeftButton);
    QTRY_COMPARE(dialog.dateEdit()->text(), QString("03/04/2015"));
    QTest::qWait(200);
    // Must come before exec() below, which makes the date-time dialog itself modal; a handler
    // still armed could take it for another numeric dialog.
    every->waiting = false;
    QCOMPARE(opened, 1);
    QCOMPARE(shown, QString("01/02/2013"));
    QVERIFY(QApplication::focusWidget() != dialog.dateEdit());
    // exec() blocks until the dialog closes, so the click on OK is queued beforehand and runs
    // inside its event loop.
    QTimer::singleShot(0, &dialog, [&] { clickButton(&dialog, 1); });
    dialog.exec();
    // The edited date is joined with the time half, which was never touched.
    QCOMPARE(toQString(text), QString("03/04/2015 10:20:30"));
  }

  // Nothing masks a parameter flagged Secret.
  void secretValuesShowLikeOthers() {
    QVERIFY(edit_->Bind(u"Param.Values.Secret", -1, -1));
    fixture_->respond(u"Param.Values.Secret", {42});
    QVERIFY(edit_->text().contains("42"));
  }

  void unknownPathLeavesTheControlUnbound() {
    QVERIFY(!edit_->Bind(u"Param.Values.Nothing", -1, -1));
    QVERIFY(!edit_->IsBound());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, cancel());
    QTest::mouseClick(edit_, Qt::LeftButton);
    QTest::qWait(150);
    QVERIFY(!modal->seen);
    modal->waiting = false;
  }

  void notConnectedOrDetachedShowsNothing() {
    QVERIFY(edit_->Bind(u"Param.Values.U16", 100, 102));
    // The qualified name calls the version of CXpMsvc itself, without virtual dispatch. Without a
    // tree, even a path that could be bound a moment ago is refused.
    dialog_->CXpMsvc::Detach();
    QVERIFY(dialog_->GetTree() == nullptr);
    QVERIFY(!edit_->Bind(u"Param.Values.U16", 100, 102));
  }

  // The number dialog shows the description and the limits whole: a float's
  // limits printed in full (-1e36 takes 45 characters) or a long
  // description widen it; short texts keep the template's size.
  void numberDialogShowsItsTextsWhole_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("from");  // a part of the description replaced
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("wider");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    const QByteArray single("\x00\x00\xC0\x3F", 4);  // 1.5
    QTest::newRow("short texts") << "Param.Values.U16" << QByteArray("\x05\x00", 2) << ""
                                 << "" << false;
    QTest::newRow("float limits") << "Param.Values.Flt" << single << R"(Min="-1000" Max="1000")"
                                  << R"(Min="-1e36" Max="1e36")" << true;
    QTest::newRow("long description")
        << "Param.Values.Flt" << single << R"(Desc_A="Single")"
        << R"(Desc_A="Supply voltage of the second measuring channel, averaged over the last minute")"
        << true;
  }
  void numberDialogShowsItsTextsWhole() {
    QFETCH(QString, path);
    QFETCH(QByteArray, value);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, wider);
    QString xml = testdesc::text();
    // Without this a pattern that no longer occurs in the description would replace nothing, and
    // the row would test the unchanged text. The empty pattern of the first row is always
    // contained.
    QVERIFY(xml.contains(from));
    // Replaces the tree and dialog that init() has just built from the unchanged description.
    build(xml.replace(from, to));
    const std::u16string param = path.toStdU16String();
    QVERIFY(edit_->Bind(param.c_str(), 100, 102));
    fixture_->respond(param.c_str(), std::vector<uint8_t>(value.begin(), value.end()));
    auto modal = std::make_shared<Modal>();
    QStringList cut;
    int width = 0;
    QString minText;
    // The handler only measures and copies into locals, because the dialog's widgets cannot be
    // relied on once it has closed; the checks follow outside. Button 2 cancels, so nothing is
    // written.
    handleNextModal(modal, [&](QWidget *w) {
      width = w->width();
      minText = w->findChild<QLabel *>("205")->text();
      for (const QLabel *label : w->findChildren<QLabel *>()) {
        // A label counts as cut when its text is wider than its contents area or when it reaches
        // outside the dialog.
        if (label->contentsRect().width() < label->fontMetrics().horizontalAdvance(label->text()) ||
            !w->rect().contains(label->geometry())) {
          cut << label->text();
        }
      }
      // Only direct children, since a widget's geometry is relative to its parent and can be
      // compared with the dialog's rectangle only for them.
      for (const QWidget *control : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!w->rect().contains(control->geometry())) {
          cut << control->objectName();
        }
      }
      clickButton(w, 2);
    });
    QTest::mouseClick(edit_, Qt::LeftButton);
    QTRY_VERIFY(modal->seen);
    QVERIFY2(cut.isEmpty(), qPrintable("cut: " + cut.join(" | ")));
    QCOMPARE(minText, toQString(fixture_->node(param.c_str())->GetMinText()));
    // 318 pixels is the width without widening: the short texts must not exceed it, the other two
    // rows must.
    QCOMPARE(width > 159 * 2, wider);
  }

 private:
  // A fresh tree loaded from the description text and the harness dialog
  // observing it, with a label, an edit and a unit label.
  void build(const QString &xml) {
    // Assigning the new fixture destroys the old tree, so the dialog observing it has to go first.
    dialog_.reset();
    fixture_ = std::make_unique<TreeFixture>(xml);
    QCOMPARE(fixture_->status, 0);
    dialog_ = std::make_unique<CXpMsvcDialog>(harnessTemplate(), &fixture_->tree);
    label_ = addControl<QLabel>(dialog_.get(), 100);
    edit_ = addControl<CXpEdit>(dialog_.get(), 101);
    unit_ = addControl<QLabel>(dialog_.get(), 102);
    dialog_->show();
    // Focus changes take effect only in an active window, and the tests depend on clicks and
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    // Activation gave the first control the focus; a click is what opens.
    dialog_->setFocus();
    dialog_->Attach();
    gBeeps = 0;
  }

  // Declared before the dialog, so it is destroyed after it when the test object goes.
  std::unique_ptr<TreeFixture> fixture_;
  std::unique_ptr<CXpMsvcDialog> dialog_;
  // This and the two pointers below belong to dialog_; they are valid from one build() until
  // dialog_ is reset.
  QLabel *label_ = nullptr;
  CXpEdit *edit_ = nullptr;
  QLabel *unit_ = nullptr;
};

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
