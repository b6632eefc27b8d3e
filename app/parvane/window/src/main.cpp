// Parvane: the parameter tool. Reads its configuration, connects to the
// device and shows its parameters until the main dialog closes.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "parvaneapp.h"
#include "displaycheck.h"

int main(int argc, char *argv[]) {
  if (!EnsureDisplay("Parvane")) {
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
