// Tablor_cmd: normalises a device-description file and generates the C
// tables of a device's firmware from it.
#include <csignal>
#include <iostream>

#include "tablorcmd.h"

int main(int argc, char** argv)
{
  // A write past a file-size limit then fails and is reported like one to a
  // full disk, instead of ending the program half-way through a file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);
  return TablorCmdMain(argc, argv, std::cout, std::cerr);
}
