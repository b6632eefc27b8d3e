// Tablor_cmd: command line, usage, error texts, exit codes and run order.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>

#include "tablorcmd_test.h"
#include "xsyncfault.h"

using namespace tablortest;

namespace {

TEST_F(TablorCmd, UsageTextLinesUpTheDescriptions)
{
  const std::string usage = Usage();
  EXPECT_TRUE(usage.starts_with("Tablor command line version 2.5\n\nUsage: Tablor_cmd [options] xml_file_name\n\n"
                                "Normalization options:\n-n               Run normalization\n"));
  EXPECT_NE(usage.find("\n\nGeneration options:\n-gall            Generate all\n"), std::string::npos);
  EXPECT_TRUE(usage.ends_with("-gcan            Generate CAN translation tables\n\n"));
  std::istringstream lines(usage);
  int optionLines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("-")) {
      // Must be fatal, since the next two lines read the characters at index 16 and 17.
      optionLines++;
      // Every description starts in column 18.
      ASSERT_GT(line.size(), 17u);
      EXPECT_EQ(line[16], ' ') << line;
      EXPECT_NE(line[17], ' ') << line;
    }
  }
  // The 21 lines are the 13 single generators, -gall itself and the 7 other options that the flag
  // test below lists.
  EXPECT_EQ(optionLines, 21);
}

TEST_F(TablorCmd, CommandLineErrorsGiveTheirTextAndExitCode)
{
  // A path inside the test folder that nothing creates.
  const std::string missing = (Folder.Path / "nothere.xml").string();
  // Err is compared as a whole, blank lines included. UsageOut tells whether standard output has
  // to be exactly the usage text or empty.
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    int Exit;
    std::string Err;
    bool UsageOut;
  } cases[] = {
      {"no arguments", {}, 1, "", true},
      {"options but no file", {"-gall", "-bogus"}, 1, "", true},
      {"unknown option", {"-xyz", "a.xml"}, 1, "ERROR: Unknown parameter -xyz\n\n\n", true},
      {"strings without g", {"-strings", "a.xml"}, 1, "ERROR: Unknown parameter -strings\n\n\n", true},
      {"lone dash", {"-", "a.xml"}, 1, "ERROR: Unknown parameter -\n\n\n", true},
      {"two file names", {"dir/a.xml", "b.xml"}, 1, "ERROR: Duplicate filename \"dir/a.xml\" and \"b.xml\" given\n\n\n", true},
      {"errors collected", {"-Q", "a.xml", "-R", "b.xml"}, 1,
       "ERROR: Unknown parameter -Q\nUnknown parameter -R\nDuplicate filename \"a.xml\" and \"b.xml\" given\n\n\n", true},
      {"missing file", {"-gall", missing}, 2, "\nERROR: File \"" + missing + "\" not found\n\n", false},
  };
  // Two kinds of failure are kept apart. Mistakes on the command line print the usage and exit
  // with 1, and several of them share a single ERROR prefix. A file that does not exist exits with
  // 2 and prints no usage. Without any file name no error text appears, not even for the unknown
  // -bogus.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const CRun run = RunCmd(c.Arguments);
    EXPECT_EQ(run.Exit, c.Exit);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, c.UsageOut ? Usage() : "");
  }
}

TEST_F(TablorCmd, OptionsAreCaseInsensitiveAndGallSelectsEveryGenerator)
{
  CCmdLineArgs args;
  const char* arguments[] = {"-GALL", "/abs/path/Device.xml"};
  // Parse takes the arguments without the program's name in front, so the count is 2 for these two
  // words.
  args.Parse(2, arguments);
  EXPECT_FALSE(args.Error);
  EXPECT_EQ(args.FileName, "/abs/path/Device.xml"); // a '/' starts a path, not an option
  for (bool flag : {args.gconds, args.genums, args.gtypes, args.gvars, args.gconsts, args.gparamidx, args.gstringidx,
                    args.gstrings, args.gstringtable, args.gindexdesc, args.gdatadesc, args.gparamdesc, args.gcan}) {
    EXPECT_TRUE(flag);
  }
  // -gall selects generators only. Normalisation and its options have to be asked for separately.
  for (bool flag : {args.n, args.imin, args.comm, args.can, args.omin1, args.omin2, args.eunused}) {
    EXPECT_FALSE(flag);
  }

  // Each word must set its own flag and no neighbour: -gStrings leaves gstringtable off, and -Comm
  // leaves can off.
  CCmdLineArgs some;
  const char* words[] = {"-N", "-Comm", "-gStrings", "-EUNUSED", "x"};
  some.Parse(5, words);
  EXPECT_TRUE(some.n && some.comm && some.gstrings && some.eunused);
  EXPECT_FALSE(some.gstringtable || some.can);

  // The whole run: "-GALL" runs each of the eighteen generators once and
  // leaves the description alone.
  const auto path = CopyExample();
  const CRun run = RunCmd({"-GALL", path.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_EQ(run.Err, "");
  std::istringstream lines(run.Out);
  // The 13 flags lead to 18 generator runs, so a single flag can stand for more than one
  // generator.
  int generators = 0;
  for (std::string line; std::getline(lines, line);) {
    generators += line.starts_with("Generating ") ? 1 : 0;
  }
  EXPECT_EQ(generators, 18) << run.Out;
  for (const char* name : {"XmlConditions.c", "XmlEnumTypes.h", "XmlTypes.h", "XmlVariables.c", "XmlConstDft.c",
                           "XmlParamIndex.c", "XmlStringIndex.h", "XmlStrings_A.c", "XmlStringTable_D.c",
                           "XmlIndexDesc.c", "XmlDataDesc.c", "XmlParamDesc.c", "XmlCanDesc.c"}) {
    EXPECT_TRUE(std::filesystem::exists(Folder.Path / name)) << name;
  }
  // Compared with the untouched example byte by byte, so even a rewrite with different line ends
  // or spacing would show.
  EXPECT_EQ(ReadBytes(path), ReadBytes(ExampleFolder() / "Lumetra.xml"));
}

TEST_F(TablorCmd, GenerationAloneLeavesTheDescriptionAsItIs)
{
  const auto path = CopyExample();
  const CRun run = RunCmd({"-gall", path.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_EQ(ReadBytes(path), ReadBytes(ExampleFolder() / "Lumetra.xml"));
  // A backup belongs to normalising. Its absence, together with the missing message below, shows
  // that this step did not run at all.
  EXPECT_FALSE(std::filesystem::exists(Folder.Path / "Lumetra.bak"));
  EXPECT_TRUE(std::filesystem::exists(Folder.Path / "XmlParamDesc.c"));
  EXPECT_EQ(run.Out.find("Backup file creating."), std::string::npos);
}

// The folder of the description is where a run writes, never part of the
// C: every include names its header alone, and the sources compile from
// the folder they were written to, as a device build includes them.
TEST_F(TablorCmd, AFolderOnTheCommandLineIsInNoInclude)
{
  const auto sub = Folder.Path / "sub";
  std::filesystem::create_directories(sub);
  for (const char* name : {"Lumetra.xml", "Tablor.xml"}) {
    std::filesystem::copy_file(ExampleFolder() / name, sub / name);
  }
  // Changes the current folder of the whole test process, which the relative path below depends
  // on. Saved has a default initializer, so it is set before the constructor's body moves away.
  // The destructor goes back even when an ASSERT leaves the test early.
  struct CInFolder {
    explicit CInFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~CInFolder() { std::filesystem::current_path(Saved); }
    const std::filesystem::path Saved = std::filesystem::current_path();
  } inFolder(Folder.Path);
  // The same file is given once relative to the current folder and once with its full path. In
  // neither spelling may the folder get into the generated text.
  for (const std::string& given : {std::string("sub/Lumetra.xml"), (sub / "Lumetra.xml").string()}) {
    SCOPED_TRACE(given);
    const CRun run = RunCmd({"-gall", given});
    ASSERT_EQ(run.Exit, 0) << run.Out;
    int sources = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sub)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("Xml")) {
        continue;
      }
      SCOPED_TRACE(name);
      std::istringstream lines(ReadBytes(entry.path()));
      for (std::string line; std::getline(lines, line);) {
        // Only includes in quotes are looked at, in headers as well as in sources.
        if (line.starts_with("#include \"")) {
          EXPECT_EQ(line.find('/'), std::string::npos) << line;
        }
      }
      if (entry.path().extension() == ".c") {
        sources++;
        // The compiler checks the syntax and writes no object file. The folder of the description
        // is on the include path, so the bare header names can be found.
        const CProgramRun compiled =
            RunProcess(TABLOR_C_COMPILER, {"-std=c11", "-fsyntax-only", "-I", sub.string(), "-I",
                                           TABLOR_IMPLICIT_DIR, "-I", QEL_INCLUDE_DIR, entry.path().string()});
        EXPECT_TRUE(compiled.Exited && compiled.Exit == 0) << compiled.Out;
      }
    }
    // An exact count, so that a source that is no longer written does not simply drop out of the
    // loop.
    EXPECT_EQ(sources, 25);
  }
}

TEST_F(TablorCmd, NormaliseThenGenerateGivesTheSameTables)
{
  const auto path = CopyExample();
  ASSERT_EQ(RunCmd({"-gall", path.string()}).Exit, 0);
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(Folder.Path)) {
    if (entry.path().filename().string().starts_with("Xml")) {
      before[entry.path().filename().string()] = ReadBytes(entry.path());
      // Each file is removed once its bytes are kept. The comparison at the end can then only read
      // what the second run wrote.
      std::filesystem::remove(entry.path());
    }
  }
  // Keeps the final loop from passing on an empty or nearly empty list.
  ASSERT_GT(before.size(), 30u);

  const CRun run = RunCmd({"-n", "-comm", "-gall", path.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_TRUE(run.Out.starts_with("Backup file creating.\n")) << run.Out;
  // The order matters: the generators must work from the description as the normalisation left it.
  EXPECT_LT(run.Out.find("Normalization proces complete."), run.Out.find("Generating "));
  EXPECT_TRUE(std::filesystem::exists(Folder.Path / "Lumetra.bak"));
  for (const auto& [name, bytes] : before) {
    EXPECT_EQ(ReadBytes(Folder.Path / name), bytes) << name;
  }
}

TEST_F(TablorCmd, FailedLoadOrWriteExitsWithThree)
{
  // A folder passes the existence check, then fails to load.
  CRun run = RunCmd({"-gall", Folder.Path.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;

  // A generated file that cannot be written: a folder stands in its way.
  const auto path = CopyExample();
  // The folder has the name of the header that -gparamidx writes.
  std::filesystem::create_directory(Folder.Path / "XmlParamIndex.h");
  run = RunCmd({"-gparamidx", path.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_NE(run.Out.find("Error "), std::string::npos) << run.Out;

  // A coded parameter compiled only under a condition, followed by coded
  // ones: generated, its place kept for a build without the symbol.
  {
    int status = 0;
    auto description = XLoadFile(path, status);
    ASSERT_EQ(status, XFILE_OK);
    // In the parameters and in the root's type, as a normalization leaves it.
    CXNode* root = description->GetRoot();
    // The condition is set in two places because the parameter tree and the automatic type
    // describe the same member; changing one alone would leave them in disagreement.
    for (CXNode* param : {root->FindChild(u"Parameters")->FindChild(u"Param"),
                          root->FindChild(u"Definitions")->FindChild(u"Automatic")->FindChild(u"Param")}) {
      param->FindChild(u"Conf")->FindAttribute(u"IfDef")->SetValue(u"LUMETRA_OPTION");
    }
    ASSERT_EQ(XSaveFile(path, *description), XFILE_OK);
    // Removes the empty folder from the step before, which would otherwise still block the header.
    std::filesystem::remove(Folder.Path / "XmlParamIndex.h");
    run = RunCmd({"-gparamidx", path.string()});
    EXPECT_EQ(run.Exit, 0) << run.Out;
    // The #else branch holds an enumerator with the suffix _absent, which uses up the number so
    // that the parameters after it do not move.
    EXPECT_NE(ReadBytes(Folder.Path / "XmlParamIndex.h").find("#else\n\tpiParamConfNecessaryVariable_absent,"),
              std::string::npos);
    // Puts the original description back, since the next step copies it.
    CopyExample();
  }

  // A failed backup: the file stays as it was, and nothing is generated
  // from the description that was not normalised.
  const auto longPath = Folder.Path / (std::string(253, 'd') + ".x");
  std::filesystem::copy_file(path, longPath);
  run = RunCmd({"-n", "-gconds", longPath.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_EQ(ReadBytes(longPath), ReadBytes(path));
  EXPECT_NE(
      run.Out.find("' failed: " + std::string(std::strerror(ENAMETOOLONG)) + "; the file is left unchanged."),
      std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("No file is generated: '" + longPath.string() + "' was not normalized."),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Out.find("Generating "), std::string::npos) << run.Out;
}

// A save is reported as it ended: a file system that keeps no folder syncs
// stores it; a folder that could not be synced after the normalised file
// took the old one's place is reported as such, never as a file left
// unchanged; a backup whose folder could not be synced stops the run before
// the file is touched.
TEST_F(TablorCmd, SavesWhoseFolderCouldNotBeSyncedAreReportedAsTheyEnded) {
  // Replaced says whether the description's path must lead to a new file afterwards. Said lists
  // texts that the output has to contain.
  struct Case {
    const char* Name;
    int SyncError;
    int Skip;  // folder syncs that succeed first (the backup's is the first)
    int Exit;
    bool Replaced;
    std::vector<std::string> Said;
  };
  const std::string eio = std::strerror(EIO);
  // A run syncs the folder for the backup first and for the normalised file second. Skip 0 thus
  // hits the backup and Skip 1 the description. EINVAL stands for a file system without folder
  // syncs and does not fail the run, whereas EIO does.
  const Case cases[] = {
      {"no folder syncs", EINVAL, 0, 0, true, {"' successfully stored.", "Generating conditions..."}},
      {"the normalised file's folder",
       EIO,
       1,
       3,
       true,
       {"' was replaced by the normalized file, but its folder could not be synced (" + eio +
            "); a power loss may still bring back the old file.",
        "Error " + eio + "; the file was replaced, but its folder could not be synced, file="}},
      {"the backup's folder", EIO, 0, 3, false, {".bak' failed: " + eio + "; the file is left unchanged."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto path = CopyExample();
    // Without this the backup of the case before would still be there, and the checks for
    // Lumetra.bak would not speak about the current run.
    std::filesystem::remove(Folder.Path / "Lumetra.bak");
    const std::string before = ReadBytes(path);
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    // Declared inside the loop, so that it ends with each case.
    const xsyncfault::CScope faults;
    xsyncfault::FailFolderSyncs(c.SyncError, c.Skip);
    const CRun run = RunCmd({"-n", "-gconds", path.string()});
    EXPECT_EQ(run.Exit, c.Exit) << run.Out;
    for (const std::string& text : c.Said) {
      EXPECT_NE(run.Out.find(text), std::string::npos) << text << "\n" << run.Out;
    }
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // A file moved into place has another inode number than the one it replaced, because both
    // existed at the same time. Comparing the numbers shows a replacement without relying on the
    // contents.
    EXPECT_EQ(now.st_ino != old.st_ino, c.Replaced);
    if (c.Replaced) {
      // Once the file has been replaced, the message must not claim the opposite, and the backup
      // has to hold the old bytes.
      EXPECT_EQ(run.Out.find("left unchanged"), std::string::npos) << run.Out;
      EXPECT_EQ(ReadBytes(Folder.Path / "Lumetra.bak"), before);
    } else {
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_FALSE(std::filesystem::exists(Folder.Path / "Lumetra.bak"));
    }
  }
}

// A generated file replaces the old one only once whole: through a link it
// writes the link's file and keeps the link, with the file's mode; a FIFO in
// its place is refused at once instead of waiting for a reader.
TEST_F(TablorCmd, GeneratedFilesReplaceTheOldOnesWhole)
{
  const auto path = CopyExample();
  const auto real = Folder.Path / "real.h";
  {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the program runs.
    std::ofstream(real) << "old";
  }
  ::chmod(real.c_str(), 0640);
  // The link's target is relative and is looked up from the folder that holds the link.
  std::filesystem::create_symlink("real.h", Folder.Path / "XmlParamIndex.h");
  CRun run = RunCmd({"-gparamidx", path.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_TRUE(std::filesystem::is_symlink(Folder.Path / "XmlParamIndex.h"));
  // The new text has to arrive in the file behind the link, not in a new file that takes the
  // link's place.
  EXPECT_NE(ReadBytes(real).find("ParamIndex"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask leaves only the permission bits. Mode 0640 is not what a newly created file gets
  // under the common umask of 022, so a lost mode would be noticed.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::filesystem::remove(Folder.Path / "XmlParamIndex.h");
  // Opening a FIFO for writing normally blocks until someone reads from it, which would hang the
  // test. The refusal has to come before that.
  ASSERT_EQ(::mkfifo((Folder.Path / "XmlParamIndex.h").c_str(), 0600), 0);
  run = RunCmd({"-gparamidx", path.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_NE(run.Out.find("Error Not a regular file, file="), std::string::npos) << run.Out;
}

TEST_F(TablorCmd, CountsThatSizeNoArrayAreRefusedBeforeAnyFileIsWritten)
{
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  const auto path = Folder.Path / "Device.xml";
  // Writes a description whose array B has the given number of entries, each with the same Count,
  // and returns the text so that a case can check that the file stayed as it was.
  auto write = [&](const std::string& count, int elements = 1) {
    std::string array;
    for (int i = 0; i < elements; i++) {
      array += "<B_" + std::to_string(i) + R"( Type="uint8_t" Count=")" + count +
               R"(" Index="0" Min="0" Max="9" Default="0" CommCode="1"/>)";
    }
    const std::string param =
        R"(<Param Type="Param"><A Type="uint8_t" Min="0" Max="9" Default="0" CommCode="0"/>)" + array +
        "</Param>";
    std::string text =
        DescriptionWith(param, "", "", R"(<Language_A Name="ENU" CodePage="1250">English</Language_A>)",
                        AutomaticTypeOf(param));
    const std::string conditions = R"(<N4 DValue="4" IfDef="TRUE"/>)";
    // Adds named conditions next to N4: one negative, one zero, one above 65535 and one that
    // refers to itself. The text searched for must be present, as replace throws when find returns
    // npos.
    text.replace(text.find(conditions), conditions.size(),
                 conditions + R"(<NEG DValue="-2"/><ZERO DValue="0"/><BIG DValue="65536"/><LOOP DValue="LOOP"/>)");
    WriteBytes(path, text);
    return text;
  };
  // The list covers values below 1, text that is no plain decimal number, numbers outside 32 bits,
  // 65536 as the first value that is too large, a line break, and names that resolve to an
  // unusable value or to none.
  for (const char* count : {"-1", "0", "abc", "1e3", "0x4", "4294967296", "-2147483649", "65536", "\n4",
                            "NEG", "ZERO", "BIG", "LOOP"}) {
    SCOPED_TRACE(count);
    const std::string text = write(count);
    const CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, 3) << run.Out;
    // The Count is quoted as it was written, so for a condition the message shows the name and not
    // its value.
    EXPECT_NE(run.Out.find(std::string("Failure root.Parameters.Param.B_0 has Count \"") + count + "\", which is"),
              std::string::npos)
        << run.Out;
    EXPECT_EQ(run.Out.find("Generating "), std::string::npos) << run.Out;
    // Expecting no generated file at all works only because the refused counts come first; the
    // accepted ones below do leave files behind.
    EXPECT_EQ(GeneratedFiles(), 0);
    EXPECT_EQ(ReadBytes(path), text);
  }
  // A number and a condition's name that give a count are arrays, blanks
  // around them or not.
  for (const char* count : {"3", "N4", " 4", "4\t", " N4 "}) {
    SCOPED_TRACE(count);
    // The number of entries has to fit the Count: 3 for the text that contains a 3, and 4 for the
    // others, since N4 has the value 4.
    write(count, std::string(count).find('3') != std::string::npos ? 3 : 4);
    const CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, 0) << run.Out;
    // The Count goes into the table with its blanks, exactly as written.
    EXPECT_NE(ReadBytes(Folder.Path / "XmlIndexDesc.c").find(std::string("/*Count0*/ ") + count), std::string::npos)
        << ReadBytes(Folder.Path / "XmlIndexDesc.c");
  }
}

TEST_F(TablorCmd, ArraysWhoseEntriesTheCountDoesNotMatchAreRefusedBeforeAnyFileIsWritten) {
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  const auto path = Folder.Path / "Device.xml";
  // Makes one array entry. An empty count, as used for Other, makes a parameter that is no array,
  // and the value becomes the Default that shows up in the generated initializer.
  auto element = [](const std::string& name, const std::string& count, const std::string& value = "1") {
    return "<" + name + R"( Type="uint8_t" Count=")" + count + R"(" Index="0" Min="0" Max="9" Default=")" +
           value + R"(" CommCode="1"/>)";
  };
  auto description = [&](const std::string& elements) {
    const std::string param =
        R"(<Param Type="Param"><A Type="uint8_t" Min="0" Max="9" Default="0" CommCode="0"/>)" + elements +
        "</Param>";
    return DescriptionWith(param, "", "", R"(<Language_A Name="ENU" CodePage="1250">English</Language_A>)",
                           AutomaticTypeOf(param));
  };
  struct Case {
    const char* Name;
    std::string Elements;
    const char* Count;  // as the refusal quotes it
    const char* Found;  // the entries the refusal lists
  };
  const std::string sens0 = element("Sens_0", "3");
  const std::string sens1 = element("Sens_1", "3");
  const std::string sens2 = element("Sens_2", "3");
  // Ten entries with a Count of 11 are one short. Their number is also large enough to shorten the
  // message, which names the first eight, then the last one and the total.
  std::string many;
  for (int i = 0; i < 10; i++) {
    many += element("Sens_" + std::to_string(i), "11");
  }
  // The message quotes the Count of the first entry. An entry beyond that Count is refused when
  // its own Count is larger: Sens_0 with 1 would be complete by itself, but Sens_1 asks for 3.
  const Case refused[] = {
      {"count raised by hand", sens0 + sens1, "3", "Sens_0, Sens_1"},
      {"count raised through a condition", element("Sens_0", "N4") + element("Sens_1", "N4"), "N4",
       "Sens_0, Sens_1"},
      {"element missing inside", sens0 + sens2, "3", "Sens_0, Sens_2"},
      {"element 0 missing", sens1 + sens2 + element("Sens_3", "3"), "3", "Sens_1, Sens_2, Sens_3"},
      {"not expanded", element("Sens", "2"), "2", "Sens"},
      {"out of order", sens0 + sens2 + sens1, "3", "Sens_0, Sens_2, Sens_1"},
      {"twice the same element", sens0 + sens1 + sens1 + sens2, "3", "Sens_0, Sens_1, Sens_1, Sens_2"},
      {"another parameter inside", sens0 + element("Other", "") + sens1 + sens2, "3",
       "Sens_0, Sens_1, Sens_2"},
      {"elements disagree on the Count", sens0 + element("Sens_1", "2") + sens2, "3",
       "Sens_0, Sens_1, Sens_2"},
      {"an element past the Count with a larger one", element("Sens_0", "1") + element("Sens_1", "3"), "1",
       "Sens_0, Sens_1"},
      {"long array", many, "11",
       "Sens_0, Sens_1, Sens_2, Sens_3, Sens_4, Sens_5, Sens_6, Sens_7, ... Sens_9 "
       "(10 entries)"},
      {"inside a structure", R"(<G Type="ParamG">)" + sens0 + sens1 + "</G>", "3", "Sens_0, Sens_1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Name);
    const std::string text = description(c.Elements);
    WriteBytes(path, text);
    const CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, 3) << run.Out;
    // For an array inside a structure the path in the message includes the structure G.
    const std::string array = std::string(c.Name) == "inside a structure" ? "Param.G.Sens" : "Param.Sens";
    EXPECT_NE(run.Out.find("Failure root.Parameters." + array + " has Count \"" + c.Count +
                           "\", which its entries " + c.Found + " do not match"),
              std::string::npos)
        << run.Out;
    EXPECT_EQ(run.Out.find("Generating "), std::string::npos) << run.Out;
    EXPECT_EQ(GeneratedFiles(), 0);
    EXPECT_EQ(ReadBytes(path), text);
  }

  // Whole arrays generate, also with elements kept past a lowered Count.
  const Case accepted[] = {
      {"whole", sens0 + sens1 + sens2, "3", "1, 1, 1}"},
      {"kept past a lowered Count",
       element("Sens_0", "2") + element("Sens_1", "2") + element("Sens_2", "2", "7"), "2", "1, 1}"}};
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.Name);
    WriteBytes(path, description(c.Elements));
    const CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, 0) << run.Out;
    EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
    // The closing brace is part of the text searched for, so an initializer with one value too
    // many does not match.
    EXPECT_NE(
        ReadBytes(Folder.Path / "XmlConstDft.c").find(std::string("{/*Sens[") + c.Count + "]*/ " + c.Found),
        std::string::npos)
        << ReadBytes(Folder.Path / "XmlConstDft.c");
  }

  // Normalising first fits the elements to the raised Count.
  WriteBytes(path, description(sens0 + sens1));
  const CRun run = RunCmd({"-n", "-gall", path.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
  EXPECT_NE(ReadBytes(Folder.Path / "XmlConstDft.c").find("{/*Sens[3]*/ 1, 1, 1}"), std::string::npos)
      << ReadBytes(Folder.Path / "XmlConstDft.c");
}

TEST_F(TablorCmd, TheNormaliserAndTheGeneratorsReadACountAlike) {
  // What the normaliser expands generates; what it refuses the generators
  // refuse, and both quote the Count as written.
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  const auto path = Folder.Path / "Device.xml";
  struct Case {
    const char* Count;
    const char* Elements;  // of the normalised array, "" when refused
  };
  // A sign and blanks before the number as C reads them in "[+2]", never a
  // line end (the parameter index copies the Count into a line comment).
  const Case cases[] = {{" 5", "B_0 B_1 B_2 B_3 B_4"},
                        {"2 ", "B_0 B_1"},
                        {"\tN4", "B_0 B_1 B_2 B_3"},
                        {"+2", "B_0 B_1"},
                        {" +2", "B_0 B_1"},
                        {"\t+3 ", "B_0 B_1 B_2"},
                        {"-2", ""},
                        {"-0", ""},
                        {"+0", ""},
                        {"+", ""},
                        {"+ 2", ""},
                        {"+N4", ""},
                        {"2\n", ""},
                        {"+2\n", ""},
                        {"\n+2", ""},
                        {"2\r", ""},
                        {"4294967296", ""},
                        {"0", ""},
                        {"Nowhere", ""},
                        {"65536", ""}};
  // An empty Elements string marks a refused Count. One description goes through both steps in a
  // single run, so the two readings of the Count can be compared directly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    WriteBytes(path, DescriptionWith(
                         std::string(R"(<Param Type="Param"><A Type="uint8_t"/><B Type="uint8_t" Count=")") +
                             c.Count + R"(" Index="0"/></Param>)",
                         "", "", R"(<Language_A Name="ENU" CodePage="1250">English</Language_A>)"));
    const CRun run = RunCmd({"-n", "-gall", path.string()});
    // Loads the file again after the run to see which entries the normaliser left in it.
    CXmLib model(nullptr);
    model.Load(path);
    ASSERT_FALSE(model.LoadFailed());
    std::string names;
    for (const CXNode* child :
         model.InputRoot()->FindChild(u"Parameters")->FindChild(u"Param")->GetChildNodes()) {
      // Joins the names in document order with single blanks, which makes the order of the
      // elements part of the check.
      names += (names.empty() ? "" : " ") + U8(child->GetName());
    }
    // The common part of two messages. The normaliser puts the word array in front of the path and
    // the generators do not, so the two searches below show that each of them refused the Count.
    const std::string refusal = std::string("has Count \"") + c.Count + "\", which is neither";
    if (*c.Elements != 0) {
      EXPECT_EQ(run.Exit, 0) << run.Out;
      EXPECT_EQ(names, std::string("A ") + c.Elements);
      EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
    } else {
      EXPECT_EQ(run.Exit, 3) << run.Out;
      // A refused array stays as the single entry B, without an index suffix.
      EXPECT_EQ(names, "A B");
      EXPECT_NE(run.Out.find("Failure array root.Parameters.Param.B " + refusal), std::string::npos)
          << run.Out;
      EXPECT_NE(run.Out.find("Failure root.Parameters.Param.B " + refusal), std::string::npos) << run.Out;
    }
  }
}

TEST_F(TablorCmd, FifosAreRefusedAtOnceAndLinksAreNormalisedThrough)
{
  // A description or a pattern file that is a FIFO nobody writes.
  const auto path = CopyExample();
  const auto fifo = Folder.Path / "Fifo.xml";
  // Opening a FIFO for reading normally waits for a writer. As there is none, a program that
  // simply opened it would never return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CRun run = RunCmd({"-n", "-gall", fifo.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // The same for the second file a run reads: the description is a regular file this time and the
  // pattern file is the FIFO.
  std::filesystem::remove(Folder.Path / "Tablor.xml");
  ASSERT_EQ(::mkfifo((Folder.Path / "Tablor.xml").c_str(), 0600), 0);
  run = RunCmd({"-gparamidx", path.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_FALSE(std::filesystem::exists(Folder.Path / "XmlParamIndex.h"));
  std::filesystem::remove(Folder.Path / "Tablor.xml");

  // -n on a link to the description in another folder: the description is
  // normalised, the link stays a link, and the generated files go beside it.
  CopyExample();
  std::filesystem::create_directories(Folder.Path / "work");
  const auto link = Folder.Path / "work" / "Device.xml";
  std::filesystem::create_symlink("../Lumetra.xml", link);
  std::filesystem::copy_file(Folder.Path / "Tablor.xml", Folder.Path / "work" / "Tablor.xml");
  // The old contents are kept to compare them with the backup.
  const std::string before = ReadBytes(path);
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  run = RunCmd({"-n", "-comm", "-gparamidx", link.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../Lumetra.xml");
  // The save replaced the description itself.
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  // The link still leads to the same path, but a new file is found there.
  EXPECT_NE(now.st_ino, old.st_ino);
  // The backup takes its name and folder from the link as given on the command line, while its
  // contents are those of the description.
  EXPECT_TRUE(std::filesystem::exists(Folder.Path / "work" / "Device.bak"));
  EXPECT_EQ(ReadBytes(Folder.Path / "work" / "Device.bak"), before);
  EXPECT_TRUE(std::filesystem::exists(Folder.Path / "work" / "XmlParamIndex.h"));
}

TEST_F(TablorCmd, MessagesWithPercentSignsAreWrittenUnchanged)
{
  // The folder's name contains a printf conversion. If a message with the path in it were used as
  // a format string, the %d would be replaced and the text searched for below would not be found.
  std::filesystem::create_directories(Folder.Path / "100%d");
  for (const char* name : {"Lumetra.xml", "Tablor.xml"}) {
    std::filesystem::copy_file(ExampleFolder() / name, Folder.Path / "100%d" / name);
  }
  const auto path = Folder.Path / "100%d" / "Lumetra.xml";
  const CRun run = RunCmd({"-n", path.string()});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  EXPECT_NE(run.Out.find("New XML file '" + path.string() + "' successfully stored."), std::string::npos) << run.Out;
}

// A full disk, or here a file-size limit: the backup fails, is removed again
// and named as tried, and the next run tries the same name again instead of
// leaving a cut ".bak" behind and taking ".bak1".
TEST_F(TablorCmd, ABackupCutShortIsRemovedAndNamedAsTried) {
  const auto path = CopyExample();
  const std::string before = ReadBytes(path);
  // Collects the names of all files in the folder, so that a leftover under any name is noticed
  // and not only a cut Lumetra.bak.
  auto files = [&]() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::set<std::string> alone = files();
  const std::string failed = "Failure backup of '" + path.string() + "' to '" +
                             (Folder.Path / "Lumetra.bak").string() + "' failed: " + std::strerror(EFBIG) +
                             "; the file is left unchanged.";
  // Several runs in a row must all name Lumetra.bak. Had the first one left a partial file behind,
  // a later run would move on to another name.
  for (int run = 0; run < 3; run++) {
    SCOPED_TRACE(run);
    // The limit of 4096 bytes applies to a separate process, so the test's own files are not
    // affected. A write beyond it normally raises SIGXFSZ, which ends the process; write returns
    // EFBIG only if the signal is ignored or handled.
    const CProgramRun result = RunProgram({"-n", path.string()}, RLIMIT_FSIZE, 4096);
    ASSERT_TRUE(result.Exited) << "ended by a signal";
    EXPECT_EQ(result.Exit, 3) << result.Out;
    EXPECT_NE(result.Out.find(failed), std::string::npos) << result.Out;
    EXPECT_EQ(files(), alone);
    EXPECT_EQ(ReadBytes(path), before);
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The
// conditions are nested because a preprocessor without __has_feature could not parse the call on
// the same line as the defined test.
#define TABLOR_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TABLOR_TEST_ASAN 1
#endif

// Running out of memory has to end in a message and exit code 3, not in a signal, and the
// description must keep its contents.
TEST_F(TablorCmd, ADescriptionTooLargeForMemoryEndsWithAMessage) {
#ifdef TABLOR_TEST_ASAN
  // Leaves the test here; the code below is still compiled but does not run.
  GTEST_SKIP()
      << "the address sanitizer's allocator ends a program whose memory runs out instead of throwing "
         "std::bad_alloc, and cannot start under an address-space limit";
#endif
  // A few lines that expand to billions of elements.
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  const auto path = Folder.Path / "Device.xml";
  // The two counts multiply to 65535 * 65535 = 4,294,836,225 elements, although each is within the
  // range allowed for a single Count.
  const std::string text = DescriptionWith(
      R"(<Param Type="Param"><S Count="65535"><T Type="uint8_t" Count="65535"/></S></Param>)");
  WriteBytes(path, text);
  // The shift gives 256 * 1,048,576 = 268,435,456 bytes of address space, far below one byte for
  // each element. The limit holds for the started program alone.
  const CProgramRun result = RunProgram({"-n", path.string()}, RLIMIT_AS, rlim_t{256} << 20);
  ASSERT_TRUE(result.Exited) << "ended by a signal: " << result.Out;
  EXPECT_EQ(result.Exit, 3) << result.Out;
  // The message has to be the last output, so nothing may follow once the run has stopped.
  EXPECT_TRUE(result.Out.ends_with("Failure out of memory: the description \"" + path.string() +
                                   "\" is too large to process; the run stopped.\n"))
      << result.Out;
  EXPECT_EQ(ReadBytes(path), text);
  // The backup is already complete when memory runs out, because it is made before the arrays are
  // expanded.
  EXPECT_EQ(ReadBytes(Folder.Path / "Device.bak"), text);
}

} // namespace
