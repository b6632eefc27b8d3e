/*
 * Paints the pictures with QPainter on pixmaps first filled transparent, so the area outside the
 * shapes stays see-through. The icon holds one board drawing painted afresh at three sizes, while
 * the two LED states share size and outline and differ only in gradient. A QApplication must exist
 * before either is called, as QPixmap requires.
 */
#include "pictures.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

constexpr int kLedSize = 20;

// A small board with one lit LED: recognisable at 16 pixels.
QPixmap boardPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  painter.setPen(QPen(QColor(0x10, 0x40, 0x20), s / 16));
  painter.setBrush(QColor(0x2e, 0x7d, 0x32));
  painter.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.12, s * 0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xe0, 0xc0, 0x40));
  // Left edges fall at 0.18, 0.40 and 0.62 of the size; the last pin ends at 0.74, inside the
  // board's edge at 0.94.
  for (int pin = 0; pin < 3; pin++) {
    painter.drawRect(QRectF(s * (0.18 + 0.22 * pin), s * 0.68, s * 0.12, s * 0.14));
  }
  painter.setBrush(QColor(0xff, 0x40, 0x30));
  painter.drawEllipse(QRectF(s * 0.55, s * 0.18, s * 0.26, s * 0.26));
  return pixmap;
}

}  // namespace

QIcon lumetraIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    icon.addPixmap(boardPixmap(size));
  }
  return icon;
}

QPixmap ledPixmap(bool on) {
  QPixmap pixmap(kLedSize, kLedSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body(2, 2, kLedSize - 4, kLedSize - 4);
  // The body's centre is (10, 10), the glow's (8, 8) with radius 8, so the highlight sits up and
  // left; past that radius the last colour continues to the rim.
  QRadialGradient glow(body.center() - QPointF(2, 2), body.width() / 2);
  if (on) {
    glow.setColorAt(0, QColor(0xd0, 0xff, 0xd0));
    glow.setColorAt(0.5, QColor(0x20, 0xf0, 0x40));
    glow.setColorAt(1, QColor(0x10, 0xa0, 0x20));
  } else {
    glow.setColorAt(0, QColor(0x70, 0x80, 0x70));
    glow.setColorAt(1, QColor(0x20, 0x30, 0x20));
  }
  painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  painter.setBrush(glow);
  painter.drawEllipse(body);
  return pixmap;
}
