#include "childwindow.h"

#include <QFontDatabase>

ChildWindow::ChildWindow(QWidget *parent) : QDialog(parent) {
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void ChildWindow::ShowWin(bool show) {
  setVisible(show);
  emit shownChanged(show);
}

void ChildWindow::MoveToRect(const montrel::CfgRect &rect) {
  move(rect.Left, rect.Top);
  resize(std::max(1, rect.Right - rect.Left), std::max(1, rect.Bottom - rect.Top));
  lower();
}

montrel::CfgRect ChildWindow::Rect() const {
  const QRect r = (isMinimized() || isMaximized()) ? normalGeometry() : QRect(pos(), size());
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void ChildWindow::ShowOnTop() {
  ShowWin(true);
  raise();
}

QFont ChildWindow::FixedFont(int height) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  if (!QFontInfo(font).fixedPitch()) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  }
  // A cell height of 14 holds the glyphs and their leading.
  font.setPixelSize(height * 6 / 7);
  font.setWeight(QFont::Normal);
  return font;
}

void ChildWindow::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  emit shownChanged(true);
}

void ChildWindow::hideEvent(QHideEvent *event) {
  QDialog::hideEvent(event);
  emit shownChanged(false);
}
