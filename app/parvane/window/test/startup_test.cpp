// Start-up: where the configuration comes from, what a faulty one shows,
// and the whole program against the simulated sensor's firmware in a child
// process (the main dialog's picture is left for review).
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "devicelauncher.h"
#include "editpane.h"
#include "modal.h"
#include "objtree.h"
#include "paramtree.h"
#include "paramtreedlg.h"
#include "parvane/xpcore.h"
#include "parvaneapp.h"
#include "timetick.h"
#include "treeclick.h"
#include "vpipe.h"

namespace fs = std::filesystem;

// Runs CParvaneApp::InitInstance() inside the test process, each test in a fresh temporary working
// folder made by init(), where write() puts configuration files. A modal box would block that
// call, so a test registers a handler for the box it expects beforehand and reads the recorded
// title and text afterwards. The sensor tests start a child process whose runtime folder is that
// same temporary folder. The fields hand the application, the child and the folders over to
// cleanup(), which takes them down even when a failed check has left the test early.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // mkdtemp() replaces the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/parvane-startup-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
    QVERIFY(VPipeSetDirectory((dir_ / "qel-virtpipe").c_str()));
  }
  void cleanup() {
    stopWaitingModals();
    // The application goes before the sensor process and the pipe folder that it may still be
    // using.
    app_.reset();
    device_.Stop();
    VPipeSetDirectory(nullptr);
    // The folder is left before it is deleted, or the process would stand in one that no longer
    // exists. remove_all() deletes the symbolic link made by liveValuesFromTheSensor() itself, not
    // the data folder it points to.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // Nothing named after the program, no argument: the user is asked; a
  // cancelled choice ends with the not-found box.
  void noConfigurationAsksThenEnds() {
    auto chooser = std::make_shared<Modal>();
    auto box = std::make_shared<Modal>();
    // The handler for the box is registered inside the chooser's handler and before close(): once
    // the chooser is closed, InitInstance() goes on to the box without returning to the test.
    handleNextModal(chooser, [box](QWidget *w) {
      QVERIFY(qobject_cast<QFileDialog *>(w) != nullptr);
      handleNextModal(box);
      w->close();
    });
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(!app_->InitInstance("parvane", {}));
    QVERIFY(chooser->seen);
    QVERIFY(box->seen);
    QCOMPARE(box->title, QString("Error"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    // Two spaces, because a cancelled choice leaves no file name to put between the words.
    QCOMPARE(box->text, QString("Configuration file  not found"));
    QVERIFY(app_->Core() == nullptr);
  }

  void faultyConfigurationsEnd_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing file") << QStringList{"none.xml"} << "Configuration file none.xml not found";
    QTest::newRow("wrong root") << QStringList{"bad.xml"}
                                << "Configuration file bad.xml loading error:\nWrong file format";
    // A fault in the first name ends the start-up; good.xml is not tried in its place.
    QTest::newRow("two names: the first") << QStringList{"nocaption.xml", "good.xml"}
                                          << "Configuration file nocaption.xml loading error:\n"
                                             "Value attribute not found at Caption element";
    // good.xml is given, yet the text names the program's own file: the last part of
    // /usr/bin/parvane-startup plus .xml, found in the working folder.
    QTest::newRow("own file first")
        << QStringList{"good.xml"}
        << "Configuration file parvane-startup.xml loading error:\nWrong file format";
    // The leading dash is not taken as part of the name, so -notree.xml is reported as notree.xml.
    // The t.xml it refers to is not written.
    QTest::newRow("custom tree missing")
        << QStringList{"-notree.xml"}
        << "Configuration file notree.xml loading error:\nCustom tree file not found";
  }
  void faultyConfigurationsEnd() {
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    write("bad.xml", "<Config><ParamFileName Value=\"d.xml\"/></Config>");
    write("nocaption.xml", "<Configuration><ParamFileName Value=\"d.xml\"/><Caption/></Configuration>");
    write("good.xml", "<Configuration><ParamFileName Value=\"d.xml\"/></Configuration>");
    write("notree.xml",
          "<Configuration><ParamFileName Value=\"d.xml\"/><CustomTreeFile Value=\"t.xml\"/></Configuration>");
    // Written for this row alone, since its presence would keep the other rows from reaching their
    // arguments. init() runs before every row, so the file does not carry over.
    if (QString(QTest::currentDataTag()) == "own file first") {
      write("parvane-startup.xml", "<Config/>");
    }
    auto box = std::make_shared<Modal>();
    handleNextModal(box);
    app_ = std::make_unique<CParvaneApp>();
    std::vector<std::string> list;
    for (const QString &a : args) {
      list.push_back(a.toStdString());
    }
    QVERIFY(!app_->InitInstance("/usr/bin/parvane-startup", list));
    QVERIFY(box->seen);
    QCOMPARE(box->title, QString("Error"));
    QCOMPARE(box->text, text);
    QVERIFY(app_->Core() == nullptr);
  }

  // A description that does not load: the box says why and the program
  // goes on without values.
  void failedOpenIsShownAndTheProgramGoesOn() {
    write(
        "c.xml",
        "<configuration><ParamFileName Value=\"missing.xml\"/><CommPort Value=\"Nobody\"/></configuration>");
    auto box = std::make_shared<Modal>();
    handleNextModal(box);
    app_ = std::make_unique<CParvaneApp>();
    // Unlike a faulty configuration, a failing description leaves the result true. The failure is
    // kept in GetOpenStatus(): 3 for the missing file here, 2 for the 8-bit one below.
    QVERIFY(app_->InitInstance("parvane", {"c.xml"}));
    QVERIFY(box->seen);
    QCOMPARE(box->title, QString("Error"));
    QVERIFY2(box->text.contains("missing.xml") && box->text.contains("cannot be opened"),
             qPrintable(box->text));
    QCOMPARE(app_->Core()->GetOpenStatus(), 3);
    QVERIFY(app_->MainDialog() != nullptr);
    QCOMPARE(app_->Charts()->windowTitle(), QString("Charts"));
    QCOMPARE(app_->Charts()->geometry(), QRect(50, 50, 750, 650));
    QVERIFY(app_->Charts()->isVisible());
    // A whole description saved as 8-bit text names the fix.
    {
      std::ifstream in(PARVANE_LUMETRA_XML, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The source is UTF-16 behind a two-byte order mark. The mark is skipped and the remaining
      // bytes are halved to count the units: 102 bytes would give (102 - 2) / 2 = 50.
      // toStdString() then turns the same text into UTF-8.
      const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.data() + 2),
                                              static_cast<qsizetype>((bytes.size() - 2) / 2));
      std::ofstream("eight.xml") << text.toStdString();
    }
    write("c8.xml",
          "<Configuration><ParamFileName Value=\"eight.xml\"/><CommPort Value=\"Nobody\"/></Configuration>");
    auto second = std::make_shared<Modal>();
    handleNextModal(second);
    // The new application is constructed before the assignment destroys the first one, so for a
    // moment both exist.
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(app_->InitInstance("parvane", {"c8.xml"}));
    QVERIFY2(second->text.endsWith("the device description is 8-bit text; save it as UTF-16LE"),
             qPrintable(second->text));
    QCOMPARE(app_->Core()->GetOpenStatus(), 2);
  }

  // The whole program on the simulated sensor with the example
  // configuration, from the working folder the run script gives it: a
  // section selected shows its live values.
  void liveValuesFromTheSensor() {
    QVERIFY2(device_.Start(qeltest::LumetraDeviceProgram(), {}, dir_.string(),
                           {{"XDG_RUNTIME_DIR", dir_.string()}}),
             device_.error().c_str());
    fs::create_directory_symlink(PARVANE_DATA_DIR, dir_ / "data");
    // Two levels deep, so that ../../data seen from the working folder is the link made above.
    fs::create_directories(dir_ / "build" / "run");
    fs::current_path(dir_ / "build" / "run");
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(app_->InitInstance("/opt/bin/Parvane", {PARVANE_DATA_DIR "/parvane/Lumetra.xml"}));
    QCOMPARE(app_->Core()->GetOpenStatus(), 0);
    CParamTreeDlg *dialog = app_->MainDialog();
    dialog->InitDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // Not the sensor's own title: the two windows stand side by side.
    QCOMPARE(dialog->windowTitle(), QString("Parvane - Lumetra"));
    QVERIFY(ClickTreePath(dialog->Tree()->TreeCtrl(), {"Param", "SwInfo"}));
    const int rows = dialog->Tree()->Pane()->RowCount();
    QVERIFY(rows > 0);
    // The edits are found by object name, three numbers apart from row to row: 10025, 10028,
    // 10031. Each row has its own limit of ten seconds to show something other than the dashes.
    for (int row = 0; row < std::min(rows, dialog->Tree()->Pane()->VisibleRows()); row++) {
      auto *edit = dialog->findChild<QLineEdit *>(QString::number(10025 + 3 * row));
      QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled() && !edit->text().isEmpty() && edit->text() != "-----",
                               10000);
    }
    // The labels got their descriptions with the texts' request.
    QVERIFY(!dialog->findChild<QLabel *>("10024")->text().isEmpty());
    QTest::qWait(300);
    // Saved outside the temporary folder, so the picture is still there after cleanup().
    const QString picture = QString(PARVANE_SCREENSHOT_DIR) + "/parvane-main.png";
    QVERIFY(dialog->grab().save(picture));
    qInfo("main dialog picture: %s", qPrintable(picture));
  }

  // Parvane first, the sensor powered on later (Parvane started by hand, or
  // the sensor switched off and on): the connection picks it up by itself.
  void sensorPoweredOnLaterIsPickedUp() {
    write("c.xml",
          QString("<Configuration><ParamFileName Value=\"%1\"/><CommPort Value=\"Lumetra\"/></Configuration>")
              .arg(PARVANE_LUMETRA_XML)
              .toStdString());
    app_ = std::make_unique<CParvaneApp>();
    QVERIFY(app_->InitInstance("parvane", {"c.xml"}));
    // Status 0 with no sensor running: it tells that the description was opened, not that a device
    // answers.
    QCOMPARE(app_->Core()->GetOpenStatus(), 0);
    CParamTreeDlg *dialog = app_->MainDialog();
    dialog->InitDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    CObjTreeCtrl *tree = dialog->Tree()->TreeCtrl();
    const QModelIndex param = tree->Model()->index(0, 0);
    // The section is looked up by its text, so its position among the children does not matter.
    for (int row = 0; row < tree->Model()->rowCount(param); row++) {
      if (tree->Model()->index(row, 0, param).data().toString() == "SwInfo") {
        tree->setCurrentIndex(tree->Model()->index(row, 0, param));
      }
    }
    auto *edit = dialog->findChild<QLineEdit *>("10025");
    QVERIFY(edit != nullptr);
    // A second of the core's ticks without a device (counted in ticks: a
    // loaded machine drops them).
    const lticks_t alone = ltmTicks();
    // The difference counts, not the absolute value: from 5000 the wait ends at 6000. The 20000
    // are milliseconds of real time, which leaves room for dropped ticks.
    QVERIFY(QTest::qWaitFor([&] { return ltmTicks() - alone >= 1000; }, 20000));
    QVERIFY(edit->text().isEmpty() || edit->text() == "-----");
    QVERIFY2(device_.Start(qeltest::LumetraDeviceProgram(), {}, dir_.string(),
                           {{"XDG_RUNTIME_DIR", dir_.string()}}),
             device_.error().c_str());
    // Nothing is selected or opened again after the sensor starts, so the value has to reach the
    // edit that was already showing the section.
    QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled() && edit->text() == "2", 15000);
  }

 private:
  // A relative name lands in the folder init() made current. The temporary stream is closed at the
  // end of the statement, so the file is complete before InitInstance() reads it.
  static void write(const std::string &name, const std::string &text) { std::ofstream(name) << text; }

  fs::path dir_;
  fs::path old_;
  qeltest::DeviceProcess device_;
  // Declared after device_ and therefore destroyed before it, the same order as in cleanup().
  std::unique_ptr<CParvaneApp> app_;
};

// Q_OBJECT stands in a .cpp here, so moc's output for the class has to be included below, after
// the class is complete.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
