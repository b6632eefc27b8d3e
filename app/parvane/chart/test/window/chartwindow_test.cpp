// Parvane's chart window on the offscreen platform, over a loaded test
// description whose read responses the fixture plays by hand: series and
// their points (drawn inside the plot, off its frame), the check boxes, zoom
// by drag and buttons, context menus, panes added and removed, the period,
// configuration and CSV commands, the cursor and the dialogs.
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <fstream>

#include "chartdialogs.h"
#include "desccursor.h"
#include "modal.h"
#include "paramchartframe.h"
#include "paramchartview.h"
#include "treefixture.h"

namespace {

// The test's clock, counted in milliseconds: adding 1500 to it puts the next point 1.5 further
// along X. It moves when a test moves it, so the tests can compare X values exactly instead of
// within a tolerance.
uint32_t Tick = 0;
uint32_t ReadTick() { return Tick; }

const char16_t kU16[] = u"Param.Values.U16";
const char16_t kS32[] = u"Param.Values.S32";
const char16_t kName[] = u"Param.Values.Name";

// The parameter's two raw bytes, low byte first: 1234 is 0x04D2 and becomes D2 04.
std::vector<uint8_t> U16(int v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }
// Four bytes, low byte first. The value is made unsigned before it is shifted, so a negative
// number gives its two's complement bytes: -3 becomes FD FF FF FF.
std::vector<uint8_t> S32(int v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// A text as the CSV export writes it: UTF-16LE.
std::string Utf16Bytes(const std::u16string &text) {
  // No byte-order mark is added here. An expected text has to start with U+FEFF itself, which
  // comes out as the bytes FF FE.
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string ReadBytes(const QString &path) {
  // Binary mode keeps each byte as it is stored, which a byte-for-byte comparison needs. A file
  // that cannot be opened reads as an empty string, so the comparison that follows fails rather
  // than the read.
  std::ifstream in(path.toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Texts of a menu's items, separators as "-".
QStringList MenuTexts(const QMenu *menu) {
  // Separators keep their place in the list, so a position here is the same position in the menu's
  // actions().
  QStringList texts;
  for (const QAction *action : menu->actions()) {
    texts << (action->isSeparator() ? QString("-") : action->text());
  }
  return texts;
}

// The chart's pixel of a point of a series.
QPoint PixelOf(CChartCtrl *chart, CChartSerie *serie, double x, double y) {
  // The replot comes first because the conversion uses the axes' current ranges and layout, which
  // new points may have made out of date. The Y pixel is taken from the graph's own value axis,
  // since a series may hang on the left or on the right one.
  chart->replot();
  return QPoint(static_cast<int>(chart->xAxis->coordToPixel(x)),
                static_cast<int>(serie->Graph()->valueAxis()->coordToPixel(y)));
}

// Bands of rows strictly inside the plotting area (the axes' lines and the
// pixel beside them left out) in which a green line runs at least `run`
// pixels wide, as the chart draws them on the screen: a horizontal stretch
// of a series shows as one band (its line may be smoothed over two rows).
QList<int> GreenBands(CChartCtrl *chart, int run) {
  // The immediate refresh paints the chart before it is grabbed; a queued one could leave the
  // previous picture in the image.
  chart->replot(QCustomPlot::rpImmediateRefresh);
  const QImage image = chart->grab().toImage();
  const QRect inside = chart->axisRect()->rect().adjusted(2, 2, -2, -2);
  QList<int> bands;
  // Two below zero, so that no row can pass for the neighbour of an earlier one before the first
  // band is found: even row 0 differs from -2 + 1.
  int lastRow = -2;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    int longest = 0;
    int current = 0;
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // A pixel counts as green when green leads both other channels by more than 60. Pure green
      // leads by 255 and a half-blended edge on white (128, 255, 128) by 127, while white, grey
      // and black lead by 0. Any other pixel ends the run.
      current = c.green() - std::max(c.red(), c.blue()) > 60 ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    if (longest >= run) {
      // Only a row that does not touch the previous matching row opens a band. Matches in rows 40,
      // 41 and 90 give the two bands 40 and 90.
      if (y != lastRow + 1) {
        bands << y;
      }
      lastRow = y;
    }
  }
  return bands;
}

}  // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each of them, so every
// test starts with a fresh description and a frame holding one empty pane. A test plays the device
// through fx->respond, moves Tick between replies, and then looks at the pane's series, at the
// read items the description holds, or at the pixels drawn.
class ChartWindowTest : public QObject {
  Q_OBJECT

 private:
  // The frame works on the tree inside this fixture, so the fixture has to outlive it. Declaring
  // it first gives that order on destruction too, since members are destroyed in reverse.
  std::unique_ptr<TreeFixture> fx;
  std::unique_ptr<CMultiParamChartFrame> frame;
  QString dir;

  // Looks the pane up by its row at the moment of the call. After a pane is added above or
  // removed, the same row may name another pane, so tests that move panes hold on to the pointers.
  CParamChartView *pane(int row = 0) { return frame->Pane(row); }
  // Every deferred deletion done (removed panes go that way).
  static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  void save(const char *name) { frame->grab().save(QString(PARVANE_SCREENSHOT_DIR "/%1.png").arg(name)); }
  // Runs a file command of the first pane with path as the file dialog's
  // choice, which stays the choice afterwards; the message box it raised.
  std::shared_ptr<Modal> runWithFile(int command, const QString &path) {
    // The path is captured by value because the chooser is static and is still in place after this
    // function has returned, until cleanup or another SetFileChooser replaces it.
    CParamChartView::SetFileChooser(
        [path](QWidget *, bool, const QString &, const QString &) { return path; });
    auto box = std::make_shared<Modal>();
    // The handler has to be waiting before the command runs: the message box opens inside
    // OnCommand, and the callers read its text as soon as this function returns.
    handleNextModal(box);
    pane()->OnCommand(command);
    return box;
  }

 private slots:
  // The tick source is shared by the whole process, so it is set once before the first test and
  // taken away after the last. The value it returns is put back for each test in init.
  void initTestCase() { COwnTimer::SetTickSource(ReadTick); }
  void cleanupTestCase() { COwnTimer::SetTickSource(nullptr); }

  void init() {
    // A start other than 0 shows that X is counted from the first value and not from tick 0: a
    // reply at tick 1000 must still land at X 0.
    Tick = 1000;
    fx = std::make_unique<TreeFixture>();
    QCOMPARE(fx->status, 0);
    dir = QString::fromStdString(fx->dir);
    frame = std::make_unique<CMultiParamChartFrame>(&fx->tree);
    frame->resize(800, 600);
    frame->show();
    // Many tests aim the mouse at pixels or read them back, which needs a window that has been
    // laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    CParamChartView::SetFileChooser(nullptr);
    CParamChartView::SetMenuRunner(nullptr);
  }

  void cleanup() {
    // The order matters. Handlers left over from a failed test go first, so that they cannot
    // answer a later test's dialog. The frame goes before the fixture whose tree it uses, and
    // panes waiting for deferred deletion are deleted in between, while that tree still exists.
    stopWaitingModals();
    CParamChartView::SetFileChooser(nullptr);
    CParamChartView::SetMenuRunner(nullptr);
    frame.reset();
    flushDeletes();
    fx.reset();
  }

  // Three refusals, each with its own message: an unknown path, a group and a parameter already in
  // the pane. A refused call must leave nothing behind, neither a series nor a read item, and must
  // not use up the choice of time base.
  void addSerieRefusesUnknownAndRepeatedPaths() {
    auto box = std::make_shared<Modal>();
    handleNextModal(box);
    QVERIFY(!pane()->AddSerie(u"Param.Values.Nothing", 0, 255));
    QVERIFY(box->seen);
    QCOMPARE(box->title, QString("Tesk Maintenance"));
    QCOMPARE(box->text, QString("Error when adding parameter\r\n"));
    QVERIFY(pane()->SeriesTable().empty());
    QVERIFY(pane()->MenuAction(CParamChartView::kOwnTime)->isEnabled());

    // A group, as a chart configuration may name one.
    auto group = std::make_shared<Modal>();
    handleNextModal(group);
    QVERIFY(!pane()->AddSerie(u"Param.Values", 0, 255));
    QVERIFY(group->seen);
    QCOMPARE(group->title, QString("Tesk Maintenance"));
    QCOMPARE(group->text, QString("Param.Values is a group of parameters, not a parameter"));
    QVERIFY(pane()->SeriesTable().empty());
    QVERIFY(fx->items(u"Param.Values").empty());

    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    auto again = std::make_shared<Modal>();
    handleNextModal(again);
    // The side and the colour differ from the first call and the series is still refused, so the
    // parameter alone decides what counts as a repeat.
    QVERIFY(!pane()->AddSerie(kU16, 1, 0xFF00));
    QVERIFY(again->seen);
    QVERIFY(again->text.contains("already"));
    // The pane's table, the chart's list and the description's read items are three separate
    // records of the same series. They are checked together because a refusal that stopped half
    // way would leave them out of step.
    QCOMPARE(pane()->SeriesTable().size(), size_t{1});
    QCOMPARE(pane()->Chart()->Series().size(), size_t{1});
    QCOMPARE(fx->items(kU16).size(), size_t{1});
    // The time base cannot change once the pane has had a series.
    QVERIFY(!pane()->MenuAction(CParamChartView::kOwnTime)->isEnabled());
    // Removing the last series does not free the time base again: having had one is what locks it.
    pane()->RemoveAllSeries();
    QVERIFY(!pane()->MenuAction(CParamChartView::kOwnTime)->isEnabled());
  }

  void valuesBecomePointsOnTheFramesTime() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    QVERIFY(pane()->AddSerie(kName, 1, 0xFF0000));
    const auto items = fx->items(kU16);
    QCOMPARE(items.size(), size_t{1});
    QCOMPARE(items[0]->Mode, int(XPM_CYCLIC));
    // 1000 is the reading period a new pane starts with; the period test finds the same number in
    // its dialog.
    QCOMPARE(items[0]->Period, 1000);
    fx->respond(kU16, U16(1000));  // the shared stopwatch starts here
    // The first reply came at tick 1000 and set X 0, so this one at tick 2500 lands at (2500 -
    // 1000) / 1000 = 1.5.
    Tick += 1500;
    fx->respond(kU16, U16(1234));
    fx->respond(kName, std::vector<uint8_t>(32, 'A'));  // a text gives no point
    const CParamLineSerie *serie = pane()->SeriesTable().begin()->second;
    QCOMPARE(serie->Points.Size(), size_t{2});
    QCOMPARE(serie->Points.X(0), 0.0);
    QCOMPARE(serie->Points.X(1), 1.5);
    QCOMPARE(serie->Points.Y(1), 1234.0);
    QCOMPARE(serie->ValueText(1), QString("1234.0 rpm"));
    // The text parameter is still a series of the chart, second in the order of adding, but its
    // reply left it without points.
    QCOMPARE(pane()->Chart()->Series()[1]->Points.Size(), size_t{0});
  }

  void steadyValuesAndExtremesAreDrawnInsideThePlot_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("bands");
    // Both value axes get the same three rows, as each axis has its own range to fit. A steady
    // value has equal extremes, so the range must be widened for the line to lie clear of the
    // plot's frame. Zero has a row of its own because a margin taken as a share of the value would
    // be zero there.
    for (int side : {0, 1}) {
      const char *axis = side == 0 ? "left" : "right";
      QTest::addRow("steady-%s", axis) << side << QList<int>{500, 500, 500, 500, 500, 500} << 1;
      // Three stretches but two bands: both stretches at 10 are drawn on the same rows, and
      // GreenBands counts rows, not stretches.
      QTest::addRow("steady-0-%s", axis) << side << QList<int>{0, 0, 0, 0, 0, 0} << 1;
      // Flat stretches at the minimum and the maximum.
      QTest::addRow("changing-%s", axis) << side << QList<int>{10, 10, 10, 90, 90, 90, 10, 10, 10} << 2;
    }
  }

  void steadyValuesAndExtremesAreDrawnInsideThePlot() {
    QFETCH(int, side);
    QFETCH(QList<int>, values);
    QFETCH(int, bands);
    // Pure green, since GreenBands looks for that colour. The value reads the same whether red or
    // blue is stored in the low byte.
    QVERIFY(pane()->AddSerie(kU16, side, 0x00FF00));
    for (int v : values) {
      fx->respond(kU16, U16(v));
      Tick += 1000;
    }
    // Every flat stretch spans at least two of the points, a quarter of the width.
    const int run = pane()->Chart()->axisRect()->width() / 5;
    // With the values of the changing rows, nine points cover 8 seconds and each flat stretch
    // covers 2 of them, a quarter of the fitted width. Asking for a fifth leaves some slack, while
    // the steep lines in between are far too narrow in any single row to count.
    const QList<int> found = GreenBands(pane()->Chart(), run);
    save(qPrintable(QString("chart-inside-") + QTest::currentDataTag()));
    QCOMPARE(found.size(), bands);
  }

  // Guards against double points: a value may reach a series both as the parameter's current value
  // and as the answer to a read, and the two must give one point for one time.
  void aSeriesTakesOneValueAtATime() {
    // The main dialog's value pane reads the parameter too, more often.
    CXpObj valuePane(&fx->tree);
    QVERIFY(fx->tree.AddReadItem(
        CXpRObjItem::CreateCyclic(fx->node(kU16)->GetParamIndex(), XPM_CYCLIC, 100, &valuePane)));
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    fx->respond(kU16, U16(5));
    Tick += 1000;

    // "Reset this chart" from the chart's menu, then the parameter again:
    // the value pane's reads keep the parameter's value current, so the new
    // series is handed that value at the next dispatch, and its own first
    // read is answered before that dispatch comes.
    CParamChartView::SetMenuRunner([](QMenu *menu, QPoint) -> QAction * {
      // The command number is kept in the action's data, so the entry is found whatever its
      // caption or its place in the menu.
      for (QAction *action : menu->actions()) {
        if (action->data().toInt() == CParamChartView::kResetChart) {
          return action;
        }
      }
      return nullptr;
    });
    auto ask = std::make_shared<Modal>();
    handleNextModal(ask,
                    [](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    CChartCtrl *chart = pane()->Chart();
    // Near the top left corner of the plot, away from the drawn value, so the click opens the
    // chart's own menu without the series commands.
    QTest::mouseClick(chart, Qt::RightButton, {}, chart->axisRect()->rect().topLeft() + QPoint(20, 5));
    QVERIFY(ask->seen);
    QCOMPARE(ask->title, QString("Reset chart"));
    QVERIFY(pane()->SeriesTable().empty());
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    fx->respond(kU16, U16(6));
    const CChartPoints &points = pane()->SeriesTable().begin()->second->Points;
    QCOMPARE(points.Size(), size_t{1});
    // X is 1.0 and not 0: the reset dropped the pane's series but not the frame's stopwatch, which
    // has been running since the value 5 arrived at tick 1000 and now stands at 2000.
    QCOMPARE(points.X(0), 1.0);
    QCOMPARE(points.Y(0), 6.0);

    // Reads faster than the dispatch: a reply arrives while the one before
    // still waits to be handed over.
    Tick += 20;
    {
      // The lock covers just the queueing of the finished reads, the value pane's among them, and
      // is released at the end of the block, before the next reply is played.
      CXpLock lock;
      for (CXpRObjItem *item : fx->items(kU16)) {
        fx->tree.QueueReadItem(XPQ_READ_DONE, item);
      }
    }
    fx->respond(kU16, U16(7));
    QCOMPARE(points.Size(), size_t{2});
    // Tick is now 2020, and (2020 - 1000) / 1000 gives 1.02. The waiting reply and the new one
    // together add a single point, which holds the newer value 7.
    QCOMPARE(points.X(1), 1.02);
    QCOMPARE(points.Y(1), 7.0);

    // One row per time in the export.
    const QString path = dir + "/once.csv";
    QCOMPARE(runWithFile(CParamChartView::kSaveData, path)->text, QString("Data stored"));
    const std::u16string text =
        u"\uFEFF\"\",\"Unsigned 16\"\n"
        u"1.000000,6.000000\n"
        u"1.020000,7.000000\n";
    QCOMPARE(ReadBytes(path), Utf16Bytes(text));
  }

  void readDataOffStopsReadsAndTheGapShowsOnlyOnTheFramesTime() {
    // Two panes get the same pause on different clocks. Pane 0 is switched to a time of its own,
    // while the added pane, held in the variable own, stays on the frame's time.
    CParamChartView *own = frame->AddPane(-1);
    pane(0)->OnCommand(CParamChartView::kOwnTime);  // before any series
    QVERIFY(pane(0)->MenuAction(CParamChartView::kOwnTime)->isChecked());
    QVERIFY(pane(0)->AddSerie(kU16, 0, 255));
    QVERIFY(own->AddSerie(kS32, 0, 255));
    own = pane(1);
    fx->respond(kU16, U16(1));
    fx->respond(kS32, S32(1));
    for (CParamChartView *p : {pane(0), pane(1)}) {
      // The check box with the object name 510 switches the pane's reading on and off.
      QTest::mouseClick(p->findChild<QCheckBox *>("510"), Qt::LeftButton);
      QVERIFY(!p->ReadingOn());
    }
    // Switching off keeps the read items in the description and changes their mode, so switching
    // on again needs no new subscription.
    QCOMPARE(fx->items(kU16)[0]->Mode, int(XPM_NEVER));
    QCOMPARE(fx->items(kS32)[0]->Mode, int(XPM_NEVER));
    Tick += 5000;  // five seconds without reading
    for (CParamChartView *p : {pane(0), pane(1)}) {
      QTest::mouseClick(p->findChild<QCheckBox *>("510"), Qt::LeftButton);
    }
    QCOMPARE(fx->items(kU16)[0]->Mode, int(XPM_CYCLIC));
    Tick += 1000;
    fx->respond(kU16, U16(2));
    fx->respond(kS32, S32(2));
    const CChartPoints &ownPoints = pane(0)->SeriesTable().begin()->second->Points;
    const CChartPoints &sharedPoints = pane(1)->SeriesTable().begin()->second->Points;
    // The points were taken at ticks 1000 and 7000. The pane's own clock stood still for the 5000
    // ticks without reading, so its points are 1.0 apart; the frame's clock ran on and puts them
    // 6.0 apart.
    QCOMPARE(ownPoints.X(1) - ownPoints.X(0), 1.0);
    QCOMPARE(sharedPoints.X(1) - sharedPoints.X(0), 6.0);
  }

  void removalEndsTheSubscription() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    QVERIFY(pane()->AddSerie(kS32, 1, 255));
    // Removal is tried by series pointer, by parameter index and by removing a whole pane. The
    // table is ordered by parameter index, so its first entry is the U16 series.
    pane()->RemoveSerie(pane()->SeriesTable().begin()->second);
    QVERIFY(fx->items(kU16).empty());
    QCOMPARE(fx->items(kS32).size(), size_t{1});
    pane()->RemoveSerieByIndex(fx->node(kS32)->GetParamIndex());
    QVERIFY(fx->items(kS32).empty());
    QVERIFY(pane()->Chart()->Series().empty());
    // A pane going away ends its reads.
    CParamChartView *second = frame->AddPane(-1);
    QVERIFY(second->AddSerie(kU16, 0, 255));
    frame->RemovePane(second);
    // The removed pane is deleted later from the event loop, so the deletion is forced here before
    // its read items are looked for.
    flushDeletes();
    QVERIFY(fx->items(kU16).empty());
  }

  void zoomByDragUndoAndButtons() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    // 101 points, one second apart, at X 0 to 100. Tick ends one second past the last of them, so
    // the next reply lands at X 101.
    for (int i = 0; i <= 100; ++i) {
      fx->respond(kU16, U16(i * 10));
      Tick += 1000;
    }
    CChartCtrl *chart = pane()->Chart();
    auto *autoScroll = pane()->findChild<QCheckBox *>("511");
    auto *fit = pane()->findChild<QPushButton *>("522");
    chart->replot();
    QCOMPARE(pane()->AxisMode(), AxisFit);
    QCOMPARE(chart->TimeAxis.Max, 100.0);
    // The button with the object name 522 fits the axes to the data. It is enabled only while
    // there is something to fit, which makes its state a second witness of the axis mode.
    QVERIFY(!fit->isEnabled());

    const QRect plot = chart->axisRect()->rect();
    // The drag makes a rectangle of 200 by 100 pixels around the centre, smaller than the plot, so
    // the zoomed range must lie strictly inside 0 to 100.
    QTest::mousePress(chart, Qt::LeftButton, {}, plot.center() - QPoint(100, 50));
    QCOMPARE(pane()->AxisMode(), AxisFixed);  // frozen while the rectangle is dragged
    QTest::mouseMove(chart, plot.center());
    QTest::mouseRelease(chart, Qt::LeftButton, {}, plot.center() + QPoint(100, 50));
    QCOMPARE(pane()->AxisMode(), AxisFixed);
    QVERIFY(!autoScroll->isChecked());
    QVERIFY(chart->TimeAxis.Min > 0 && chart->TimeAxis.Max < 100);
    QVERIFY(fit->isEnabled());
    save("chart-zoomed");
    // No mouse input undoes a zoom; the chart's undo does.
    chart->UndoZoom();
    // The undo has to bring back the axis mode as well as the range. With the old range alone, the
    // axes would stay fixed and new points would run out of view.
    QCOMPARE(pane()->AxisMode(), AxisFit);
    QVERIFY(autoScroll->isChecked());
    QCOMPARE(chart->TimeAxis.Min, 0.0);
    QCOMPARE(chart->TimeAxis.Max, 100.0);

    QTest::mouseClick(pane()->findChild<QPushButton *>("520"), Qt::LeftButton);
    QCOMPARE(pane()->AxisMode(), AxisFollow);
    // Button 520 halves the time span and keeps its newest end: 0 to 100 becomes 50 to 100. Button
    // 521 doubles it again.
    QCOMPARE(chart->TimeAxis.Min, 50.0);
    QCOMPARE(chart->TimeAxis.Max, 100.0);
    QTest::mouseClick(pane()->findChild<QPushButton *>("521"), Qt::LeftButton);
    QCOMPARE(chart->TimeAxis.Min, 0.0);
    QCOMPARE(chart->TimeAxis.Max, 100.0);
    QTest::mouseClick(pane()->findChild<QPushButton *>("520"), Qt::LeftButton);
    // Following: the window moves with the newest point.
    fx->respond(kU16, U16(5));
    chart->replot();
    QCOMPARE(chart->TimeAxis.Max, 101.0);
    QCOMPARE(chart->TimeAxis.Min, 51.0);
    QTest::mouseClick(fit, Qt::LeftButton);
    QCOMPARE(pane()->AxisMode(), AxisFit);
    QVERIFY(!fit->isEnabled());
    // A click without dragging freezes the axes and zooms nothing.
    QTest::mouseClick(chart, Qt::LeftButton, {}, plot.center());
    QCOMPARE(pane()->AxisMode(), AxisFixed);
    // The maximum is still that of the newest point at X 101: the click froze the range where it
    // was.
    QCOMPARE(chart->TimeAxis.Max, 101.0);
  }

  void scrollBarsShowOverTheirStripAndMoveTheWindow() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    for (int i = 0; i <= 100; ++i) {
      fx->respond(kU16, U16(i));
      Tick += 1000;
    }
    CChartCtrl *chart = pane()->Chart();
    chart->replot();
    QScrollBar *time = chart->ScrollBar(0);
    const QRect plot = chart->axisRect()->rect();
    const QPoint bottomStrip(plot.center().x(), plot.bottom() - 3);
    // Fitted: all data in view, nothing to scroll.
    QTest::mouseMove(chart, bottomStrip);
    QVERIFY(!time->isVisible());
    QTest::mouseClick(pane()->findChild<QPushButton *>("520"), Qt::LeftButton);  // 50 .. 100
    // Turning auto scroll off holds the window at 50 to 100, half of the data, which leaves the
    // bar something to scroll over.
    QTest::mouseClick(pane()->findChild<QCheckBox *>("511"), Qt::LeftButton);    // auto scroll off
    QCOMPARE(pane()->AxisMode(), AxisFixed);
    chart->replot();
    // The pointer first goes to the centre, so the next move really enters the strip; it already
    // rested there from the check above.
    QTest::mouseMove(chart, plot.center());
    QTest::mouseMove(chart, bottomStrip);
    QVERIFY(time->isVisible());
    QVERIFY(!chart->ScrollBar(1)->isVisible());
    time->setValue(time->minimum());
    // Moving the bar shifts the window and keeps its span of 50, so 50 to 100 becomes 0 to 50.
    QCOMPARE(chart->TimeAxis.Min, 0.0);
    QCOMPARE(chart->TimeAxis.Max, 50.0);
    QTest::mouseMove(chart, plot.center());
    QVERIFY(!time->isVisible());
  }

  void contextMenusShowOneMenuWithTheSeriesCommandsFirst() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    // Two equal values at X 0 and 1 draw a level line, which makes the point (0.5, 500) lie on it
    // although no sample was taken there.
    fx->respond(kU16, U16(500));
    Tick += 1000;
    fx->respond(kU16, U16(500));
    QList<QStringList> shown;
    CParamChartView::SetMenuRunner([&](QMenu *menu, QPoint) -> QAction * {
      // Records the menu and returns no action, so no command runs and the chart stays as it is
      // for the next click.
      shown << MenuTexts(menu);
      return nullptr;
    });
    CChartCtrl *chart = pane()->Chart();
    const QPoint onLine = PixelOf(chart, chart->Series()[0].get(), 0.5, 500);
    QTest::mouseClick(chart, Qt::RightButton, {}, onLine);
    QCOMPARE(shown.size(), 1);
    const QStringList expected = {"Remove parameter",
                                  "Edit parameter",
                                  "-",
                                  "Add parameter",
                                  "Remove parameter",
                                  "Show cursor",
                                  "Show legend",
                                  "-",
                                  "Save data",
                                  "Load configuration",
                                  "Save configuration",
                                  "-",
                                  "Add chart above",
                                  "Add chart below",
                                  "Remove this chart",
                                  "Clear this chart",
                                  "Reset this chart",
                                  "-",
                                  "Independent time",
                                  "Set period (all charts)"};
    QCOMPARE(shown[0], expected);
    QTest::mouseClick(chart, Qt::RightButton, {}, chart->axisRect()->rect().topLeft() + QPoint(20, 5));
    QCOMPARE(shown.size(), 2);
    // Off the line, the two series commands and their separator are missing, so the list starts at
    // the fourth entry. Counted from there, "Remove this chart" is number 11, the index used for
    // the check below.
    QCOMPARE(shown[1], expected.mid(3));
    // With Shift the right button pans and shows nothing.
    QTest::mouseClick(chart, Qt::RightButton, Qt::ShiftModifier, onLine);
    QCOMPARE(shown.size(), 2);
    // The only pane cannot be removed.
    QVERIFY(!pane()->BuildPopupMenu({0})->actions()[11]->isEnabled());

    // The series commands act on the series that was clicked.
    CParamChartView::SetMenuRunner([](QMenu *menu, QPoint) -> QAction * { return menu->actions()[0]; });
    auto ask = std::make_shared<Modal>();
    handleNextModal(ask,
                    [](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    // The position worked out earlier is still right, as none of the clicks since has changed the
    // points or the axes.
    QTest::mouseClick(chart, Qt::RightButton, {}, onLine);
    QVERIFY(ask->seen);
    QCOMPARE(ask->text, QString("Remove this parameter from chart?"));
    QVERIFY(pane()->SeriesTable().empty());
  }

  void panesMoveBetweenRowsWithTheirSeries() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    fx->respond(kU16, U16(7));
    CParamChartView *first = pane(0);
    CParamChartView *second = frame->AddPane(-1);
    QVERIFY(second->AddSerie(kS32, 1, 255));
    fx->respond(kS32, S32(9));
    CParamChartView *third = frame->AddPane(-1);
    QCOMPARE(frame->Rows(), 3);
    QCOMPARE(first->Kind(), PaneFirst);
    QCOMPARE(second->Kind(), PaneMiddle);
    QCOMPARE(third->Kind(), PaneLast);
    QVERIFY(first->MenuAction(CParamChartView::kRemoveChart)->isEnabled());

    // "Add chart below" on the last pane adds row 3; "above" on the first adds row 0.
    third->OnCommand(CParamChartView::kAddBelow);
    QCOMPARE(frame->Rows(), 4);
    QCOMPARE(pane(2), third);
    first->OnCommand(CParamChartView::kAddAbove);
    QCOMPARE(frame->Rows(), 5);
    QCOMPARE(pane(1), first);
    QCOMPARE(first->Row(), 1);
    // The points are counted after the rows have shifted: a move must carry the existing series
    // along, not build new ones from the parameter's path.
    QCOMPARE(first->SeriesTable().begin()->second->Points.Size(), size_t{1});
    QCOMPARE(second->SeriesTable().begin()->second->Points.Size(), size_t{1});
    // Their reads keep going into their own series.
    Tick += 1000;
    fx->respond(kU16, U16(8));
    QCOMPARE(first->SeriesTable().begin()->second->Points.Size(), size_t{2});
    QList<int> heights = frame->RowHeights();
    // The panes share the height equally. It may not divide evenly by five, so a difference of one
    // pixel is allowed.
    QVERIFY(*std::max_element(heights.begin(), heights.end()) -
                *std::min_element(heights.begin(), heights.end()) <=
            1);

    // Remove the middle panes; adding above the lower one puts it between.
    for (CParamChartView *p : {pane(0), pane(3), pane(4)}) {
      // The list of the loop is built before the first removal, so its three pointers name the
      // panes that stood in rows 0, 3 and 4, however the rows move up meanwhile. None of them has
      // a series, so no question is asked.
      p->OnCommand(CParamChartView::kRemoveChart);
    }
    flushDeletes();
    QCOMPARE(frame->Rows(), 2);
    QCOMPARE(pane(0), first);
    QCOMPARE(pane(1), second);
    QCOMPARE(second->Row(), 1);
    second->OnCommand(CParamChartView::kAddAbove);
    QCOMPARE(frame->Rows(), 3);
    QCOMPARE(pane(2), second);
    // The pane just added between the two others, still empty, goes without a question, which
    // leaves the one with the S32 series to be removed next.
    pane(1)->OnCommand(CParamChartView::kRemoveChart);
    // A pane with series asks first.
    auto ask = std::make_shared<Modal>();
    handleNextModal(ask,
                    [](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    second->OnCommand(CParamChartView::kRemoveChart);
    QVERIFY(ask->seen);
    QCOMPARE(ask->title, QString("Remove chart"));
    flushDeletes();
    QCOMPARE(frame->Rows(), 1);
    QCOMPARE(pane(0), first);
    QCOMPARE(first->Kind(), PaneOnly);
    QVERIFY(!first->MenuAction(CParamChartView::kRemoveChart)->isEnabled());
    // The S32 reads ended with their pane, while the one U16 read of the remaining pane survived
    // all the moves.
    QVERIFY(fx->items(kS32).empty());
    QCOMPARE(fx->items(kU16).size(), size_t{1});
    save("chart-one-pane");
  }

  void resizingKeepsTheRowsProportions() {
    frame->AddPane(-1);
    frame->resize(800, 604);  // two rows and one 4-pixel handle
    QCoreApplication::processEvents();
    // The 604 pixels less the handle leave 600 for the rows, split 200 to 400. At 304 there are
    // 300 left, and the same one to two share gives 100 and 200.
    frame->findChild<QSplitter *>()->setSizes({200, 400});
    frame->resize(800, 304);
    QCoreApplication::processEvents();
    QCOMPARE(frame->RowHeights(), (QList<int>{100, 200}));
  }

  void periodReachesEveryPaneAlsoLaterOnes() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    auto dialog = std::make_shared<Modal>();
    handleNextModal(dialog, [](QWidget *w) {
      auto *d = qobject_cast<TemplateDialog *>(w);
      QCOMPARE(d->control<QLineEdit>(ChartDlgId::kPeriodEdit)->text(), QString("1000"));
      d->control<QLineEdit>(ChartDlgId::kPeriodEdit)->setText("250");
      QTest::mouseClick(d->control<QPushButton>(ChartDlgId::kPeriodOk), Qt::LeftButton);
    });
    pane()->OnCommand(CParamChartView::kSetPeriod);
    QVERIFY(dialog->seen);
    QCOMPARE(dialog->title, QString("Set period"));
    QCOMPARE(fx->items(kU16)[0]->Period, 250);
    CParamChartView *later = frame->AddPane(-1);
    // The period belongs to the frame as well as to its panes: a pane added after the change
    // starts with 250, not with the initial 1000.
    QCOMPARE(later->ReadingPeriod(), 250u);
    QVERIFY(later->AddSerie(kS32, 0, 255));
    QCOMPARE(fx->items(kS32)[0]->Period, 250);

    // A period that is no positive number is refused: Ok leaves the dialog
    // open, and after Cancel every read keeps its period.
    for (const char *text : {"-5", "0", "abc", "-4294967291"}) {
      // Set from inside the handler, while the dialog is still open; once Cancel has been clicked,
      // a refused Ok could no longer be told from an accepted one. The two negative numbers matter
      // because read as 32-bit unsigned they would wrap to positive ones: -4294967291 to 5, and -5
      // to 4294967291.
      bool stayedOpen = false;
      auto refused = std::make_shared<Modal>();
      handleNextModal(refused, [&stayedOpen, text](QWidget *w) {
        auto *d = qobject_cast<TemplateDialog *>(w);
        d->control<QLineEdit>(ChartDlgId::kPeriodEdit)->setText(text);
        QTest::mouseClick(d->control<QPushButton>(ChartDlgId::kPeriodOk), Qt::LeftButton);
        stayedOpen = w->isVisible() && d->result() != QDialog::Accepted;
        QTest::mouseClick(d->control<QPushButton>(ChartDlgId::kPeriodCancel), Qt::LeftButton);
      });
      later->OnCommand(CParamChartView::kSetPeriod);
      QVERIFY2(refused->seen && stayedOpen, text);
      QCOMPARE(later->ReadingPeriod(), 250u);
      QCOMPARE(fx->items(kU16)[0]->Period, 250);
      QCOMPARE(fx->items(kS32)[0]->Period, 250);
      // Each round adds another pane to see that the refused text has not become the period for
      // later panes either.
      QCOMPARE(frame->AddPane(-1)->ReadingPeriod(), 250u);
    }
  }

  void configurationSavedAndLoaded() {
    QVERIFY(pane()->AddSerie(kS32, 1, 0x00FF00));
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    const QString path = dir + "/chart.xml";
    const std::shared_ptr<Modal> stored = runWithFile(CParamChartView::kSaveConfig, path);
    QCOMPARE(stored->text, QString("Configuration stored"));
    QCOMPARE(stored->title, QString("Save config"));

    CParamChartView *other = frame->AddPane(-1);
    // A series that the file does not name, to show that loading replaces the pane's series and
    // does not add to them.
    QVERIFY(other->AddSerie(kName, 0, 1));
    int boxes = 0;
    auto every = handleEveryModal(&boxes, [](QWidget *w) {
      if (auto *box = qobject_cast<QMessageBox *>(w)) {
        box->button(QMessageBox::Yes)->click();
      }
    });
    other->OnCommand(CParamChartView::kLoadConfig);
    // Retires this handler, so that it does not also answer the boxes meant for the next one.
    every->waiting = false;
    QCOMPARE(boxes, 1);  // only the question
    QCOMPARE(other->SeriesTable().size(), size_t{2});
    // Ascending parameter index: U16 before S32, each with its colour and side.
    const CParamLineSerie *u16 = other->SeriesTable().begin()->second;
    const CParamLineSerie *s32 = std::next(other->SeriesTable().begin())->second;
    QCOMPARE(u16->Path(), XString(kU16));
    QCOMPARE(ColorToRef(u16->Color()), 255u);
    QCOMPARE(u16->Side(), 0);
    QCOMPARE(s32->Side(), 1);
    QCOMPARE(ColorToRef(s32->Color()), 0x00FF00u);
    QVERIFY(fx->items(kName).empty());

    // A parameter twice: the second entry is refused on its own, the rest is charted.
    std::ofstream(path.toStdString())
        << "<ChartConfig><Serie Param=\"Param.Values.S32\" Color=\"1\" Axis=\"0\"/>"
           "<Serie Param=\"Param.Values.S32\" Color=\"2\" Axis=\"1\"/>"
           "<Serie Param=\"Param.Values.U16\" Color=\"3\" Axis=\"1\"/></ChartConfig>";
    QStringList texts;
    auto twice = handleEveryModal(&boxes, [&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      texts << box->text();
      // Only the question whether to load has a Yes button. The refusal of the repeated entry has
      // none and is closed, so two texts are expected, with the refusal second.
      if (box->button(QMessageBox::Yes) != nullptr) {
        box->button(QMessageBox::Yes)->click();
      } else {
        box->close();
      }
    });
    other->OnCommand(CParamChartView::kLoadConfig);
    twice->waiting = false;
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[1].contains("already"));
    QCOMPARE(other->SeriesTable().size(), size_t{2});
    // The last entry has the highest parameter index, S32. Its colour 1 shows that the first of
    // the two entries won and the second changed nothing.
    QCOMPARE(ColorToRef(other->SeriesTable().rbegin()->second->Color()), 1u);
    QCOMPARE(fx->items(kS32).size(), size_t{2});  // one read for each pane

    std::ofstream(path.toStdString())
        << "<ChartConfig><Serie Param=\"x\" Color=\"1x\" Axis=\"0\"/></ChartConfig>";
    // Used merely as a flag here, set by the handler when the error text appears. The colour "1x"
    // starts with a digit but is not a number as a whole, and must fail the load.
    auto error = std::make_shared<Modal>();
    handleEveryModal(&boxes, [&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (box->text() == "Error loading configuration") {
        error->seen = true;
        box->close();
      } else {
        box->button(QMessageBox::Yes)->click();
      }
    });
    other->OnCommand(CParamChartView::kLoadConfig);
    stopWaitingModals();
    QVERIFY(error->seen);
    // Both series from the previous load are still there: a file that cannot be read in full must
    // not cost the pane what it showed.
    QCOMPARE(other->SeriesTable().size(), size_t{2});
  }

  void csvExportMatchesAFileWrittenByHand() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    QVERIFY(pane()->AddSerie(kS32, 1, 255));
    fx->respond(kU16, U16(10));  // X 0
    Tick += 500;
    fx->respond(kS32, S32(-3));  // X 0.5
    Tick += 500;
    fx->respond(kU16, U16(20));  // X 1
    fx->respond(kS32, S32(4));   // X 1
    const QString path = dir + "/data.csv";
    QString asked;
    CParamChartView::SetFileChooser([&](QWidget *, bool save, const QString &filter, const QString &suffix) {
      // Notes what the command asks of the file dialog: 1 for saving, then the filter and the
      // default suffix.
      asked = QString("%1 %2 %3").arg(save).arg(filter, suffix);
      return path;
    });
    auto stored = std::make_shared<Modal>();
    handleNextModal(stored);
    pane()->OnCommand(CParamChartView::kSaveData);
    QCOMPARE(stored->title, QString("Save data"));
    QCOMPARE(stored->text, QString("Data stored"));
    QCOMPARE(asked, QString("1 CSV files (*.csv);;All files (*.*) csv"));
    const std::u16string text =
        u"\uFEFF\"\",\"Unsigned 16\",\"Signed 32\"\n"
        u"0.000000,10.000000,-3.000000\n"
        u"0.500000,10.000000,-3.000000\n"
        u"1.000000,20.000000,4.000000\n";
    // One row per distinct time. U16 has no point at 0.5 and repeats its 10; S32 has none yet at 0
    // and shows its first value, -3, ahead of time; at 1 both have a point and share a row.
    QCOMPARE(ReadBytes(path), Utf16Bytes(text));

    QCOMPARE(runWithFile(CParamChartView::kSaveData, "/dev/full")->text, QString("Error storing data"));
  }

  void cursorShowsTheNearestValuesAndFlipsAtTheRightEdge() {
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    QVERIFY(pane()->AddSerie(kS32, 1, 0xFF0000));
    // U16 gets its points at X 0 to 9 and S32 half a second later, at 0.5 to 9.5, so the nearest
    // points of the two series never have the same time.
    for (int i = 0; i < 10; ++i) {
      fx->respond(kU16, U16(100 + i));
      Tick += 500;
      fx->respond(kS32, S32(-i));
      Tick += 500;
    }
    pane()->OnCommand(CParamChartView::kShowCursor);
    CDragLineDescCursor *cursor = pane()->Cursor();
    QVERIFY(cursor != nullptr);
    QVERIFY(pane()->MenuAction(CParamChartView::kShowCursor)->isChecked());
    QCOMPARE(cursor->Color(), QColor(255, 0, 0));
    // Both zooming and moving the cursor use a drag of the left button, so zooming is off while
    // the cursor is shown.
    QVERIFY(!pane()->Chart()->ZoomEnabled());
    CChartCtrl *chart = pane()->Chart();
    chart->replot();
    // The middle of 0 .. 9.5 is 4.75: U16 nearest at 5 (105), S32 at 4.5 (-4).
    QCOMPARE(cursor->GetDescText(), QString("105.0 rpm\n-4.0 "));
    // Dragging moves it; near the right edge the box goes left of the line.
    const QRect plot = chart->axisRect()->rect();
    const QPoint nearRight(plot.right() - 3, plot.center().y());
    QTest::mousePress(chart, Qt::LeftButton, {}, plot.center());
    QTest::mouseMove(chart, nearRight);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, nearRight);
    chart->replot();
    // Three pixels from the edge the time is just under 9.5. The nearest points are U16 at 9, with
    // 109, and S32 at 9.5, with -9.
    QCOMPARE(cursor->GetDescText(), QString("109.0 rpm\n-9.0 "));
    QVERIFY(cursor->BoxRect().isValid());
    QVERIFY(cursor->BoxRect().right() < nearRight.x());
    save("chart-cursor");
    // Hidden: its one item leaves the chart once (a second removal of the
    // deleted item would be refused with a message).
    const int items = chart->itemCount();
    // Static because the message handler is a plain function pointer: the lambda may capture
    // nothing and can reach only a variable of static lifetime.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { messages << text; });
    pane()->OnCommand(CParamChartView::kShowCursor);
    // The old handler is put back before the checks, because a failing check leaves the function
    // at once and would leave the recording handler installed.
    qInstallMessageHandler(previous);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(chart->itemCount(), items - 1);
    QVERIFY(pane()->Cursor() == nullptr);
    QVERIFY(chart->Cursor() == nullptr);
    QVERIFY(pane()->Chart()->ZoomEnabled());
  }

  void cursorBoxOnlyWithSeriesAndNeverShrinking() {
    pane()->OnCommand(CParamChartView::kShowCursor);
    CChartCtrl *chart = pane()->Chart();
    chart->replot();
    QVERIFY(pane()->Cursor()->BoxRect().isNull());  // no series: only the line
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    QVERIFY(pane()->AddSerie(kS32, 0, 255));
    fx->respond(kU16, U16(1));
    // A long number with a minus sign makes the box wide. Once this series is removed, only the
    // short U16 value is left, and the box must keep its size all the same.
    fx->respond(kS32, S32(-1999999));
    chart->replot();
    const QRect wide = pane()->Cursor()->BoxRect();
    QVERIFY(wide.isValid());
    pane()->RemoveSerieByIndex(fx->node(kS32)->GetParamIndex());
    chart->replot();
    QCOMPARE(pane()->Cursor()->BoxRect().size(), wide.size());
    // Shown again, the cursor measures anew.
    pane()->OnCommand(CParamChartView::kShowCursor);
    // The first of the two commands hides the cursor and the second shows a new one, which knows
    // nothing of the old width.
    pane()->OnCommand(CParamChartView::kShowCursor);
    chart->replot();
    QVERIFY(pane()->Cursor()->BoxRect().width() < wide.width());
  }

  void addDialogChecksThePathAndStartsRed() {
    auto seen = std::make_shared<Modal>();
    handleNextModal(seen, [](QWidget *w) {
      auto *d = qobject_cast<CAddSerieDlg *>(w);
      QVERIFY(d != nullptr);
      auto *ok = d->control<QPushButton>(ChartDlgId::kAddOk);
      auto *edit = d->control<QLineEdit>(ChartDlgId::kAddPath);
      QCOMPARE(d->ColorBox()->Color(), 255u);
      QVERIFY(!ok->isEnabled());
      // Typed key by key, so the path is also checked in its unfinished forms. A group exists in
      // the description but cannot be charted, so Ok stays off and no description is shown.
      QTest::keyClicks(edit, "Param.Values");  // a group
      QVERIFY(!ok->isEnabled());
      QCOMPARE(d->control<QLabel>(ChartDlgId::kAddDesc)->text(), QString());
      edit->setText("Param.Values.U16");
      QVERIFY(ok->isEnabled());
      QCOMPARE(d->control<QLabel>(ChartDlgId::kAddDesc)->text(), QString("Unsigned 16"));
      d->control<QRadioButton>(ChartDlgId::kAddRight)->setChecked(true);
      d->grab().save(PARVANE_SCREENSHOT_DIR "/chart-add-dialog.png");
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    pane()->OnCommand(CParamChartView::kAddParam);
    QVERIFY(seen->seen);
    QCOMPARE(seen->title, QString("Add parameter to chart"));
    QCOMPARE(pane()->SeriesTable().size(), size_t{1});
    CParamLineSerie *serie = pane()->SeriesTable().begin()->second;
    QCOMPARE(serie->Side(), 1);
    QCOMPARE(ColorToRef(serie->Color()), 255u);

    // The edit form: path fixed, the series' colour kept; a new side
    // replaces the series with its points.
    fx->respond(kU16, U16(3));
    // The second entry of a series menu is "Edit parameter", as the context menu test lists it.
    CParamChartView::SetMenuRunner([](QMenu *menu, QPoint) -> QAction * { return menu->actions()[1]; });
    auto edit = std::make_shared<Modal>();
    handleNextModal(edit, [](QWidget *w) {
      auto *d = qobject_cast<CAddSerieDlg *>(w);
      QVERIFY(!d->control(ChartDlgId::kAddPath)->isEnabled());
      QVERIFY(!d->control(ChartDlgId::kAddSelect)->isEnabled());
      QCOMPARE(d->ColorBox()->Color(), 255u);
      QVERIFY(d->control<QRadioButton>(ChartDlgId::kAddRight)->isChecked());
      d->control<QRadioButton>(ChartDlgId::kAddLeft)->setChecked(true);
      QTest::mouseClick(d->control<QPushButton>(ChartDlgId::kAddOk), Qt::LeftButton);
    });
    pane()->OnSerieContextMenu(serie, {});
    QVERIFY(edit->seen);
    CParamLineSerie *moved = pane()->SeriesTable().begin()->second;
    // Changing the side builds a new series, so a pointer held from before must not be used
    // afterwards. The points and the colour are carried over, and the old read is ended, which
    // leaves one read item.
    QVERIFY(moved != serie);
    QCOMPARE(moved->Side(), 0);
    QCOMPARE(moved->Points.Size(), size_t{1});
    QCOMPARE(ColorToRef(moved->Color()), 255u);
    QCOMPARE(fx->items(kU16).size(), size_t{1});
  }

  void colorBoxCaptionReadsOnItsFill() {
    // A plain average of the channels is 85 for pure red and for pure green alike, yet red needs a
    // white caption and green a black one. The channels therefore have to count with different
    // weights.
    QCOMPARE(CColorBox::CaptionColor(0x000000), QColor(Qt::white));
    QCOMPARE(CColorBox::CaptionColor(0x0000FF), QColor(Qt::white));  // red
    QCOMPARE(CColorBox::CaptionColor(0x00FF00), QColor(Qt::black));  // green
    QCOMPARE(CColorBox::CaptionColor(0xFFFFFF), QColor(Qt::black));
  }

  void removeDialogRemovesTheChosenSeries() {
    auto empty = std::make_shared<Modal>();
    int boxes = 0;
    // One handler serves both windows: it presses the remove dialog's button with nothing to
    // choose, and then catches the message this raises.
    auto every = handleEveryModal(&boxes, [&](QWidget *w) {
      if (auto *box = qobject_cast<QMessageBox *>(w)) {
        empty->text = box->text();
        empty->title = box->windowTitle();
        box->close();
      } else {
        // Clicked from the event loop: the box it raises must find this
        // handler free.
        QMetaObject::invokeMethod(
            qobject_cast<TemplateDialog *>(w)->control<QPushButton>(ChartDlgId::kRemoveOk), "click",
            Qt::QueuedConnection);
      }
    });
    pane()->OnCommand(CParamChartView::kRemoveParam);
    every->waiting = false;
    QCOMPARE(empty->text, QString("List is empty"));
    QCOMPARE(empty->title, QString("Tesk Maintenance error"));

    QVERIFY(pane()->AddSerie(kS32, 0, 255));
    QVERIFY(pane()->AddSerie(kU16, 0, 255));
    auto chosen = std::make_shared<Modal>();
    handleNextModal(chosen, [](QWidget *w) {
      auto *d = qobject_cast<TemplateDialog *>(w);
      auto *list = d->control<QListWidget>(ChartDlgId::kRemoveList);
      QCOMPARE(list->count(), 2);
      // The list follows the parameter index and not the order of adding: U16 comes first although
      // S32 was added before it, so row 1 is S32.
      QCOMPARE(list->item(0)->text(), QString("Param.Values.U16"));
      list->setCurrentRow(1);
      QTest::mouseClick(d->control<QPushButton>(ChartDlgId::kRemoveOk), Qt::LeftButton);
    });
    pane()->OnCommand(CParamChartView::kRemoveParam);
    QVERIFY(chosen->seen);
    QCOMPARE(pane()->SeriesTable().size(), size_t{1});
    QVERIFY(fx->items(kS32).empty());
  }

  void replotHandsEachGraphExactlyItsDecimatedPoints() {
    // Series on both value axes, dense enough to be decimated; then a longer
    // recording (more points to draw) and a narrow window (fewer): every
    // replot refills each graph with exactly what its store decimates for the
    // plot's width, whether the graph held more or fewer points before.
    // (The width is the one the replot starts from: the layout that follows
    // may move the axes by a few pixels.)
    CChartCtrl chart;
    chart.resize(640, 360);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    std::vector<CChartSerie *> series;
    for (int s = 0; s < 3; ++s) {
      // The chart takes over the series and hands back a plain pointer, valid for as long as the
      // chart keeps that series.
      series.push_back(chart.AddSerie(std::make_unique<CChartSerie>(&chart, s % 2)));
    }
    auto record = [&](size_t from, size_t to) {
      for (size_t s = 0; s < series.size(); ++s) {
        for (size_t i = from; i < to; ++i) {
          series[s]->Points.Add(i * 0.01, std::sin(i * 0.001 + s) * 100 + i % 5, i);
        }
      }
    };
    int columns = 0;
    // Takes the plot's width at the moment the replot begins. Reading it after the replot could
    // give another number of columns and so a different decimation.
    connect(&chart, &QCustomPlot::beforeReplot, &chart, [&] { columns = chart.axisRect()->width(); });
    auto checkGraphs = [&] {
      chart.replot(QCustomPlot::rpImmediateRefresh);
      const QCPRange shown = chart.xAxis->range();
      std::vector<ChartXY> want;
      size_t drawn = 0;
      for (CChartSerie *serie : series) {
        serie->Points.Decimate(shown.lower, shown.upper, columns, want);
        drawn += want.size();
        const QCPGraphDataContainer &got = *serie->Graph()->data();
        QCOMPARE(got.size(), static_cast<int>(want.size()));
        auto it = got.constBegin();
        for (const ChartXY &p : want) {
          // Compared without a tolerance: the graph has to hold the very numbers the decimation
          // gives, so any difference means stale or shifted points.
          QVERIFY(it->key == p.X && it->value == p.Y);
          ++it;
        }
      }
      QCOMPARE(chart.DrawnPoints(), drawn);
    };
    // 20000 points per series reach X 199.99; the second call goes on from there to 1999.99, so
    // the same graphs are filled again with a different set of points.
    record(0, 20000);
    checkGraphs();
    record(20000, 200000);
    checkGraphs();
    // Both automatic modes go off first, otherwise the replot could set its own range again in
    // place of the narrow one.
    chart.TimeAxis.Automatic = false;
    chart.TimeAxis.AutoScroll = false;
    chart.TimeAxis.SetRange(100, 101.5);
    checkGraphs();
    // At 0.01 per point, 1.5 seconds hold about 150 points, and one neighbour on each side joins
    // them. That is below 200 and far below four per pixel column, the limit under which points
    // are drawn as they are.
    QVERIFY(series[0]->Graph()->data()->size() < 200);  // every point in the window, not decimated
  }
};

// Supplies main with an application object and runs the class. The moc include after it is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ChartWindowTest)
#include "chartwindow_test.moc"
