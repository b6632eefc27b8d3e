// The pane that charts device parameters: one line series per charted
// parameter, fed by a cyclic read subscription of its own observer; the
// "Read data" and "Auto scroll chart" check boxes, the zoom buttons, the
// chart and series context menus with their commands, the CSV export and
// the chart configuration file.
#pragma once

#include <QMenu>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "chartview.h"
#include "charttimer.h"
#include "parvane/xpitems.h"
#include "qelxml/xstring.h"

class QCheckBox;
class QPushButton;
class CXpTree;
class CMultiParamChartFrame;
class CParamChartView;

// A series of one parameter; its points keep the parameter's 8-byte value,
// from which the cursor's text is made when it is shown.
class CParamLineSerie : public CChartSerie {
 public:
  CParamLineSerie(CChartCtrl *chart, int side, CXpTree *tree, XStringView path);

  const XString &Path() const { return path_; }
  // Appends a point; false (nothing added) when x is not after the last
  // point's: a series holds one value per time.
  bool AddValue(double x, double y, uint64_t value);
  // Appends every point of another series.
  void AddValues(const CChartPoints &points) { Points.Append(points); }
  // The parameter's value text of point i, a space and its unit.
  QString ValueText(size_t index) const override;

 private:
  CXpTree *tree_;
  XString path_;
  int index_;
};

// COLORREF (0x00BBGGRR) and colours.
QColor ColorFromRef(uint32_t colorRef);
uint32_t ColorToRef(const QColor &color);

class CParamChartView : public CChartView {
  Q_OBJECT

 public:
  // Command identifiers of the pane's controls and menus.
  enum Command : int {
    kReadData = 510,
    kAutoScroll = 511,
    kZoomIn = 520,
    kZoomOut = 521,
    kFit = 522,
    kAddParam = 600,
    kAddAbove = 601,
    kAddBelow = 602,
    kRemoveChart = 603,
    kClearChart = 604,
    kShowCursor = 605,
    kSaveData = 606,
    kLoadConfig = 608,
    kSaveConfig = 609,
    kOwnTime = 610,
    kResetChart = 611,
    kShowLegend = 612,
    kRemoveSerie = 620,
    kEditSerie = 621,
    kRemoveParam = 622,
    kSetPeriod = 630,
  };

  // The observer that subscribes the pane's reads and hands their values to it.
  class CParamHelper : public CXpObj {
   public:
    CParamHelper(CXpTree *tree, CParamChartView *pane) : CXpObj(tree), pane_(pane) {}
    ~CParamHelper() override;
    void OnValue(CXpRObjItem *item) override;
    // Subscribes a cyclic read of the parameter (never due when not reading).
    void AddItem(bool reading, int index);
    // Ends every read of this observer for the parameter.
    void RemoveItem(int index);
    // Read mode and period of every subscribed item, changed under the lock.
    void EnableAll(bool on);
    void SetPeriod(unsigned ms);
    const std::set<int> &Items() const { return items_; }

   private:
    std::set<int> items_;  // subscribed parameter indices; the tree owns the items
    CParamChartView *pane_;
  };

  // The frame's shared stopwatch.
  class CCentralTimer : public CAxeXTimer {
   public:
    explicit CCentralTimer(CMultiParamChartFrame *frame) : frame_(frame) {}
    std::unique_ptr<CAxeXTimer> Clone() const override;
    double Now() override;
    void Pause() override {}
    void Resume() override {}

   private:
    CMultiParamChartFrame *frame_;
  };

  // How the pane asks for a file and runs a menu; tests replace them.
  using FileChooser =
      std::function<QString(QWidget *parent, bool save, const QString &filter, const QString &suffix)>;
  using MenuRunner = std::function<QAction *(QMenu *menu, QPoint globalPos)>;
  static void SetFileChooser(FileChooser chooser);
  static void SetMenuRunner(MenuRunner runner);

  explicit CParamChartView(QWidget *parent = nullptr);
  ~CParamChartView() override;

  void Init(ChartPaneKind kind, int row, CMultiParamChartFrame *frame, CXpTree *tree);
  void SetPlace(ChartPaneKind kind, int row) override;

  // Adds the parameter; false (with a message) when the tree does not know
  // the path or the pane already charts it.
  bool AddSerie(XStringView path, int side, uint32_t colorRef);
  // A new series on another side in place of the old one, with its points.
  CParamLineSerie *ReplaceSerie(CParamLineSerie *old, int side, uint32_t colorRef);
  void RemoveSerie(CParamLineSerie *serie);
  void RemoveSerieByIndex(int index);
  void RemoveAllSeries();
  // Drops every point; the series and their reads stay.
  void ClearSeries();
  // A read value arrived.
  void OnParamValue(CXpRObjItem *item);

  // The series table: parameter index to series.
  const std::map<int, CParamLineSerie *> &SeriesTable() const { return table_; }
  CXpTree *Tree() const { return tree_; }
  unsigned ReadingPeriod() const { return period_; }
  void SetReadingPeriod(unsigned ms);
  CParamHelper *Helper() const { return helper_.get(); }
  CAxeXTimer *TimeBase() const { return timeBase_.get(); }
  bool ReadingOn() const { return readingOn_; }
  bool AutoScroll() const { return autoScroll_; }

  // The CSV export, the configuration file and the commands.
  bool WriteCsv(const QString &path) const;
  bool SaveConfig(const QString &path) const;
  bool LoadConfig(const QString &path);
  void OnCommand(int id);

  // A popup menu of the kept menus of the given kinds (0 chart, 1 series),
  // owned by the caller; null when a kind is unknown or a copy fails.
  std::unique_ptr<QMenu> BuildPopupMenu(const std::vector<int> &kinds) const;
  QAction *MenuAction(int id) const;

  CDragLineDescCursor *CreateDescCursor() override;
  void OnZoom(bool alreadyZoomed) override;
  void OnUndoZoom(bool wasZoomed) override;
  void OnChartContextMenu(QPoint point) override;
  void OnSerieContextMenu(CChartSerie *serie, QPoint point) override;
  void SetAxisMode(ChartAxisMode mode) override;

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  CParamLineSerie *addSerieLocked(int index, XStringView path, int side, uint32_t colorRef);
  void showCursorCommand();
  void trackMenu(const std::vector<int> &kinds, QPoint globalPos);
  QString chooseFile(bool save, const QString &filter, const QString &suffix);

  unsigned period_ = 1000;
  std::map<int, CParamLineSerie *> table_;  // the series are owned by the chart
  CParamLineSerie *clickedSerie_ = nullptr;
  std::unique_ptr<CParamHelper> helper_;
  std::unique_ptr<CAxeXTimer> timeBase_;
  mutable std::recursive_mutex lock_;
  QMenu chartMenu_;
  QMenu serieMenu_;
  std::map<int, std::pair<QMenu *, bool>> menuTable_;
  QCheckBox *readData_;
  QCheckBox *autoScrollBox_;
  QPushButton *zoomIn_;
  QPushButton *zoomOut_;
  QPushButton *fit_;
  bool serieMenuShown_ = false;
  bool readingOn_ = true;
  bool autoScroll_ = true;
  bool ownTime_ = false;
  bool legendShown_ = false;
  bool savedAutoScroll_ = true;
  CXpTree *tree_ = nullptr;
  CMultiParamChartFrame *frame_ = nullptr;
};
