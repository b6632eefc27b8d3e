// Message boxes as Parvane shows them. A box sizes itself to its text, and a
// window manager cuts the caption of a box narrower than its title bar needs
// ("Save data" over "Data stored" came out as "S... ta"); these boxes are
// made wide enough for their caption too.
#pragma once

#include <QMessageBox>

// The width a window needs to show the caption whole in a title bar: the
// caption in the title font, bold as window managers draw it, and room for
// the title bar's icon and buttons.
int CaptionWidth(const QString &caption);

// Makes the box at least CaptionWidth of its title wide. Call it once the
// title is set and before the box is shown.
void FitCaption(QMessageBox &box);

// Runs a modal box with these parts, fitted to its caption, and returns the
// button that ended it.
QMessageBox::StandardButton ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);
