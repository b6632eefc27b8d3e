// Whether a control shows its whole text, measured the way the control
// itself lays the text out.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>

#include "xpmsvc.h"

// An edit shows its text without scrolling it when the text and the cursor
// after it fit the style's contents rectangle of the edit's own panel, less
// the text margins and the edit's side margins.
struct LineEditPanel : QLineEdit {
  static bool ShowsWhole(const QLineEdit *edit) {
    QStyleOptionFrame panel;
    (edit->*(&LineEditPanel::initStyleOption))(&panel);
    const QRect contents = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &panel, edit)
                               .marginsRemoved(edit->textMargins());
    const int cursor = edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, edit);
    return edit->fontMetrics().horizontalAdvance(edit->text()) + 1 + cursor <=
           contents.width() - 2 * kLineEditMargin;
  }
};

inline bool ShowsWhole(const QLabel *label) {
  return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}
