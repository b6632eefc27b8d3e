// Lumetra: the simulated sensor board. Its only window is the
// board-simulation dialog; the firmware runs while "Pwr on" is checked.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "devicefirmware.h"
#include "lumetradialog.h"
#include "pictures.h"

namespace {

bool hasDisplay() {
  // An explicit platform (offscreen, vnc, ...) needs no desktop session.
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (!hasDisplay()) {
    std::fputs(
        "Lumetra: no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
        "Start Lumetra from a desktop session (or over ssh -X).\n",
        stderr);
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
