/*
 * Plots live device parameters in a chart pane and carries out its menu, button and check-box
 * commands. Values come from the tree through CParamHelper::OnValue to OnParamValue, which finds
 * the series in table_ by parameter index and adds a point stamped by timeBase_. A parameter in
 * table_ has one series in the chart and one subscription in the tree, so adding or removing it
 * changes all three under lock_. User actions end in OnCommand, which runs the dialogs and calls
 * the other methods. Init must run before the pane is used, since it creates the helper and the
 * time base.
 */
#include "paramchartview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "chartconfig.h"
#include "chartdialogs.h"
#include "copymenu.h"
#include "csvwriter.h"
#include "desccursor.h"
#include "messagebox.h"
#include "paramchartframe.h"
#include "parvane/xplock.h"
#include "parvane/xpnode.h"
#include "parvane/xptree.h"

namespace {

const char kCaption[] = "Tesk Maintenance";

QString FromX(XStringView text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// One chooser serves all panes. While it is empty, chooseFile opens a file dialog itself.
CParamChartView::FileChooser &Chooser() {
  static CParamChartView::FileChooser chooser;
  return chooser;
}
// Shared by all panes too; when set, it is given the finished menu and returns the chosen action
// in place of QMenu::exec.
CParamChartView::MenuRunner &Runner() {
  static CParamChartView::MenuRunner runner;
  return runner;
}

// The zoom buttons carry small drawn pictures: a magnifier with plus or
// minus, and two arrows apart for fit.
QIcon ButtonPicture(int command) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.5));
  if (command == CParamChartView::kFit) {
    p.drawLine(2, 8, 14, 8);
    p.drawLine(2, 8, 5, 5);
    p.drawLine(2, 8, 5, 11);
    p.drawLine(14, 8, 11, 5);
    p.drawLine(14, 8, 11, 11);
  } else {
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
    p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
    if (command == CParamChartView::kZoomIn) {
      p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
    }
  }
  return QIcon(pixmap);
}

QAction *AddCommand(QMenu &menu, int id, const char *text) {
  QAction *action = menu.addAction(text);
  action->setData(id);
  return action;
}

}  // namespace

// Red sits in the lowest byte, then green, then blue: 0x00FF8000 gives red 0, green 128, blue 255.
// Bits above the blue byte are ignored.
QColor ColorFromRef(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// The inverse of ColorFromRef; the colour's alpha is dropped and the top byte stays 0.
uint32_t ColorToRef(const QColor &color) {
  return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
         static_cast<uint32_t>(color.blue()) << 16;
}

// ---------------------------------------------------------------- series

CParamLineSerie::CParamLineSerie(CChartCtrl *chart, int side, CXpTree *tree, XStringView path)
    : CChartSerie(chart, side),
      tree_(tree),
      path_(path),
      index_(tree != nullptr ? tree->FindIndex(path) : -1) {}

// Times must strictly increase within a series. The negated comparison also refuses a time that is
// not a number once the series has points. False tells the caller that nothing was added, so it
// can skip the redraw.
bool CParamLineSerie::AddValue(double x, double y, uint64_t value) {
  // One dispatch may hand the same read over twice, both times with the
  // parameter's current value: a new subscription gets the value at once and
  // then its own first read, and a reply can come while the one before still
  // waits for the dispatch. The second would be a copy at the same time.
  if (!Points.Empty() && !(x > Points.X(Points.Size() - 1))) {
    return false;
  }
  Points.Add(x, y, value);
  return true;
}

// Formats the raw bits stored with the point, not the plotted double, so the text has the node's
// own format and unit. The node is looked up on each call, and without one the text is empty.
QString CParamLineSerie::ValueText(size_t index) const {
  const CXpNode *node = tree_ != nullptr ? tree_->GetNode(index_) : nullptr;
  if (node == nullptr) {
    return {};
  }
  XpValue value;
  value.Bits = Points.Value(index);
  return FromX(node->FormatValue(value) + u" " + node->GetUnit());
}

// ---------------------------------------------------------------- observer

CParamChartView::CParamHelper::~CParamHelper() {
  items_.clear();
  Detach();
}

void CParamChartView::CParamHelper::OnValue(CXpRObjItem *item) { pane_->OnParamValue(item); }

// Subscribes even while reading is switched off, then with XPM_NEVER, so that EnableAll can later
// start all of the pane's items with one call.
void CParamChartView::CParamHelper::AddItem(bool reading, int index) {
  if (GetTree() == nullptr) {
    return;
  }
  items_.insert(index);
  GetTree()->AddReadItem(CXpRObjItem::CreateCyclic(index, reading ? XPM_CYCLIC : XPM_NEVER,
                                                   static_cast<int>(pane_->ReadingPeriod()), this));
}

void CParamChartView::CParamHelper::RemoveItem(int index) {
  items_.erase(index);
  if (GetTree() != nullptr) {
    // The tree takes the key over and frees it.
    GetTree()->RemoveReadItem(CXpRObjItem::Create(index, this));
  }
}

void CParamChartView::CParamHelper::EnableAll(bool on) {
  if (GetTree() != nullptr) {
    GetTree()->SetReadTiming(this, on ? XPM_CYCLIC : XPM_NEVER, -1);
  }
}

void CParamChartView::CParamHelper::SetPeriod(unsigned ms) {
  if (GetTree() != nullptr) {
    GetTree()->SetReadTiming(this, -1, static_cast<int>(ms));
  }
}

// The clone refers to the same frame, and so to the same stopwatch; no time is copied.
std::unique_ptr<CAxeXTimer> CParamChartView::CCentralTimer::Clone() const {
  return std::make_unique<CCentralTimer>(frame_);
}

// Panes on this timer share one clock, so equal X values in two charts mean the same moment.
double CParamChartView::CCentralTimer::Now() { return frame_->SharedTimer().Now(); }

// ---------------------------------------------------------------- pane

void CParamChartView::SetFileChooser(FileChooser chooser) { Chooser() = std::move(chooser); }
void CParamChartView::SetMenuRunner(MenuRunner runner) { Runner() = std::move(runner); }

CParamChartView::CParamChartView(QWidget *parent) : CChartView(parent) {
  QFont font("Microsoft Sans Serif");
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  readData_ = new QCheckBox("Read data", this);
  autoScrollBox_ = new QCheckBox("Auto scroll chart", this);
  for (QCheckBox *box : {readData_, autoScrollBox_}) {
    box->setFont(font);
    box->setChecked(true);
    // 120 x 15 holds the captions in the font asked for; a substitute font
    // may need more.
    box->resize(std::max(120, box->sizeHint().width()), std::max(15, box->sizeHint().height()));
  }
  readData_->setObjectName("510");
  autoScrollBox_->setObjectName("511");
  // clicked is emitted for user actions but not for setChecked. SetAxisMode and the zoom methods
  // can therefore update the boxes without running a command again.
  connect(readData_, &QCheckBox::clicked, this, [this] { OnCommand(kReadData); });
  connect(autoScrollBox_, &QCheckBox::clicked, this, [this] { OnCommand(kAutoScroll); });
  zoomIn_ = new QPushButton(this);
  zoomOut_ = new QPushButton(this);
  fit_ = new QPushButton(this);
  const std::pair<QPushButton *, int> buttons[] = {{zoomIn_, kZoomIn}, {zoomOut_, kZoomOut}, {fit_, kFit}};
  for (auto [button, id] : buttons) {
    button->setObjectName(QString::number(id));
    button->resize(20, 20);
    button->setIcon(ButtonPicture(id));
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, id = id] { OnCommand(id); });
  }

  Chart()->legend->setVisible(false);
  // Element 0 of the axis rect's inset layout is the legend.
  Chart()->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignHCenter);

  AddCommand(chartMenu_, kAddParam, "Add parameter");
  AddCommand(chartMenu_, kRemoveParam, "Remove parameter");
  AddCommand(chartMenu_, kShowCursor, "Show cursor")->setCheckable(true);
  AddCommand(chartMenu_, kShowLegend, "Show legend")->setCheckable(true);
  chartMenu_.addSeparator();
  AddCommand(chartMenu_, kSaveData, "Save data");
  AddCommand(chartMenu_, kLoadConfig, "Load configuration");
  AddCommand(chartMenu_, kSaveConfig, "Save configuration");
  chartMenu_.addSeparator();
  AddCommand(chartMenu_, kAddAbove, "Add chart above");
  AddCommand(chartMenu_, kAddBelow, "Add chart below");
  AddCommand(chartMenu_, kRemoveChart, "Remove this chart");
  AddCommand(chartMenu_, kClearChart, "Clear this chart");
  AddCommand(chartMenu_, kResetChart, "Reset this chart");
  chartMenu_.addSeparator();
  AddCommand(chartMenu_, kOwnTime, "Independent time")->setCheckable(true);
  AddCommand(chartMenu_, kSetPeriod, "Set period (all charts)");
  AddCommand(serieMenu_, kRemoveSerie, "Remove parameter");
  AddCommand(serieMenu_, kEditSerie, "Edit parameter");
  // The keys are the kinds that BuildPopupMenu takes; the flag asks for a separator before the
  // menu that is copied next.
  menuTable_[0] = {&chartMenu_, true};
  menuTable_[1] = {&serieMenu_, true};
}

CParamChartView::~CParamChartView() {
  if (helper_) {
    // OnParamValue takes the same lock, so no value is being added to a series while the
    // subscriptions are withdrawn.
    std::lock_guard guard(lock_);
    for (const auto &[index, serie] : table_) {
      helper_->RemoveItem(index);
    }
  }
  RemoveCursor();
  // The helper calls back into this pane, so it goes here, before the pane's members and base
  // class are destroyed.
  helper_.reset();
}

// The base Init already calls the SetAxisMode override, which uses the button and check box made
// in the constructor. The period must be taken over before a series is added, because AddItem
// reads it for the new subscription.
void CParamChartView::Init(ChartPaneKind kind, int row, CMultiParamChartFrame *frame, CXpTree *tree) {
  CChartView::Init(frame, kind, row);
  frame_ = frame;
  tree_ = tree;
  period_ = frame->ReadingPeriod();
  helper_ = std::make_unique<CParamHelper>(tree, this);
  timeBase_ = std::make_unique<CCentralTimer>(frame);
  MenuAction(kRemoveChart)->setEnabled(kind != PaneOnly);
  // OnZoomStart now switches to AxisFixed as soon as a mouse zoom starts, so points that arrive
  // meanwhile do not move the axes under the pointer.
  freezeOnZoom_ = true;
}

void CParamChartView::SetPlace(ChartPaneKind kind, int row) {
  CChartView::SetPlace(kind, row);
  // Panes move between rows instead of being made anew: the one left alone
  // cannot be removed.
  MenuAction(kRemoveChart)->setEnabled(kind != PaneOnly);
}

QAction *CParamChartView::MenuAction(int id) const {
  for (const QMenu *menu : {&chartMenu_, &serieMenu_}) {
    for (QAction *action : menu->actions()) {
      // A separator has no id, and its empty data would read as 0. An unknown id gives null, which
      // the callers here do not check, so they must pass an id that the constructor added.
      if (!action->isSeparator() && action->data().toInt() == id) {
        return action;
      }
    }
  }
  return nullptr;
}

void CParamChartView::SetReadingPeriod(unsigned ms) {
  period_ = ms;
  if (helper_) {
    helper_->SetPeriod(ms);
  }
}

// The chart leaves a strip of 25 pixels at the bottom for the controls. In a pane 300 high the
// chart takes 275, the check boxes start at 280 and the buttons at 277. In a pane lower than the
// strip the chart's height is held at 0.
void CParamChartView::resizeEvent(QResizeEvent *event) {
  const int cx = event->size().width();
  const int cy = event->size().height();
  Chart()->setGeometry(0, 0, cx, std::max(0, cy - 25));
  readData_->move(0, cy - 20);
  autoScrollBox_->move(150, cy - 20);
  zoomIn_->move(450, cy - 23);
  zoomOut_->move(475, cy - 23);
  fit_->move(500, cy - 23);
}

// The caller holds lock_ and has made sure that index is not in the table, since the entry would
// be overwritten. The chart owns the series; table_ keeps a plain pointer, which has to be erased
// when the series leaves the chart.
CParamLineSerie *CParamChartView::addSerieLocked(int index, XStringView path, int side, uint32_t colorRef) {
  auto serie = std::make_unique<CParamLineSerie>(Chart(), side, tree_, path);
  serie->SetColor(ColorFromRef(colorRef));
  serie->SetName(FromX(path));
  auto *raw = static_cast<CParamLineSerie *>(Chart()->AddSerie(std::move(serie)));
  table_[index] = raw;
  return raw;
}

// Each refusal shows its own message and returns false before anything has changed, so a caller
// adding several series can simply go on with the next.
bool CParamChartView::AddSerie(XStringView path, int side, uint32_t colorRef) {
  const int index = tree_ != nullptr ? tree_->FindIndex(path) : -1;
  if (index == -1) {
    ShowMessageBox(this, QMessageBox::Critical, kCaption, "Error when adding parameter\r\n");
    return false;
  }
  if (const CXpNode *node = tree_->GetNode(index); node != nullptr && node->GetChildCount() != 0) {
    // A group has no value: its series would only gather read failures.
    ShowMessageBox(this, QMessageBox::Critical, kCaption,
                   QString("%1 is a group of parameters, not a parameter").arg(FromX(path)));
    return false;
  }
  if (table_.count(index) != 0) {
    // A second series of the same parameter would share one subscription
    // with the first; the pane keeps one series per parameter.
    ShowMessageBox(this, QMessageBox::Critical, kCaption,
                   QString("Parameter %1 is already in this chart").arg(FromX(path)));
    return false;
  }
  {
    std::lock_guard guard(lock_);
    // The series goes into the table before the subscription is made, because OnParamValue drops a
    // value whose index it does not find there.
    addSerieLocked(index, path, side, colorRef);
    helper_->AddItem(readingOn_, index);
  }
  // Stored points carry times of the current clock, and points from another clock would not line
  // up with them, so the choice of clock closes with the first series.
  MenuAction(kOwnTime)->setEnabled(false);
  Chart()->replot(QCustomPlot::rpQueuedReplot);
  return true;
}

// A series gets its side when it is constructed, so changing the side takes a new object with the
// old name, path and points. The parameter index stays the same and the subscription is left
// alone. The old pointer must not be used afterwards; null means that it was not in the table.
CParamLineSerie *CParamChartView::ReplaceSerie(CParamLineSerie *old, int side, uint32_t colorRef) {
  std::lock_guard guard(lock_);
  for (auto &[index, serie] : table_) {
    if (serie == old) {
      const QString name = old->Name();
      auto fresh = std::make_unique<CParamLineSerie>(Chart(), side, tree_, old->Path());
      fresh->SetColor(ColorFromRef(colorRef));
      fresh->SetName(name);
      fresh->AddValues(old->Points);
      if (clickedSerie_ == old) {
        clickedSerie_ = nullptr;
      }
      Chart()->RemoveSerie(old);
      // serie is a reference into table_, so this assignment also points the table entry at the
      // new series, and later values go there.
      serie = static_cast<CParamLineSerie *>(Chart()->AddSerie(std::move(fresh)));
      Chart()->replot(QCustomPlot::rpQueuedReplot);
      return serie;
    }
  }
  return nullptr;
}

// Ends the subscription and drops the table entry before the chart lets the series go, so no value
// can be routed to a series that has left. A pointer that is not in the table changes nothing.
void CParamChartView::RemoveSerie(CParamLineSerie *serie) {
  std::lock_guard guard(lock_);
  for (auto it = table_.begin(); it != table_.end(); ++it) {
    if (it->second == serie) {
      helper_->RemoveItem(it->first);
      table_.erase(it);
      // The pointer from the last context menu would otherwise outlive its series and be used by
      // the next edit or remove command.
      if (clickedSerie_ == serie) {
        clickedSerie_ = nullptr;
      }
      Chart()->RemoveSerie(serie);
      Chart()->replot(QCustomPlot::rpQueuedReplot);
      return;
    }
  }
}

void CParamChartView::RemoveSerieByIndex(int index) {
  auto it = table_.find(index);
  if (it != table_.end()) {
    RemoveSerie(it->second);
  }
}

void CParamChartView::RemoveAllSeries() {
  // RemoveSerie erases from table_, which would invalidate an iterator held here, so each turn
  // starts again from the first entry.
  while (!table_.empty()) {
    RemoveSerie(table_.begin()->second);
  }
}

// Empties the points only; series and subscriptions stay, and the next value starts the curves
// again.
void CParamChartView::ClearSeries() {
  std::lock_guard guard(lock_);
  for (auto &[index, serie] : table_) {
    serie->Points.Clear();
  }
  Chart()->replot(QCustomPlot::rpQueuedReplot);
}

void CParamChartView::OnParamValue(CXpRObjItem *item) {
  std::lock_guard guard(lock_);
  auto it = table_.find(item->ParamIndex);
  // A value can still be delivered for a parameter whose series has been removed; it is ignored.
  if (it == table_.end() || tree_ == nullptr) {
    return;
  }
  double y;
  uint64_t bits;
  {
    // One look at the node: the tick thread may decode a newer value.
    CXpLock lock;
    const CXpNode *node = tree_->GetNode(item->ParamIndex);
    if (node == nullptr) {
      return;
    }
    y = node->GetValueAsDouble();
    bits = node->GetValue().Bits;
  }
  // A value that is not a number adds no point, so the series stays as it was.
  if (std::isnan(y)) {
    return;
  }
  // The X value is the time at which the value is handled here, read from the pane's current
  // clock.
  if (it->second->AddValue(timeBase_->Now(), y, bits)) {
    Chart()->replot(QCustomPlot::rpQueuedReplot);
  }
}

CDragLineDescCursor *CParamChartView::CreateDescCursor() {
  return new CDragLineParamValueDescCursor(Chart());
}

void CParamChartView::OnZoom(bool alreadyZoomed) {
  if (!alreadyZoomed) {
    // For a mouse zoom, OnZoomStart has already saved the axis mode, and what remains is to save
    // the auto-scroll choice and switch it off. A zoom without a start has only its mode saved
    // here.
    if (zooming_) {
      savedAutoScroll_ = autoScroll_;
      autoScroll_ = false;
      autoScrollBox_->setChecked(false);
    } else {
      savedMode_ = AxisMode();
    }
  }
  zooming_ = false;
  SetAxisMode(AxisFixed);
}

void CParamChartView::OnUndoZoom(bool wasZoomed) {
  if (wasZoomed) {
    SetAxisMode(savedMode_);
    autoScroll_ = savedAutoScroll_;
    // SetAxisMode has just set the box from the mode; the restored choice overrides that.
    autoScrollBox_->setChecked(autoScroll_);
  }
}

// Keeps the controls in step with the mode: the fit button is off while the chart already fits,
// and the auto-scroll box is cleared only in AxisFixed. It leaves autoScroll_ alone, so a caller
// that means to change the choice sets that itself.
void CParamChartView::SetAxisMode(ChartAxisMode mode) {
  CChartView::SetAxisMode(mode);
  fit_->setEnabled(mode != AxisFit);
  autoScrollBox_->setChecked(mode != AxisFixed);
}

// Copies the permanent menus into a temporary one in the order of kinds: {1, 0} gives the series
// commands followed by the chart commands. An unknown kind or a failed copy gives null, and then
// no menu is shown.
std::unique_ptr<QMenu> CParamChartView::BuildPopupMenu(const std::vector<int> &kinds) const {
  auto menu = std::make_unique<QMenu>();
  bool separator = false;
  for (int kind : kinds) {
    auto it = menuTable_.find(kind);
    if (it == menuTable_.end() || !CopyMenuItems(menu.get(), it->second.first, separator, 0)) {
      return nullptr;
    }
    separator = it->second.second;
  }
  return menu;
}

void CParamChartView::trackMenu(const std::vector<int> &kinds, QPoint globalPos) {
  std::unique_ptr<QMenu> menu = BuildPopupMenu(kinds);
  if (!menu) {
    return;
  }
  QAction *chosen = Runner() ? Runner()(menu.get(), globalPos) : menu->exec(globalPos);
  // A menu closed without a choice returns null. The command runs while the temporary menu still
  // exists, since the chosen action belongs to it.
  if (chosen != nullptr && chosen->data().isValid()) {
    OnCommand(chosen->data().toInt());
  }
}

void CParamChartView::OnSerieContextMenu(CChartSerie *serie, QPoint) {
  // Set before the menu runs, because trackMenu returns only after the menu has closed and its
  // command is done. The flag makes OnChartContextMenu skip its next call, so that the chart menu
  // does not open after this one.
  serieMenuShown_ = true;
  clickedSerie_ = static_cast<CParamLineSerie *>(serie);
  trackMenu({1, 0}, QCursor::pos());
}

void CParamChartView::OnChartContextMenu(QPoint point) {
  if (serieMenuShown_) {
    serieMenuShown_ = false;
    return;
  }
  trackMenu({0}, Chart()->mapToGlobal(point));
}

// An empty result means that the user cancelled; the callers then stop without an error message.
// The suffix is added to a typed name that has none.
QString CParamChartView::chooseFile(bool save, const QString &filter, const QString &suffix) {
  if (Chooser()) {
    return Chooser()(this, save, filter, suffix);
  }
  QFileDialog dialog(this, {}, QDir::currentPath(), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().front();
}

// Goes through the chart's own series list, and fills both vectors in step so that each
// description stands at the position of its points. A parameter no longer in the tree gets an
// empty description but keeps its data.
bool CParamChartView::WriteCsv(const QString &path) const {
  std::vector<std::u16string> descriptions;
  std::vector<const CChartPoints *> series;
  for (const auto &serie : Chart()->Series()) {
    const auto *param = static_cast<const CParamLineSerie *>(serie.get());
    const CXpNode *node = tree_ != nullptr ? tree_->FindNode(param->Path()) : nullptr;
    descriptions.push_back(node != nullptr ? node->GetDesc() : XString());
    series.push_back(&serie->Points);
  }
  return WriteCsvFile(path.toStdString(), descriptions, series);
}

// Stores path, colour and side of each series, in order of parameter index, but no points.
bool CParamChartView::SaveConfig(const QString &path) const {
  std::vector<ChartConfigSerie> series;
  for (const auto &[index, serie] : table_) {
    series.push_back({serie->Path(), ColorToRef(serie->Color()), serie->Side()});
  }
  return SaveChartConfig(path.toStdString(), series);
}

bool CParamChartView::LoadConfig(const QString &path) {
  std::vector<ChartConfigSerie> series;
  // The file is read completely before the old series go, so a file that cannot be loaded leaves
  // the chart as it was.
  if (!LoadChartConfig(path.toStdString(), series)) {
    return false;
  }
  RemoveAllSeries();
  for (const ChartConfigSerie &serie : series) {
    // The result is not checked: a parameter that cannot be added shows its own message, the rest
    // are still added, and the load counts as done.
    AddSerie(serie.Path, serie.Side, serie.Color);
  }
  return true;
}

void CParamChartView::showCursorCommand() {
  if (Cursor() != nullptr) {
    RemoveCursor();
    Chart()->SetPanEnabled(true);
    Chart()->SetZoomEnabled(true);
  } else {
    AttachCursor();
    Cursor()->SetColor(QColor(255, 0, 0));
    auto [t0, t1] = Chart()->TimeAxis.DisplayRange();
    // coordToPixel works with the axis's current range, so that is first set to the displayed one.
    // The line starts in the middle: a range from 20 to 60 puts it at 40.
    Chart()->xAxis->setRange(t0, t1);
    Cursor()->SetPixelPosition(Chart()->xAxis->coordToPixel(t0 + (t1 - t0) / 2));
    // While the cursor is shown, panning and zooming are off, so a drag is left to the line.
    Chart()->SetPanEnabled(false);
    Chart()->SetZoomEnabled(false);
  }
  MenuAction(kShowCursor)->setChecked(Cursor() != nullptr);
  Chart()->replot(QCustomPlot::rpQueuedReplot);
}

void CParamChartView::OnCommand(int id) {
  // Only Yes counts as consent; No or closing the box leaves the chart alone.
  auto ask = [this](QMessageBox::Icon icon, const char *caption, const char *text) {
    return ShowMessageBox(this, icon, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  switch (id) {
    case kReadData:
      // The box has already changed when clicked arrives, so its state is the one asked for.
      readingOn_ = readData_->isChecked();
      if (readingOn_) {
        timeBase_->Resume();
      } else {
        timeBase_->Pause();
      }
      helper_->EnableAll(readingOn_);
      break;
    case kAutoScroll:
      autoScroll_ = autoScrollBox_->isChecked();
      SetAxisMode(autoScroll_ ? AxisFollow : AxisFixed);
      break;
    case kZoomIn:
    case kZoomOut: {
      const double factor = id == kZoomIn ? 2 : 0.5;
      // AxisFit keeps the time axis automatic, so the pane leaves that mode before the range is
      // changed by hand.
      if (AxisMode() == AxisFit) {
        SetAxisMode(AxisFollow);
      }
      double min;
      double max;
      Chart()->GetTimeDataRange(min, max);
      // A pane that was in AxisFit is in AxisFollow by now and zooms at the end of the data; only
      // AxisFixed zooms about the centre.
      if (AxisMode() == AxisFollow) {
        Chart()->TimeAxis.ZoomAtEnd(factor, min, max);
      } else {
        Chart()->TimeAxis.ZoomAtCentre(factor, min);
      }
      Chart()->replot(QCustomPlot::rpQueuedReplot);
      break;
    }
    case kFit:
      SetAxisMode(AxisFit);
      break;
    case kAddParam: {
      CAddSerieDlg dialog(tree_, this);
      if (dialog.exec() == QDialog::Accepted) {
        AddSerie(dialog.Path(), dialog.Side(), dialog.Color());
      }
      break;
    }
    case kAddAbove:
      // The new pane takes this pane's row, which moves this one down by one.
      frame_->AddPane(Row());
      break;
    case kAddBelow:
      // Below row 1 of 3 the new pane goes to row 2; below the last or only pane, -1 appends it.
      frame_->AddPane(Kind() == PaneLast || Kind() == PaneOnly ? -1 : Row() + 1);
      break;
    case kRemoveChart:
      // An empty chart has nothing to lose and is removed without a question; clearing, resetting
      // and loading work the same way.
      if (table_.empty() || ask(QMessageBox::Warning, "Remove chart",
                                "Do you really want to remove this chart?\nAll unsaved data will be lost")) {
        frame_->RemovePane(this);
      }
      break;
    case kClearChart:
      if (table_.empty() ||
          ask(QMessageBox::Critical, "Clear chart", "This will delete all data in chart\nProceed?")) {
        ClearSeries();
      }
      break;
    case kShowCursor:
      showCursorCommand();
      break;
    case kSaveData: {
      const QString path = chooseFile(true, "CSV files (*.csv);;All files (*.*)", "csv");
      if (path.isEmpty()) {
        break;
      }
      if (WriteCsv(path)) {
        ShowMessageBox(this, QMessageBox::Information, "Save data", "Data stored");
      } else {
        ShowMessageBox(this, QMessageBox::Critical, "Save data", "Error storing data");
      }
      break;
    }
    case kLoadConfig: {
      if (!table_.empty() &&
          !ask(QMessageBox::Warning, "Load config", "Existing chart data will be lost\nProceed?")) {
        break;
      }
      const QString path = chooseFile(false, "XML files (*.xml);;All files (*.*)", "xml");
      if (!path.isEmpty() && !LoadConfig(path)) {
        ShowMessageBox(this, QMessageBox::Critical, "Load config", "Error loading configuration");
      }
      break;
    }
    case kSaveConfig: {
      const QString path = chooseFile(true, "XML files (*.xml);;All files (*.*)", "xml");
      if (path.isEmpty()) {
        break;
      }
      if (SaveConfig(path)) {
        ShowMessageBox(this, QMessageBox::Information, "Save config", "Configuration stored");
      } else {
        ShowMessageBox(this, QMessageBox::Critical, "Save config", "Error storing configuration");
      }
      break;
    }
    case kOwnTime:
      ownTime_ = !ownTime_;
      if (ownTime_) {
        timeBase_ = std::make_unique<COwnTimer>();
      } else {
        timeBase_ = std::make_unique<CCentralTimer>(frame_);
      }
      MenuAction(kOwnTime)->setChecked(ownTime_);
      break;
    case kResetChart:
      if (table_.empty() ||
          ask(QMessageBox::Critical, "Reset chart", "This will reset the chart\nProceed?")) {
        RemoveAllSeries();
      }
      break;
    case kShowLegend:
      legendShown_ = !legendShown_;
      Chart()->legend->setVisible(legendShown_);
      MenuAction(kShowLegend)->setChecked(legendShown_);
      Chart()->replot(QCustomPlot::rpQueuedReplot);
      break;
    case kRemoveSerie:
      if (clickedSerie_ != nullptr &&
          ask(QMessageBox::Question, "Remove parameter", "Remove this parameter from chart?")) {
        // The pointer is passed by value, so RemoveSerie can reset clickedSerie_ while it works.
        RemoveSerie(clickedSerie_);
      }
      break;
    case kEditSerie: {
      if (clickedSerie_ == nullptr) {
        break;
      }
      CParamLineSerie *serie = clickedSerie_;
      CAddSerieDlg dialog(tree_, serie->Path(), serie->Side(), ColorToRef(serie->Color()), this);
      if (dialog.exec() == QDialog::Accepted) {
        // A new colour can be set on the existing series. A new side needs ReplaceSerie, after
        // which serie is no longer valid.
        if (dialog.Side() == serie->Side()) {
          serie->SetColor(ColorFromRef(dialog.Color()));
          Chart()->replot(QCustomPlot::rpQueuedReplot);
        } else {
          ReplaceSerie(serie, dialog.Side(), dialog.Color());
        }
      }
      break;
    }
    case kRemoveParam: {
      CRemvSerieDlg dialog(this, tree_, table_);
      dialog.exec();
      break;
    }
    case kSetPeriod: {
      CChartSetPeriodDlg dialog(period_, this);
      if (dialog.exec() == QDialog::Accepted) {
        // The dialog keeps the confirmed period in a static value, and the frame applies it to all
        // panes, this one included.
        frame_->SetPeriodAll(CChartSetPeriodDlg::Period());
      }
      setFocus();
      break;
    }
    default:
      break;
  }
}
