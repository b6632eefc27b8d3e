// Tablor_cmd: command line, usage text and run order.
#include "tablorcmd.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>

#include "xmlgenerate.h"
#include "xmlnormalize.h"

namespace {

// Turns the command line into flags, runs normalisation and then generation on one description
// file, and maps the outcome to an exit code. TablorCmdMain parses first, and only an error-free
// command line naming an existing file reaches RunTasks. There the normaliser comes before the
// generators, because they load the file it has replaced. The console writers of a run share one
// failure flag, so a problem reported only as a message still fails the run.
constexpr int VersionMajor = 2;
constexpr int VersionMinor = 5;

// One row ties an option word, lower case and without its dash, to the flag it sets and its usage
// text. Parse and UsageOf both search the rows; PrintUsage prints only the words in its own lists,
// so a new option has to be added there too.
struct COptionWord {
  const char* Word;
  bool CCmdLineArgs::* Flag;
  const char* Usage;
};

// Looked up in this order, after "gall".
const COptionWord gOptionWords[] = {
    {"imin", &CCmdLineArgs::imin, "Input minimalization"},
    {"comm", &CCmdLineArgs::comm, "Generate comm codes"},
    {"can", &CCmdLineArgs::can, "Generate CAN codes"},
    {"omin1", &CCmdLineArgs::omin1, "Output minimalization 1"},
    {"omin2", &CCmdLineArgs::omin2, "Output minimalization 2"},
    {"eunused", &CCmdLineArgs::eunused, "Erase unused"},
    {"n", &CCmdLineArgs::n, "Run normalization"},
    {"gconds", &CCmdLineArgs::gconds, "Generate condition constants"},
    {"genums", &CCmdLineArgs::genums, "Generate enum types"},
    {"gtypes", &CCmdLineArgs::gtypes, "Generate other types"},
    {"gvars", &CCmdLineArgs::gvars, "Generate variables"},
    {"gconsts", &CCmdLineArgs::gconsts, "Generate constants (min, max, dft)"},
    {"gparamidx", &CCmdLineArgs::gparamidx, "Generate parameter index"},
    {"gstringidx", &CCmdLineArgs::gstringidx, "Generate string index"},
    {"gstrings", &CCmdLineArgs::gstrings, "Generate strings"},
    {"gstringtable", &CCmdLineArgs::gstringtable, "Generate string tables"},
    {"gindexdesc", &CCmdLineArgs::gindexdesc, "Generate index descriptors"},
    {"gdatadesc", &CCmdLineArgs::gdatadesc, "Generate data descriptors"},
    {"gparamdesc", &CCmdLineArgs::gparamdesc, "Generate parameter descriptors"},
    {"gcan", &CCmdLineArgs::gcan, "Generate CAN translation tables"},
};

// The generator flags that "gall" sets: all but the normaliser's.
bool CCmdLineArgs::* const gGeneratorFlags[] = {
    &CCmdLineArgs::gconds,     &CCmdLineArgs::genums,       &CCmdLineArgs::gtypes,     &CCmdLineArgs::gvars,
    &CCmdLineArgs::gconsts,    &CCmdLineArgs::gparamidx,    &CCmdLineArgs::gstringidx, &CCmdLineArgs::gstrings,
    &CCmdLineArgs::gstringtable, &CCmdLineArgs::gindexdesc, &CCmdLineArgs::gdatadesc, &CCmdLineArgs::gparamdesc,
    &CCmdLineArgs::gcan};

// Changes only ASCII A to Z, whatever the locale, and passes other bytes through: "GAll" becomes
// "gall".
std::string Lower(std::string_view text)
{
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// The messages by which the generated-file writer reports a file it could
// not write completely, and those by which the model or a generator refuses
// the description (its files are not written: a build must not go on with
// older ones).
bool IsRunFailure(std::string_view message)
{
  // These are case-sensitive prefixes, trailing space included: "Error 5" counts, "Errors: 5" does
  // not. A message reworded where it is produced would no longer set the failure flag.
  return message.starts_with("Error ") || message.starts_with("CodePage open error") ||
         message.starts_with("CodePage convert error") || message.starts_with("Failure ");
}

void UsageLine(std::ostream& out, std::string_view option, std::string_view text)
{
  std::string padded = "-" + std::string(option);
  // The max keeps an option longer than 17 characters whole, as resize would otherwise cut it.
  // "-gstringtable" has 13 characters and gets four spaces.
  padded.resize(std::max<size_t>(padded.size(), 17), ' ');
  out << padded << text << '\n';
}

const char* UsageOf(std::string_view word)
{
  for (const COptionWord& option : gOptionWords) {
    if (word == option.Word) {
      return option.Usage;
    }
  }
  // A word listed in PrintUsage but absent from the table prints with no text.
  return "";
}

} // namespace

// Flags are only ever set, so the order and repetition of options make no difference. Errors are
// collected over all arguments instead of stopping at the first.
void CCmdLineArgs::Parse(int count, const char* const* arguments)
{
  for (int i = 0; i < count; i++) {
    // A null argument is read as an empty one. Before the file name it changes nothing, as
    // FileName stays empty; after it, it is reported as a duplicate.
    const std::string_view argument = arguments[i] != nullptr ? arguments[i] : "";
    if (argument.starts_with('-')) {
      // A lone "-" gives an empty word, which matches no row and is reported as unknown.
      const std::string word = Lower(argument.substr(1));
      bool known = false;
      if (word == "gall") {
        for (bool CCmdLineArgs::* flag : gGeneratorFlags) {
          this->*flag = true;
        }
        known = true;
      } else {
        for (const COptionWord& option : gOptionWords) {
          if (word == option.Word) {
            this->*option.Flag = true;
            known = true;
            break;
          }
        }
      }
      if (!known) {
        Error = true;
        ErrorText += "Unknown parameter " + std::string(argument) + "\n";
      }
      continue;
    }
    if (FileName.empty()) {
      FileName = argument;
    } else {
      Error = true;
      ErrorText += "Duplicate filename \"" + FileName + "\" and \"" + std::string(argument) + "\" given\n";
    }
  }
}

// The flag is never cleared here, so later ordinary messages cannot hide an earlier failure.
void CConsoleWriter::Write(std::string_view message)
{
  if (IsRunFailure(message)) {
    FailureSeen = true;
  }
  Out << message << '\n';
}

void PrintUsage(std::ostream& out)
{
  out << "Tablor command line version " << VersionMajor << '.' << VersionMinor << "\n\n";
  out << "Usage: Tablor_cmd [options] xml_file_name\n\n";
  out << "Normalization options:\n";
  for (const char* word : {"n", "imin", "comm", "can", "omin1", "omin2", "eunused"}) {
    UsageLine(out, word, UsageOf(word));
  }
  out << "\nGeneration options:\n";
  UsageLine(out, "gall", "Generate all");
  for (const char* word : {"gconds", "genums", "gtypes", "gvars", "gconsts", "gparamidx", "gstringidx", "gstrings",
                           "gstringtable", "gindexdesc", "gdatadesc", "gparamdesc", "gcan"}) {
    UsageLine(out, word, UsageOf(word));
  }
  out << '\n';
}

// Returns true only if no step failed and no failure message was written. With neither -n nor a
// generator option the description is still loaded, so one that cannot be loaded fails the run.
bool RunTasks(const CCmdLineArgs& args, std::ostream& out)
{
  const std::filesystem::path input = args.FileName;
  bool writeFailed = false;
  bool succeeded = true;
  CXmlGenerate::CSelection selection;
  selection.Conditions = args.gconds;
  selection.EnumTypes = args.genums;
  selection.Types = args.gtypes;
  selection.Variables = args.gvars;
  selection.Constants = args.gconsts;
  selection.ParamIndex = args.gparamidx;
  selection.StringIndex = args.gstringidx;
  selection.Strings = args.gstrings;
  selection.StringTable = args.gstringtable;
  selection.IndexDesc = args.gindexdesc;
  selection.DataDesc = args.gdatadesc;
  selection.ParamDesc = args.gparamdesc;
  selection.Can = args.gcan;
  const bool generating = selection.Any();

  if (args.n) {
    // The normaliser lives only in this block, so it is destroyed before the generator loads the
    // file.
    CXmlNormalize normalizer(std::make_unique<CConsoleWriter>(out, writeFailed));
    normalizer.Load(input);
    if (normalizer.LoadFailed()) {
      succeeded = false;
    } else {
      CXmlNormalize::COptions options;
      options.InputMin = args.imin;
      options.Comm = args.comm;
      options.Can = args.can;
      options.OutputMin1 = args.omin1;
      options.OutputMin2 = args.omin2;
      options.EraseUnused = args.eunused;
      // A false result does not stop the run by itself: if the input was replaced all the same,
      // generation goes on, but the run still ends as failed.
      succeeded = normalizer.Normalize(options);
    }
    // The generators read the normalised file: from a description left as
    // it was they would refuse or misread what the normaliser would have
    // mended, and blame it.
    CConsoleWriter notes(out, writeFailed);
    if (!normalizer.ReplacedInput()) {
      if (generating) {
        notes.Write("No file is generated: '" + args.FileName + "' was not normalized.");
      }
      out.flush();
      return false;
    }
    // Minimizing without a generator option is a valid run and passes this check.
    if (generating && (args.omin1 || args.omin2)) {
      const char* option = args.omin1 && args.omin2 ? "-omin1 and -omin2" : args.omin1 ? "-omin1" : "-omin2";
      notes.Write("Failure '" + args.FileName + "' is now stored minimized by " + option +
                  ", a form the generators do not read; no file is generated. It generates after a "
                  "normalization without -omin1 or -omin2.");
      out.flush();
      return false;
    }
  }

  // Generation reads the file as normalisation left it, and runs whether or
  // not the load succeeded: each generator reports a missing description.
  CXmlGenerate generator(std::make_unique<CConsoleWriter>(out, writeFailed));
  generator.Load(input);
  if (generator.LoadFailed()) {
    succeeded = false;
  }
  if (!generator.Generate(selection)) {
    succeeded = false;
  }
  out.flush();
  return succeeded && !writeFailed;
}

int TablorCmdMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
  CCmdLineArgs args;
  // With argc at 0 or 1 the count is 0, so Parse reads no argument.
  args.Parse(argc > 1 ? argc - 1 : 0, argv + 1);
  // Tested before Error, so "-foo" without a file name prints the usage text alone, without the
  // unknown-parameter message.
  if (args.FileName.empty()) {
    PrintUsage(out);
    return TABLOR_EXIT_USAGE;
  }
  if (args.Error) {
    err << "ERROR: " << args.ErrorText << "\n\n";
    PrintUsage(out);
    return TABLOR_EXIT_USAGE;
  }
  // The error_code overload does not throw; a path whose status cannot be read gives false and is
  // reported as not found.
  std::error_code error;
  if (!std::filesystem::exists(args.FileName, error)) {
    err << "\nERROR: File \"" << args.FileName << "\" not found\n\n";
    return TABLOR_EXIT_NO_FILE;
  }
  // An exception skips the flush in RunTasks, so the endl in the handler also pushes out the
  // messages written before it.
  try {
    return RunTasks(args, out) ? TABLOR_EXIT_OK : TABLOR_EXIT_RUN_FAILED;
  } catch (const std::bad_alloc&) {
    // Whatever the run held is freed by now. A description is only ever
    // replaced whole, so it is as it was or fully normalised.
    out << "Failure out of memory: the description \"" << args.FileName
        << "\" is too large to process; the run stopped." << std::endl;
    return TABLOR_EXIT_RUN_FAILED;
  }
}
