/*
 * Keeps a QCustomPlot in step with axis states and point stores held outside it. Zooming, panning
 * and scrolling change the axis states and queue a replot; just before that replot draws,
 * prepareReplot refreshes the states from the data, copies their display ranges to the plot's
 * axes, refills each graph with decimated points and sets the scroll bars. A range set directly on
 * a plot axis is therefore overwritten by the next replot. The mouse handlers share a few flags
 * that decide whether a press becomes a pan, a menu, a cursor move or a zoom rectangle.
 */
#include "chartctrl.h"

#include <algorithm>

#include "desccursor.h"

namespace {
// A right click counts as on a series when its line passes this close (pixels).
constexpr double kSerieHitDistance = 5;
// Width of a scroll bar and of the strip that shows it.
constexpr int kBarWidth = 14;
// Scroll bar units over the scrolled stretch.
constexpr int kBarUnits = 10000;
}  // namespace

CChartSerie::CChartSerie(CChartCtrl *chart, int side) : side_(side == 1 ? 1 : 0) {
  graph_ = chart->addGraph(chart->xAxis, side_ == 1 ? chart->yAxis2 : chart->yAxis);
  graph_->setAdaptiveSampling(false);  // the store already decimates
  QPen pen(Qt::black);
  pen.setWidth(1);
  pen.setStyle(Qt::SolidLine);
  graph_->setPen(pen);
  graph_->setLineStyle(QCPGraph::lsLine);
}

// removeGraph also deletes the graph. The plot deletes its graphs when it goes, so a series has to
// be destroyed before its plot, or graph_ would dangle here.
CChartSerie::~CChartSerie() {
  if (QCustomPlot *plot = graph_->parentPlot()) {
    plot->removeGraph(graph_);
  }
}

void CChartSerie::SetDrawnPoints(const std::vector<ChartXY> &points) {
  // The graph lets go of its share first, so that the refill reuses the
  // storage of the last replot instead of allocating and copying it anew.
  graph_->data()->set(QVector<QCPGraphData>(), true);
  drawn_.resize(static_cast<qsizetype>(points.size()));
  QCPGraphData *out = drawn_.data();
  for (const ChartXY &p : points) {
    out->key = p.X;
    out->value = p.Y;
    ++out;
  }
  // The flag says that the keys are already ascending, so the container skips its sort; the points
  // must arrive in X order.
  graph_->data()->set(drawn_, true);
}

QColor CChartSerie::Color() const { return graph_->pen().color(); }

void CChartSerie::SetColor(const QColor &color) {
  QPen pen = graph_->pen();
  pen.setColor(color);
  graph_->setPen(pen);
}

QString CChartSerie::Name() const { return graph_->name(); }
void CChartSerie::SetName(const QString &name) { graph_->setName(name); }
QString CChartSerie::ValueText(size_t) const { return {}; }

CChartCtrl::CChartCtrl(QWidget *parent) : QCustomPlot(parent) {
  setObjectName("500");
  yAxis2->setVisible(true);
  xAxis->setLabel({});
  // In custom mode the plot only reports the dragged rectangle; applyRectZoom then changes the
  // axis states.
  setSelectionRectMode(QCP::srmCustom);
  setNoAntialiasingOnDrag(true);
  connect(this, &QCustomPlot::beforeReplot, this, &CChartCtrl::prepareReplot);
  connect(selectionRect(), &QCPSelectionRect::started, this, [this] { emit zoomStarted(); });
  connect(selectionRect(), &QCPSelectionRect::accepted, this,
          [this](const QRect &rect, QMouseEvent *) { applyRectZoom(rect); });
  for (int axis = 0; axis < 3; ++axis) {
    bars_[axis] = new QScrollBar(axis == 0 ? Qt::Horizontal : Qt::Vertical, this);
    bars_[axis]->setObjectName(QString("scroll%1").arg(axis));
    bars_[axis]->hide();
    bars_[axis]->installEventFilter(this);
    connect(bars_[axis], &QScrollBar::valueChanged, this, [this, axis](int value) { scrolled(axis, value); });
  }
  // Without tracking, moves arrive only while a button is held, and the scroll bars could not
  // appear under a passing mouse.
  setMouseTracking(true);
  // The plotting area gets its final place during the replot, so the bars are laid along it
  // afterwards.
  connect(this, &QCustomPlot::afterReplot, this, &CChartCtrl::placeScrollBars);
}

CChartCtrl::~CChartCtrl() {
  // The series remove their graphs from the plot while it still exists.
  series_.clear();
}

CChartSerie *CChartCtrl::AddSerie(std::unique_ptr<CChartSerie> serie) {
  series_.push_back(std::move(serie));
  return series_.back().get();
}

// A pointer that is not in the list gives null, which makes RemoveSerie do nothing. The graph of a
// taken series stays in the plot until the series is destroyed.
std::unique_ptr<CChartSerie> CChartCtrl::TakeSerie(CChartSerie *serie) {
  auto it = std::find_if(series_.begin(), series_.end(), [serie](const auto &s) { return s.get() == serie; });
  if (it == series_.end()) {
    return nullptr;
  }
  std::unique_ptr<CChartSerie> taken = std::move(*it);
  series_.erase(it);
  return taken;
}

void CChartCtrl::RemoveSerie(CChartSerie *serie) { TakeSerie(serie).reset(); }

int CChartCtrl::IndexOf(const CChartSerie *serie) const {
  for (size_t i = 0; i < series_.size(); ++i) {
    if (series_[i].get() == serie) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CChartCtrl::GetTimeDataRange(double &min, double &max) const {
  min = 0;
  max = 0;
  bool any = false;
  for (const auto &serie : series_) {
    double a;
    double b;
    if (serie->Points.GetXRange(a, b)) {
      max = any ? std::max(max, b) : b;
      any = true;
    }
  }
}

void CChartCtrl::GetValueDataRange(int side, double &min, double &max) const {
  min = 0;
  max = 0;
  bool any = false;
  for (const auto &serie : series_) {
    double a;
    double b;
    if (serie->Side() == side && serie->Points.GetYRange(a, b)) {
      // The first series with points replaces the starting 0 instead of being compared with it:
      // ranges 5 to 8 and 6 to 12 give 5 to 12, not 0 to 12.
      min = any ? std::min(min, a) : a;
      max = any ? std::max(max, b) : b;
      any = true;
    }
  }
}

void CChartCtrl::SetZoomEnabled(bool on) {
  zoomEnabled_ = on;
  setSelectionRectMode(on ? QCP::srmCustom : QCP::srmNone);
}

void CChartCtrl::UndoZoom() {
  TimeAxis.UndoZoom();
  LeftAxis.UndoZoom();
  RightAxis.UndoZoom();
  emit zoomUndone();
  replot(rpQueuedReplot);
}

void CChartCtrl::SetCursor(CDragLineDescCursor *cursor) {
  if (cursor_ != nullptr && cursor_ != cursor) {
    removeItem(cursor_);
  }
  cursor_ = cursor;
}

void CChartCtrl::prepareReplot() {
  double min;
  double max;
  GetTimeDataRange(min, max);
  TimeAxis.RefreshTime(min, max);
  for (int side = 0; side < 2; ++side) {
    GetValueDataRange(side, min, max);
    ValueAxis(side).RefreshValue(min, max);
  }
  auto [t0, t1] = TimeAxis.DisplayRange();
  xAxis->setRange(t0, t1);
  auto [l0, l1] = LeftAxis.DisplayRange();
  yAxis->setRange(l0, l1);
  auto [r0, r1] = RightAxis.DisplayRange();
  yAxis2->setRange(r0, r1);

  const int columns = std::max(1, axisRect()->width());
  drawnPoints_ = 0;
  for (const auto &serie : series_) {
    // scratch_ is reused for each series, so SetDrawnPoints has to copy it before the next
    // Decimate.
    serie->Points.Decimate(t0, t1, columns, scratch_);
    drawnPoints_ += scratch_.size();
    serie->SetDrawnPoints(scratch_);
  }
  syncScrollBars();
}

void CChartCtrl::syncScrollBars() {
  // setRange and setValue can make the bars emit valueChanged; without this flag scrolled would
  // take that for the user, write the rounded position back to the axis and queue another replot.
  syncing_ = true;
  for (int axis = 0; axis < 3; ++axis) {
    CChartAxis &state = AxisState(axis);
    double dataMin;
    double dataMax;
    if (axis == 0) {
      GetTimeDataRange(dataMin, dataMax);
    } else {
      GetValueDataRange(axis - 1, dataMin, dataMax);
    }
    // The stretch joins data and window, so a window panned past the data still has a place on the
    // bar.
    const double low = std::min(dataMin, state.Min);
    const double high = std::max(dataMax, state.Max);
    barLow_[axis] = low;
    barHigh_[axis] = high;
    QScrollBar *bar = bars_[axis];
    const double whole = high - low;
    const double span = state.Max - state.Min;
    if (!(whole > 0) || !(span > 0) || state.Automatic) {
      // Nothing outside the window: no room to scroll.
      bar->setRange(0, 0);
      bar->setPageStep(kBarUnits);
      continue;
    }
    // Data 0 to 100 with a window of 20 to 45 gives a page of 2500 and a range of 0 to 7500; the
    // time bar then stands at 2000, a vertical bar at 5500, since its offset is 100 - 45.
    const int page = std::max(1, static_cast<int>(span / whole * kBarUnits));
    bar->setRange(0, std::max(0, kBarUnits - page));
    bar->setPageStep(page);
    bar->setSingleStep(std::max(1, page / 10));
    // Vertical bars have their top, the axis' maximum, at 0.
    const double offset = axis == 0 ? state.Min - low : high - state.Max;
    bar->setValue(static_cast<int>(offset / whole * kBarUnits + 0.5));
  }
  syncing_ = false;
}

// Turns a bar position back into a window of the same span, using the stretch saved by the last
// sync. With a stretch of 0 to 100 and a span of 25, value 3000 gives 30 to 55 on the time axis
// and 45 to 70 on a value axis.
void CChartCtrl::scrolled(int axis, int value) {
  if (syncing_) {
    return;
  }
  CChartAxis &state = AxisState(axis);
  const double whole = barHigh_[axis] - barLow_[axis];
  const double span = state.Max - state.Min;
  const double offset = whole * value / kBarUnits;
  if (axis == 0) {
    state.SetRange(barLow_[axis] + offset, barLow_[axis] + offset + span);
  } else {
    state.SetRange(barHigh_[axis] - offset - span, barHigh_[axis] - offset);
  }
  replot(rpQueuedReplot);
}

void CChartCtrl::placeScrollBars() {
  const QRect plot = axisRect()->rect();
  // QRect's bottom() and right() are the last pixel inside, hence the + 1: with bottom 209 the bar
  // covers rows 196 to 209.
  bars_[0]->setGeometry(plot.left(), plot.bottom() - kBarWidth + 1, plot.width(), kBarWidth);
  bars_[1]->setGeometry(plot.left(), plot.top(), kBarWidth, plot.height());
  bars_[2]->setGeometry(plot.right() - kBarWidth + 1, plot.top(), kBarWidth, plot.height());
}

void CChartCtrl::showScrollBarAt(QPoint pos) {
  for (QScrollBar *bar : bars_) {
    bar->setVisible(bar->geometry().contains(pos) && bar->maximum() > 0);
  }
}

bool CChartCtrl::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Leave) {
    for (QScrollBar *bar : bars_) {
      if (watched == bar && !bar->isSliderDown()) {
        bar->hide();
      }
    }
  }
  return QCustomPlot::eventFilter(watched, event);
}

void CChartCtrl::applyRectZoom(const QRect &rect) {
  // An empty rectangle, or one with negative width or height, changes nothing and sends no
  // zoomApplied, although zoomStarted has already gone out.
  if (rect.width() <= 0 || rect.height() <= 0) {
    return;
  }
  const QRect r = rect.normalized();
  auto range = [](QCPAxis *axis, int a, int b, CChartAxis &state) {
    double v0 = axis->pixelToCoord(a);
    double v1 = axis->pixelToCoord(b);
    state.SetRange(std::min(v0, v1), std::max(v0, v1));
  };
  range(xAxis, r.left(), r.right(), TimeAxis);
  range(yAxis, r.top(), r.bottom(), LeftAxis);
  range(yAxis2, r.top(), r.bottom(), RightAxis);
  emit zoomApplied();
  replot(rpQueuedReplot);
}

void CChartCtrl::mousePressEvent(QMouseEvent *event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (event->button() == Qt::RightButton) {
    if (shift && panEnabled_) {
      panning_ = true;
      panLast_ = event->pos();
    } else if (!shift) {
      menuArmed_ = true;
    }
    return;
  }
  // Checked before zooming: while a cursor is shown, a left press does not reach the base class,
  // so no zoom rectangle starts.
  if (event->button() == Qt::LeftButton && cursor_ != nullptr) {
    draggingCursor_ = true;
    cursor_->SetPixelPosition(event->pos().x());
    replot(rpQueuedReplot);
    return;
  }
  if (event->button() == Qt::LeftButton && !zoomEnabled_) {
    return;
  }
  QCustomPlot::mousePressEvent(event);
}

void CChartCtrl::mouseMoveEvent(QMouseEvent *event) {
  if (panning_) {
    const QPoint delta = event->pos() - panLast_;
    panLast_ = event->pos();
    auto shift = [](QCPAxis *axis, int pixels, CChartAxis &state) {
      // A difference of two coordinates does not depend on where the linear axis starts, so
      // several moves add up even before the queued replot has updated the plot. With 500 pixels
      // for 100 units, a drag of 50 to the right gives -10: the content follows the mouse.
      const double d = axis->pixelToCoord(0) - axis->pixelToCoord(pixels);
      state.Automatic = false;
      state.SetRange(state.Min + d, state.Max + d);
    };
    shift(xAxis, delta.x(), TimeAxis);
    shift(yAxis, delta.y(), LeftAxis);
    shift(yAxis2, delta.y(), RightAxis);
    replot(rpQueuedReplot);
    return;
  }
  if (event->buttons() == Qt::NoButton) {
    showScrollBarAt(event->pos());
  }
  if (draggingCursor_ && cursor_ != nullptr) {
    cursor_->SetPixelPosition(event->pos().x());
    replot(rpQueuedReplot);
    return;
  }
  QCustomPlot::mouseMoveEvent(event);
}

void CChartCtrl::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::RightButton) {
    panning_ = false;
    // Read and cleared before any signal, so the flag does not outlive this click even when Shift
    // suppresses the menu.
    const bool armed = menuArmed_;
    menuArmed_ = false;
    if (armed && !(event->modifiers() & Qt::ShiftModifier)) {
      const QPointF pos = event->position();
      for (const auto &serie : series_) {
        // selectTest gives a distance in pixels, or a negative number for no hit. The first series
        // in order within reach wins, not the nearest. The break also ends the loop before a slot
        // that removed a series could invalidate it.
        const double distance = serie->Graph()->selectTest(pos, false);
        if (distance >= 0 && distance <= kSerieHitDistance) {
          emit serieContextMenu(serie.get(), event->pos());
          break;
        }
      }
      if (axisRect()->rect().contains(event->pos())) {
        emit chartContextMenu(event->pos());
      }
    }
    return;
  }
  if (event->button() == Qt::LeftButton && draggingCursor_) {
    draggingCursor_ = false;
    return;
  }
  QCustomPlot::mouseReleaseEvent(event);
}
