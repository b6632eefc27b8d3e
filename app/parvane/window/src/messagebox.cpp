#include "messagebox.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace {

// Title bar buttons are about square and grow with the title font: room for
// the window icon, three buttons and the label's padding.
constexpr int kTitleBarExtraLines = 6;

}  // namespace

int CaptionWidth(const QString &caption) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(caption) + kTitleBarExtraLines * metrics.height();
}

void FitCaption(QMessageBox &box) {
  // QMessageBox fixes its own size from its layout's minimum when shown, so
  // the caption's width goes in as a spacer row across the whole grid.
  auto *grid = qobject_cast<QGridLayout *>(box.layout());
  if (grid == nullptr) {
    return;
  }
  const QMargins margins = grid->contentsMargins();
  const int width = CaptionWidth(box.windowTitle()) - margins.left() - margins.right();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

QMessageBox::StandardButton ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                           const QString &text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  FitCaption(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}
