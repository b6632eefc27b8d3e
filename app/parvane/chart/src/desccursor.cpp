/*
 * Draws a vertical line at a pixel position and, beside it, a translucent box with one text line
 * per series. Each draw asks GetDescText for the text, measures it, places the box and paints the
 * lines in the series' colours. Line k of the text belongs to series k of the chart, and both
 * classes rely on that order.
 */
#include "desccursor.h"

#include "chartctrl.h"

CDragLineDescCursor::CDragLineDescCursor(CChartCtrl *chart) : QCPAbstractItem(chart), chart_(chart) {
  setSelectable(false);
  setClipToAxisRect(false);
}

double CDragLineDescCursor::AxisValue() const { return chart_->xAxis->pixelToCoord(position_); }

double CDragLineDescCursor::selectTest(const QPointF &, bool, QVariant *) const { return -1; }

void CDragLineDescCursor::draw(QCPPainter *painter) {
  const QRect plot = chart_->axisRect()->rect();
  painter->setPen(QPen(color_, 1));
  painter->drawLine(QPointF(position_, plot.top()), QPointF(position_, plot.bottom()));

  boxRect_ = {};
  const QString text = GetDescText();
  if (text.isEmpty()) {
    return;
  }
  const QStringList lines = text.split('\n');
  const QFontMetrics metrics = painter->fontMetrics();
  int width = 0;
  int height = 0;
  for (const QString &line : lines) {
    width = std::max(width, metrics.horizontalAdvance(line));
    height += metrics.height();
  }
  boxWidth_ = std::max(boxWidth_, width);
  boxHeight_ = std::max(boxHeight_, height);
  const int w = boxWidth_ + 10;
  const int h = boxHeight_ + 10;
  // The box goes right of the line unless it would pass the plotting area's
  // right edge; then it goes left.
  int x = static_cast<int>(position_) + 5;
  // With the plot's right edge at 400, the line at 350 and w at 80, the box would span 355 to 435,
  // past 395, so it starts at 350 - 80 - 5 = 265 instead.
  if (x + w > plot.right() - 5) {
    x = static_cast<int>(position_) - w - 5;
  }
  const int y = plot.top() + 5;
  boxRect_ = QRect(x, y, w, h);

  painter->save();
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(0, 0, 0, 100));
  if (curvedCorners_) {
    painter->drawRoundedRect(boxRect_, 5, 5);
  } else {
    painter->drawRect(boxRect_);
  }
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(boxPenColor_, 1));
  if (curvedCorners_) {
    painter->drawRoundedRect(boxRect_, 5, 5);
  } else {
    painter->drawRect(boxRect_);
  }
  const auto &series = chart_->Series();
  int top = y + 5;
  QColor textColor = painter->pen().color();
  for (int k = 0; k < lines.size(); ++k) {
    // Lines beyond the last series keep the colour of the line before them.
    if (k < static_cast<int>(series.size())) {
      textColor = series[static_cast<size_t>(k)]->Color();
    }
    painter->setPen(textColor);
    painter->drawText(x + 5, top + metrics.ascent(), lines[k]);
    top += metrics.height();
  }
  painter->restore();
}

QString CDragLineParamValueDescCursor::GetDescText() const {
  const double v = AxisValue();
  QString text;
  const auto &series = chart_->Series();
  for (size_t i = 0; i < series.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    const long nearest = series[i]->Points.Nearest(v);
    // A series without a nearest point still gets its empty line, so the texts after it stay
    // matched to their own series and colour.
    if (nearest >= 0) {
      text += series[i]->ValueText(static_cast<size_t>(nearest));
    }
  }
  return text;
}
