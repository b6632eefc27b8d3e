// Montrel's icon, drawn in code.
#pragma once

#include <QIcon>

QIcon montrelIcon();
