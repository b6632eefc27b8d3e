// Montrel: the developer's monitor of a Qdp device. Its only top-level
// window is the main dialog; the program ends when that ends.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "montreldialog.h"
#include "mtcorelink.h"
#include "pictures.h"
#include "displaycheck.h"

int main(int argc, char *argv[]) {
  if (!EnsureDisplay("Montrel")) {
    return 2;
  }
  QApplication app(argc, argv);
  // QApplication took the user's locale; numbers in files, frames and
  // dialogs are the C locale's.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("Montrel"));
  QApplication::setWindowIcon(montrelIcon());

  montrel::MTCoreLink core;
  MontrelDialog dialog(core, QCoreApplication::applicationDirPath());
  dialog.exec();
  return 0;
}
