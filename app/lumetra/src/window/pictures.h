// The pictures of the window, drawn rather than loaded, so the program needs
// no image files: the application icon and the two LED states.
#pragma once

#include <QIcon>
#include <QPixmap>

QIcon lumetraIcon();
QPixmap ledPixmap(bool on);
