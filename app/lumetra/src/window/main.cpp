// Lumetra: the simulated sensor board. Its only window is the
// board-simulation dialog; the firmware runs while "Pwr on" is checked.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "devicefirmware.h"
#include "lumetradialog.h"
#include "pictures.h"
#include "displaycheck.h"

int main(int argc, char *argv[]) {
  if (!EnsureDisplay("Lumetra")) {
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumetra"));
  QApplication::setWindowIcon(lumetraIcon());

  DeviceFirmware firmware;
  LumetraDialog dialog(firmware);
  dialog.exec();
  return 0;
}
