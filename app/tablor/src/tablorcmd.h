// Tablor_cmd: the command line, the usage text and the run order (normalise
// in place after a backup when asked, then load again and generate).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "xmlib.h"

// Exit codes of Tablor_cmd.
enum TablorExit : int {
  TABLOR_EXIT_OK = 0,          // the run went through
  TABLOR_EXIT_USAGE = 1,       // no file name, or an argument error
  TABLOR_EXIT_NO_FILE = 2,     // the file does not exist
  TABLOR_EXIT_RUN_FAILED = 3,  // a load, the backup or a file write failed
};

// The parsed command line.
struct CCmdLineArgs {
  bool Error = false;       // set by every argument error
  std::string FileName;     // the device-description file, as given
  // One flag per option word.
  bool n = false;
  bool gconds = false;
  bool genums = false;
  bool gtypes = false;
  bool gvars = false;
  bool gconsts = false;
  bool gparamidx = false;
  bool gstringidx = false;
  bool gstrings = false;
  bool gstringtable = false;
  bool gindexdesc = false;
  bool gdatadesc = false;
  bool gparamdesc = false;
  bool gcan = false;
  bool imin = false;
  bool comm = false;
  bool can = false;
  bool omin1 = false;
  bool omin2 = false;
  bool eunused = false;
  std::string ErrorText;    // every argument error, each ended by a line break

  // Fills the record from the arguments after the program name. An argument
  // starting with '-' is an option (case-insensitive word); any other one,
  // an absolute path starting with '/' included, is the file name.
  void Parse(int count, const char* const* arguments);
};

// Writes each message and a line break to a stream (the standard output in
// the program), unchanged. Notes the messages by which a load or the
// generated-file writer reports a failure, or a generator refuses the
// description.
class CConsoleWriter : public CXmLib::CWriter {
public:
  CConsoleWriter(std::ostream& out, bool& failureSeen) : Out(out), FailureSeen(failureSeen) {}
  void Write(std::string_view message) override;

private:
  std::ostream& Out;
  bool& FailureSeen;
};

void PrintUsage(std::ostream& out);

// The work of one run. False when a load, the normaliser's backup or save, or
// a generated file's write failed, or a generator refused the description.
// After a normalisation that did not replace the file, or one that stored it
// minimised (omin1, omin2), nothing is generated: the generators read only
// the normalised form.
bool RunTasks(const CCmdLineArgs& args, std::ostream& out);

// The program: parse, check, run. Messages to out, command-line errors to err.
int TablorCmdMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
