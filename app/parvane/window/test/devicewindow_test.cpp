// Parvane started from a configuration file against the test device in a
// child process over a FIFO pair: values edited in every dialog kind reach
// the device and come back, a lost device shows dashes and disabled
// controls until it returns, a version mismatch raises one warning; a
// section chosen after a large one is read for as long as it is shown; a
// custom tree leaf that names a group shows dashes and sends nothing; every
// value, label and unit of the pane is shown whole; a write that fails is
// told in a box that leaves the window live. Some tests reach the device
// over TCP instead.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <bit>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "devicelauncher.h"
#include "editloop.h"
#include "editpane.h"
#include "modal.h"
#include "objtree.h"
#include "paramtree.h"
#include "paramtreedlg.h"
#include "parvane/xpcore.h"
#include "parvaneapp.h"
#include "timetick.h"
#include "showswhole.h"
#include "tcpclient.h"
#include "testdevicevalues.h"
#include "treeclick.h"
#include "vpipe.h"

namespace {

int gBeeps = 0;
void countBeep() { gBeeps++; }

// The device's request log (one line per request: the message identifier,
// then the codes it asks for), read as it grows.
class RequestLog {
 public:
  RequestLog(std::string path, std::set<uint32_t> watched) : path_(std::move(path)), watched_(std::move(watched)) {}

  // Requests so far that ask for one of the watched codes.
  int Watched() {
    read();
    return watchedRequests_;
  }
  // Every code asked for so far.
  const std::set<uint32_t> &Seen() {
    read();
    return seen_;
  }

 private:
  void read() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    std::string line;
    // Only whole lines: the device may be writing the last one.
    while (std::getline(in, line) && !in.eof()) {
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      std::istringstream words(line);
      std::string id;
      words >> id;
      bool watched = false;
      for (uint32_t code = 0; words >> code;) {
        seen_.insert(code);
        watched = watched || watched_.count(code) != 0;
      }
      watchedRequests_ += watched ? 1 : 0;
    }
  }

  std::string path_;
  std::set<uint32_t> watched_;
  std::streamoff offset_ = 0;
  int watchedRequests_ = 0;
  std::set<uint32_t> seen_;
};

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
    QVERIFY(TcpSetLogPath((dir_ + "/logfile.dat").c_str()));
  }
  void cleanupTestCase() {
    VPipeSetDirectory(nullptr);
    TcpSetLogPath(nullptr);
    QCOMPARE(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void init() {
    gBeeps = 0;
    program_ = qeltest::TestDeviceProgram();
    description_ = qeltest::TestDeviceDescription();
    customTree_.clear();
    tcpPort_ = -1;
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
                               << "Param.Other.Stamp" << dateTimeAndOk("14/11/2023", "22:13:20")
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
    QVERIFY(clickItem({"Param", section}));
    QLineEdit *edit = editOf(label);
    editThroughDialog(edit, act);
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
    QVERIFY(clickItem({"Param", "Ints"}));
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
    QVERIFY(clickItem({"Param", "Ints"}));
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
    QVERIFY(clickItem({"Param", "Other"}));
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
    QVERIFY(clickItem({"Param", "Ints"}));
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
    QVERIFY(clickItem({"Param", "Ints"}));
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
    QVERIFY(clickItem({"Param", "Ints"}));
    QTRY_VERIFY(editOf("Unsigned 16")->isEnabled() && !editOf("Unsigned 16")->text().isEmpty());
    QVERIFY(waitTicks(500));
    every->waiting = false;
    QCOMPARE(boxes, 0);
  }

  // The section of 1000 parameters, then a small one: the old rows are
  // deleted a slice at a time after the choice, and the small section's rows
  // are read at their period all along and after they are gone; a lost
  // device turns them to dashes. Left once every row was made (scrolled to
  // the end, which makes them at once), and while its rows were still being
  // made (scrolled a few pages: more rows than are deleted at once).
  void sectionAfterALargeOneIsRead_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<bool>("allMade");
    QTest::newRow("every row made") << int(Qt::Key_End) << 1 << true;
    QTest::newRow("rows still being made") << int(Qt::Key_PageDown) << 10 << false;
  }
  void sectionAfterALargeOneIsRead() {
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(bool, allMade);
    program_ = TESTDEVICE_MEDIUM_PROGRAM;
    description_ = TESTDEVICE_MEDIUM_XML;
    const std::string log = dir_ + "/" + pipe_ + ".log";
    start({"--log", log});
    QVERIFY(clickItem({"Param", "Bulk"}));
    CEditPane *bulk = app_->MainDialog()->Tree()->Pane();
    QCOMPARE(bulk->RowCount(), 1000);
    for (int i = 0; i < presses; i++) {
      QTest::keyClick(app_->MainDialog()->Tree()->ScrollBar(), Qt::Key(key));
    }
    if (allMade) {
      QCOMPARE(bulk->MadeRows(), bulk->RowCount());
    } else {
      QVERIFY(bulk->MadeRows() > CEditPane::kFirstSlice);
      QVERIFY(bulk->MadeRows() < bulk->RowCount());
    }

    QVERIFY(clickItem({"Param", "Ints"}));
    const std::vector<QLineEdit *> edits = paneEdits();
    QCOMPARE(edits.size(), size_t{8});
    std::set<uint32_t> codes;
    for (const CXNode *child : app_->Core()->FindNode(u"Param.Ints")->GetChildNodes()) {
      codes.insert(static_cast<uint32_t>(static_cast<const CXpNode *>(child)->GetCommCode()));
    }
    RequestLog requests(log, codes);
    QTRY_VERIFY_WITH_TIMEOUT(requests.Watched() > 0, 10000);
    // Every old control gone: only the new rows' edits have a pane identifier.
    QTRY_COMPARE_WITH_TIMEOUT(paneControls(), qsizetype{3 * 8}, 120000);
    const int before = requests.Watched();
    QTRY_VERIFY_WITH_TIMEOUT(requests.Watched() >= before + 20, 20000);
    for (QLineEdit *edit : edits) {
      QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty() && edit->text() != "-----");
    }

    device_.Kill();
    for (QLineEdit *edit : edits) {
      QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QString("-----"), 15000);
      QVERIFY(!edit->isEnabled());
    }
  }

  // The widest values a parameter of each kind can hold, written through
  // its edit dialog and read back from the device, and the device's own
  // values beside them: each is shown whole in its edit, beside its whole
  // label and unit.
  void everyValueShownWhole_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("label");  // the row written, or empty
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("shown");
    QTest::newRow("64-bit unsigned maximum")
        << "Ints" << "Unsigned 64" << typeAndOk("18446744073709551615") << "18446744073709551615";
    QTest::newRow("64-bit signed minimum")
        << "Ints" << "Signed 64" << typeAndOk("-9223372036854775807") << "-9223372036854775807";
    QTest::newRow("real with its precision")
        << "Reals" << "Double" << typeAndOk("-999999999999.999") << "-999999999999.999";
    QTest::newRow("full date-time") << "Other"
                                    << "Time stamp" << dateTimeAndOk("28/08/2028", "23:58:58")
                                    << "28/08/2028 23:58:58";
    QTest::newRow("longest duration") << "Other" << "Duration" << typeAndOk("2147483647") << "2147483647";
    for (const char *section : {"Ints", "Reals", "Choices", "Other"}) {
      QTest::addRow("device's own values in %s", section) << section << "" << Act() << "";
    }
  }
  void everyValueShownWhole() {
    QFETCH(QString, section);
    QFETCH(QString, label);
    QFETCH(Act, act);
    QFETCH(QString, shown);
    start();
    QVERIFY(clickItem({"Param", section}));
    if (!label.isEmpty()) {
      QLineEdit *edit = editOf(label);
      editThroughDialog(edit, act);
      QTRY_COMPARE_WITH_TIMEOUT(edit->text(), shown, 10000);
    }
    verifyRowsShownWhole(QTest::currentDataTag());
  }

  // A custom tree's long label widens its column and the dialog with it:
  // the label is whole and its value and unit stay beside it.
  void longCustomLabelShownWhole() {
    const QString longLabel =
        "A rather long description of the largest unsigned value the device keeps, as a custom tree names it";
    customTree_ = dir_ + "/tree.xml";
    std::ofstream(customTree_) << "<CustomTree><node Desc=\"Wide\"><leaf Param=\"Param.Ints.U64\" Desc=\""
                               << longLabel.toStdString()
                               << "\"/><leaf Param=\"Param.Reals.Flt\"/><leaf Param=\"Param.Ints.U16\"/>"
                                  "</node></CustomTree>";
    start();
    QVERIFY(clickItem({"Wide"}));
    QCOMPARE(editOf(longLabel)->objectName().toInt(), CParamEditTree::kPaneFirstId + 1);
    verifyRowsShownWhole("long custom label");
  }

  // A custom tree whose heading holds a leaf that names a group loads
  // whole: the group's row shows dashes at once, and no request asks for
  // it, while the heading's parameter is read.
  void customTreeGroupLeafShowsDashes() {
    customTree_ = dir_ + "/tree.xml";
    std::ofstream(customTree_) << "<CustomTree><node Desc=\"Mixed\"><leaf Param=\"Param.Ints.U16\"/>"
                                  "<leaf Param=\"Param.Reals\" Desc=\"Group\"/></node>"
                                  "<node Desc=\"After\"/></CustomTree>";
    int boxes = 0;
    auto every = handleEveryModal(&boxes);
    const std::string log = dir_ + "/" + pipe_ + ".log";
    start({"--log", log});
    const CObjTreeModel *model = app_->MainDialog()->Tree()->TreeCtrl()->Model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 0).data().toString(), QString("After"));
    QVERIFY(clickItem({"Mixed"}));
    QLineEdit *value = editOf("Unsigned 16");
    QLineEdit *group = editOf("Group");
    QTRY_COMPARE(group->text(), QString("-----"));
    QVERIFY(!group->isEnabled());
    const uint32_t u16 = static_cast<uint32_t>(app_->Core()->FindNode(u"Param.Ints.U16")->GetCommCode());
    RequestLog requests(log, {u16});
    QTRY_VERIFY(value->isEnabled() && !value->text().isEmpty() && value->text() != "-----");
    QTRY_VERIFY(requests.Watched() >= 10);
    QCOMPARE(requests.Seen(), std::set<uint32_t>{u16});
    QCOMPARE(group->text(), QString("-----"));
    every->waiting = false;
    QCOMPARE(boxes, 0);
  }

  // A write of Unsigned 8 (7 on the device) that fails: the device is
  // killed while its edit dialog is open and the link is lost before 43 is
  // typed, it drops the TCP connection as the write reaches it, it refuses
  // the write, or it does not answer it. A box names the parameter, the
  // value and why, while the field shows the device's value again and the
  // window goes on: the device's values come back once it is back, another
  // field is written and shows what the device took, the box still open;
  // the failed value is never written later. A second refused write
  // replaces the text of the box that is open.
  void failedWriteIsTold_data() {
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<QString>("fault");  // the device's rule on writes of Unsigned 8, or empty
    QTest::addColumn<QString>("reason");
    const QString u8 = QString::number(qeltest::kU8);
    QTest::newRow("device gone, FIFO pair") << false << true << "" << "link lost";
    QTest::newRow("device gone, TCP") << true << true << "" << "link lost";
    QTest::newRow("connection dropped at the write, TCP")
        << true << false << "disconnect,set:" + u8 + ",1" << "link lost";
    QTest::newRow("refused, FIFO pair") << false << false << "error,set:" + u8 + ",0,10"
                                        << "refused by the device: Access denied";
    QTest::newRow("refused, TCP") << true << false << "error,set:" + u8 + ",0,35"
                                  << "refused by the device: Write denied";
    QTest::newRow("unanswered, FIFO pair") << false << false << "drop,set:" + u8 + ",1"
                                           << "no answer from the device";
  }
  void failedWriteIsTold() {
    QFETCH(bool, tcp);
    QFETCH(bool, kill);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    start(fault.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{"--fault", fault.toStdString()},
          tcp);
    QVERIFY(clickItem({"Param", "Ints"}));
    QLineEdit *edit = editOf("Unsigned 8");
    QTRY_COMPARE(edit->text(), QString("7"));
    Act act = typeAndEnter("43");
    if (kill) {
      act = [this, type = act](QWidget *w) {
        device_.Kill();
        if (!QTest::qWaitFor([this] { return !app_->Core()->IsLinkUp(); }, 20000)) {
          qWarning("the link was not lost");
        }
        type(w);
      };
    }
    editThroughDialog(edit, act);
    QTRY_COMPARE_WITH_TIMEOUT(writeFailureBoxes().size(), size_t{1}, 20000);
    QPointer<QMessageBox> box = writeFailureBoxes().front();
    QCOMPARE(box->text(), "The value 43 was not written to Unsigned 8 (Param.Ints.U8): " + reason + ".");
    QCOMPARE(box->windowTitle(), QString("Write failed"));
    QCOMPARE(box->windowModality(), Qt::NonModal);
    if (kill) {
      QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QString("-----"), 15000);
      startDevice();
    }
    QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled() && edit->text() == "7", 15000);
    QTRY_VERIFY_WITH_TIMEOUT(editOf("Signed 8")->isEnabled() && editOf("Signed 8")->text() == "-7", 15000);
    QVERIFY(box->isVisible());

    activateMainDialog();
    QLineEdit *u16 = editOf("Unsigned 16");
    editThroughDialog(u16, typeAndOk("59999"));
    QTRY_COMPARE_WITH_TIMEOUT(u16->text(), QString("59999"), 10000);
    QVERIFY(box->isVisible());
    if (fault.startsWith("error")) {
      activateMainDialog();
      editThroughDialog(edit, typeAndEnter("44"));
      QTRY_COMPARE_WITH_TIMEOUT(box->text(),
                                "The value 44 was not written to Unsigned 8 (Param.Ints.U8): " + reason + ".",
                                10000);
      QTRY_COMPARE(edit->text(), QString("7"));
    }
    QCOMPARE(writeFailureBoxes().size(), size_t{1});
    QVERIFY(waitTicks(1000));
    QCOMPARE(app_->Core()->FindNode(u"Param.Ints.U8")->GetValue().Bits, 7ull);
  }

 private:
  // Parvane reaches the device over its FIFO pair, or over TCP.
  void start(std::vector<std::string> args = {}, bool tcp = false) {
    tcpPort_ = tcp ? 0 : -1;
    startDevice(args);
    const std::string comm = tcp ? "127.0.0.1:" + std::to_string(tcpPort_) : pipe_;
    const std::string config = dir_ + "/config.xml";
    std::ofstream(config) << "<Configuration><ParamFileName Value=\"" << description_ << "\"/><CommPort Value=\""
                          << comm << "\"/><Caption Value=\"Test device\"/>"
                          << (customTree_.empty() ? "" : "<CustomTreeFile Value=\"" + customTree_ + "\"/>")
                          << "</Configuration>";
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(app_->InitInstance("parvane-device-test", {config}));
    QCOMPARE(app_->Core()->GetOpenStatus(), 0);
    CParamTreeDlg *dialog = app_->MainDialog();
    dialog->InitDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // The program's two windows side by side, as at its start.
    QVERIFY(app_->Charts()->isVisible());
  }
  // Starts the device on the test's pipe pair and, once start chose TCP, on
  // its TCP port (the first start takes one the system picks).
  void startDevice(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--pipe", pipe_});
    if (tcpPort_ >= 0) {
      args.insert(args.end(), {"--tcp", std::to_string(tcpPort_)});
    }
    QVERIFY2(device_.Start(program_, args, dir_, {{"XDG_RUNTIME_DIR", dir_}}), device_.error().c_str());
    if (tcpPort_ == 0) {
      tcpPort_ = device_.tcpPort();
      QVERIFY(tcpPort_ > 0);
    }
  }
  // The boxes telling of failed writes that are open.
  std::vector<QMessageBox *> writeFailureBoxes() {
    std::vector<QMessageBox *> open;
    for (QMessageBox *box : app_->MainDialog()->findChildren<QMessageBox *>("writeFailure")) {
      if (box->isVisible()) {
        open.push_back(box);
      }
    }
    return open;
  }
  // The main dialog in front again, as the user's click into it makes it.
  void activateMainDialog() {
    app_->MainDialog()->activateWindow();
    QVERIFY(QTest::qWaitFor([this] { return QApplication::activeWindow() == app_->MainDialog(); }));
  }
  bool clickItem(const QStringList &path) {
    return ClickTreePath(app_->MainDialog()->Tree()->TreeCtrl(), path);
  }
  // Once the edit shows a value, clicks it and runs act on the edit dialog
  // that opens.
  void editThroughDialog(QLineEdit *edit, const Act &act) {
    QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty());
    auto modal = std::make_shared<Modal>();
    handleNextModal(modal, act);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_VERIFY(modal->seen);
  }
  // Every row the pane shows, once its value is read: the edit shows its
  // whole text and is at least the standard width; label and unit show
  // their whole texts; label, edit, unit and the scroll bar follow each
  // other from left to right without overlapping, inside the dialog.
  void verifyRowsShownWhole(const QString &name) {
    CParamTreeDlg *dialog = app_->MainDialog();
    const QRect scroll = dialog->Tree()->ScrollBar()->geometry();
    int shown = 0;
    for (QLineEdit *edit : paneEdits()) {
      if (edit == nullptr || !edit->isVisible()) {
        continue;
      }
      shown++;
      QTRY_VERIFY(edit->isEnabled() && !edit->text().isEmpty() && edit->text() != "-----");
      const int id = edit->objectName().toInt();
      const auto *label = dialog->findChild<QLabel *>(QString::number(id - 1), Qt::FindDirectChildrenOnly);
      const auto *unit = dialog->findChild<QLabel *>(QString::number(id + 1), Qt::FindDirectChildrenOnly);
      QVERIFY(label != nullptr && unit != nullptr);
      const QString row = label->text() + ": " + edit->text() + " " + unit->text();
      QVERIFY2(LineEditPanel::ShowsWhole(edit), qPrintable(row));
      QVERIFY2(edit->width() >= 120, qPrintable(row));
      QVERIFY2(ShowsWhole(label), qPrintable(row));
      QVERIFY2(ShowsWhole(unit), qPrintable(row));
      QVERIFY2(label->geometry().right() < edit->geometry().left(), qPrintable(row));
      QVERIFY2(edit->geometry().right() < unit->geometry().left(), qPrintable(row));
      QVERIFY2(unit->geometry().right() < scroll.left(), qPrintable(row));
      QVERIFY2(dialog->rect().contains(unit->geometry()), qPrintable(row));
    }
    QVERIFY(shown > 0);
    dialog->grab().save(QString(PARVANE_SCREENSHOT_DIR "/pane-%1.png").arg(name).replace(' ', '-'));
  }
  // The edits of the pane's rows, in row order.
  std::vector<QLineEdit *> paneEdits() {
    std::vector<QLineEdit *> edits;
    const int rows = app_->MainDialog()->Tree()->Pane()->RowCount();
    for (int row = 0; row < rows; row++) {
      edits.push_back(app_->MainDialog()->findChild<QLineEdit *>(
          QString::number(CParamEditTree::kPaneFirstId + 3 * row + 1), Qt::FindDirectChildrenOnly));
    }
    return edits;
  }
  // The dialog's controls with a pane identifier, also those of a pane
  // that is gone and whose controls are not yet deleted.
  qsizetype paneControls() {
    qsizetype n = 0;
    for (const QWidget *w : app_->MainDialog()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
      n += w->property("dlgId").toInt() >= CParamEditTree::kPaneFirstId ? 1 : 0;
    }
    return n;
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
  // The device program, its description and the custom tree file (empty:
  // none) of the next start.
  std::string program_;
  std::string description_;
  std::string customTree_;
  int tcpPort_ = -1;  // -1: the FIFO pair only
  int tests_ = 0;
  qeltest::DeviceProcess device_;
  std::unique_ptr<CParvaneApp> app_;
};

QTEST_MAIN(DeviceWindowTest)
#include "devicewindow_test.moc"
