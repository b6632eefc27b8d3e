// Montrel's windows over the real core against devices in their own
// processes, on a private FIFO pair: the test device (debug output, watch
// table, keyboard record), the device with a boot loader, and the simulated
// sensor (only its information and the connected state: a matching
// run-boot-loader request would end its process).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>

#include "appinfowindow.h"
#include "bootloaderwindow.h"
#include "childwindow.h"
#include "closebox.h"
#include "debugwindow.h"
#include "devicelauncher.h"
#include "keyboardwindow.h"
#include "logpane.h"
#include "menuclick.h"
#include "modalbox.h"
#include "montreldialog.h"
#include "mtcorelink.h"
#include "returniffailed.h"
#include "scrollwindow.h"
#include "timetick.h"
#include "uart.h"
#include "vpipe.h"
#include "windowmanager.h"
#include "xywindow.h"

namespace {

// CPU seconds the calling thread has used.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The HEX file with the first data byte at or above _from changed, its
// record's checksum made right again.
bool WriteAlteredHex(const std::string &from, const std::string &to, uint32_t least) {
  std::ifstream in(from);
  std::ofstream out(to);
  bool changed = false;
  uint32_t base = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.size() >= 15 && line.compare(7, 2, "04") == 0) {
      base = static_cast<uint32_t>(std::stoul(line.substr(9, 4), nullptr, 16)) << 16;
    }
    const uint32_t at =
        line.size() > 11 ? base + static_cast<uint32_t>(std::stoul(line.substr(3, 4), nullptr, 16)) : 0;
    if (!changed && line.size() > 11 && line.compare(7, 2, "00") == 0 && line.compare(1, 2, "00") != 0 &&
        at >= least) {
      std::vector<unsigned> bytes;
      for (size_t i = 1; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<unsigned>(std::stoul(line.substr(i, 2), nullptr, 16)));
      }
      bytes[4] = (bytes[4] + 1) & 0xFF;
      unsigned sum = 0;
      for (size_t i = 0; i + 1 < bytes.size(); i++) {
        sum += bytes[i];
      }
      bytes.back() = (0x100 - (sum & 0xFF)) & 0xFF;
      line = ":";
      for (unsigned b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
      }
      changed = true;
    }
    out << line << '\n';
  }
  return changed && out.good();
}

// A click that a busy program takes together with the next, before it gets
// to its timers, as a user's quick clicks reach it: through the platform's
// input path without running the event loop after it.
void ClickBeforeTimers(QWidget *widget, QPoint at = {}) {
  QWindow *window = widget->window()->windowHandle();
  const QPoint local = window->mapFromGlobal(widget->mapToGlobal(at.isNull() ? widget->rect().center() : at));
  const QPointF global = window->mapToGlobal(local);
  QTest::lastMouseTimestamp += 1;
  qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                      QTest::lastMouseTimestamp);
  QTest::lastMouseTimestamp += 1;
  qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                      QTest::lastMouseTimestamp);
  QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

}  // namespace

class DeviceWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    char tmpl[] = "/tmp/montrel-devwin-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir_ = tmpl;
    QVERIFY(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_ + "/xdg"));
    name_ = "MW" + std::to_string(getpid());
    home_ = QDir::currentPath();
  }
  void cleanup() {
    dialog_.reset();
    core_.reset();
    QDir::setCurrent(home_);
    UartSetPortPath(kSerialPort, nullptr);
    if (device_.running()) {
      QCOMPARE(device_.Stop(), 0);
    }
    VPipeSetDirectory(nullptr);
    QVERIFY(std::system(("rm -rf '" + dir_ + "'").c_str()) == 0);
  }

  void testDeviceOutputReachesTheWindows() {
    Start(qeltest::TestDeviceProgram(),
          {"--pipe", name_, "--dbg-every", "50", "--keyb-log", dir_ + "/keyb.log"});
    OpenVirtual(name_);

    // Debug lines land in their scroll window and the all-communication window.
    ScrollWindow *scroll = dialog_->Scroll(0);
    QVERIFY(QTest::qWaitFor([&] { return scroll->Text().contains(QString::fromUtf8("°C, žluťoučký kůň")); },
                            10000));
    QVERIFY(scroll->Text().startsWith("Teplota "));
    QVERIFY(QTest::qWaitFor([&] { return dialog_->AllComm()->Text().contains("DbgScr[0]: Teplota"); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return dialog_->Scroll(1)->Text().contains("1 234 567"); }, 5000));
    QCOMPARE(dialog_->Action(32815)->text(), QString("Scroll window 0 [x]"));
    QMenuBar *bar = MenuBar();
    const QStringList scrollItem{"Window", "Scrolll Windows", "Scroll window 0"};
    QVERIFY(menuclick::Choose(bar, scrollItem));
    QVERIFY(scroll->isVisible());
    QTextEdit *view = scroll->findChild<QTextEdit *>("1016");
    QCOMPARE(view->toPlainText(), scroll->Text());
    // Closed from the menu while the device talks, the window keeps taking
    // lines without laying them out; opened again, it shows them all.
    QVERIFY(menuclick::Choose(bar, {"Window", "Close All Windows"}));
    QVERIFY(!scroll->isVisible());
    const QString closedWith = scroll->Text();
    const QString viewClosed = view->toPlainText();
    QVERIFY(QTest::qWaitFor(
        [&] { return scroll->Text().section('\n', -2, -2) != closedWith.section('\n', -2, -2); }, 5000));
    QCOMPARE(view->toPlainText(), viewClosed);
    QVERIFY(menuclick::Choose(bar, scrollItem));
    QVERIFY(scroll->isVisible());
    QVERIFY(scroll->Text().contains(closedWith.section('\n', -2, -2) + '\n'));
    QCOMPARE(view->toPlainText(), scroll->Text());
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    QTest::mouseClick(scroll->findChild<QPushButton *>("1015"), Qt::LeftButton);
    QVERIFY(scroll->Text().isEmpty() || !scroll->Text().contains("Teplota 1 "));
    QVERIFY(QTest::qWaitFor([&] { return scroll->Text().contains("Teplota"); }, 5000));
    // Paused: the view stands while the text grows.
    QPushButton *pause = scroll->findChild<QPushButton *>("1020");
    QTest::mouseClick(pause, Qt::LeftButton);
    const QString frozen = scroll->findChild<QTextEdit *>("1016")->toPlainText();
    const int size = static_cast<int>(scroll->Text().size());
    QVERIFY(QTest::qWaitFor([&] { return scroll->Text().size() > size + 40; }, 5000));
    QCOMPARE(scroll->findChild<QTextEdit *>("1016")->toPlainText(), frozen);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(scroll->findChild<QTextEdit *>("1016")->toPlainText(), scroll->Text());
    // Full, with Auto Scroll off and paused, while every line pushes the
    // oldest out: the view holds the text it showed, where it showed it,
    // shown all along and when closed and opened again from the menu, until
    // Continue shows the text as it stands then.
    QTest::mouseClick(scroll->findChild<QCheckBox *>("1019"), Qt::LeftButton);
    QVERIFY(!scroll->GetAutoScroll());
    const QString front = scroll->Text().section('\n', 0, 0) + '\n';
    QVERIFY(QTest::qWaitFor([&] { return !scroll->Text().startsWith(front); }, 10000));
    QScrollBar *scrollBar = view->verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum() / 2);
    QTest::mouseClick(pause, Qt::LeftButton);
    const QString pausedWith = view->toPlainText();
    const int pausedAt = scrollBar->value();
    auto dropped = [&](const QString &what) {
      const QString first = what.section('\n', 0, 0) + '\n';
      return QTest::qWaitFor([&] { return !scroll->Text().startsWith(first); }, 5000);
    };
    QVERIFY(dropped(pausedWith));
    QCOMPARE(view->toPlainText(), pausedWith);
    QCOMPARE(scrollBar->value(), pausedAt);
    QVERIFY(menuclick::Choose(bar, {"Window", "Close All Windows"}));
    QVERIFY(!scroll->isVisible());
    QVERIFY(dropped(scroll->Text()));
    QVERIFY(menuclick::Choose(bar, scrollItem));
    QVERIFY(scroll->isVisible());
    QCOMPARE(view->toPlainText(), pausedWith);
    QCOMPARE(scrollBar->value(), pausedAt);
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(view->toPlainText(), scroll->Text());
    // Keep-oldest takes lines until its bound.
    QTest::mouseClick(scroll->findChild<QPushButton *>("1017"), Qt::LeftButton);
    QVERIFY(!scroll->DropsOldest());
    const int before = static_cast<int>(scroll->Text().size());
    QVERIFY(QTest::qWaitFor([&] { return scroll->Text().size() > before; }, 5000));

    // XY text on its grid.
    QVERIFY(QTest::qWaitFor([&] { return dialog_->XY(2)->Cell(3, 4) == QString::fromUtf8("XY á"); }, 5000));

    // Keyboard text reaches the device.
    KeyboardWindow *keyboard = dialog_->Keyboard(3);
    QVERIFY(menuclick::Choose(bar, {"Window", "Keyboard", "Keyboard 3"}));
    QVERIFY(keyboard->isVisible());
    keyboard->History()->setEditText("ahoj");
    QTest::mouseClick(keyboard->findChild<QPushButton *>("1023"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return Slurp(dir_ + "/keyb.log").find("keyb 3 ") != std::string::npos; },
                            5000));

    // The information window popped up with the device's block.
    QVERIFY(QTest::qWaitFor([&] { return dialog_->AppInfo()->isVisible(); }, 5000));
    QLabel *info = dialog_->AppInfo()->findChild<QLabel *>("1058");
    QVERIFY(QTest::qWaitFor(
        [&] { return info->text().contains("MagicNumber     : 0xCEF1") && info->isEnabled(); }, 15000));
  }

  // A device that sends its debug lines as fast as it can while every
  // scroll and XY window is shown on top: the GUI thread still waits most
  // of the time (a thread that lays its texts out line by line never does),
  // and the menus open.
  void floodLeavesTheWindowsResponsive() {
    Start(qeltest::TestDeviceProgram(), {"--pipe", name_, "--dbg-every", "1"});
    OpenVirtual(name_);
    QVERIFY(QTest::qWaitFor([&] { return !dialog_->Scroll(1)->IsEmpty(); }, 10000));
    QMenuBar *bar = MenuBar();
    QVERIFY(menuclick::Choose(bar, {"Setup", "Auto Win Top"}));
    QVERIFY(dialog_->Scroll(0)->isVisible());
    QVERIFY(dialog_->XY(15)->isVisible());
    QVERIFY(menuclick::Choose(bar, {"Window", "Scrolll Windows", "All Communication"}));
    QVERIFY(dialog_->AllComm()->isVisible());

    // Ten polls of a shown window: the GUI thread's CPU time against the
    // wall time they took.
    QSignalSpy polls(dialog_->Scroll(1)->findChild<QTimer *>("pollTimer"), &QTimer::timeout);
    const double cpuBefore = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QVERIFY(QTest::qWaitFor([&] { return polls.count() >= 10; }, 120000));
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    QVERIFY2(cpu < 0.5 * elapsed, qPrintable(QString::asprintf("GUI thread busy %.2f s of %.2f s", cpu, elapsed)));
    // A poll may come between a round's two lines to this window: its
    // text ends with the round's last line once a round has come whole.
    QVERIFY(QTest::qWaitFor([&] { return dialog_->Scroll(1)->Text().endsWith("1 234 567\n"); }, 10000));

    QMenu *menu = menuclick::OpenTo(bar, {"Window", "Scrolll Windows", "Scroll window 1"});
    QVERIFY(menu != nullptr);
    QCOMPARE(menuclick::Item(menu->actions(), "Scroll window 1")->text(), QString("Scroll window 1 [x]"));
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(menuclick::Item(bar->actions(), "Window")->menu(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
  }

  // A device that sends debug lines as fast as the FIFO pair takes them:
  // Application Info still fills, and its Refresh is answered through the
  // flood too (a read that failed would drop the block).
  void applicationInfoFillsUnderAFloodOfDebugLines() {
    const std::string log = dir_ + "/requests.log";
    Start(qeltest::TestDeviceProgram(),
          {"--pipe", name_, "--dbg-every", "1", "--data-version", "8", "--log", log});
    OpenVirtual(name_);
    QVERIFY(QTest::qWaitFor([&] { return dialog_->AppInfo()->isVisible(); }, 20000));
    QLabel *info = dialog_->AppInfo()->findChild<QLabel *>("1058");
    QPushButton *refresh = dialog_->AppInfo()->findChild<QPushButton *>("1057");
    QVERIFY(QTest::qWaitFor([&] { return info->text().contains("DataVersion     : 8") && info->isEnabled(); },
                            20000));
    QVERIFY(info->text().contains("MagicNumber     : 0xCEF1"));
    QVERIFY(QTest::qWaitFor([&] { return dialog_->Scroll(0)->Text().contains("Teplota"); }, 10000));

    auto reads = [&] {
      std::istringstream in(Slurp(log));
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        n += line == "E0";
      }
      return n;
    };
    const int before = reads();
    QVERIFY(QTest::qWaitFor([&] { return refresh->isEnabled(); }, 5000));
    QTest::mouseClick(refresh, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return reads() > before; }, 10000));
    // The master's three tries of 125 ticks each are over by now.
    const lticks_t asked = ltmTicks();
    QVERIFY(QTest::qWaitFor([&] { return ltmTicks() - asked >= 500; }, 20000));
    QVERIFY(core_->IsSwInfoValid());
    QVERIFY(core_->IsDeviceConnected());
    QVERIFY(info->isEnabled());
    QVERIFY(info->text().contains("DataVersion     : 8"));
  }

  // A window that pops up by itself (Application Info after an Open, the
  // bootloader window while the device stays in its boot loader) waits
  // while the user has a menu open: shown at once it would close the menu
  // under the user's pointer. It comes once the menu is closed.
  void popUpsWaitForAnOpenMenu_data() {
    QTest::addColumn<bool>("boot");
    QTest::newRow("application information after an open") << false;
    QTest::newRow("bootloader window while the device is in its boot loader") << true;
  }
  void popUpsWaitForAnOpenMenu() {
    QFETCH(bool, boot);
    ChildWindow *popUp = nullptr;
    if (boot) {
      Start(BLDEVICE_PROGRAM, {"--pipe", name_, "--boot", "1"});
      OpenVirtual(name_);
      popUp = dialog_->Bootloader();
      QVERIFY(QTest::qWaitFor([&] { return popUp->isVisible(); }, 15000));
    } else {
      Start(qeltest::TestDeviceProgram(), {"--pipe", name_});
      RETURN_IF_FAILED(ShowDialog());
      RETURN_IF_FAILED(TypeVirtual(name_));
      popUp = dialog_->AppInfo();
    }
    // What makes the pop-up due (Open; Esc in the bootloader window, which
    // is back once the master finds the boot loader again), then a click on
    // the Window menu, both faster than a busy program gets to its timers.
    QVERIFY(windowmanager::FocusAsAClickDoes(dialog_.get()));
    if (boot) {
      QTest::keyClick(popUp, Qt::Key_Escape);
    } else {
      ClickBeforeTimers(dialog_->findChild<QPushButton *>("1004"));
      QVERIFY(core_->IsOpen());
    }
    QVERIFY(!popUp->isVisible());
    QAction *title = menuclick::Item(MenuBar()->actions(), "Window");
    ClickBeforeTimers(MenuBar(), MenuBar()->actionGeometry(title).center());
    QMenu *menu = title->menu();
    QVERIFY(menu->isVisible());
    QSignalSpy passes(dialog_->findChild<QTimer *>("fastTimer"), &QTimer::timeout);
    // Three housekeeping passes after the pop-up is due.
    qsizetype due = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
          if (due < 0 && (!boot || core_->HasBootInfo())) {
            due = passes.count();
          }
          return !menu->isVisible() || (due >= 0 && passes.count() >= due + 3);
        },
        20000));
    QVERIFY(menu->isVisible());
    QVERIFY(!popUp->isVisible());
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return popUp->isVisible(); }, 5000));
  }

  // The watch table group by group, and the slider's value reaching the
  // master as the square of the refresh value.
  void debugWindowShowsTheWatchTable() {
    Start(qeltest::TestDeviceProgram(), {"--pipe", name_});
    OpenVirtual(name_);
    DebugWindow *debug = dialog_->Debug(0);
    QVERIFY(menuclick::Choose(dialog_->findChild<QMenuBar *>(), {"Window", "Debug Windows", "Debug Window 0"}));
    QVERIFY(debug->isVisible());
    QListWidget *groups = debug->findChild<QListWidget *>("1025");
    QTreeWidget *items = debug->findChild<QTreeWidget *>("1026");
    // The rows come with the group list; their names and types as the items
    // are read, cell by cell.
    auto named = [&] {
      return items->topLevelItemCount() > 0 && !items->topLevelItem(0)->text(0).isEmpty() &&
             !items->topLevelItem(0)->text(1).isEmpty();
    };
    QVERIFY(QTest::qWaitFor([&] { return groups->count() == 2 && named(); }, 15000));
    QVERIFY(items->isEnabled());
    QCOMPARE(debug->GetShownGroup(), 0);
    groups->setCurrentRow(1);
    QVERIFY(QTest::qWaitFor([&] { return debug->GetShownGroup() == 1 && named(); }, 15000));

    debug->findChild<QSlider *>("1028")->setValue(30);
    auto table = std::make_unique<montrel::DbgwTable>();
    QVERIFY(QTest::qWaitFor(
        [&] {
          core_->CopyTable(*table);
          return table->Groups[1].RefreshPeriodSq == 900 && table->Groups[1].ActiveGroup == 1;
        },
        5000));
    QCOMPARE(table->Groups[0].ActiveGroup, uint8_t{0});
    QCOMPARE(table->Groups[0].RefreshPeriodSq, 100u * 100u);
  }

  // The bootloader window lists the regions and writes a HEX file with its
  // progress showing; a file that differs shows the verification error.
  void bootloaderWritesAndVerifies() {
    Start(BLDEVICE_PROGRAM, {"--pipe", name_, "--boot", "1"});
    OpenVirtual(name_);
    BootloaderWindow *boot = dialog_->Bootloader();
    QListWidget *regions = boot->findChild<QListWidget *>("1049");
    QVERIFY(QTest::qWaitFor([&] { return boot->isVisible() && regions->count() > 0; }, 15000));
    QVERIFY(regions->item(0)->text().startsWith("0."));
    QVERIFY(boot->findChild<QLabel *>("1050")->text().startsWith("Boot version  : "));
    regions->setCurrentRow(0);
    boot->findChild<QComboBox *>("1046")->setEditText(FIXTURE_HEX);
    QVERIFY(boot->findChild<QCheckBox *>("1054")->isChecked());
    QVERIFY(boot->findChild<QCheckBox *>("1055")->isChecked());
    QTest::mouseClick(boot->findChild<QPushButton *>("1036"), Qt::LeftButton);
    QProgressBar *progress = boot->findChild<QProgressBar *>("1048");
    QVERIFY(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return boot->StatusLine() == "Write mem successfully done."; }, 30000));
    QVERIFY(!progress->isVisible());
    const QImage shot = boot->grab().toImage();
    QVERIFY(shot.save(QStringLiteral(MONTREL_ARTEFACTS "/montrel-bootloader-device.png")));

    const std::string altered = dir_ + "/altered.hex";
    // A byte inside the region, where the write put it.
    const uint32_t start = regions->item(0)->text().mid(4, 8).trimmed().toUInt(nullptr, 16);
    QVERIFY(WriteAlteredHex(FIXTURE_HEX, altered, start));
    boot->findChild<QComboBox *>("1047")->setEditText(QString::fromStdString(altered));
    auto box = CloseNextModal();
    QTest::mouseClick(boot->findChild<QPushButton *>("1037"), Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([&] { return box->seen; }, 30000), qPrintable(boot->StatusLine()));
    QCOMPARE(box->title, QString("Verify mem"));
    QVERIFY2(box->text.startsWith("Error 12 - Verification error at 0x"), qPrintable(box->text));
    QCOMPARE(boot->StatusLine(), QString("Verify mem failure."));
  }

  // The device goes away in the middle of a read: once the read's tries run
  // out the window shows the error and names the file that holds what was
  // read. When the device comes back and the master finds it again, the
  // status line still tells of the failure.
  void lostDeviceDuringARead() {
    // Each read answered 20 ms late: the whole flash takes seconds.
    Start(BLDEVICE_PROGRAM, {"--pipe", name_, "--boot", "1", "--fault", "late,F0,0,0,20"});
    OpenVirtual(name_);
    BootloaderWindow *boot = dialog_->Bootloader();
    QListWidget *regions = boot->findChild<QListWidget *>("1049");
    QVERIFY(QTest::qWaitFor([&] { return boot->isVisible() && regions->count() > 0; }, 15000));
    regions->setCurrentRow(0);
    const QString target = QString::fromStdString(dir_ + "/flash.hex");
    boot->findChild<QComboBox *>("1045")->setEditText(target);
    QTest::mouseClick(boot->findChild<QPushButton *>("1035"), Qt::LeftButton);
    QProgressBar *progress = boot->findChild<QProgressBar *>("1048");
    QVERIFY(QTest::qWaitFor([&] { return progress->isVisible() && progress->value() >= 5; }, 15000));
    auto box = CloseNextModal();
    // Montrel runs with SIGPIPE ignored (the pipe transport sets it when it
    // finds the default); QTest's crash handler takes the default's place
    // here and would count the write to the vanished device as a crash.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    QVERIFY(sigaction(SIGPIPE, &ignore, &previous) == 0);
    const auto restore = qScopeGuard([&] { sigaction(SIGPIPE, &previous, nullptr); });
    QCOMPARE(device_.Stop(), 0);
    QVERIFY2(QTest::qWaitFor([&] { return box->seen; }, 15000), qPrintable(boot->StatusLine()));
    QCOMPARE(box->title, QString("Read mem"));
    QCOMPARE(box->text, QString("Error 1 - No response from bootloader"));
    QCOMPARE(boot->StatusLine(), "Read mem failure. Data read so far: " + target + ".partial");
    QVERIFY(QFileInfo(target + ".partial").size() > 0);
    QVERIFY(!QFileInfo::exists(target));

    // The device is back: the master probes it and reads its information.
    auto second = CloseNextModal();
    Start(BLDEVICE_PROGRAM, {"--pipe", name_, "--boot", "1"});
    QVERIFY(QTest::qWaitFor([&] { return regions->count() > 0 && core_->BlIsReady(); }, 20000));
    // Half a second of the core's ticks, which a loaded machine drops.
    const lticks_t ready = ltmTicks();
    QVERIFY(QTest::qWaitFor([&] { return ltmTicks() - ready >= 500; }, 20000));
    QVERIFY(!second->seen);
    QCOMPARE(boot->StatusLine(), "Read mem failure. Data read so far: " + target + ".partial");
  }

  // Run Bootloader, and the window closed by its close box while the device
  // holds back its answer to the information request: the run ends with no
  // window and no message. Opened again from the menu, Run Bootloader goes
  // to a device still busy with the closed run's requests, and its result
  // is its own once the device answers it.
  void bootloaderRunClosedMidway() {
    const std::string log = dir_ + "/boot.log";
    Start(BLDEVICE_PROGRAM, {"--pipe", name_, "--fault", "late,F8,0,1,5000", "--log", log});
    OpenVirtual(name_);
    BootloaderWindow *boot = dialog_->Bootloader();
    QMenuBar *bar = MenuBar();
    QVERIFY(menuclick::Choose(bar, {"Window", "Bootloader"}));
    QVERIFY(QTest::qWaitForWindowExposed(boot));
    QPushButton *run = boot->findChild<QPushButton *>("1030");
    QListWidget *regions = boot->findChild<QListWidget *>("1049");
    QVERIFY(QTest::qWaitFor([&] { return run->isEnabled(); }, 5000));
    auto box = CloseNextModal();
    QTest::mouseClick(run, Qt::LeftButton);
    // The boot loader has the information request and holds its answer.
    QVERIFY(QTest::qWaitFor([&] { return Slurp(log).find("FA\nF8\n") != std::string::npos; }, 10000));
    closebox::Click(boot);
    QVERIFY(QTest::qWaitFor([&] { return !boot->isVisible(); }, 5000));
    QVERIFY(!dialog_->Action(32875)->isChecked());

    QVERIFY(menuclick::Choose(bar, {"Window", "Bootloader"}));
    QVERIFY(QTest::qWaitForWindowExposed(boot));
    QVERIFY(QTest::qWaitFor([&] { return run->isEnabled(); }, 5000));
    QCOMPARE(regions->count(), 0);
    QTest::mouseClick(run, Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([&] { return core_->BlIsReady() && regions->count() == 4; }, 30000),
             Slurp(log).c_str());
    // A refresh of the window that saw the master ready.
    QSignalSpy refreshed(boot->findChild<QTimer *>("refreshTimer"), &QTimer::timeout);
    QVERIFY(refreshed.wait(5000));
    QCOMPARE(boot->StatusLine(), QString("Run BLoader  successfully done."));
    QVERIFY2(!box->seen, qPrintable(box->text));
    QVERIFY(boot->findChild<QPushButton *>("1035")->isEnabled());
    // The second run's first tries went to the device while it held the
    // closed run's answer back.
    QVERIFY2(Slurp(log).find("F8\nFA\nFA\nFA\n") != std::string::npos, Slurp(log).c_str());
  }

  // A boot loader that answers the run-boot-loader request and the memory
  // descriptors 150 ms late, past each of the master's 125 ms tries: Reload
  // Device Info fails, and the core keeps finding the boot loader and
  // reading it again, each round failing the same way. The user is told of
  // the failed reload once, whatever the rounds after it do, and OK closes
  // the one box.
  void lateBootLoaderTellsOnce() {
    const std::string log = dir_ + "/boot.log";
    Start(BLDEVICE_PROGRAM,
          {"--pipe", name_, "--fault", "late,FA,1,0,150", "--fault", "late,FB,4,0,150", "--log", log});
    OpenVirtual(name_);
    BootloaderWindow *boot = dialog_->Bootloader();
    QVERIFY(menuclick::Choose(MenuBar(), {"Window", "Bootloader"}));
    QVERIFY(QTest::qWaitForWindowExposed(boot));
    QPushButton *run = boot->findChild<QPushButton *>("1030");
    QPushButton *reload = boot->findChild<QPushButton *>("1032");
    QListWidget *regions = boot->findChild<QListWidget *>("1049");
    QVERIFY(QTest::qWaitFor([&] { return run->isEnabled(); }, 5000));
    // A user reads a box for a second of the core's time before OK.
    auto boxes = AnswerEveryBox([] { return int64_t{ltmTicks()}; }, 1000);
    QTest::mouseClick(run, Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([&] { return core_->BlIsReady() && regions->count() == 4; }, 30000),
             Slurp(log).c_str());
    QVERIFY(QTest::qWaitFor([&] { return reload->isEnabled(); }, 5000));
    QTest::mouseClick(reload, Qt::LeftButton);
    // Each round starts with a probe the boot loader answers, then the
    // run-boot-loader request.
    auto rounds = [&] {
      const std::string text = Slurp(log);
      int n = 0;
      for (size_t at = text.find("F8\nFA\n"); at != std::string::npos; at = text.find("F8\nFA\n", at + 1)) {
        n++;
      }
      return n;
    };
    // The reload and four rounds after it, all failing.
    const int before = rounds();
    QVERIFY2(QTest::qWaitFor([&] { return rounds() >= before + 5; }, 60000), Slurp(log).c_str());
    QCOMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].title, QString("Read info"));
    QCOMPARE(boxes->seen[0].text, QString("Error 1 - No response from bootloader"));
    QVERIFY(QTest::qWaitFor([&] { return boxes->answered == 1 && QApplication::activeModalWidget() == nullptr; },
                            10000));
    QCOMPARE(boot->StatusLine(), QString("Read info failure."));
  }

  void simulatedSensorIsConnected() {
    Start(qeltest::LumetraDeviceProgram(), {});
    OpenVirtual("Lumetra");
    QVERIFY(QTest::qWaitFor([&] { return core_->IsDeviceConnected(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return dialog_->AppInfo()->isVisible(); }, 5000));
    QLabel *info = dialog_->AppInfo()->findChild<QLabel *>("1058");
    QVERIFY(QTest::qWaitFor(
        [&] { return info->text().contains("MagicNumber     : 0xCEF1") && info->isEnabled(); }, 15000));
    QVERIFY(dialog_->AppInfo()->findChild<QPushButton *>("1057")->isEnabled());
    QVERIFY(!dialog_->Bootloader()->isVisible());
    QTest::mouseClick(dialog_->findChild<QPushButton *>("1005"), Qt::LeftButton);
    QVERIFY(!core_->IsOpen());
    QVERIFY(device_.running());
  }

  // A COM port from the Name list (the device's pseudo-terminal behind a
  // port number) at every rate the Baud list offers; at the default rate it
  // talks to the device and leaves comm.txt in the working folder (at the
  // slowest rates the boot loader's probe rightly waits seconds for a line
  // that slow, so the information would come later than a test waits).
  void serialPortAtEveryListedRate() {
    Start(qeltest::TestDeviceProgram(), {"--pipe", name_, "--pty", "--data-version", "9"});
    QVERIFY(UartSetPortPath(kSerialPort, device_.ptyPath().c_str()));
    QVERIFY(QDir::setCurrent(QString::fromStdString(dir_)));
    RETURN_IF_FAILED(ShowDialog());
    const auto [port, baud, open, close] = PortControls();
    QVERIFY(port->findText("COM201") >= 0);

    for (int i = 0; i < baud->count(); i++) {
      const QString rate = baud->itemText(i);
      port->setCurrentIndex(port->findText("COM201"));
      baud->setCurrentIndex(i);
      auto box = CloseNextModal();
      QTest::mouseClick(open, Qt::LeftButton);
      QVERIFY2(!box->seen, qPrintable(rate + ": " + box->text));
      QVERIFY2(core_->IsOpen(), qPrintable(rate));
      QListWidget *log = dialog_->findChild<QListWidget *>("1006");
      QCOMPARE(log->item(log->count() - 1)->text(),
               QStringLiteral("COM201 nastaven. Baud = ") + rate);
      if (rate == "115200") {
        QLabel *info = dialog_->AppInfo()->findChild<QLabel *>("1058");
        QVERIFY(QTest::qWaitFor(
            [&] { return info->text().contains("DataVersion     : 9") && info->isEnabled(); }, 15000));
        CommReport report;
        RETURN_IF_FAILED(ReadCommReport(report));
        QVERIFY(report.Fd >= 0);
        QCOMPARE(report.Error, 0);
        QCOMPARE(report.Outcome, QString("cfile true"));
      }
      QTest::mouseClick(close, Qt::LeftButton);
      QVERIFY(!core_->IsOpen());
    }
  }

  // Each refused Open leaves its own failure in comm.txt, also one refused
  // before the port is opened (a rate of 0, a port number no port has), so
  // that the file never shows the success of the open before it.
  void refusedOpenLeavesItsFailureInTheReport() {
    Start(qeltest::TestDeviceProgram(), {"--pipe", name_, "--pty"});
    // The user's setting names the device's pseudo-terminal as COM201.
    qputenv("QEL_SERIAL_PORT_201", QByteArray::fromStdString(device_.ptyPath()));
    auto unset = qScopeGuard([] { qunsetenv("QEL_SERIAL_PORT_201"); });
    QVERIFY(QDir::setCurrent(QString::fromStdString(dir_)));
    RETURN_IF_FAILED(ShowDialog());
    const auto [port, baud, open, close] = PortControls();
    const struct {
      const char *port, *baud;
      int error;
      const char *why;  // what the log says after "Nelze inicializovat COM: "
    } refusals[] = {{"COM201", "0", EINVAL, "baud rate 0"},
                    {"COM999", "115200", ENODEV, "no device for port 0"},
                    {"COM0", "115200", ENODEV, "no device for port 0"}};
    for (const auto &r : refusals) {
      const QString what = QString("%1 at %2").arg(r.port, r.baud);
      RETURN_IF_FAILED(Type(port, "COM201"));
      RETURN_IF_FAILED(Type(baud, "115200"));
      QTest::mouseClick(open, Qt::LeftButton);
      QVERIFY2(core_->IsOpen(), qPrintable(what));
      CommReport report;
      RETURN_IF_FAILED(ReadCommReport(report));
      QVERIFY(report.Fd >= 0);
      QCOMPARE(report.Outcome, QString("cfile true"));
      QTest::mouseClick(close, Qt::LeftButton);

      RETURN_IF_FAILED(Type(port, r.port));
      RETURN_IF_FAILED(Type(baud, r.baud));
      auto box = CloseNextModal();
      QTest::mouseClick(open, Qt::LeftButton);
      QVERIFY2(box->seen, qPrintable(what));
      QCOMPARE(box->text, QString("Nelze inicializovat COM"));
      QCOMPARE(Log().last(), QString("Nelze inicializovat COM: ") + r.why);
      QVERIFY(!core_->IsOpen());
      RETURN_IF_FAILED(ReadCommReport(report));
      QCOMPARE(report.Fd, -1);
      QCOMPARE(report.Error, r.error);
      QCOMPARE(report.Outcome, QString("cfile false"));
    }
  }

  // Another program reading the pair's inbound pipe (a parameter tool left
  // open) turns the open away: the box says that it failed, the log says
  // why; once that program has gone, the same Open connects.
  void pipePairHeldByAnotherProgram() {
    Start(qeltest::TestDeviceProgram(), {"--pipe", name_});
    const std::string inbound = dir_ + "/qel-virtpipe/virtpipe" + name_ + "A";
    qeltest::DeviceProcess holder;
    QVERIFY2(holder.Start("/bin/sh",
                          {"-c", "exec 9<>\"$0\" && flock -n 9 && echo ready && exec sleep 600", inbound}),
             holder.error().c_str());
    RETURN_IF_FAILED(ShowDialog());
    const auto [port, baud, open, close] = PortControls();
    RETURN_IF_FAILED(TypeVirtual(name_));
    auto box = CloseNextModal();
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("Nelze inicializovat COM"));
    QCOMPARE(Log().last(), QString::fromStdString("Nelze inicializovat COM: virtpipe" + name_ +
                                                  "A is in use by another program"));
    QVERIFY(!core_->IsOpen());
    QVERIFY(open->isEnabled());

    holder.Stop();
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(core_->IsOpen());
    QCOMPARE(Log().last(), QString::fromStdString("Virtualni port " + name_ + " nastaven."));
    QVERIFY(QTest::qWaitFor([&] { return core_->IsDeviceConnected(); }, 10000));
  }

  // A pipe name the host port refuses fails the open like any port.
  void refusedPipeName() {
    RETURN_IF_FAILED(ShowDialog());
    RETURN_IF_FAILED(TypeVirtual("../escape"));
    auto box = CloseNextModal();
    QTest::mouseClick(dialog_->findChild<QPushButton *>("1004"), Qt::LeftButton);
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("Nelze inicializovat COM"));
    QCOMPARE(Log().last(), QString("Nelze inicializovat COM: bad pipe names"));
    QVERIFY(!core_->IsOpen());
    QVERIFY(dialog_->findChild<QPushButton *>("1004")->isEnabled());
  }

 private:
  void Start(const std::string &program, const std::vector<std::string> &args) {
    QVERIFY2(device_.Start(program, args, dir_, {{"XDG_RUNTIME_DIR", dir_}}), device_.error().c_str());
  }
  // The main dialog's port choice, rate, Open and Close.
  std::tuple<QComboBox *, QComboBox *, QPushButton *, QPushButton *> PortControls() const {
    return {dialog_->findChild<QComboBox *>("1007"), dialog_->findChild<QComboBox *>("1008"),
            dialog_->findChild<QPushButton *>("1004"), dialog_->findChild<QPushButton *>("1005")};
  }
  void ShowDialog() {
    core_ = std::make_unique<montrel::MTCoreLink>();
    dialog_ = std::make_unique<MontrelDialog>(*core_, QString::fromStdString(dir_));
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  // Types over what the box's edit holds, as a user does.
  static void Type(QComboBox *box, const QString &text) {
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), text);
    QCOMPARE(box->currentText(), text);
  }
  // The pipe pair of that name typed in as the port.
  void TypeVirtual(const std::string &name) {
    RETURN_IF_FAILED(Type(dialog_->findChild<QComboBox *>("1007"), "Virtual"));
    QLineEdit *pipe = dialog_->findChild<QLineEdit *>("1014");
    pipe->selectAll();
    QTest::keyClicks(pipe, QString::fromStdString(name));
    QCOMPARE(pipe->text(), QString::fromStdString(name));
  }
  // The outcome of the last open that comm.txt holds: handle, error number
  // and the "cfile" line.
  struct CommReport {
    int Fd = -2;
    int Error = -1;
    QString Outcome;
  };
  void ReadCommReport(CommReport &report) {
    const std::string text = Slurp(dir_ + "/comm.txt");
    char tail[32] = {};
    QVERIFY2(std::sscanf(text.c_str(), "%d %d\n%31[^\n]", &report.Fd, &report.Error, tail) == 3, text.c_str());
    report.Outcome = tail;
  }
  void OpenVirtual(const std::string &name) {
    RETURN_IF_FAILED(ShowDialog());
    RETURN_IF_FAILED(TypeVirtual(name));
    QTest::mouseClick(dialog_->findChild<QPushButton *>("1004"), Qt::LeftButton);
    QVERIFY(core_->IsOpen());
  }

  QStringList Log() const { return montreltest::LogLines(dialog_.get()); }
  QMenuBar *MenuBar() const { return dialog_->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly); }

  static constexpr uint8_t kSerialPort = 201;
  std::string dir_;
  std::string name_;
  QString home_;
  qeltest::DeviceProcess device_;
  std::unique_ptr<montrel::MTCoreLink> core_;
  std::unique_ptr<MontrelDialog> dialog_;
};

QTEST_MAIN(DeviceWindowsTest)
#include "devicewindows_test.moc"
