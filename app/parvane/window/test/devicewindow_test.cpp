// Parvane started from a configuration file against the test device in a
// child process over a FIFO pair: values edited in every dialog kind reach
// the device and come back, a lost device shows dashes and disabled
// controls until it returns, a version mismatch raises one warning.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <bit>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "devicelauncher.h"
#include "editloop.h"
#include "modal.h"
#include "objtree.h"
#include "paramtree.h"
#include "paramtreedlg.h"
#include "parvane/xpcore.h"
#include "parvaneapp.h"
#include "timetick.h"
#include "vpipe.h"

namespace {

int gBeeps = 0;
void countBeep() { gBeeps++; }

// Lets the core's tick run for _ticks of its milliseconds while the window
// works. A loaded machine drops ticks, so a wall-clock wait could give the
// pump fewer periods than the check after it counts on.
bool waitTicks(lticks_t _ticks) {
  const lticks_t start = ltmTicks();
  return QTest::qWaitFor([&] { return ltmTicks() - start >= _ticks; }, 20000);
}

}  // namespace

class DeviceWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SetEditorBeep(countBeep);
    // Run under a decimal-comma locale: the application sets numbers back to C.
    QCOMPARE(QString(std::setlocale(LC_NUMERIC, nullptr)), QString("cs_CZ.UTF-8"));
    char tmpl[] = "/tmp/parvane-device-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir_ = tmpl;
    QVERIFY(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
  }
  void cleanupTestCase() {
    VPipeSetDirectory(nullptr);
    QCOMPARE(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void init() {
    gBeeps = 0;
    // A pipe pair of its own for each test.
    pipe_ = "Parvane" + std::to_string(getpid()) + "_" + std::to_string(++tests_);
  }
  void cleanup() {
    stopWaitingModals();
    app_.reset();
    device_.Stop();
  }

  void editInEachDialogKind_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Act>("act");
    QTest::addColumn<qulonglong>("bits");
    QTest::addColumn<QString>("text");
    QTest::newRow("numeric") << "Ints"
                             << "Unsigned 16"
                             << "Param.Ints.U16" << typeAndOk("59999") << 59999ull << "";
    QTest::newRow("real") << "Reals"
                          << "Single"
                          << "Param.Reals.Flt" << typeAndOk("-12.5") << std::bit_cast<qulonglong>(-12.5)
                          << "";
    QTest::newRow("text") << "Other"
                          << "Name"
                          << "Param.Other.Name" << typeAndOk("Hello") << 0ull << "Hello";
    QTest::newRow("enum") << "Choices"
                          << "Colour"
                          << "Param.Choices.Color" << chooseAndOk(227, "Blue") << 2ull << "";
    QTest::newRow("dynamic enum") << "Choices"
                                  << "Level"
                                  << "Param.Choices.Level" << chooseAndOk(227, "Low") << 10ull << "";
    QTest::newRow("bool") << "Choices"
                          << "Flag"
                          << "Param.Choices.Flag" << chooseAndOk(252, "FALSE") << 0ull << "";
    QTest::newRow("date-time") << "Other"
                               << "Time stamp"
                               << "Param.Other.Stamp" << Act([](QWidget *w) {
                                    w->findChild<QLineEdit *>("352")->setText("14/11/2023");
                                    w->findChild<QLineEdit *>("354")->setText("22:13:20");
                                    clickButton(w, 1);
                                  })
                               << 1700000000ull << "";
  }
  void editInEachDialogKind() {
    QFETCH(QString, section);
    QFETCH(QString, label);
    QFETCH(QString, path);
    QFETCH(Act, act);
    QFETCH(qulonglong, bits);
    QFETCH(QString, text);
    start();
    select(section);
    QLineEdit *edit = editOf(label);
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, act);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_VERIFY(modal->seen);
    // The device took it: the value read back from it is the new one.
    const CXpNode *node = app_->Core()->FindNode(path.toStdU16String());
    QTRY_VERIFY_WITH_TIMEOUT(
        text.isEmpty() ? node->GetValue().Bits == bits : node->GetValue().Text == text.toStdU16String(),
        10000);
    QTRY_VERIFY(edit->isEnabled());
    QTRY_COMPARE(edit->text(), toQString(node->GetValueText()));
    QCOMPARE(gBeeps, 0);
    QVERIFY(!edit->text().contains(','));
  }

  void cancelBeepsAndChangesNothing() {
    start();
    select("Ints");
    QLineEdit *edit = editOf("Unsigned 16");
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    const QString before = edit->text();
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, [](QWidget *w) {
      w->findChild<QLineEdit *>("202")->setText("5");
      clickButton(w, 2);
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_COMPARE(gBeeps, 1);
    QVERIFY(waitTicks(500));
    QCOMPARE(app_->Core()->FindNode(u"Param.Ints.U16")->GetValue().Bits, 1000ull);
    QCOMPARE(edit->text(), before);
    QVERIFY(edit->isEnabled());
  }

  void invalidTextReopensTheDialog() {
    start();
    select("Ints");
    QLineEdit *edit = editOf("Unsigned 16");
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    auto first = std::make_shared<Modal>();
    auto second = std::make_shared<Modal>();
    QString reopenedWith;
    handleNextModal(first, [&](QWidget *w) {
      handleNextModal(second, [&](QWidget *again) {
        reopenedWith = again->findChild<QLineEdit *>("202")->text();
        clickButton(again, 2);
      });
      typeAndOk("70000")(w);  // above the maximum 60000
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_VERIFY(second->seen);
    QTRY_COMPARE(gBeeps, 1);
    QCOMPARE(reopenedWith, toQString(app_->Core()->FindNode(u"Param.Ints.U16")->GetValueText()));
    QCOMPARE(app_->Core()->FindNode(u"Param.Ints.U16")->GetValue().Bits, 1000ull);
  }

  void readOnlyParameterOffersNoEditor() {
    start();
    select("Other");
    QLineEdit *edit = editOf("Serial number");
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    QVERIFY(edit->isReadOnly());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::qWait(300);
    QVERIFY(!modal->seen);
  }

  // The device vanishes: after the engine's time-outs and retries every
  // value shows dashes and its control is disabled; when the device is
  // back, the values return and the controls are enabled again.
  void lostDeviceAndRecovery() {
    start();
    select("Ints");
    QLineEdit *edit = editOf("Unsigned 16");
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    device_.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QString("-----"), 15000);
    QVERIFY(!edit->isEnabled());
    QVERIFY(!editOf("Signed 8")->isEnabled());
    QVERIFY(
        device_.Start(qeltest::TestDeviceProgram(), {"--pipe", pipe_}, dir_, {{"XDG_RUNTIME_DIR", dir_}}));
    QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), 15000);
    QVERIFY(edit->text() != "-----");
    QTRY_VERIFY(editOf("Signed 8")->isEnabled());
    // Every field of the pane comes back, also those whose value is the one
    // it had before the device went.
    for (QLabel *l : app_->MainDialog()->findChildren<QLabel *>()) {
      const int id = l->property("dlgId").toInt();
      if (id >= 10024 && (id - 10024) % 3 == 0) {
        QLineEdit *field = editOf(l->text());
        QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled() && field->text() != "-----", 15000);
      }
    }
  }

  void versionMismatchWarnsOnce() {
    int boxes = 0;
    auto every = handleEveryModal(&boxes, [](QWidget *w) { w->close(); });
    start({"--data-version", "3"});
    select("Ints");
    QLineEdit *edit = editOf("Unsigned 16");
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    QTRY_COMPARE(boxes, 1);
    QVERIFY(waitTicks(1500));
    every->waiting = false;
    QCOMPARE(boxes, 1);
    QCOMPARE(every->title, QString("Tesk Maintenance"));
    QCOMPARE(every->text, QString("XML version not matching version on unit\r\n\r\n"
                                  "data version:     xml: 4 unit: 3\r\n"
                                  "nvdata version: xml: 2 unit: 2\r\n"));
  }

  void matchingVersionsWarnNothing() {
    int boxes = 0;
    auto every = handleEveryModal(&boxes);
    start();
    select("Ints");
    QTRY_VERIFY(editOf("Unsigned 16")->isEnabled() && !editOf("Unsigned 16")->text().isEmpty());
    QVERIFY(waitTicks(500));
    every->waiting = false;
    QCOMPARE(boxes, 0);
  }

 private:
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--pipe", pipe_});
    QVERIFY2(device_.Start(qeltest::TestDeviceProgram(), args, dir_, {{"XDG_RUNTIME_DIR", dir_}}),
             device_.error().c_str());
    const std::string config = dir_ + "/config.xml";
    std::ofstream(config) << "<Configuration><ParamFileName Value=\"" << qeltest::TestDeviceDescription()
                          << "\"/><CommPort Value=\"" << pipe_
                          << "\"/><Caption Value=\"Test device\"/></Configuration>";
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(app_->InitInstance("parvane-device-test", {config}));
    QCOMPARE(app_->Core()->GetOpenStatus(), 0);
    CParamTreeDlg *dialog = app_->MainDialog();
    dialog->InitDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
  }
  void select(const QString &section) {
    CObjTreeCtrl *tree = app_->MainDialog()->Tree()->TreeCtrl();
    const QModelIndex param = tree->Model()->index(0, 0);
    for (int row = 0; row < tree->Model()->rowCount(param); row++) {
      const QModelIndex at = tree->Model()->index(row, 0, param);
      if (at.data().toString() == section) {
        tree->setCurrentIndex(at);
        return;
      }
    }
    QFAIL("no such section");
  }
  QLineEdit *editOf(const QString &label) {
    for (QLabel *l : app_->MainDialog()->findChildren<QLabel *>()) {
      const int id = l->property("dlgId").toInt();
      if (id >= 10024 && l->text() == label) {
        return app_->MainDialog()->findChild<QLineEdit *>(QString::number(id + 1));
      }
    }
    qFatal("no row %s", qPrintable(label));
  }

  std::string dir_;
  std::string pipe_;
  int tests_ = 0;
  qeltest::DeviceProcess device_;
  std::unique_ptr<CParvaneApp> app_;
};

QTEST_MAIN(DeviceWindowTest)
#include "devicewindow_test.moc"
