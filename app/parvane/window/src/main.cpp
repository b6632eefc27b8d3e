// Parvane: the parameter tool. Reads its configuration, connects to the
// device and shows its parameters until the main dialog closes.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "parvaneapp.h"

namespace {

bool hasDisplay() {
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
        "Parvane: no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
        "Start Parvane from a desktop session (or over ssh -X).\n",
        stderr);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Parvane");
  std::vector<std::string> args(argv + 1, argv + argc);
  CParvaneApp parvane;
  if (!parvane.InitInstance(argc > 0 ? argv[0] : "Parvane", args)) {
    return 1;
  }
  return parvane.Run();
}
