/*
 * Draws the program's icon at 16, 32 and 48 pixels, each size afresh from the same proportions.
 */
#include "pictures.h"

#include <QPainter>
#include <QPixmap>

QIcon montrelIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A monitor: a dark screen with a green trace.
    p.setBrush(QColor(40, 48, 60));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 8.0, size / 8.0);
    QPen trace(QColor(90, 220, 120));
    // Scales with the icon: 4 pixels wide at size 48.
    trace.setWidthF(size / 12.0);
    p.setPen(trace);
    const double s = size;
    p.drawPolyline(
        QPolygonF({QPointF(0.15 * s, 0.6 * s), QPointF(0.35 * s, 0.6 * s), QPointF(0.45 * s, 0.3 * s),
                   QPointF(0.55 * s, 0.75 * s), QPointF(0.65 * s, 0.5 * s), QPointF(0.85 * s, 0.5 * s)}));
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
