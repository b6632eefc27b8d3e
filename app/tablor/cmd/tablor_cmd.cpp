// Tablor_cmd: normalises a device-description file and generates the C
// tables of a device's firmware from it.
#include <iostream>

#include "tablorcmd.h"

int main(int argc, char** argv)
{
  std::ios::sync_with_stdio(false);
  return TablorCmdMain(argc, argv, std::cout, std::cerr);
}
