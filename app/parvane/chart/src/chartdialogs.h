// The chart dialogs: "Set period", "Add parameter to chart" (also the edit
// form of a series) with its colour box, and "Select parameter to remove".
// Each builds its template once and starts every instance from it.
#pragma once

#include <QObject>
#include <map>
#include <vector>

#include "templatedialog.h"
#include "xpmsvcdialog.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class CParamChartView;
class CParamLineSerie;

// Control identifiers of the chart dialogs.
namespace ChartDlgId {
constexpr int kPeriodOk = 640;
constexpr int kPeriodCancel = 641;
constexpr int kPeriodEdit = 642;
constexpr int kPeriodLabel = 643;
constexpr int kAddPath = 651;
constexpr int kAddPathLabel = 652;
constexpr int kAddColor = 653;
constexpr int kAddSelect = 654;
constexpr int kAddOk = 655;
constexpr int kAddLeft = 656;
constexpr int kAddCancel = 657;
constexpr int kAddDesc = 658;
constexpr int kAddRight = 659;
constexpr int kRemoveList = 661;
constexpr int kRemoveOk = 662;
constexpr int kRemoveCancel = 663;
}  // namespace ChartDlgId

// The dialogs' templates (written into the buffers; false when one does not fit).
bool WriteChartSetPeriodTemplate(DlgTemplateBuffer &buffer);
bool WriteAddSerieTemplate(DlgTemplateBuffer &buffer);
bool WriteRemvSerieTemplate(DlgTemplateBuffer &buffer);

// A push button drawn as a box filled with one colour, its caption in black
// or white, whichever reads on the fill.
class CColorBox : public QObject {
  Q_OBJECT

 public:
  // Takes over the button's painting.
  explicit CColorBox(QPushButton *button);
  void SetColor(uint32_t colorRef);
  uint32_t Color() const { return color_; }
  // The caption colour on a fill: white below half brightness, else black.
  static QColor CaptionColor(uint32_t colorRef);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPushButton *button_;
  uint32_t color_ = 0;
};

class CChartSetPeriodDlg : public TemplateDialog {
  Q_OBJECT

 public:
  CChartSetPeriodDlg(unsigned period, QWidget *parent = nullptr);
  // The period all instances share: the last one confirmed.
  static unsigned Period();

 protected:
  void onOk() override;
};

class CAddSerieDlg : public CXpMsvcDialog {
  Q_OBJECT

 public:
  // The add form.
  CAddSerieDlg(CXpTree *tree, QWidget *parent);
  // The edit form of a series: path fixed, side and colour to change.
  CAddSerieDlg(CXpTree *tree, XStringView path, int side, uint32_t colorRef, QWidget *parent);
  ~CAddSerieDlg() override;

  const XString &Path() const { return path_; }
  int Side() const { return side_; }
  uint32_t Color() const { return color_; }
  bool Valid() const { return valid_; }
  CColorBox *ColorBox() const { return colorBox_; }

 protected:
  void onOk() override;

 private:
  void setUp(bool editForm);
  void pathChanged(const QString &text);
  void selectPath();
  void chooseColor();

  bool valid_ = false;
  uint32_t color_ = 255;
  XString path_;
  bool editForm_ = false;
  int side_ = 0;
  CColorBox *colorBox_ = nullptr;
};

class CRemvSerieDlg : public CXpMsvcDialog {
  Q_OBJECT

 public:
  CRemvSerieDlg(CParamChartView *pane, CXpTree *tree, const std::map<int, CParamLineSerie *> &series);
  ~CRemvSerieDlg() override;

 protected:
  void onOk() override;

 private:
  std::map<int, CParamLineSerie *> series_;
  std::vector<int> indices_;  // parameter indices in list order
  CParamChartView *pane_;
};
