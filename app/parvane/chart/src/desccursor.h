// Drag-line cursors: a vertical line across the plotting area that the user
// drags along the time axis, with a translucent box beside it listing one
// text per series in the series' colours.
#pragma once

#include <qcustomplot.h>

class CChartCtrl;

class CDragLineDescCursor : public QCPAbstractItem {
  Q_OBJECT

 public:
  explicit CDragLineDescCursor(CChartCtrl *chart);

  // The line's position in pixels along the time axis.
  void SetPixelPosition(double x) { position_ = x; }
  double PixelPosition() const { return position_; }
  // The time-axis value at the line.
  double AxisValue() const;
  void SetColor(const QColor &color) { color_ = color; }
  QColor Color() const { return color_; }
  void SetCurvedCorners(bool on) { curvedCorners_ = on; }

  // The box text; lines separated by one line feed.
  virtual QString GetDescText() const = 0;

  // Where the last draw put the box (empty when none was drawn).
  QRect BoxRect() const { return boxRect_; }

  double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;

 protected:
  void draw(QCPPainter *painter) override;

  CChartCtrl *chart_;

 private:
  double position_ = 0;
  QColor color_ = Qt::black;
  bool curvedCorners_ = false;
  int boxWidth_ = 0;  // largest text size measured so far: the box never shrinks
  int boxHeight_ = 0;
  QColor boxPenColor_ = Qt::black;
  QRect boxRect_;
};

// The box lists the value text of each series' point nearest to the line.
class CDragLineParamValueDescCursor : public CDragLineDescCursor {
  Q_OBJECT

 public:
  using CDragLineDescCursor::CDragLineDescCursor;
  QString GetDescText() const override;
};
