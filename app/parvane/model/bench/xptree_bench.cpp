// Loading the benchmark device's description (4000 parameters) into
// Parvane's parameter tree, against a pugixml parse of the same file: CPU
// time of each, one after the other in each round, and the median of the
// rounds' ratios (a round's two runs see the same load of a shared machine).
// The goal is a load that costs at most 1.5 times the parse.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "parvane/xptree.h"

namespace {

double CpuSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU time of one tree load; the tree is freed outside the time.
bool TimeTreeLoad(double& seconds)
{
  auto tree = std::make_unique<CXpTree>();
  const double start = CpuSeconds();
  const int status = tree->Load(TESTDEVICE_LARGE_XML);
  seconds = CpuSeconds() - start;
  return status == 0 && tree->GetNodeCount() > 0;
}

bool TimePugixmlParse(double& seconds)
{
  auto document = std::make_unique<pugi::xml_document>();
  const double start = CpuSeconds();
  const bool parsed = static_cast<bool>(document->load_file(TESTDEVICE_LARGE_XML));
  seconds = CpuSeconds() - start;
  return parsed;
}

}  // namespace

int main(int argc, char** argv)
{
  int rounds = 41;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--short") == 0) {
      rounds = 9;
    }
  }
  std::vector<double> tree;
  std::vector<double> pugixml;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double a = 0;
    double b = 0;
    if (!TimeTreeLoad(a) || !TimePugixmlParse(b)) {
      std::fprintf(stderr, "the description did not load: %s\n", TESTDEVICE_LARGE_XML);
      return 1;
    }
    tree.push_back(a);
    pugixml.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("description load: CXpTree::Load %.2f ms, pugixml parse %.2f ms"
              " (CPU time, medians of %d rounds)\n",
              Median(tree) * 1000, Median(pugixml) * 1000, rounds);
  std::printf("description load / pugixml parse: ratio %.2f (goal at most 1.50)\n", Median(ratios));
  return 0;
}
