// Montrel's cost while a device talks: the main dialog in this process, the
// test device in its own, over the FIFO pair.
//
//   montrel_flood_bench [--seconds N]
//
// First the device sends a round of debug-window lines every 5 ms while Debug
// Window 0, scroll windows 0-3, the all-communication window and Application
// Info are open; printed: the CPU time of this process (Montrel) and of the
// device over N seconds, and their ratio against the bound of 3. Then a
// round every 1 ms with Auto Win Top (every scroll and XY window shown):
// printed are how long the Window menu takes to show after a click and how
// late a 0 ms timer fires, each against the windows' 200 ms poll period.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devicelauncher.h"
#include "montreldialog.h"
#include "mtcorelink.h"
#include "scrollwindow.h"
#include "vpipe.h"

namespace {

constexpr double kBound = 3.0;
constexpr double kPollMs = 200.0;

// One device and one Montrel connected to it.
struct Run {
  qeltest::DeviceProcess Device;
  montrel::MTCoreLink Core;
  std::unique_ptr<MontrelDialog> Dialog;

  bool Start(const std::string &dir, const std::string &name, int every) {
    if (!Device.Start(qeltest::TestDeviceProgram(), {"--pipe", name, "--dbg-every", std::to_string(every)}, dir,
                      {{"XDG_RUNTIME_DIR", dir}})) {
      std::fprintf(stderr, "device: %s\n", Device.error().c_str());
      return false;
    }
    Dialog = std::make_unique<MontrelDialog>(Core, QString::fromStdString(dir));
    Dialog->show();
    auto *port = Dialog->findChild<QComboBox *>(QStringLiteral("1007"));
    port->setCurrentIndex(port->findText(QStringLiteral("Virtual")));
    Dialog->findChild<QLineEdit *>(QStringLiteral("1014"))->setText(QString::fromStdString(name));
    QTest::mouseClick(Dialog->findChild<QPushButton *>(QStringLiteral("1004")), Qt::LeftButton);
    // Lines arriving is what counts here: under a flood the device may not
    // get its answers to the link's test messages through.
    if (!QTest::qWaitFor([this] { return !Dialog->Scroll(0)->IsEmpty(); }, 10000)) {
      std::fprintf(stderr, "no lines from the device reach Montrel\n");
      return false;
    }
    return true;
  }
  void Stop() {
    Dialog.reset();
    Device.Stop();
  }
};

// Notes when a widget is first painted: a menu counts as open once it is
// drawn, not once it is merely set visible.
class PaintSeen : public QObject {
 public:
  bool seen = false;
  bool eventFilter(QObject *, QEvent *event) override {
    seen = seen || event->type() == QEvent::Paint;
    return false;
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::max(1.0, std::atof(argv[i + 1]));
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  char tmpl[] = "/tmp/montrelfloodXXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    return 1;
  }
  const std::string dir = tmpl;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir + "/xdg"));
  VPipeSetDirectory((dir + "/qel-virtpipe").c_str());
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const std::string name = "MF" + std::to_string(getpid());

  {
    Run run;
    if (!run.Start(dir, name, 5)) {
      return 1;
    }
    MontrelDialog &d = *run.Dialog;
    for (int id : {32876, 32815, 32816, 32817, 32818, 32831, 32887}) {
      if (!d.Action(id)->isChecked()) {
        d.Action(id)->trigger();
      }
    }
    QTest::qWait(1000);
    const double ownBefore = qeltest::OwnCpuSeconds(), deviceBefore = qeltest::ProcessCpuSeconds(run.Device.pid());
    QTest::qWait(static_cast<int>(seconds * 1000));
    const double own = qeltest::OwnCpuSeconds() - ownBefore, device = qeltest::ProcessCpuSeconds(run.Device.pid()) - deviceBefore;
    const double ratio = device > 0 ? own / device : 0;
    std::printf("a line every 5 ms for %.0f s: Montrel %.2f s CPU (%.0f %% of a core), device %.2f s CPU\n",
                seconds, own, 100.0 * own / seconds, device);
    std::printf("Montrel / device CPU: %.2f (bound %.1f)%s\n", ratio, kBound, ratio <= kBound ? "" : "  ABOVE");
    run.Stop();
  }

  {
    Run run;
    if (!run.Start(dir, name + "x", 1)) {
      return 1;
    }
    MontrelDialog &d = *run.Dialog;
    d.Action(32810)->trigger();  // Auto Win Top: every scroll and XY window shown
    QTest::qWait(1000);
    auto *bar = d.findChild<QMenuBar *>();
    QAction *title = nullptr;
    for (QAction *a : bar->actions()) {
      if (a->text() == QStringLiteral("Window")) {
        title = a;
      }
    }
    std::vector<double> menuMs;
    for (int i = 0; i < 5 && title != nullptr; i++) {
      QMenu *menu = title->menu();
      PaintSeen painted;
      menu->installEventFilter(&painted);
      QElapsedTimer t;
      t.start();
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
      if (!QTest::qWaitFor([&] { return menu->isVisible() && painted.seen; }, 60000)) {
        std::printf("the Window menu did not show within 60 s\n");
      }
      menuMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      menu->removeEventFilter(&painted);
      menu->close();
      QTest::qWait(300);
    }
    // How late the event loop runs what is posted to it.
    std::vector<double> lateMs;
    QElapsedTimer all;
    all.start();
    while (all.elapsed() < 3000) {
      QElapsedTimer t;
      t.start();
      bool fired = false;
      QTimer::singleShot(0, [&] { fired = true; });
      if (!QTest::qWaitFor([&] { return fired; }, 60000)) {
        std::printf("a 0 ms timer did not fire within 60 s\n");
      }
      lateMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      QTest::qWait(20);
    }
    const double menuWorst = menuMs.empty() ? 0 : *std::max_element(menuMs.begin(), menuMs.end());
    const double lateWorst = lateMs.empty() ? 0 : *std::max_element(lateMs.begin(), lateMs.end());
    std::printf("a line every 1 ms, Auto Win Top: Window menu shown after %.1f ms median, %.1f ms worst "
                "(%.2f of the %.0f ms poll)\n",
                Median(menuMs), menuWorst, menuWorst / kPollMs, kPollMs);
    std::printf("a 0 ms timer fires %.2f ms late median, %.1f ms worst (%.2f of the poll)\n", Median(lateMs),
                lateWorst, lateWorst / kPollMs);
    run.Stop();
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
