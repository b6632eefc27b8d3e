// The main dialog on a core the test drives: port set-up, Open and Close,
// the housekeeping, the Window and Setup menus, and the configuration file
// it saves and loads, in a private program folder.
#include <QAction>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QWindow>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QMap>
#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <tuple>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "appinfowindow.h"
#include "bootloaderwindow.h"
#include "childwindow.h"
#include "debugwindow.h"
#include "fakecore.h"
#include "keyboardwindow.h"
#include "logpane.h"
#include "menuclick.h"
#include "modalbox.h"
#include "returniffailed.h"
#include "montreldialog.h"
#include "screenwindow.h"
#include "scrollwindow.h"
#include "uart.h"
#include "xywindow.h"

namespace {

QStringList Items(const QComboBox *box) {
  QStringList items;
  for (int i = 0; i < box->count(); i++) {
    items << box->itemText(i);
  }
  return items;
}

// Where a picture of the desktop goes: the run under a window manager keeps
// its own beside the offscreen one.
QString DesktopArtefact(const char *name) {
  const QString platform = QGuiApplication::platformName();
  return QStringLiteral(MONTREL_ARTEFACTS "/") + name +
         (platform == "offscreen" ? QString() : QStringLiteral("-") + platform) + QStringLiteral(".png");
}

// The artefact name of a placement row's picture: _prefix, the row and the
// desktop's size.
QString RowPicture(const char *prefix, const QRect &desk) {
  return QString("%1-%2-%3x%4")
      .arg(prefix)
      .arg(QTest::currentDataTag())
      .arg(desk.width())
      .arg(desk.height())
      .replace(' ', '-');
}

}  // namespace

Q_DECLARE_METATYPE(montrel::CfgRect)
Q_DECLARE_METATYPE(montrel::MontrelCfg)


class MontrelDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    char tmpl[] = "/tmp/montrel-dialog-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir_ = tmpl;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_ + "/xdg"));
    // No serial port unless a test maps one.
    for (unsigned n = 1; n <= 255; n++) {
      qputenv(("QEL_SERIAL_PORT_" + std::to_string(n)).c_str(), QByteArray::fromStdString(dir_ + "/none"));
    }
  }
  void cleanupTestCase() { QVERIFY(std::system(("rm -rf '" + dir_ + "'").c_str()) == 0); }
  void init() {
    programDir_ = QString::fromStdString(dir_) + "/prog";
    QVERIFY(std::system(
                ("rm -rf '" + programDir_.toStdString() + "' && mkdir '" + programDir_.toStdString() + "'")
                    .c_str()) == 0);
    core_ = std::make_unique<FakeCore>();
  }
  void cleanup() {
    dialog_.reset();
    UartSetPortPath(9, nullptr);
  }

  void startUp() {
    Make();
    QCOMPARE(dialog_->windowTitle(), QString("Montrel 3.2"));
    QCOMPARE(Items(Box("1007")), QStringList({"Virtual", "TCP"}));
    QCOMPARE(Box("1008")->count(), 17);
    QCOMPARE(Box("1008")->currentText(), QString("115200"));
    QCOMPARE(Box("1009")->currentText(), QString("8"));
    QCOMPARE(Box("1010")->currentText(), QString("none"));
    QCOMPARE(Box("1011")->currentText(), QString("1"));
    QVERIFY(Button("1004")->isEnabled());
    QVERIFY(!Button("1005")->isEnabled());
    QCOMPARE(Button("1004")->toolTip(), QString("Open Port"));
    QCOMPARE(Log(), QStringList({"MTCore has been initialized."}));
    // Every child window exists, hidden.
    for (int n = 0; n < 16; n++) {
      QVERIFY(!dialog_->Scroll(n)->isVisible());
      QVERIFY(!dialog_->XY(n)->isVisible());
    }
    QCOMPARE(dialog_->AllComm()->windowTitle(), QString("All Communication"));
    QCOMPARE(dialog_->Action(32831)->text(), QString("All Communication"));
    QCOMPARE(dialog_->Action(32887)->text(), QString("Applicacion Info"));
  }

  void coreThatDidNotStart() {
    core_->initialized = false;
    auto box = CloseNextModal();
    Make();
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("MTCore couldn't have been inicialized."));
    QVERIFY(Log().isEmpty());
  }

  void openPassesTheSettings_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<bool>("tcp");
    QTest::newRow("pipe pair") << "Virtual"
                               << "115200"
                               << "Lumetra"
                               << "Virtualni port Lumetra nastaven." << 0 << true << false;
    QTest::newRow("typed, no suffix") << "VIRTUAL"
                                      << "115200"
                                      << ""
                                      << "Virtualni port nastaven." << 0 << true << false;
    QTest::newRow("tcp") << "tcp"
                         << "9600"
                         << "127.0.0.1:502"
                         << "TCP spojeni 127.0.0.1:502 nastaveno." << 0 << false << true;
    QTest::newRow("com, typed rate") << "COM3"
                                     << "250000"
                                     << ""
                                     << "COM3 nastaven. Baud = 250000" << 3 << false << false;
  }
  void openPassesTheSettings() {
    QFETCH(QString, name);
    QFETCH(QString, baud);
    QFETCH(QString, text);
    QFETCH(QString, logLine);
    QFETCH(int, port);
    QFETCH(bool, pipe);
    QFETCH(bool, tcp);
    Make();
    Box("1007")->setEditText(name);
    Box("1008")->setEditText(baud);
    Box("1010")->setCurrentIndex(2);
    dialog_->findChild<QLineEdit *>("1014")->setText(text);
    dialog_->findChild<QCheckBox *>("1013")->setChecked(true);
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    QCOMPARE(core_->opens.size(), size_t{1});
    const montrel::CoreOpenArgs &a = core_->opens[0];
    QCOMPARE(int{a.Port}, port);
    QCOMPARE(a.Baud, baud.toUInt());
    QCOMPARE(a.Pipe, pipe);
    QCOMPARE(a.Tcp, tcp);
    QCOMPARE(QString::fromStdU16String(a.Text), text);
    QCOMPARE(int{a.DataBits}, 8);
    QCOMPARE(int{a.Parity}, 2);
    QVERIFY(a.Xor8);
    QCOMPARE(Log().last(), logLine);
    QVERIFY(!Button("1004")->isEnabled());
    QVERIFY(Button("1005")->isEnabled());
    QTest::mouseClick(Button("1005"), Qt::LeftButton);
    QCOMPARE(core_->closes, 1);
    QCOMPARE(Log().last(), QString("Finalize done."));
    QVERIFY(Button("1004")->isEnabled());
  }

  // A failed open leaves the buttons as they were; the log says why.
  void failedOpenChangesNothing_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("with a reason")
        << "virtpipeLumetraA is in use by another program"
        << "Nelze inicializovat COM: virtpipeLumetraA is in use by another program";
    QTest::newRow("without one") << ""
                                 << "Nelze inicializovat COM.";
  }
  void failedOpenChangesNothing() {
    QFETCH(QString, failure);
    QFETCH(QString, logLine);
    Make();
    core_->openResult = false;
    core_->openFailure = failure.toStdString();
    auto box = CloseNextModal();
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    QVERIFY(box->seen);
    QCOMPARE(box->text, QString("Nelze inicializovat COM"));
    QCOMPARE(Log(), QStringList({"MTCore has been initialized.", logLine}));
    QVERIFY(Button("1004")->isEnabled());
    QVERIFY(!Button("1005")->isEnabled());
  }

  // Ports come and go: the list follows within a housekeeping pass, ends
  // with Virtual and TCP and has no selection.
  void portListFollowsTheDevices() {
    Make();
    QVERIFY(UartSetPortPath(9, "/dev/null"));
    dialog_->Housekeeping(true);
    QCOMPARE(Items(Box("1007")), QStringList({"COM9", "Virtual", "TCP"}));
    QCOMPARE(Box("1007")->currentIndex(), -1);
    QVERIFY(UartSetPortPath(9, (dir_ + "/none").c_str()));
    dialog_->Housekeeping(true);
    QCOMPARE(Items(Box("1007")), QStringList({"Virtual", "TCP"}));
  }

  void appInfoPopsUpOncePerOpening() {
    Make();
    AppInfoWindow *info = dialog_->AppInfo();
    dialog_->Housekeeping(false);
    QVERIFY(!info->isVisible());
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    dialog_->Housekeeping(false);
    QVERIFY(info->isVisible());
    QVERIFY(dialog_->Action(32887)->isChecked());
    info->reject();
    QVERIFY(!dialog_->Action(32887)->isChecked());
    core_->infoValid = true;
    dialog_->Housekeeping(false);
    QVERIFY(!info->isVisible());
    QTest::mouseClick(Button("1005"), Qt::LeftButton);
    dialog_->Housekeeping(false);
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    dialog_->Housekeeping(false);
    QVERIFY(info->isVisible());
  }

  // While the device sits in its boot loader, the window comes back.
  void bootloaderWindowReturns() {
    Make();
    QWidget *boot = dialog_->findChild<QWidget *>("bootloader");
    QVERIFY(boot != nullptr);
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    QVERIFY(dialog_->findChild<QPushButton *>("1030")->isEnabled());
    dialog_->Housekeeping(false);
    QVERIFY(!boot->isVisible());
    core_->bootInfo = true;
    dialog_->Housekeeping(false);
    QVERIFY(boot->isVisible());
    QVERIFY(dialog_->Action(32875)->isChecked());
    boot->hide();
    dialog_->Housekeeping(false);
    QVERIFY(boot->isVisible());
  }

  void debugGroupsFollowTheVisibleWindows() {
    Make();
    core_->Connect({{u"A", 1}, {u"B", 1}});
    DebugWindow *first = dialog_->Debug(0);
    DebugWindow *second = dialog_->Debug(3);
    for (DebugWindow *w : {first, second}) {
      dialog_->Action(32876 + w->Number())->trigger();
      QVERIFY(w->isVisible());
      w->RefreshTable(false);
      w->findChild<QListWidget *>("1025")->setCurrentRow(1);
      w->RefreshTable(false);
      QCOMPARE(w->GetShownGroup(), 1);
    }
    first->SetRefresh(70);
    second->SetRefresh(30);
    dialog_->Housekeeping(false);
    QCOMPARE(core_->groupActive[1], true);
    QCOMPARE(core_->groupRefresh[1], 30u);
    QCOMPARE(core_->groupActive[0], false);
    QCOMPARE(core_->groupRefresh[0], 100u);
    first->hide();
    second->reject();
    dialog_->Housekeeping(false);
    QCOMPARE(core_->groupActive[1], false);
    QCOMPARE(core_->groupRefresh[1], 100u);
  }

  void windowMenus() {
    Make();
    dialog_->SetAutoWinTop(true);
    QVERIFY(dialog_->Action(32810)->isChecked());
    for (int n = 0; n < 16; n++) {
      QVERIFY(dialog_->Scroll(n)->isVisible());
      QVERIFY(dialog_->XY(n)->isVisible());
      QVERIFY(dialog_->Action(32832 + n)->isChecked());
    }
    QVERIFY(!dialog_->AllComm()->isVisible());
    dialog_->SetAutoWinTop(false);
    QVERIFY(dialog_->Scroll(4)->isVisible());

    dialog_->Action(32888)->trigger();
    dialog_->Action(32887)->trigger();
    dialog_->Action(32864)->trigger();
    QVERIFY(dialog_->Screen()->isVisible());
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    dialog_->Action(32868)->trigger();
    for (int n = 0; n < 16; n++) {
      QVERIFY(!dialog_->Scroll(n)->isVisible());
      QVERIFY(!dialog_->Action(32815 + n)->isChecked());
    }
    QVERIFY(!dialog_->Errors()->isVisible());
    QVERIFY(!dialog_->Screen()->isVisible());
    QVERIFY(dialog_->AppInfo()->isVisible());
    QCOMPARE(core_->bootResets, 1);

    // Open All Filled shows the windows that hold text, marked in the menu.
    dialog_->Scroll(5)->AppendLine("x");
    dialog_->XY(2)->PutText(1, 1, "y");
    QCOMPARE(dialog_->Action(32820)->text(), QString("Scroll window 5 [x]"));
    QCOMPARE(dialog_->Action(32834)->text(), QString("XY Window 2 [x]"));
    dialog_->Action(32870)->trigger();
    dialog_->Action(32872)->trigger();
    QVERIFY(dialog_->Scroll(5)->isVisible());
    QVERIFY(!dialog_->Scroll(6)->isVisible());
    QVERIFY(dialog_->XY(2)->isVisible());
    dialog_->XY(2)->reject();
    QCOMPARE(dialog_->Action(32834)->text(), QString("XY Window 2"));

    dialog_->Keyboard(3)->History()->addItem("a");
    dialog_->Action(32780)->trigger();
    QCOMPARE(dialog_->Keyboard(3)->History()->count(), 0);

    auto box = CloseNextModal();
    dialog_->Action(32867)->trigger();
    QVERIFY(box->seen);
    QCOMPARE(box->title, QString("About Montrel"));
    QVERIFY(box->text.contains("Montrel 3.2"));
    QVERIFY(box->text.contains("Magic number: 0xCEF1\nProject ident: 32769\nVersion: 3.2"));
  }

  // Only the close box saves; every way out closes the core once.
  void endingTheDialog_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<bool>("saves");
    QTest::newRow("close box") << 0 << true;
    QTest::newRow("Exit") << 1 << false;
    QTest::newRow("Esc") << 2 << false;
  }
  void endingTheDialog() {
    QFETCH(int, way);
    QFETCH(bool, saves);
    Make();
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    dialog_->Keyboard(1)->History()->addItem("kept");
    if (way == 0) {
      QVERIFY(dialog_->close());
    } else if (way == 1) {
      dialog_->Action(32806)->trigger();
    } else {
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    }
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), way == 1 ? 1 : 0);
    QCOMPARE(core_->shutdowns, 1);
    QVERIFY(!core_->open);
    QCOMPARE(QFile::exists(programDir_ + "/Montrel.cfg"), saves);
    dialog_.reset();
    QCOMPARE(core_->shutdowns, 1);
  }

  void configurationComesBack() {
    Make();
    dialog_->Keyboard(2)->History()->addItems({"new", "old"});
    dialog_->Scroll(7)->SetAutoTop(true);
    dialog_->Scroll(7)->ShowWin(false);
    dialog_->Debug(4)->SetRefresh(42);
    dialog_->Action(32880)->trigger();
    dialog_->findChild<QLineEdit *>("1014")->setText("Lum\"etra\"");
    dialog_->SetLineCounter(true);
    QVERIFY(dialog_->close());
    dialog_.reset();

    // Another start reads it: the lists come back, loading again doubles them.
    Make();
    QCOMPARE(Items(dialog_->Keyboard(2)->History()), QStringList({"new", "old"}));
    QCOMPARE(dialog_->Keyboard(2)->History()->currentText(), QString("new"));
    QVERIFY(dialog_->Scroll(7)->isVisible());
    QVERIFY(dialog_->Debug(4)->isVisible());
    QCOMPARE(dialog_->Debug(4)->GetRefresh(), 42);
    QCOMPARE(dialog_->findChild<QLineEdit *>("1014")->text(), QString("Lum\"etra\""));
    QVERIFY(dialog_->LineCounter());
    const QString path = programDir_ + "/Montrel.cfg";
    QCOMPARE(dialog_->LoadCfgFile(path).Status, montrel::CfgStatus::kOk);
    QCOMPARE(Items(dialog_->Keyboard(2)->History()), QStringList({"new", "old", "new", "old"}));

    // Another program's file hides the child windows and changes nothing else.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.replace("32769 5926", "32770 5926");
    file.seek(0);
    file.write(bytes);
    file.close();
    dialog_->AppInfo()->ShowWin(true);
    QCOMPARE(dialog_->LoadCfgFile(path).Status, montrel::CfgStatus::kVersion);
    QVERIFY(!dialog_->Scroll(7)->isVisible());
    QVERIFY(!dialog_->Debug(4)->isVisible());
    QVERIFY(dialog_->AppInfo()->isVisible());
    QCOMPARE(dialog_->Keyboard(2)->History()->count(), 4);
  }

  // A layout saved in the program folder is the one the next start shows,
  // whatever an older per-user file says.
  void savedLayoutWinsOverAnOlderPerUserFile() {
    montrel::MontrelCfg older;
    older.Debug[4] = {{10, 10, 300, 300}, 17, 1};
    const std::string user = dir_ + "/xdg/Montrel/Montrel.cfg";
    QVERIFY(std::system(("mkdir -p '" + dir_ + "/xdg/Montrel'").c_str()) == 0);
    QVERIFY(montrel::CfgSaveFile(user, older));
    Make();
    // No other file yet: the per-user one is read.
    QCOMPARE(dialog_->Debug(4)->GetRefresh(), 17);
    dialog_->Debug(4)->SetRefresh(42);
    dialog_->SetLineCounter(true);
    QVERIFY(dialog_->close());
    dialog_.reset();
    QVERIFY(QFile::exists(programDir_ + "/Montrel.cfg"));

    Make();
    QCOMPARE(dialog_->Debug(4)->GetRefresh(), 42);
    QVERIFY(dialog_->LineCounter());
    dialog_.reset();
    QVERIFY(std::remove(user.c_str()) == 0);
  }

  // Whatever stands where the layout file belongs, the program starts with
  // its default layout.
  void startsWhateverTheLayoutFileIs_data() {
    QTest::addColumn<QString>("make");
    QTest::newRow("FIFO") << "mkfifo";
    QTest::newRow("folder") << "mkdir";
    QTest::newRow("read fails") << "ln -s /proc/self/mem";
  }
  void startsWhateverTheLayoutFileIs() {
    QFETCH(QString, make);
    const std::string path = programDir_.toStdString() + "/Montrel.cfg";
    QVERIFY(std::system((make.toStdString() + " '" + path + "'").c_str()) == 0);
    Make();
    QCOMPARE(Box("1008")->currentText(), QString("115200"));
    QVERIFY(!dialog_->Scroll(0)->isVisible());
    QVERIFY(Button("1004")->isEnabled());
  }

  // The information window pops up large enough for every line of the
  // block, its last (NvDataVersion) included.
  void appInfoShowsEveryLine() {
    core_->info.MagicNumber = 0xCEF1;
    core_->info.ProjectIdent = 65535;
    core_->info.RevisionDate = 0xFFFF;
    core_->info.NvDataVersion = 255;
    core_->infoValid = true;
    core_->connected = true;
    Make();
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    AppInfoWindow *info = dialog_->AppInfo();
    QVERIFY(QTest::qWaitFor([&] { return info->isVisible(); }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(info));
    auto *text = info->findChild<QLabel *>("1058");
    QVERIFY(QTest::qWaitFor([&] { return text->text().endsWith("NvDataVersion   : 255"); }, 5000));
    auto neededRect = [&] {
      return text->fontMetrics().boundingRect(text->contentsRect(), int(text->alignment()), text->text());
    };
    // The label takes its size once the layout has run.
    (void)QTest::qWaitFor([&] { return text->contentsRect().contains(neededRect()); }, 5000);
    const QRect needed = neededRect();
    QVERIFY2(text->contentsRect().contains(needed),
             qPrintable(QString("text %1x%2 in a label of %3x%4")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(text->contentsRect().width())
                            .arg(text->contentsRect().height())));
    QVERIFY(info->rect().contains(QRect(text->mapTo(info, QPoint(0, 0)), text->size())));
    QVERIFY(info->grab().toImage().save(QStringLiteral(MONTREL_ARTEFACTS "/montrel-appinfo.png")));
  }

  // A window the user moved and closed reopens where it was left, also at
  // the next start (through the layout file).
  void movedWindowReopensWhereItWasLeft_data() {
    QTest::addColumn<bool>("debug");
    QTest::newRow("scroll window 3") << false;
    // Saved hidden, it is not moved by loading the file.
    QTest::newRow("debug window 2") << true;
  }
  void movedWindowReopensWhereItWasLeft() {
    QFETCH(bool, debug);
    auto show = [&]() -> ChildWindow * {
      dialog_->Action(debug ? 32878 : 32818)->trigger();
      return debug ? static_cast<ChildWindow *>(dialog_->Debug(2)) : dialog_->Scroll(3);
    };
    Make();
    ChildWindow *child = show();
    QVERIFY(QTest::qWaitForWindowExposed(child));
    // Dragged by the user, toward the middle of the desktop, where it stays
    // whole: the window system moves it, not the program.
    const QPoint middle = child->screen()->availableGeometry().center() - child->frameGeometry().center();
    const QPoint moved = child->pos() + QPoint(middle.x() < 0 ? -37 : 37, middle.y() < 0 ? -53 : 53);
    child->windowHandle()->setFramePosition(moved);
    QVERIFY(QTest::qWaitFor([&] { return child->pos() == moved; }, 5000));
    QTest::keyClick(child, Qt::Key_Escape);
    QVERIFY(!child->isVisible());
    QCOMPARE(show(), child);
    QVERIFY(QTest::qWaitForWindowExposed(child));
    QCOMPARE(child->pos(), moved);
    QTest::keyClick(child, Qt::Key_Escape);

    QVERIFY(dialog_->close());
    dialog_.reset();
    Make();
    child = show();
    QVERIFY(QTest::qWaitForWindowExposed(child));
    QCOMPARE(child->pos(), moved);
  }

  // Auto Win Top opens 32 windows at once, each at a spot of its own, the
  // second a step from the first (down and right in a cascade beside the
  // main dialog, beside the first where they cover the least of a dialog
  // with no room beside it), and none covers the main dialog's menu, which
  // stays the widget under the mouse there.
  void firstPositionsStepApartAndLeaveTheMenuFree() {
    Make();
    QMenuBar *menu = dialog_->findChild<QMenuBar *>();
    QVERIFY(menu != nullptr);
    dialog_->Action(32810)->trigger();
    QList<ChildWindow *> windows;
    for (int n = 0; n < 16; n++) {
      windows << dialog_->Scroll(n) << dialog_->XY(n);
    }
    const QRect menuRect(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    QSet<QPair<int, int>> places;
    for (ChildWindow *w : windows) {
      QVERIFY(QTest::qWaitForWindowExposed(w));
      QVERIFY2(!w->frameGeometry().intersects(menuRect), qPrintable(w->windowTitle()));
      places.insert({w->x(), w->y()});
    }
    QCOMPARE(places.size(), windows.size());
    const QPoint apart = dialog_->Scroll(1)->pos() - dialog_->Scroll(0)->pos();
    const QSet<int> step{0, MontrelDialog::kCascadeStep, -MontrelDialog::kCascadeStep};
    QVERIFY2(step.contains(apart.x()) && step.contains(apart.y()) && !apart.isNull(),
             qPrintable(QString("%1,%2 apart").arg(apart.x()).arg(apart.y())));
    for (const QPoint at : {menuRect.topLeft() + QPoint(5, 5), menuRect.center()}) {
      QWidget *under = QApplication::widgetAt(at);
      QVERIFY2(under == menu || menu->isAncestorOf(under), qPrintable(under ? under->objectName() : "none"));
    }
    // The desktop as the user sees it.
    const QPixmap desktop = dialog_->screen()->grabWindow(0);
    QVERIFY(!desktop.isNull());
    QVERIFY(desktop.save(DesktopArtefact("montrel-cascade")));
  }

  // A window never shown is saved with the place and size it would first
  // have opened with, for a reader that takes every place as the window's
  // own, and marked as none of its own; every start opens each window at a
  // place of its own: after a start that showed no window, Auto Win Top's
  // 32 windows and the debug and keyboard windows opened from the menu
  // share no spot and leave the main dialog's menu free, and the start
  // after that puts them back there.
  void neverShownWindowsKeepPlacesOfTheirOwn() {
    // The size a window first opens with where no layout file says one.
    Make();
    QVERIFY(menuclick::Choose(Menu(), {"Window", "Keyboard", "Keyboard 0"}));
    QVERIFY(QTest::qWaitForWindowExposed(dialog_->Keyboard(0)));
    const QSize keyboardSize = dialog_->Keyboard(0)->size();
    dialog_.reset();
    QVERIFY(!QFile::exists(programDir_ + "/Montrel.cfg"));

    Make();
    CloseBox(dialog_.get());
    dialog_.reset();
    // Saved with the size it first opens with, too.
    montrel::MontrelCfg saved;
    QCOMPARE(montrel::CfgLoadFile((programDir_ + "/Montrel.cfg").toStdString(), saved).Status,
             montrel::CfgStatus::kOk);
    for (const montrel::CfgKeyboardWindow &k : saved.Keyboard) {
      QCOMPARE(QSize(k.Rect.Right - k.Rect.Left, k.Rect.Bottom - k.Rect.Top), keyboardSize);
      QVERIFY(!k.Rect.Own);
    }

    Make();
    RETURN_IF_FAILED(TurnOnAutoWinTop());
    for (int n : {4, 5, 6}) {
      QVERIFY(menuclick::Choose(Menu(), {"Window", "Debug Windows", QString("Debug Window %1").arg(n)}));
    }
    QVERIFY(menuclick::Choose(Menu(), {"Window", "Keyboard", "Keyboard 0"}));
    auto shown = [this] {
      QList<ChildWindow *> windows;
      for (int n = 0; n < 16; n++) {
        windows << dialog_->Scroll(n) << dialog_->XY(n);
      }
      return windows << dialog_->Debug(4) << dialog_->Debug(5) << dialog_->Debug(6) << dialog_->Keyboard(0);
    };
    RETURN_IF_FAILED(ExpectPlacesOfTheirOwn(shown()));
    QCOMPARE(dialog_->Keyboard(0)->size(), keyboardSize);
    QList<QPoint> places;
    for (ChildWindow *w : shown()) {
      places << w->pos();
    }
    QVERIFY(dialog_->screen()->grabWindow(0).save(DesktopArtefact("montrel-second-start")));
    CloseBox(dialog_.get());
    dialog_.reset();

    // Auto Win Top comes back from the file with the windows it showed.
    Make();
    for (int n : {4, 5, 6}) {
      QVERIFY(menuclick::Choose(Menu(), {"Window", "Debug Windows", QString("Debug Window %1").arg(n)}));
    }
    QVERIFY(menuclick::Choose(Menu(), {"Window", "Keyboard", "Keyboard 0"}));
    RETURN_IF_FAILED(ExpectPlacesOfTheirOwn(shown()));
    for (qsizetype i = 0; i < places.size(); i++) {
      QCOMPARE(shown()[i]->pos(), places[i]);
    }
  }

  // The main dialog where its user left it, in a corner of the desktop or
  // in its middle: Auto Win Top's 32 windows and then every other window,
  // opened from the menu, find room on the desktop, each on a spot of its
  // own, and leave the main dialog's menu bar free; one that fits beside the
  // main dialog does not cover it, and one that fits nowhere beside it
  // (the bootloader window beside a centred dialog on 1920x1080, most
  // windows on 1280x800) leaves the port settings, Open and Close clear
  // wherever the desktop has a place for that, so that a click there
  // reaches them. The next start, with the main dialog
  // in the corner the layout file keeps, opens them at the same places. On
  // a desktop too small for them all (as MONTREL_SMALL_DESKTOP demands)
  // windows may share spots and cover the port settings, but the menu bar
  // stays free and every title bar is on the desktop; only a window larger
  // than every room the desktop has beside the menu bar (the bootloader
  // window keeps its size) cannot keep off it.
  void firstPlacesFindRoomWhereverTheMainDialogIs_data() {
    QTest::addColumn<int>("corner");
    QTest::newRow("top left") << int(Qt::AlignTop | Qt::AlignLeft);
    QTest::newRow("top right") << int(Qt::AlignTop | Qt::AlignRight);
    QTest::newRow("bottom left") << int(Qt::AlignBottom | Qt::AlignLeft);
    QTest::newRow("bottom right") << int(Qt::AlignBottom | Qt::AlignRight);
    QTest::newRow("centre") << int(Qt::AlignCenter);
  }
  void firstPlacesFindRoomWhereverTheMainDialogIs() {
    QFETCH(int, corner);
    RETURN_IF_FAILED(Make());
    const QRect desk = dialog_->screen()->availableGeometry();
    QPoint to;
    RETURN_IF_FAILED(DragMainTo(Qt::Alignment(corner), to));
    const bool small = SmallDesktop();
    QVERIFY2(small || !qEnvironmentVariableIsSet("MONTREL_SMALL_DESKTOP"),
             qPrintable(QString("a desktop of %1x%2").arg(desk.width()).arg(desk.height())));

    RETURN_IF_FAILED(TurnOnAutoWinTop());
    auto openOthers = [&] {
      for (const Tracked &t : TrackedWindows()) {
        if (!t.window->isVisible()) {
          QVERIFY2(menuclick::Choose(Menu(), t.path), qPrintable(t.path.join(" > ")));
        }
      }
    };
    RETURN_IF_FAILED(openOthers());
    auto shown = [this] {
      QList<ChildWindow *> windows;
      for (const Tracked &t : TrackedWindows()) {
        windows << t.window;
      }
      return windows;
    };
    RETURN_IF_FAILED(ExpectRoomFound(shown(), small));
    const QString picture = RowPicture("montrel", desk);
    QVERIFY(dialog_->screen()->grabWindow(0).save(DesktopArtefact(qPrintable(picture))));
    QList<QPoint> places;
    for (ChildWindow *w : shown()) {
      places << w->frameGeometry().topLeft();
    }
    CloseBox(dialog_.get());
    dialog_.reset();

    RETURN_IF_FAILED(Make());
    QVERIFY(QTest::qWaitFor([&] { return dialog_->frameGeometry().topLeft() == to; }, 5000));
    RETURN_IF_FAILED(openOthers());
    RETURN_IF_FAILED(ExpectRoomFound(shown(), small));
    QString moved;
    auto back = [&] {
      for (qsizetype i = 0; i < places.size(); i++) {
        const QPoint at = shown()[i]->frameGeometry().topLeft();
        if (at != places[i]) {
          moved = QString("%1 at %2,%3, not %4,%5")
                      .arg(shown()[i]->windowTitle())
                      .arg(at.x())
                      .arg(at.y())
                      .arg(places[i].x())
                      .arg(places[i].y());
          return false;
        }
      }
      return true;
    };
    // As the window manager tells each frame.
    QVERIFY2(QTest::qWaitFor(back, 10000), qPrintable(moved));
  }

  // A window never shown takes its first place for where the main dialog
  // is when the window first opens, never the place it would have had
  // beside the dialog of an earlier start; a window the user placed keeps
  // its place. The first start, with the dialog centred, shows Keyboard 0
  // alone, which the user drags away and closes; the next start, with the
  // dialog dragged elsewhere, opens every other window from the menu: they
  // find room where the dialog is now and leave its menu bar, port
  // settings, Open and Close free, and Keyboard 0 reopens where it was left.
  void firstPlacesFollowTheMainDialogToItsNewPlace_data() {
    QTest::addColumn<int>("corner");
    QTest::newRow("right") << int(Qt::AlignRight | Qt::AlignVCenter);
    QTest::newRow("bottom right") << int(Qt::AlignBottom | Qt::AlignRight);
    QTest::newRow("left") << int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  void firstPlacesFollowTheMainDialogToItsNewPlace() {
    QFETCH(int, corner);
    RETURN_IF_FAILED(Make());
    QPoint centred;
    RETURN_IF_FAILED(DragMainTo(Qt::AlignCenter, centred));
    QVERIFY(menuclick::Choose(Menu(), {"Window", "Keyboard", "Keyboard 0"}));
    ChildWindow *keyboard = dialog_->Keyboard(0);
    QVERIFY(QTest::qWaitForWindowExposed(keyboard));
    // Dragged to the top of the desktop, on the side the dialog leaves
    // free when it moves.
    const QRect desk = dialog_->screen()->availableGeometry();
    const int width = keyboard->frameGeometry().width();
    const QPoint leftAt((corner & Qt::AlignRight) ? desk.left() + 37 : desk.right() + 1 - width - 37,
                      desk.top() + 53);
    keyboard->windowHandle()->setFramePosition(leftAt);
    QVERIFY(QTest::qWaitFor([&] { return keyboard->frameGeometry().topLeft() == leftAt; }, 5000));
    QTest::keyClick(keyboard, Qt::Key_Escape);
    QVERIFY(!keyboard->isVisible());
    CloseBox(dialog_.get());
    dialog_.reset();

    RETURN_IF_FAILED(Make());
    QVERIFY(QTest::qWaitFor([&] { return dialog_->frameGeometry().topLeft() == centred; }, 5000));
    QPoint to;
    RETURN_IF_FAILED(DragMainTo(Qt::Alignment(corner), to));
    QList<ChildWindow *> opened;
    for (const Tracked &t : TrackedWindows()) {
      if (t.window != dialog_->Keyboard(0)) {
        QVERIFY(!t.window->isVisible());
        QVERIFY2(menuclick::Choose(Menu(), t.path), qPrintable(t.path.join(" > ")));
        opened << t.window;
      }
    }
    RETURN_IF_FAILED(ExpectRoomFound(opened, SmallDesktop()));
    QVERIFY(menuclick::Choose(Menu(), {"Window", "Keyboard", "Keyboard 0"}));
    keyboard = dialog_->Keyboard(0);
    QVERIFY(QTest::qWaitFor([&] { return keyboard->frameGeometry().topLeft() == leftAt; }, 5000));
    const QString picture = RowPicture("montrel-moved", desk);
    QVERIFY(dialog_->screen()->grabWindow(0).save(DesktopArtefact(qPrintable(picture))));
  }

  // A damaged or hand-edited file may hold any number a line can: the
  // windows are placed with a usable size and the program goes on.
  void extremeRectanglesAreHarmless_data() {
    QTest::addColumn<montrel::CfgRect>("rect");
    QTest::newRow("widest") << montrel::CfgRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    QTest::newRow("reversed") << montrel::CfgRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    QTest::newRow("huge") << montrel::CfgRect{0, 0, INT32_MAX, INT32_MAX};
    // Saved with a screen left or below of this desktop that is gone.
    QTest::newRow("off the desktop") << montrel::CfgRect{-5000, 40, -4600, 340};
    QTest::newRow("below the desktop") << montrel::CfgRect{40, 30000, 440, 30300};
  }
  void extremeRectanglesAreHarmless() {
    QFETCH(montrel::CfgRect, rect);
    Make();
    montrel::MontrelCfg c;
    c.Main.Rect = rect;
    c.Main.Visible = 1;
    for (montrel::CfgTextWindow &s : c.Scroll) {
      s = {rect, 0, 1, 1};
    }
    c.XY[0] = {rect, 0, 1};
    c.Keyboard[0].Rect = rect;
    c.Keyboard[0].Visible = 1;
    c.Screen = {rect, 0, 1};
    c.Debug[0] = {rect, 50, 1};
    c.AppInfo = {rect, 1};
    c.Bootloader.Rect = rect;
    c.Bootloader.Visible = 1;
    const QString path = programDir_ + "/extreme.cfg";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(montrel::CfgToBytes(c)));
    file.close();
    QCOMPARE(dialog_->LoadCfgFile(path).Status, montrel::CfgStatus::kOk);
    // Each window can be found: some part of it lies on the desktop.
    const QRect desk = dialog_->screen()->virtualGeometry();
    for (QWidget *w : std::initializer_list<QWidget *>{dialog_.get(), dialog_->Scroll(0), dialog_->Debug(0),
                                                       dialog_->AppInfo(), dialog_->Bootloader()}) {
      QVERIFY(w->isVisible());
      QTRY_VERIFY2(w->width() >= 1 && w->height() >= 1 && w->geometry().intersects(desk),
                   qPrintable(QStringLiteral("%1 at %2,%3 %4x%5").arg(w->objectName()).arg(w->x()).arg(w->y())
                                  .arg(w->width()).arg(w->height())));
    }
  }

  // At a start, a window wholly or partly off the desktop comes wholly
  // inside its available area, frame and all, where it can be found and
  // closed: the main dialog as near as it can to where the file put it, a
  // child window where a window shown for the first time opens.
  void aStartPutsEveryWindowWhereItCanBeFound() {
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    montrel::MontrelCfg c;
    c.Main.Rect = {desk.left() - 5000, desk.top() + 40, desk.left() - 4600, desk.top() + 340};
    c.Main.Visible = 1;
    c.Scroll[0] = {{desk.right() - 100, desk.top() + 60, desk.right() + 300, desk.top() + 360}, 0, 1, 1};
    c.Scroll[1] = {{desk.left() + 40, desk.bottom() + 20000, desk.left() + 440, desk.bottom() + 20300}, 0, 1, 1};
    QFile file(programDir_ + "/Montrel.cfg");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(montrel::CfgToBytes(c)));
    file.close();
    RETURN_IF_FAILED(Make());
    QTRY_VERIFY(dialog_->Scroll(0)->isVisible() && dialog_->Scroll(1)->isVisible());
    for (QWidget *w : std::initializer_list<QWidget *>{dialog_.get(), dialog_->Scroll(0), dialog_->Scroll(1)}) {
      QTRY_VERIFY2(desk.contains(w->frameGeometry()),
                   qPrintable(QStringLiteral("%1 at %2,%3").arg(w->objectName()).arg(w->x()).arg(w->y())));
    }
    QCOMPARE(dialog_->frameGeometry().left(), desk.left());
    QCOMPARE(dialog_->frameGeometry().top(), desk.top() + 40);
    RETURN_IF_FAILED(ExpectRoomFound({dialog_->Scroll(0), dialog_->Scroll(1)}, SmallDesktop()));
  }

  // A layout file's sizes larger than the desktop and places far off it
  // (a hand-edited file, or one saved with a larger screen): at a start
  // each window restored from it lies wholly in the desktop's available
  // area, frame and all, the debug windows' Refresh and Pause rows too.
  void restoredWindowsFitTheDesktop_data() {
    QTest::addColumn<montrel::CfgRect>("rect");
    const QRect d = QGuiApplication::primaryScreen()->virtualGeometry();
    QTest::newRow("oversized at the corner") << montrel::CfgRect{d.left(), d.top(), 100000, 100000};
    QTest::newRow("oversized, inside") << montrel::CfgRect{d.left() + 300, d.top() + 200, 99999, 99999};
    QTest::newRow("oversized, before the desktop") << montrel::CfgRect{-100000, -100000, 100000, 100000};
    QTest::newRow("far right and below")
        << montrel::CfgRect{d.right() + 5000, d.bottom() + 5000, d.right() + 5400, d.bottom() + 5300};
    QTest::newRow("far left and above") << montrel::CfgRect{-50000, -50000, -49600, -49700};
    QTest::newRow("far below, oversized") << montrel::CfgRect{d.left(), d.bottom() + 30000, 99999, 199999};
    // As a layout saved on a desktop of 1920x1080 gives them: from the
    // middle of the top edge on, as wide and nearly as tall as that.
    QTest::newRow("from the top, wide and tall")
        << montrel::CfgRect{d.left() + 700, d.top() + 40, d.left() + 1920, d.top() + 1040};
  }
  void restoredWindowsFitTheDesktop() {
    QFETCH(montrel::CfgRect, rect);
    montrel::MontrelCfg c;
    c.Main.Rect = rect;
    c.Main.Visible = 1;
    c.Scroll[0] = {rect, 0, 1, 1};
    c.XY[0] = {rect, 0, 1};
    for (montrel::CfgDebugWindow &d : c.Debug) {
      d = {rect, 100, 1};
    }
    c.AppInfo = {rect, 1};
    QFile file(programDir_ + "/Montrel.cfg");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(montrel::CfgToBytes(c)));
    file.close();
    RETURN_IF_FAILED(Make());
    QList<QWidget *> windows{dialog_.get(), dialog_->Scroll(0), dialog_->XY(0), dialog_->AppInfo()};
    for (int n = 0; n < 8; n++) {
      windows << dialog_->Debug(n);
    }
    const QRect desk = dialog_->screen()->availableGeometry();
    QString out;
    auto fit = [&] {
      for (QWidget *w : windows) {
        const QRect frame = ChildWindow::FrameRect(w);
        if (!w->isVisible() || !desk.contains(frame)) {
          out = QString("%1 at %2,%3 %4x%5 on %6x%7")
                    .arg(w->objectName())
                    .arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(desk.width())
                    .arg(desk.height());
          return false;
        }
      }
      return true;
    };
    // As the window manager tells each frame.
    QVERIFY2(QTest::qWaitFor(fit, 10000), qPrintable(out));
    const QString picture = RowPicture("montrel-restored", desk);
    QVERIFY(dialog_->screen()->grabWindow(0).save(DesktopArtefact(qPrintable(picture))));
  }

  // A layout whose windows do not fit where it put them on this desktop
  // (saved on a larger one, the windows at its bottom right like the main
  // dialog, or placed far off it): at a start each of them opens as a
  // window shown for the first time does, beside the main dialog where it
  // has come to lie, clear of its menu bar and its port settings, Open and
  // Close wherever the desktop has a place for that, each on a spot of its
  // own and wholly in the desktop's available area, frame and all. A
  // window that fits where the file put it stays there, also where it
  // covers the main dialog's menu bar and port settings.
  void restoredWindowsThatDoNotFitOpenAsIfShownFirst_data() {
    QTest::addColumn<montrel::MontrelCfg>("layout");
    QTest::addColumn<bool>("fitsOverControls");  // Scroll 0 fits, over the menu bar and the port settings
    const QRect d = QGuiApplication::primaryScreen()->availableGeometry();
    auto rect = [](int left, int top, int width, int height) {
      return montrel::CfgRect{left, top, left + width, top + height};
    };
    // Windows that lie partly or wholly beyond the desktop's bottom right,
    // and Keyboard 0, which fits in its top left.
    montrel::MontrelCfg larger;
    larger.Main = {rect(d.right() - 300, d.bottom() - 200, 560, 320), 1, 0, 0, 14, 1, 0, 0, 0, ""};
    larger.AppInfo = {rect(d.right() - 200, d.bottom() - 150, 420, 280), 1};
    larger.AllComm = {rect(d.right() - 400, d.bottom() - 250, 480, 300), 0, 1, 1};
    larger.Bootloader.Rect = rect(d.right() - 500, d.bottom() - 350, 668, 494);
    larger.Bootloader.Visible = 1;
    larger.Keyboard[0] = {rect(d.left() + 40, d.top() + 40, 300, 200), 1, {}};
    larger.XY[3] = {rect(d.right() - 100, d.bottom() - 100, 560, 320), 0, 0};
    QTest::newRow("saved bottom right on a larger desktop") << larger << false;
    montrel::MontrelCfg far;
    far.Main = {rect(d.left() + 200, d.top() + 120, 560, 320), 1, 0, 0, 14, 1, 0, 0, 0, ""};
    far.XY[0] = {rect(5000, 5000, 560, 320), 0, 1};
    far.XY[3] = {rect(5000, 5000, 560, 320), 0, 0};
    far.AppInfo = {rect(5000, 5000, 420, 280), 1};
    far.Keyboard[0] = {rect(d.left() + 40, d.bottom() - 240, 300, 200), 1, {}};
    QTest::newRow("far off at 5000,5000") << far << false;
    // The main dialog in the bottom right corner; Scroll 0 fits over its
    // right half, where its menu bar and port settings are.
    montrel::MontrelCfg over = larger;
    over.Scroll[0] = {rect(d.right() - 460, d.bottom() - 330, 440, 300), 0, 1, 1};
    QTest::newRow("one fits over the menu bar and port settings") << over << true;
  }
  void restoredWindowsThatDoNotFitOpenAsIfShownFirst() {
    QFETCH(montrel::MontrelCfg, layout);
    QFETCH(bool, fitsOverControls);
    QFile file(programDir_ + "/Montrel.cfg");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(montrel::CfgToBytes(layout)));
    file.close();
    RETURN_IF_FAILED(Make());
    QList<ChildWindow *> fits{dialog_->Keyboard(0)};
    if (fitsOverControls) {
      fits << dialog_->Scroll(0);
    }
    QList<ChildWindow *> placed;
    for (const Tracked &t : TrackedWindows()) {
      if (t.window->isVisible() && !fits.contains(t.window)) {
        placed << t.window;
      }
    }
    QVERIFY(!placed.isEmpty());
    RETURN_IF_FAILED(ExpectRoomFound(placed, SmallDesktop(), !fitsOverControls));
    const montrel::CfgRect kept[] = {layout.Keyboard[0].Rect, layout.Scroll[0].Rect};
    for (qsizetype i = 0; i < fits.size(); i++) {
      QVERIFY2(QTest::qWaitFor([&] { return fits[i]->pos() == QPoint(kept[i].Left, kept[i].Top); }, 5000),
               qPrintable(QString("%1 at %2,%3").arg(fits[i]->windowTitle()).arg(fits[i]->x()).arg(fits[i]->y())));
    }
    if (fitsOverControls) {
      const QRect frame = dialog_->Scroll(0)->frameGeometry();
      QVERIFY(frame.intersects(Controls()));
      QVERIFY(frame.intersects(QRect(Menu()->mapToGlobal(QPoint(0, 0)), Menu()->size())));
    }
    // A window left hidden keeps the file's rectangle for a desktop it fits
    // on; one shown is saved where it opened.
    const montrel::MontrelCfg saved = dialog_->CurrentCfg();
    auto same = [](const montrel::CfgRect &a, const montrel::CfgRect &b) {
      return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom && a.Own == b.Own;
    };
    QVERIFY(same(saved.XY[3].Rect, layout.XY[3].Rect));
    const QRect appInfo = dialog_->AppInfo()->geometry();
    QCOMPARE(QPoint(saved.AppInfo.Rect.Left, saved.AppInfo.Rect.Top), dialog_->AppInfo()->pos());
    QCOMPARE(saved.AppInfo.Rect.Right - saved.AppInfo.Rect.Left, appInfo.width());
    const QString picture = RowPicture("montrel-refitted", dialog_->screen()->availableGeometry());
    QVERIFY(dialog_->screen()->grabWindow(0).save(DesktopArtefact(qPrintable(picture))));
  }

  // Each item that stands for a window is checked exactly while its window
  // is on screen: opened from the menu (also a second time), closed with its
  // close box, with Esc, with the screen window's own Exit, with Close All
  // Windows, by loading a layout, and after Auto Win Top, which shows the
  // scroll and XY windows but not the screen window.
  void windowChecksFollowTheWindows() {
    Make();
    RETURN_IF_FAILED(TurnOnAutoWinTop());
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("Auto Win Top"));
    QVERIFY(!dialog_->Action(32864)->isChecked());
    QVERIFY(menuclick::Choose(Menu(), {"Window", "Close All Windows"}));
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("Close All Windows after Auto Win Top"));
    QVERIFY(!dialog_->Action(32864)->isChecked());
    QVERIFY(menuclick::Choose(Menu(), {"Setup", "Auto Win Top"}));
    QVERIFY(!dialog_->AutoWinTop());

    auto openAll = [&](const char *when) {
      for (const Tracked &t : TrackedWindows()) {
        QVERIFY2(menuclick::Choose(Menu(), t.path), qPrintable(t.path.join(" > ")));
        QVERIFY2(t.window->isVisible(), qPrintable(t.path.join(" > ")));
      }
      RETURN_IF_FAILED(ExpectChecksFollowTheWindows(when));
    };
    RETURN_IF_FAILED(openAll("opened from the menu"));
    // Chosen again while open: the window stays, and so does its check.
    for (const Tracked &t : TrackedWindows()) {
      QVERIFY(menuclick::Choose(Menu(), t.path));
    }
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("chosen again while open"));

    QVERIFY(menuclick::Choose(Menu(), {"Window", "Close All Windows"}));
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("Close All Windows"));
    QVERIFY(dialog_->AppInfo()->isVisible());

    struct Way {
      const char *name;
      std::function<void(ChildWindow *)> close;
    };
    const Way ways[] = {
        {"close box", [](ChildWindow *w) { CloseBox(w); }},
        {"Esc", [](ChildWindow *w) { QTest::keyClick(w, Qt::Key_Escape); }},
    };
    for (const Way &way : ways) {
      RETURN_IF_FAILED(openAll("opened again"));
      for (const Tracked &t : TrackedWindows()) {
        way.close(t.window);
        QVERIFY2(!t.window->isVisible(), qPrintable(QString(way.name) + ": " + t.path.join(" > ")));
      }
      RETURN_IF_FAILED(ExpectChecksFollowTheWindows(way.name));
    }

    QVERIFY(menuclick::Choose(Menu(), {"Window", "Video Screen", "Screen Shot"}));
    QVERIFY(dialog_->Action(32864)->isChecked());
    QVERIFY(menuclick::Choose(dialog_->Screen()->findChild<QMenuBar *>(), {"Window", "Exit"}));
    QVERIFY(!dialog_->Screen()->isVisible());
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("the screen window's Exit"));

    RETURN_IF_FAILED(openAll("before a layout is loaded"));
    QVERIFY(dialog_->SaveCfgFile(programDir_ + "/shown.cfg"));
    montrel::MontrelCfg none;
    QVERIFY(montrel::CfgSaveFile((programDir_ + "/hidden.cfg").toStdString(), none));
    QCOMPARE(dialog_->LoadCfgFile(programDir_ + "/hidden.cfg").Status, montrel::CfgStatus::kOk);
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("a layout with every window hidden"));
    QCOMPARE(dialog_->LoadCfgFile(programDir_ + "/shown.cfg").Status, montrel::CfgStatus::kOk);
    RETURN_IF_FAILED(ExpectChecksFollowTheWindows("a layout with every window shown"));
  }

  void screenshot() {
    QVERIFY(UartSetPortPath(9, "/dev/null"));
    Make();
    Box("1007")->setCurrentIndex(1);
    dialog_->findChild<QLineEdit *>("1014")->setText("Lumetra");
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    const QImage shot = dialog_->grab().toImage();
    QVERIFY(shot.width() > 300 && shot.height() > 200);
    QVERIFY(shot.save(QStringLiteral(MONTREL_ARTEFACTS "/montrel-main.png")));
  }

 private:
  void Make() {
    dialog_ = std::make_unique<MontrelDialog>(*core_, programDir_);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    // A run on a desktop whose window manager keeps strips of the screen
    // from windows says which work area that leaves.
    const QStringList area = qEnvironmentVariable("MONTREL_WORK_AREA").split(',');
    if (area.size() == 4) {
      const QRect want(area[0].toInt(), area[1].toInt(), area[2].toInt(), area[3].toInt());
      QCOMPARE(dialog_->screen()->availableGeometry(), want);
    }
  }
  QMenuBar *Menu() const { return dialog_->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly); }
  // Auto Win Top chosen from the menu, and its 32 windows on screen: a
  // window manager gives each the focus as it maps it, the last one shown
  // at the end. While it moves the focus, an application it leaves without
  // one for long (as on a busy machine) closes its open menus. A window
  // counts as active while the main dialog it belongs to has the focus, so
  // the wait is for the focus on the last window itself.
  void TurnOnAutoWinTop() {
    QVERIFY(menuclick::Choose(Menu(), {"Setup", "Auto Win Top"}));
    QVERIFY(dialog_->AutoWinTop());
    QWindow *last = dialog_->XY(15)->windowHandle();
    QVERIFY(QTest::qWaitFor([last] { return QGuiApplication::focusWindow() == last; }, 10000));
  }
  // The main dialog dragged by the user to _where on the desktop, again
  // while the window manager still tells its frame; _to is then the top
  // left of its frame.
  void DragMainTo(Qt::Alignment where, QPoint &to) {
    const QRect desk = dialog_->screen()->availableGeometry();
    auto there = [&] {
      const QRect frame = dialog_->frameGeometry();
      to = QStyle::alignedRect(Qt::LeftToRight, where, frame.size(), desk).topLeft();
      if (frame.topLeft() == to && frame.size() != dialog_->size()) {
        return true;
      }
      dialog_->windowHandle()->setFramePosition(to);
      return false;
    };
    QVERIFY(QTest::qWaitFor(there, 10000));
  }
  // A desktop with no place for the largest window, the bootloader window,
  // off the menu bar and the port settings, Open and Close has no room for
  // them all.
  bool SmallDesktop() {
    const QSize bootFrame = dialog_->Bootloader()->size() + dialog_->frameGeometry().size() - dialog_->size();
    return !HasPlace(bootFrame, Controls());
  }
  // What the window manager sends when the user clicks a window's close box.
  static void CloseBox(QWidget *window) {
    QCloseEvent close;
    QCoreApplication::sendEvent(window->windowHandle(), &close);
  }

  struct Tracked {
    QStringList path;  // the menu item that shows the window
    ChildWindow *window;
    int command;
  };
  QList<Tracked> TrackedWindows() const {
    QList<Tracked> all;
    for (int n = 0; n < 16; n++) {
      all.append(
          {{"Window", "Scrolll Windows", QString("Scroll window %1").arg(n)}, dialog_->Scroll(n), 32815 + n});
    }
    all.append({{"Window", "Scrolll Windows", "All Communication"}, dialog_->AllComm(), 32831});
    for (int n = 0; n < 16; n++) {
      all.append({{"Window", "XY Windows", QString("XY Window %1").arg(n)}, dialog_->XY(n), 32832 + n});
      all.append({{"Window", "Keyboard", QString("Keyboard %1").arg(n)}, dialog_->Keyboard(n), 32848 + n});
    }
    all.append({{"Window", "Video Screen", "Screen Shot"}, dialog_->Screen(), 32864});
    for (int n = 0; n < 8; n++) {
      all.append(
          {{"Window", "Debug Windows", QString("Debug Window %1").arg(n)}, dialog_->Debug(n), 32876 + n});
    }
    all.append({{"Window", "Bootloader"}, dialog_->Bootloader(), 32875});
    all.append({{"Window", "Applicacion Info"}, dialog_->AppInfo(), 32887});
    all.append({{"Window", "Error Messages"}, dialog_->Errors(), 32888});
    return all;
  }
  void ExpectChecksFollowTheWindows(const char *when) {
    for (const Tracked &t : TrackedWindows()) {
      QAction *item = dialog_->Action(t.command);
      QVERIFY(item->isCheckable());
      QVERIFY2(item->isChecked() == t.window->isVisible(),
               qPrintable(QString("%1: %2 %3 but %4")
                              .arg(when, t.path.join(" > "), item->isChecked() ? "checked" : "unchecked",
                                   t.window->isVisible() ? "shown" : "hidden")));
    }
  }

  // Each window shown, at a spot no other takes, clear of the main dialog's
  // menu, which stays the widget under the mouse there.
  void ExpectPlacesOfTheirOwn(const QList<ChildWindow *> &windows) {
    QMenuBar *menu = Menu();
    for (ChildWindow *w : windows) {
      QVERIFY2(QTest::qWaitForWindowExposed(w), qPrintable(w->windowTitle()));
    }
    auto text = [](const QRect &r) {
      return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QString why;
    auto own = [&] {
      const QRect menuRect(menu->mapToGlobal(QPoint(0, 0)), menu->size());
      QMap<QPair<int, int>, QString> taken;
      for (ChildWindow *w : windows) {
        const QRect frame = w->frameGeometry();
        const QPair<int, int> at{frame.x(), frame.y()};
        if (taken.contains(at)) {
          why = w->windowTitle() + " on " + taken[at] + "'s spot " + text(frame);
          return false;
        }
        taken[at] = w->windowTitle();
        if (frame.intersects(menuRect)) {
          why = w->windowTitle() + " at " + text(frame) + " over the menu at " + text(menuRect);
          return false;
        }
      }
      return true;
    };
    // A window manager places the frames (the main dialog's too) once it
    // has mapped them.
    QVERIFY2(QTest::qWaitFor(own, 10000), qPrintable(why));
    const QRect menuRect(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    for (const QPoint at : {menuRect.topLeft() + QPoint(5, 5), menuRect.center()}) {
      QWidget *under = QApplication::widgetAt(at);
      QVERIFY2(under == menu || menu->isAncestorOf(under), qPrintable(under ? under->objectName() : "none"));
    }
  }

  // The windows are on screen where there is room for them (see
  // firstPlacesFindRoomWhereverTheMainDialogIs).
  // _reachable: the menu bar and the controls left free are checked to take
  // a click, as no other window covers them.
  void ExpectRoomFound(const QList<ChildWindow *> &windows, bool small, bool reachable = true) {
    for (ChildWindow *w : windows) {
      QVERIFY2(QTest::qWaitForWindowExposed(w), qPrintable(w->windowTitle()));
    }
    const QRect desk = dialog_->screen()->availableGeometry();
    auto text = [](const QRect &r) {
      return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QString why;
    bool tooLarge = false;
    bool controlsFree = true;
    auto found = [&] {
      const QRect main = dialog_->frameGeometry();
      const QRect menu(Menu()->mapToGlobal(QPoint(0, 0)), Menu()->size());
      // The room on each side of the main dialog, with a title bar's
      // height to spare.
      const int spare = MontrelDialog::kCascadeStep;
      auto besideMain = [&](QSize frame) {
        return frame.width() + spare <= desk.right() - main.right() ||
               frame.width() + spare <= main.left() - desk.left() ||
               frame.height() + spare <= desk.bottom() - main.bottom() ||
               frame.height() + spare <= main.top() - desk.top();
      };
      const QRect controls = Controls();
      QMap<QPair<int, int>, QString> taken;
      tooLarge = false;
      controlsFree = true;
      for (ChildWindow *w : windows) {
        const QRect frame = w->frameGeometry();
        const QString at = w->windowTitle() + " at " + text(frame);
        // As small as the window can be made.
        const QSize least = w->minimumSize().expandedTo(w->minimumSizeHint()) + frame.size() - w->size();
        const bool offMenu = HasPlace(least);
        if (!offMenu) {
          tooLarge = true;
          if (!small) {
            why = at + " fits nowhere on the desktop " + text(desk);
            return false;
          }
        } else if (frame.intersects(menu)) {
          why = at + " over the menu at " + text(menu);
          return false;
        }
        if (!desk.contains(frame.topLeft()) || (offMenu && !desk.contains(frame))) {
          why = at + " off the desktop " + text(desk);
          return false;
        }
        if (!HasPlace(frame.size(), controls)) {
          controlsFree = false;
        } else if (frame.intersects(controls)) {
          why = at + " over the port settings, Open or Close at " + text(controls);
          return false;
        }
        if (small) {
          continue;
        }
        const QPair<int, int> spot{frame.x(), frame.y()};
        if (taken.contains(spot)) {
          why = at + " on " + taken[spot] + "'s spot";
          return false;
        }
        taken[spot] = w->windowTitle();
        if (besideMain(frame.size()) && frame.intersects(main)) {
          why = at + " over the main dialog at " + text(main);
          return false;
        }
      }
      return true;
    };
    // A window manager places the frames once it has mapped them.
    QVERIFY2(QTest::qWaitFor(found, 10000), qPrintable(why));
    if (tooLarge || !reachable) {
      return;
    }
    QList<QWidget *> free{Menu()};
    if (controlsFree) {
      free << dialog_->findChild<QGroupBox *>() << Button("1004") << Button("1005");
    }
    for (QWidget *control : free) {
      const QRect area(control->mapToGlobal(QPoint(0, 0)), control->size());
      for (const QPoint at : {area.topLeft() + QPoint(5, 5), area.center(), area.bottomRight() - QPoint(5, 5)}) {
        QWidget *under = QApplication::widgetAt(at);
        QVERIFY2(under == control || control->isAncestorOf(under),
                 qPrintable(QString("%1,%2 of %3: %4")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(control->metaObject()->className())
                                .arg(under ? under->window()->windowTitle() : "none")));
      }
    }
  }

  // Whether the desktop has a place for a frame of _size off the main
  // dialog's menu bar (and the strip below it that keeps windows apart from
  // it) and off _clear, looked for pixel by pixel (once for each size and
  // layout).
  bool HasPlace(QSize size, const QRect &clear = QRect()) {
    const QRect desk = dialog_->screen()->availableGeometry();
    const QRect menu = QRect(Menu()->mapToGlobal(QPoint(0, 0)), Menu()->size())
                           .adjusted(0, 0, 0, MontrelDialog::kCascadeStep / 2);
    const auto key = std::make_tuple(size.width(), size.height(), clear.x(), clear.y(), clear.width(),
                                     clear.height(), menu.x(), menu.y(), desk.width(), desk.height());
    const auto known = places_.find(key);
    if (known != places_.end()) {
      return known->second;
    }
    bool has = false;
    for (int y = desk.top(); !has && y + size.height() <= desk.bottom() + 1; y++) {
      for (int x = desk.left(); !has && x + size.width() <= desk.right() + 1; x++) {
        const QRect place(QPoint(x, y), size);
        has = !place.intersects(menu) && !place.intersects(clear);
      }
    }
    places_[key] = has;
    return has;
  }
  // The main dialog's port settings, Open and Close, on the desktop.
  QRect Controls() const {
    QRect controls;
    for (const QWidget *control : {static_cast<QWidget *>(dialog_->findChild<QGroupBox *>()),
                                   static_cast<QWidget *>(Button("1004")), static_cast<QWidget *>(Button("1005"))}) {
      controls |= QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
    }
    return controls;
  }
  QComboBox *Box(const char *id) const { return dialog_->findChild<QComboBox *>(id); }
  QPushButton *Button(const char *id) const { return dialog_->findChild<QPushButton *>(id); }
  QStringList Log() const { return montreltest::LogLines(dialog_.get()); }

  std::string dir_;
  QString programDir_;
  std::unique_ptr<FakeCore> core_;
  std::unique_ptr<MontrelDialog> dialog_;
  std::map<std::tuple<int, int, int, int, int, int, int, int, int, int>, bool> places_;
};

QTEST_MAIN(MontrelDialogTest)
#include "montreldialog_test.moc"
