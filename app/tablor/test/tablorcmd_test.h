// Shared fixture of the Tablor_cmd tests: runs of the command line in this
// process and as its own program, and a folder to run them in.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <sstream>

#include "normalize_test.h"
#include "tablorcmd.h"

namespace tablortest {

struct CRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

inline CRun RunCmd(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "Tablor_cmd");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  CRun run;
  run.Exit = TablorCmdMain(static_cast<int>(argv.size()), argv.data(), out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// A program in its own process, its standard output and error read through
// a pipe, optionally under one limit of the system's resources.
struct CProgramRun {
  bool Exited = false;  // false: ended by a signal
  int Exit = -1;
  std::string Out;  // standard output and error
};

inline CProgramRun RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                              int resource = -1, rlim_t limit = 0) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (resource >= 0) {
      const rlimit bound{limit, limit};
      ::setrlimit(resource, &bound);
    }
    ::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  CProgramRun run;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) {
      run.Out.append(chunk, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "fork or wait";
    return run;
  }
  run.Exited = WIFEXITED(status);
  run.Exit = run.Exited ? WEXITSTATUS(status) : -1;
  return run;
}

// Tablor_cmd itself as a build starts it, here under one limit of the
// system's resources.
inline CProgramRun RunProgram(const std::vector<std::string>& arguments, int resource, rlim_t limit) {
  return RunProcess(TABLOR_CMD_PROGRAM, arguments, resource, limit);
}

inline std::string Usage() {
  std::ostringstream out;
  PrintUsage(out);
  return out.str();
}

// The options the tests compile generated sources with, as a device project
// does (TablorTables.cmake).
inline std::vector<std::string> CompileOptions(const std::filesystem::path& folder) {
  std::vector<std::string> options{"-std=c11",      "-Wall", "-Wextra",           "-Werror", "-I",
                                   folder.string(), "-I",    TABLOR_IMPLICIT_DIR, "-I",      QEL_INCLUDE_DIR};
#if TABLOR_C_CLANG
  options.push_back("-Wno-invalid-source-encoding");  // the strings sources hold code-page bytes
#endif
  return options;
}

// Every generated source of the folder compiles, with the symbols defined;
// the compiler's words otherwise.
inline std::string CompileAll(const std::filesystem::path& folder,
                              const std::vector<std::string>& symbols = {}) {
  std::vector<std::string> arguments = CompileOptions(folder);
  for (const std::string& symbol : symbols) {
    arguments.push_back("-D" + symbol);
  }
  arguments.push_back("-fsyntax-only");
  int sources = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".c" && entry.path().filename().string().starts_with("Xml")) {
      arguments.push_back(entry.path().string());
      sources++;
    }
  }
  if (sources == 0) {
    return "no generated source";
  }
  const CProgramRun run = RunProcess(TABLOR_C_COMPILER, arguments);
  return run.Exited && run.Exit == 0 ? "" : run.Out + "(exit " + std::to_string(run.Exit) + ")";
}

class TablorCmd : public ::testing::Test {
 protected:
  // A copy of the example description and its pattern file.
  std::filesystem::path CopyExample() {
    for (const char* name : {"Lumetra.xml", "Tablor.xml"}) {
      std::filesystem::copy_file(ExampleFolder() / name, Folder.Path / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return Folder.Path / "Lumetra.xml";
  }
  // The generated files in the folder.
  int GeneratedFiles() const {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path)) {
      files += entry.path().filename().string().starts_with("Xml") ? 1 : 0;
    }
    return files;
  }
  // A generation run's outcome: with no _refusal it generated (exit 0, no
  // failure, files written); else it said exactly _refusal, exited 3 and
  // wrote no file.
  void ExpectGeneratedOrRefused(const CRun& run, const std::string& refusal) const {
    if (refusal.empty()) {
      EXPECT_EQ(run.Exit, 0) << run.Out;
      EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
      EXPECT_GT(GeneratedFiles(), 0);
    } else {
      EXPECT_EQ(run.Exit, 3) << run.Out;
      EXPECT_EQ(run.Out, refusal);
      EXPECT_EQ(GeneratedFiles(), 0);
    }
  }
  // Every file of the folder by name, with its bytes: what a run that must
  // change nothing is compared with.
  std::map<std::string, std::string> FolderFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path)) {
      files[entry.path().filename().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : "";
    }
    return files;
  }
  // Writes the pattern file beside the description with one key's text changed.
  void SetPatternKey(XStringView key, XStringView text) { WritePatternWithKey(Folder.Path, key, text); }
  CTempFolder Folder;
};

// The element at a dotted path of element names below node (a test failure
// and null when there is none).
inline CXNode* NodeAt(CXNode* node, std::string_view dottedPath) {
  while (node != nullptr && !dottedPath.empty()) {
    const size_t dot = std::min(dottedPath.find('.'), dottedPath.size());
    node = node->FindChild(XFromUtf8(dottedPath.substr(0, dot)));
    dottedPath.remove_prefix(std::min(dot + 1, dottedPath.size()));
  }
  EXPECT_NE(node, nullptr) << dottedPath;
  return node;
}

}  // namespace tablortest
