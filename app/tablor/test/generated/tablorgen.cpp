// Build-time stand-in for the generation run of the command-line program:
// loads one device description and writes every generated file beside it.
// Exit code 1 when the load or a generator reported a failure, so that the
// build stops there rather than at the compiler.
#include <cstdio>
#include <memory>
#include <string>

#include "xmlgenerate.h"

namespace {

class CConsoleWriter : public CXmLib::CWriter {
public:
  explicit CConsoleWriter(bool& failed) : Failed(failed) {}
  void Write(std::string_view message) override
  {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    if (message.starts_with("Failure") || message.starts_with("Error") || message.starts_with("CodePage") ||
        message.starts_with("Section") || message.starts_with("Xml file")) {
      Failed = true;
    }
  }

private:
  bool& Failed;
};

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: tablorgen description.xml\n");
    return 2;
  }
  bool failed = false;
  CXmlGenerate generator(std::make_unique<CConsoleWriter>(failed));
  generator.Load(argv[1]);
  generator.Generate(CXmlGenerate::CSelection::All());
  return failed || generator.LoadFailed() ? 1 : 0;
}
