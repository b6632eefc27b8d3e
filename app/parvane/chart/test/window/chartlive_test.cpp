// The chart window on a live connection: the test device and Lumetra's
// firmware run as child processes behind a FIFO pair, the core reads them on
// its tick, and the test drains the notifications as the dialogs' timer does.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "chartdialogs.h"
#include "devicelauncher.h"
#include "modal.h"
#include "paramchartframe.h"
#include "paramchartview.h"
#include "parvane/xpcore.h"
#include "timetick.h"

using namespace qeltest;

namespace {

// Dispatches until the condition holds or the time is up.
template <typename Condition>
bool DispatchUntil(CXpCore *core, Condition done,
                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    core->DispatchNotifications();
    QTest::qWait(5);
  }
  return true;
}

}  // namespace

class ChartLiveTest : public QObject {
  Q_OBJECT

 private:
  std::string dir;

 private slots:
  void init() {
    char tmpl[] = "/tmp/parvane-chartlive-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    dir = tmpl;
    QVERIFY(VPipeSetDirectory((dir + "/qel-virtpipe").c_str()));
  }
  void cleanup() {
    stopWaitingModals();
    VPipeSetDirectory(nullptr);
    QCOMPARE(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  }

  void testDeviceSeriesGrowsAndStopsWithReadDataOff() {
    DeviceProcess device;
    const std::string pipe = "ChartLive" + std::to_string(getpid());
    QVERIFY2(device.Start(TestDeviceProgram(), {"--pipe", pipe}, dir, {{"XDG_RUNTIME_DIR", dir}}),
             device.error().c_str());
    {
      auto core = CXpCore::Create(TestDeviceDescription(), XFromUtf8(pipe), 0, 0, 0);
      QCOMPARE(core->GetOpenStatus(), 0);
      CMultiParamChartFrame frame(core.get());
      frame.resize(800, 600);
      frame.show();
      CParamChartView *pane = frame.Pane(0);
      pane->SetReadingPeriod(20);
      QVERIFY(pane->AddSerie(u"Param.Ints.S32", 1, 0xFF0000));
      const CChartPoints &points = pane->SeriesTable().begin()->second->Points;
      QVERIFY(DispatchUntil(core.get(), [&] { return points.Size() >= 5; }));
      QCOMPARE(points.Y(0), -100000.0);
      QCOMPARE(pane->SeriesTable().begin()->second->ValueText(0), QString("-100000 "));

      // Read data off: after the next dispatch no further points, for as
      // many ticks as 15 reading periods take.
      QTest::mouseClick(pane->findChild<QCheckBox *>("510"), Qt::LeftButton);
      core->DispatchNotifications();
      const size_t stopped = points.Size();
      const double lastX = points.X(stopped - 1);
      const lticks_t pauseStart = ltmTicks();
      QVERIFY(DispatchUntil(core.get(),
                            [&] { return points.Size() != stopped || ltmTicks() - pauseStart >= 300; }));
      QCOMPARE(points.Size(), stopped);
      // On the frame's time base the pause shows as a gap. The time base
      // counts the library's ticks, which a stalled machine drops, so the
      // gap is measured against the ticks of the pause, not the wall clock.
      const lticks_t pauseTicks = ltmTicks() - pauseStart;
      QTest::mouseClick(pane->findChild<QCheckBox *>("510"), Qt::LeftButton);
      QVERIFY(DispatchUntil(core.get(), [&] { return points.Size() > stopped; }));
      QVERIFY2(
          points.X(stopped) - lastX >= pauseTicks / 1000.0,
          qPrintable(
              QString("gap %1 s over a pause of %2 ticks").arg(points.X(stopped) - lastX).arg(pauseTicks)));
      frame.grab().save(PARVANE_SCREENSHOT_DIR "/chart-live-testdevice.png");
    }
    QCOMPARE(device.Stop(), 0);
  }

  void lumetraSeriesAddedFromTheDialogGrows() {
    if (LumetraDeviceProgram()[0] == '\0') {
      QSKIP("Lumetra's firmware is not built");
    }
    DeviceProcess device;
    QVERIFY2(device.Start(LumetraDeviceProgram(), {}, dir, {{"XDG_RUNTIME_DIR", dir}}),
             device.error().c_str());
    {
      auto core = CXpCore::Create(LUMETRA_XML, u"Lumetra");
      QCOMPARE(core->GetOpenStatus(), 0);
      CMultiParamChartFrame frame(core.get());
      frame.resize(800, 600);
      frame.show();
      CParamChartView *pane = frame.Pane(0);
      auto dialog = std::make_shared<Modal>();
      handleNextModal(dialog, [](QWidget *w) {
        auto *d = qobject_cast<TemplateDialog *>(w);
        d->control<QLineEdit>(ChartDlgId::kAddPath)->setText("Param.SwInfo.ProtocolVersion");
        QTest::mouseClick(d->control<QPushButton>(ChartDlgId::kAddOk), Qt::LeftButton);
      });
      pane->OnCommand(CParamChartView::kAddParam);
      QVERIFY(dialog->seen);
      QCOMPARE(pane->SeriesTable().size(), size_t{1});
      const CChartPoints &points = pane->SeriesTable().begin()->second->Points;
      QVERIFY(DispatchUntil(
          core.get(), [&] { return points.Size() >= 2; }, std::chrono::seconds(20)));
      QVERIFY(points.X(1) > points.X(0));
      frame.grab().save(PARVANE_SCREENSHOT_DIR "/chart-live-lumetra.png");
    }
    QCOMPARE(device.Stop(), 0);
  }
};

QTEST_MAIN(ChartLiveTest)
#include "chartlive_test.moc"
