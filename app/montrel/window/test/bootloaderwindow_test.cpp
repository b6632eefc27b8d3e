// The bootloader window on a core the test drives: the region list, the
// handlers' checks, and how an operation's end is reported.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "bootloaderwindow.h"
#include "fakecore.h"
#include "modalbox.h"

// Drives a BootloaderWindow against a FakeCore whose status, error, progress and region fields the
// tests set by hand. Most tests follow one path: select a region, click a button found by its
// numeric object name, then compare what the core recorded in requests. For an operation's end
// they change the core's fields and call Refresh, which carries the new state into the labels,
// buttons and progress bar. A modal box is awaited with CloseNextModal, which has to be armed
// before the click or Refresh that opens it.
class BootloaderWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each test function and each data row, so no request or selection
  // carries over. The core is filled before the window exists, and Refresh then brings its state
  // into the widgets.
  void init() {
    core_ = std::make_unique<FakeCore>();
    core_->open = true;
    core_->bootInfo = true;
    core_->blStatus = 1;
    core_->boot = {2, 5, 7, 256, 3, 4096, 0x400};
    // The fifth value is the kind and the last the index. The middle region has kind 0, which
    // leaves a gap between list rows and indexes for the tests to check.
    core_->regions = {
        {0x0, 512, 2048, 0, 6, 0}, {0x20000000, 1024, 4, 0, 0, 1}, {0x400000, 512, 4096, 0, 1, 2}};
    window_ = std::make_unique<BootloaderWindow>(*core_, nullptr);
    window_->show();
    window_->Refresh();
  }
  // The window holds a reference to the core, so it has to go before the next init replaces core_.
  void cleanup() { window_.reset(); }

  void regionLines_data() {
    QTest::addColumn<uint>("count");
    QTest::addColumn<uint>("blockSize");
    QTest::addColumn<QString>("line");
    // Columns 4, 12, 25 and 33 of a line of 53 characters.
    QTest::newRow("bytes") << 2u << 512u << "3.  8000        2/512B   1024B   FLASH               ";
    // 2048 x 512 is 1048576 bytes, still written as 1024KB; the next row's 4096 x 512 is written
    // as 2MB. The pair pins the change of unit to above 1 MB, not at it.
    QTest::newRow("exactly 1 MB") << 2048u << 512u << "3.  8000     2048/512B   1024KB  FLASH               ";
    QTest::newRow("2 MB") << 4096u << 512u << "3.  8000     4096/512B   2MB     FLASH               ";
  }
  void regionLines() {
    QFETCH(uint, count);
    QFETCH(uint, blockSize);
    QFETCH(QString, line);
    // The count is narrowed to 16 bits here, so a data row must stay at or below 65535.
    montrel::RegionView r{0x8000, blockSize, static_cast<uint16_t>(count), 0, 6, 3};
    QCOMPARE(BootloaderWindow::RegionLine(3, r, "FLASH"), line);
  }

  void showsTheDeviceAndItsRegions() {
    QCOMPARE(window_->windowTitle(), QString("Bootloader"));
    QCOMPARE(window_->size(), QSize(668, 494));
    QCOMPARE(Label("1051")->text(), QString("Version: 3.0\n\nMagic number:\n0xCEF18001"));
    QCOMPARE(Label("1050")->text(),
             QString("Boot version  : 2.5\nHW ident      : 7\nHW name       : Test board\n"
                     "Block size    : 256B\nBoot size     : 4096B\nApp info addr : 0x400\n"));
    // Kind 0 gets no line; the others keep their index.
    QListWidget *list = window_->findChild<QListWidget *>("1049");
    QCOMPARE(list->count(), 2);
    QVERIFY(list->item(0)->text().startsWith("0.  0        2048/512B   1024KB  FLASH"));
    QVERIFY(list->item(1)->text().startsWith("2.  400000   4096/512B   2MB     RAM"));
    QVERIFY(Button("1034")->isEnabled());
    QVERIFY(!Button("1030")->isEnabled());
    QVERIFY(Box("1054")->isChecked());
    QVERIFY(Box("1055")->isChecked());

    // Choosing a line addresses its descriptor.
    list->setCurrentRow(1);
    QTest::mouseClick(Button("1034"), Qt::LeftButton);
    // Row 1 shows descriptor 2, as descriptor 1 has no row; the request must carry the 2 and not
    // the row number.
    QCOMPARE(core_->requests, std::vector<std::string>{"erase 2 1"});
  }

  // More descriptors than the old fixed copies held are all listed.
  void manyRegions() {
    core_->regions.clear();
    for (int i = 0; i < 40; i++) {
      // Kind 1 keeps every entry listed, and the last address is 39 * 0x1000 = 0x27000, which the
      // final check looks for.
      core_->regions.push_back({static_cast<uint32_t>(i) * 0x1000, 256, 16, 0, 1, static_cast<uint8_t>(i)});
    }
    window_->Refresh();
    QListWidget *list = window_->findChild<QListWidget *>("1049");
    QCOMPARE(list->count(), 40);
    QVERIFY(list->item(39)->text().startsWith("39. 27000"));
  }

  void handlersCheckFirst_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("message");
    // Neither a region nor a file is chosen in this row, so it also fixes the order of the checks:
    // the region is asked for first.
    QTest::newRow("read, no region") << "1035" << false << "At first chose memory for read.";
    QTest::newRow("read, no file") << "1035" << true << "At first select output file.";
    QTest::newRow("write, no region") << "1036" << false << "At first chose memory for write.";
    QTest::newRow("write, no file") << "1036" << true << "At first select file.";
    QTest::newRow("verify, no region") << "1037" << false << "At first chose memory for verification.";
    QTest::newRow("verify, no file") << "1037" << true << "At first select file for compare.";
    QTest::newRow("erase, no region") << "1034" << false << "At first chose memory for erase.";
  }
  void handlersCheckFirst() {
    QFETCH(QString, button);
    QFETCH(bool, select);
    QFETCH(QString, message);
    if (select) {
      window_->findChild<QListWidget *>("1049")->setCurrentRow(0);
    }
    auto box = CloseNextModal();
    QTest::mouseClick(Button(button), Qt::LeftButton);
    QVERIFY(box->seen);
    QCOMPARE(box->text, message);
    QVERIFY(core_->requests.empty());
  }

  void busyMasterIsReported() {
    window_->findChild<QListWidget *>("1049")->setCurrentRow(0);
    // No Refresh follows, so the widgets still stand as at status 1 and the click handler itself
    // has to look at the core's status.
    core_->blStatus = 4;
    auto box = CloseNextModal();
    QTest::mouseClick(Button("1031"), Qt::LeftButton);
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("Bootloader is working!"));
    QVERIFY(core_->requests.empty());
  }

  void sameFileOnceInTheList() {
    QComboBox *file = window_->findChild<QComboBox *>("1045");
    window_->findChild<QListWidget *>("1049")->setCurrentRow(0);
    // The core's status stays 1 between the clicks, so the second read is requested as well; only
    // the file list leaves out the repeat.
    for (int i = 0; i < 2; i++) {
      file->setEditText("/tmp/out.hex");
      QTest::mouseClick(Button("1035"), Qt::LeftButton);
    }
    QCOMPARE(file->count(), 1);
    QCOMPARE(core_->requests.size(), size_t{2});
    QCOMPARE(core_->requests[0], std::string("read 0 /tmp/out.hex"));
  }

  void operationEnds_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<uint>("runStatus");
    QTest::addColumn<uint>("endStatus");
    QTest::addColumn<bool>("endsInfo");
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<uint>("error");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("erase done") << "1034" << 5u << 1u << false << false << 0u
                                << "Erase mem successfully done.";
    QTest::newRow("verify difference")
        << "1037" << 6u << 1u << false << false << 12u << "Verify mem failure.";
    // Both write rows end alike, with status 0, the boot information gone and error 0. Only the
    // auto run box tells them apart: checked, losing contact counts as success; unchecked, as
    // failure.
    QTest::newRow("write, auto run") << "1036" << 4u << 0u << true << true << 0u
                                     << "Write mem successfully done.";
    QTest::newRow("write, contact lost") << "1036" << 4u << 0u << true << false << 0u << "Write mem failure.";
  }
  void operationEnds() {
    QFETCH(QString, button);
    QFETCH(uint, runStatus);
    QFETCH(uint, endStatus);
    QFETCH(bool, endsInfo);
    QFETCH(bool, autoRun);
    QFETCH(uint, error);
    QFETCH(QString, statusLine);
    window_->findChild<QListWidget *>("1049")->setCurrentRow(0);
    // Write takes its file from 1046 and verify from 1047. Filling both lets one body serve all
    // rows; erase needs neither.
    for (const char *id : {"1046", "1047"}) {
      window_->findChild<QComboBox *>(id)->setEditText("/tmp/in.hex");
    }
    Box("1052")->setChecked(autoRun);
    QTest::mouseClick(Button(button), Qt::LeftButton);
    QCOMPARE(core_->requests.size(), size_t{1});
    core_->blStatus = runStatus;
    // 0.42f lies slightly below 0.42, so cutting off the fraction in double arithmetic would show
    // 41 instead of 42.
    core_->blProgress = 0.42f;
    window_->Refresh();
    QProgressBar *progress = window_->findChild<QProgressBar *>("1048");
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->value(), 42);
    core_->blStatus = endStatus;
    core_->bootInfo = !endsInfo;
    core_->blError = error;
    core_->blErrorText = u"Verification error at 0x10, expected: 0x1, in memory: 0x2";
    auto box = CloseNextModal();
    window_->Refresh();
    // The box is awaited in every row, so the rows with error 0 also prove that success, or a lost
    // contact without an error, opens none.
    QCOMPARE(box->seen, error != 0);
    if (error != 0) {
      // The title and number are fixed because only the verify row has an error; another failing
      // row would need columns for them.
      QCOMPARE(box->title, QString("Verify mem"));
      QCOMPARE(box->text, QString("Error 12 - Verification error at 0x10, expected: 0x1, in memory: 0x2"));
    }
    QVERIFY(!progress->isVisible());
    QCOMPARE(Label("1056")->text(), statusLine);
    // The same status again reports nothing new.
    window_->Refresh();
    QCOMPARE(Label("1056")->text(), statusLine);
  }

  // The master lost the device during a write and is later reset and
  // attached again (as the main dialog's CfFile > Open does): the failure is
  // reported at once, with its box, and stays the last word on the write.
  void anEndIsReportedOnce() {
    window_->findChild<QListWidget *>("1049")->setCurrentRow(0);
    window_->findChild<QComboBox *>("1046")->setEditText("/tmp/in.hex");
    QTest::mouseClick(Button("1036"), Qt::LeftButton);
    core_->blStatus = 4;
    window_->Refresh();
    core_->blStatus = 0;
    core_->bootInfo = false;
    core_->blError = 1;
    core_->blErrorText = u"No response from bootloader";
    auto box = CloseNextModal();
    window_->Refresh();
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("Error 1 - No response from bootloader"));
    QCOMPARE(Label("1056")->text(), QString("Write mem failure."));
    // reset (error cleared), attached again, reading the information, ready
    core_->blError = 0;
    auto again = CloseNextModal();
    // The last step, status 1 with error 0, is the same state that ends a successful erase, so a
    // window that still counted the write as running would replace the failure with a success.
    for (uint32_t status : {0u, 2u, 1u}) {
      core_->blStatus = status;
      core_->bootInfo = status != 0;
      window_->Refresh();
    }
    QVERIFY(!again->seen);
    QCOMPARE(Label("1056")->text(), QString("Write mem failure."));
  }

  // A read that failed names the file that holds what it read.
  void aFailedReadNamesItsPartialFile() {
    window_->findChild<QListWidget *>("1049")->setCurrentRow(0);
    window_->findChild<QComboBox *>("1045")->setEditText("/tmp/out.hex");
    QTest::mouseClick(Button("1035"), Qt::LeftButton);
    core_->blError = 2;
    core_->blErrorText = u"Platform error: Invalid address";
    core_->blPartialFile = "/tmp/out.hex.partial";
    // The status was 1 before the click too, so the end has to be noticed although no Refresh saw
    // the read running.
    core_->blStatus = 1;
    auto box = CloseNextModal();
    window_->Refresh();
    QVERIFY(box->seen);
    QCOMPARE(Label("1056")->text(), QString("Read mem failure. Data read so far: /tmp/out.hex.partial"));
  }

  void closingResetsTheMaster() {
    window_->reject();
    QVERIFY(!window_->isVisible());
    QCOMPARE(core_->bootResets, 1);
    // The test clears this itself to play the device's absence after the reset.
    core_->bootInfo = false;
    window_->Refresh();
    QCOMPARE(Label("1050")->text(), QString("Module isn't connected."));
    QCOMPARE(window_->findChild<QListWidget *>("1049")->count(), 0);
    QVERIFY(!Button("1036")->isEnabled());
    // 1030 works the other way round from the operation buttons: it needs an open link but no boot
    // information, and closing the link disables it too.
    QVERIFY(Button("1030")->isEnabled());
    core_->open = false;
    window_->Refresh();
    QVERIFY(!Button("1030")->isEnabled());
  }

  // A picture of the window in the middle of a write, for a reviewer.
  void screenshot() {
    QListWidget *list = window_->findChild<QListWidget *>("1049");
    list->setCurrentRow(0);
    window_->findChild<QComboBox *>("1046")->setEditText("/tmp/firmware.hex");
    QTest::mouseClick(Button("1036"), Qt::LeftButton);
    core_->blStatus = 4;
    core_->blProgress = 0.6f;
    window_->Refresh();
    const QImage shot = window_->grab().toImage();
    QCOMPARE(shot.size(), QSize(668, 494));
    // The macro must be a string literal, since it is joined to the file name at compile time.
    // Saving fails if its directory does not exist.
    QVERIFY(shot.save(QStringLiteral(MONTREL_ARTEFACTS "/montrel-bootloader.png")));
  }

 private:
  // The lookups match object name and widget type, and give null when either differs, so a changed
  // id must be changed in the tests too.
  QPushButton *Button(const QString &id) const { return window_->findChild<QPushButton *>(id); }
  QLabel *Label(const char *id) const { return window_->findChild<QLabel *>(id); }
  QCheckBox *Box(const char *id) const { return window_->findChild<QCheckBox *>(id); }

  // Declared before window_ so that it is destroyed after it.
  std::unique_ptr<FakeCore> core_;
  std::unique_ptr<BootloaderWindow> window_;
};

QTEST_MAIN(BootloaderWindowTest)
#include "bootloaderwindow_test.moc"
