// Tablor_cmd: a run that is refused, or that cannot write all its files,
// leaves every generated file as it was, and says why.
#include <sys/stat.h>

#include <cstring>

#include "tablorcmd_test.h"
#include "xmlgenerate.h"
#include "xsyncfault.h"

using namespace tablortest;

namespace {

const char* const gLanguage = R"(<Language_A Name="ENU" CodePage="1250">English</Language_A>)";

// An enumeration of `count` items with values other than their ordinals.
std::string Enumeration(const std::string& name, const std::string& storage, int count) {
  std::string items;
  for (int i = 0; i < count; i++) {
    items += "<" + name + "_" + std::to_string(i) + R"( Type="enum" DValue=")" + std::to_string(i - 64) +
             R"(" IfDef="TRUE"/>)";
  }
  return "<" + name + R"( Type=")" + storage + R"(" IfDef="TRUE">)" + items + "</" + name + ">";
}

// The elements name_0 to name_(elements-1) of an array with that Count.
std::string Array(const std::string& name, int count, int elements) {
  std::string text;
  for (int i = 0; i < elements; i++) {
    text += "<" + name + "_" + std::to_string(i) + R"( Type="uint8_t" Count=")" + std::to_string(count) +
            R"(" Index="0" Min="0" Max="9" Default="1" CommCode="1"/>)";
  }
  return text;
}

// A description in the form the generators read: a parameter, an array of
// three and an ordinal enumeration of three items.
struct CDevice {
  std::string Description = "a";  // A's description text
  std::string Sens = Array("Sens", 3, 3);
  std::string Mode = Enumeration("eMode", "enum8_t", 3);
  std::string Language = gLanguage;
  std::string More;    // further parameters
  std::string Manual;  // Definitions.Manual

  std::string Text() const {
    const std::string param =
        R"(<Param Type="Param"><A Type="uint8_t" Min="0" Max="9" Default="0" CommCode="0" Desc_A=")" +
        Description + R"("/>)" + Sens +
        R"(<Mode Type="eMode" CommType="VT_DENUM8" Min="0" Max="3" Default="0" CommCode="2"/>)" + More +
        "</Param>";
    return DescriptionWith(param, Manual, Mode, Language, AutomaticTypeOf(param));
  }
};

bool Generated(const std::string& out) { return out.find("Generating ") != std::string::npos; }

// Every refusal leaves the files of the last good run as they were: what
// the description alone decides is refused before any generator runs, what
// shows only while the files are made (a file key, a code page) before the
// first file is written.
TEST_F(TablorCmd, ARefusedRunLeavesEveryGeneratedFileAsItWas) {
  const auto path = Folder.Path / "Device.xml";
  std::string params;
  for (int i = 0; i < CXmlGenerate::MaxParameters; i++) {
    params += "<P" + std::to_string(i) + R"( Type="uint8_t"/>)";
  }
  struct Case {
    const char* Name;
    CDevice Device;
    const char* Key;  // a pattern key set to "XmlNoHeader", or null
    std::string Said;
    bool BeforeGenerating;  // refused before any generator ran
  };
  CDevice indexed;
  indexed.Sens = Array("Sens", 9, 9);
  CDevice ordinal;
  ordinal.Mode = Enumeration("eMode", "enum8_t", 128);
  CDevice valued;
  valued.Mode =
      R"(<eMode Type="enum8_t" IfDef="TRUE"><Off Type="enum" DValue="0"/><On Type="enum" DValue="128"/></eMode>)";
  CDevice misnumbered;
  misnumbered.More = R"(<B Type="uint8_t" Min="0" Max="9" Default="0" CommCode="0"/>)";
  CDevice entries;
  entries.Sens = Array("Sens", 3, 2);
  CDevice counted;
  counted.Sens = Array("Sens", 0, 1);
  CDevice many;
  many.More = params;
  CDevice ungrouped;  // a group without a member of its manual type
  ungrouped.Manual = R"(<tS Type="tS"><X Type="uint8_t"/><Y Type="uint8_t"/></tS>)";
  ungrouped.More = R"(<S Type="tS"><X Type="uint8_t" Min="0" Max="9" Default="0" CommCode="3"/></S>)";
  CDevice chinese;
  chinese.Description = "中";
  CDevice unknownPage;
  unknownPage.Language = R"(<Language_A Name="ENU" CodePage="x-no-such-page">English</Language_A>)";
  const Case cases[] = {
      {"a Count past what its index addresses", indexed, nullptr,
       "Failure ParamSens: Count 9 of index 0 is more than the 8 elements a parameter code can "
       "address; no file is written.",
       true},
      {"an ordinal enumeration its type cannot count", ordinal, nullptr,
       "Failure enumeration eMode has 128 items; root.Parameters.Param.Mode stores it as VT_DENUM8, "
       "whose maximum, the item count, can be at most 127 in enum8_t; no file is written.",
       true},
      {"an enumeration value its type cannot hold", valued, nullptr,
       "Failure enumeration eMode is of type enum8_t, which holds -128 to 127; its item On has the value "
       "128, which a device would report as -128; no file is written.",
       true},
      {"a CommCode that is not the parameter's number", misnumbered, nullptr,
       "Failure root.Parameters.Param.B has CommCode \"0\", but the generated tables number it 3", true},
      {"an array whose entries do not match its Count", entries, nullptr,
       "Failure root.Parameters.Param.Sens has Count \"3\", which its entries Sens_0, Sens_1 do not match",
       true},
      {"a Count that is no number of elements", counted, nullptr,
       "Failure root.Parameters.Param.Sens_0 has Count \"0\", which is", true},
      {"more parameters than a code numbers", many, nullptr,
       "Failure the description has 4099 parameters; a parameter code numbers at most 4096; "
       "no file is written.",
       true},
      {"a group that is not its type", ungrouped, nullptr,
       "Failure root.Parameters.Param.S has no Y, a member of root.Definitions.Manual.tS, its type, which "
       "the "
       "types file declares; the tables would fill the members after it with the values of others; no file "
       "is "
       "written. A normalization with -n gives the group the members of its type.",
       true},
      {"a file key that is no header name", CDevice{}, "FileIndexDesc",
       "Failure FileIndexDesc \"XmlNoHeader\" isn't a header name ending in \".h\"; "
       "its files aren't written.",
       false},
      {"a text its code page cannot hold", chinese, nullptr,
       "Failure root.Parameters.Param.A has Desc_A \"中\", whose character \"中\" (U+4E2D) code page 1250 "
       "of " +
           (Folder.Path / "XmlStrings_A.c").string() + " cannot hold; no file is written.",
       false},
      {"a code page without a converter", unknownPage, nullptr, "CodePage open error, file = ", false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml",
                               std::filesystem::copy_options::overwrite_existing);
    WriteBytes(path, CDevice{}.Text());
    const CRun good = RunCmd({"-gall", path.string()});
    ASSERT_EQ(good.Exit, 0) << good.Out;
    WriteBytes(path, c.Device.Text());
    if (c.Key != nullptr) {
      SetPatternKey(XFromUtf8(c.Key), u"XmlNoHeader");
    }
    const auto before = FolderFiles();

    const CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, 3) << run.Out;
    EXPECT_NE(run.Out.find(c.Said), std::string::npos) << run.Out;
    EXPECT_EQ(Generated(run.Out), !c.BeforeGenerating) << run.Out;
    if (!c.BeforeGenerating) {
      EXPECT_TRUE(run.Out.ends_with("\nNo generated file is written; each stays as it was.\n")) << run.Out;
    }
    EXPECT_TRUE(FolderFiles() == before);
  }
}

// The files are made whole beside the old ones first: a file-size limit
// (as a full disk) or a FIFO in a file's place changes no file and leaves
// no temporary file. Only when a file cannot take its place do some files
// change, and the message says which.
TEST_F(TablorCmd, GeneratedFilesReplaceTheOldOnesTogether) {
  const auto path = Folder.Path / "Device.xml";
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  // Enough parameters for descriptor tables larger than the limit below.
  CDevice device;
  for (int i = 0; i < 100; i++) {
    device.More += "<P" + std::to_string(i) + R"( Type="uint8_t" Min="0" Max="9" Default="0" CommCode=")" +
                   std::to_string(3 + i) + R"("/>)";
  }
  WriteBytes(path, device.Text());
  ASSERT_EQ(RunCmd({"-gall", path.string()}).Exit, 0);
  CDevice changed = device;
  changed.Description = "changed";
  WriteBytes(path, changed.Text());
  auto before = FolderFiles();

  const CProgramRun limited = RunProgram({"-gall", path.string()}, RLIMIT_FSIZE, 4096);
  ASSERT_TRUE(limited.Exited) << "ended by a signal";
  EXPECT_EQ(limited.Exit, 3) << limited.Out;
  EXPECT_NE(limited.Out.find("Error " + std::string(std::strerror(EFBIG)) + ", file=" + Folder.Path.string()),
            std::string::npos)
      << limited.Out;
  EXPECT_TRUE(limited.Out.ends_with("\nNo generated file is written; each stays as it was.\n"))
      << limited.Out;
  EXPECT_TRUE(FolderFiles() == before);

  const auto fifo = Folder.Path / "XmlCanDesc.c";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  before = FolderFiles();
  CRun run = RunCmd({"-gall", path.string()});
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_NE(run.Out.find("Error Not a regular file, file=" + fifo.string() +
                         "\nNo generated file is written; each stays as it was.\n"),
            std::string::npos)
      << run.Out;
  EXPECT_TRUE(FolderFiles() == before);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  std::filesystem::remove(fifo);

  // The fourth rename fails: three files are new, the rest old, and the
  // message names both.
  for (const auto& [name, bytes] : FolderFiles()) {
    if (name.starts_with("Xml")) {
      WriteBytes(Folder.Path / name, "old");
    }
  }
  {
    const xsyncfault::CScope faults;
    xsyncfault::FailRenames(EIO, 3);
    run = RunCmd({"-gall", path.string()});
  }
  EXPECT_EQ(run.Exit, 3) << run.Out;
  const size_t written = run.Out.find("Failure only some generated files were replaced. Written: ");
  const size_t left = run.Out.find(". Left as they were: ", written);
  ASSERT_NE(left, std::string::npos) << run.Out;
  int replaced = 0;
  for (const auto& [name, bytes] : FolderFiles()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find(".tmp"), std::string::npos);
    if (!name.starts_with("Xml")) {
      continue;
    }
    const std::string file = (Folder.Path / name).string();
    const size_t named = run.Out.find(file, written);
    ASSERT_NE(named, std::string::npos) << run.Out;
    if (bytes != "old") {
      replaced++;
      EXPECT_LT(named, left);
    } else {
      EXPECT_GT(named, left);
    }
  }
  EXPECT_EQ(replaced, 3);
  EXPECT_NE(run.Out.find("Error " + std::string(std::strerror(EIO)) + ", file="), std::string::npos)
      << run.Out;
}

// The generators read only what the normaliser wrote: after a -n that
// could not write the file, nothing is generated and the description that
// was not rewritten is not blamed; a file that replaced the old one, though
// its folder could not be synced, is generated from.
TEST_F(TablorCmd, AFailedNormalizationGeneratesNothingAndBlamesNothingElse) {
  const auto path = Folder.Path / "Device.xml";
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  // Valid input for -n: the normaliser expands the array.
  const std::string text = DescriptionWith(
      R"(<Param Type="Param"><A Type="uint8_t" CommCode="0"/><B Type="uint8_t" Count="2" Index="0" CommCode="1"/></Param>)",
      "", "", gLanguage);
  WriteBytes(path, text);
  ASSERT_EQ(RunCmd({"-n", "-gall", path.string()}).Exit, 0);
  WriteBytes(path, text);
  std::filesystem::remove(Folder.Path / "Device.bak");
  const auto before = FolderFiles();

  struct Case {
    const char* Name;
    rlim_t Limit;  // of a file's size
    std::string Said;
  };
  const std::string tooLarge = std::strerror(EFBIG);
  const Case cases[] = {
      {"the backup", 256,
       "Failure backup of '" + path.string() + "' to '" + (Folder.Path / "Device.bak").string() +
           "' failed: " + tooLarge + "; the file is left unchanged."},
      // The backup fits, the normalised file (twice as many bytes at least) does not.
      {"the normalized file", text.size(),
       "Failure '" + path.string() + "' could not be written: " + tooLarge + "; the file is left unchanged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const CProgramRun run = RunProgram({"-n", "-gall", path.string()}, RLIMIT_FSIZE, c.Limit);
    ASSERT_TRUE(run.Exited) << "ended by a signal";
    EXPECT_EQ(run.Exit, 3) << run.Out;
    EXPECT_NE(run.Out.find(c.Said), std::string::npos) << run.Out;
    EXPECT_TRUE(run.Out.ends_with("\nNo file is generated: '" + path.string() + "' was not normalized.\n"))
        << run.Out;
    EXPECT_EQ(run.Out.find("has Count"), std::string::npos) << run.Out;
    EXPECT_FALSE(Generated(run.Out)) << run.Out;
    std::filesystem::remove(Folder.Path / "Device.bak");
    EXPECT_TRUE(FolderFiles() == before);
  }

  CRun run;
  {
    const xsyncfault::CScope faults;
    xsyncfault::FailFolderSyncs(EIO, 1);
    run = RunCmd({"-n", "-gall", path.string()});
  }
  EXPECT_EQ(run.Exit, 3) << run.Out;
  EXPECT_NE(run.Out.find("' was replaced by the normalized file, but its folder could not be synced"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Out.find("has Count"), std::string::npos) << run.Out;
  EXPECT_TRUE(Generated(run.Out)) << run.Out;
  for (const auto& [name, bytes] : before) {
    if (name.starts_with("Xml")) {
      EXPECT_TRUE(ReadBytes(Folder.Path / name) == bytes) << name;
    }
  }
}

// -n with -omin1 or -omin2 stores the minimised form, which the generators
// refuse with what to do; a normalisation without them then generates.
TEST_F(TablorCmd, AMinimizedDescriptionIsRefusedWithWhatToDo) {
  const auto path = Folder.Path / "Device.xml";
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  const std::string text = CDevice{}.Text();
  for (const char* option : {"-omin1", "-omin2"}) {
    SCOPED_TRACE(option);
    WriteBytes(path, text);
    ASSERT_EQ(RunCmd({"-n", "-gall", path.string()}).Exit, 0);
    std::map<std::string, std::string> generated;
    for (const auto& [name, bytes] : FolderFiles()) {
      if (name.starts_with("Xml")) {
        generated[name] = bytes;
      }
    }
    CRun run = RunCmd({"-n", option, "-gall", path.string()});
    EXPECT_EQ(run.Exit, 3) << run.Out;
    EXPECT_TRUE(
        run.Out.ends_with("' successfully stored.\nNormalization proces complete.\nFailure '" +
                          path.string() + "' is now stored minimized by " + option +
                          ", a form the generators do not read; no file is generated. It generates after a "
                          "normalization without -omin1 or -omin2.\n"))
        << run.Out;
    EXPECT_FALSE(Generated(run.Out)) << run.Out;
    for (const auto& [name, bytes] : generated) {
      EXPECT_TRUE(ReadBytes(Folder.Path / name) == bytes) << name;
    }

    run = RunCmd({"-n", "-gall", path.string()});
    EXPECT_EQ(run.Exit, 0) << run.Out;
    EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
  }
}

// A later run that only generates meets the minimised form itself: what
// the generators cannot write C for (a type, a value, an array's elements
// the normalisation left out) refuses the run with what to do, every file
// stays as it was and no mark of a gap reaches one; normalising again gives
// the tables of before.
TEST_F(TablorCmd, AMinimizedDescriptionGeneratesNothingUntilNormalizedAgain) {
  const auto path = Folder.Path / "Device.xml";
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  const std::string hint =
      "; no file is written. A description stored minimized by -omin1 or -omin2 generates after a "
      "normalization without them.";
  struct Case {
    const char* Name;
    std::string Text;
    const char* First;  // the first refusal, before the hint
  };
  const Case cases[] = {
      {"the example", ReadBytes(ExampleFolder() / "Lumetra.xml"),
       "Failure root.Parameters.Param has no Type"},
      {"a device with an array", CDevice{}.Text(),
       "Failure root.Parameters.Param.Sens has Count \"3\", which its entries Sens_0 do not match: it needs "
       "Sens_0 to Sens_2 side by side and in order, each with that Count"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"-omin1", "-omin2"}) {
      SCOPED_TRACE(std::string(c.Name) + " " + option);
      WriteBytes(path, c.Text);
      ASSERT_EQ(RunCmd({"-n", "-gall", path.string()}).Exit, 0);
      const auto generated = FolderFiles();
      ASSERT_EQ(RunCmd({"-n", option, path.string()}).Exit, 0);
      const auto minimized = FolderFiles();

      const CRun run = RunCmd({"-gall", path.string()});
      EXPECT_EQ(run.Exit, 3) << run.Out;
      EXPECT_NE(run.Out.find(c.First + hint + "\n"), std::string::npos) << run.Out;
      std::istringstream lines(run.Out);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Failure ")) {
          EXPECT_TRUE(line.ends_with(hint)) << line;
        }
      }
      EXPECT_TRUE(FolderFiles() == minimized);

      const CRun again = RunCmd({"-n", "-gall", path.string()});
      EXPECT_EQ(again.Exit, 0) << again.Out;
      for (const auto& [name, bytes] : generated) {
        if (name.starts_with("Xml")) {
          EXPECT_TRUE(ReadBytes(Folder.Path / name) == bytes) << name;
        }
      }
    }
  }
}

// A tool addresses a parameter by the CommCode the description gives it, the
// device by the number the generated tables give it: a CommCode that is not
// that number would reach another parameter. The tables number every
// parameter in document order, an array once (each of its elements answers
// by the array's code); -n -comm numbers the codes so.
TEST_F(TablorCmd, CommCodesAreTheNumbersTheTablesGive) {
  const auto path = CopyExample();
  auto refusal = [](const std::string& parameter, const std::string& code, int number) {
    return "Failure root.Parameters.Param." + parameter + " has CommCode \"" + code +
           "\", but the generated tables number it " + std::to_string(number) +
           ", so that a tool reading the description would reach another parameter by that code; no file is "
           "written. A normalization with -n -comm numbers the codes as the tables do.\n";
  };
  struct CChange {
    const char* Parameter;  // below root.Parameters.Param
    const char* Code;
  };
  struct Case {
    const char* Name;
    std::vector<CChange> Changes;
    std::string Said;  // empty when accepted
  };
  const Case cases[] = {
      {"another parameter's code", {{"Pst.Setup.MyAddress", "1"}}, refusal("Pst.Setup.MyAddress", "1", 2)},
      {"a negative code", {{"Pst.Setup.Crc", "-1"}}, refusal("Pst.Setup.Crc", "-1", 3)},
      // Language comes first: the first parameter out of step is named.
      {"two parameters of one code",
       {{"Pst.Language", "2"}, {"Pst.Setup.MyAddress", "1"}},
       refusal("Pst.Language", "2", 1)},
      {"a code given by a condition", {{"Pst.Language", "VERINFO_DATA_VERSION"}}, ""},
      // Read as the tools read it.
      {"a hexadecimal code", {{"Pst.Setup.MyAddress", "0x2"}}, ""},
      {"a hexadecimal code of another", {{"Pst.Setup.MyAddress", "0x1"}}, refusal("Pst.Setup.MyAddress", "0x1", 2)},
      {"a name that is no condition", {{"Pst.Setup.MyAddress", "NoSuchName"}},
       refusal("Pst.Setup.MyAddress", "NoSuchName", 2)},
      {"a parameter without a code", {{"Pst.Language", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int status = 0;
    auto description = XLoadFile(ExampleFolder() / "Lumetra.xml", status);
    ASSERT_EQ(status, XFILE_OK);
    for (const CChange& change : c.Changes) {
      CXNode* node = description->GetRoot()->FindChild(u"Parameters")->FindChild(u"Param");
      for (std::string_view rest = change.Parameter; node != nullptr && !rest.empty();) {
        const size_t dot = std::min(rest.find('.'), rest.size());
        node = node->FindChild(XFromUtf8(rest.substr(0, dot)));
        rest.remove_prefix(std::min(dot + 1, rest.size()));
      }
      ASSERT_NE(node, nullptr) << change.Parameter;
      node->FindAttribute(u"CommCode")->SetValue(XFromUtf8(change.Code));
    }
    ASSERT_EQ(XSaveFile(path, *description), XFILE_OK);
    for (const auto& [name, bytes] : FolderFiles()) {
      if (name.starts_with("Xml")) {
        std::filesystem::remove(Folder.Path / name);
      }
    }
    for (const char* option : {"-gparamidx", "-gparamdesc", "-gall"}) {
      SCOPED_TRACE(option);
      const CRun run = RunCmd({option, path.string()});
      ExpectGeneratedOrRefused(run, c.Said);
    }
    if (!c.Said.empty()) {
      const CRun renumbered = RunCmd({"-n", "-comm", "-gall", path.string()});
      EXPECT_EQ(renumbered.Exit, 0) << renumbered.Out;
      EXPECT_EQ(renumbered.Out.find("Failure"), std::string::npos) << renumbered.Out;
    }
  }

  // Every element of an array answers by the array's code.
  for (const std::string code : {"1", "2"}) {
    SCOPED_TRACE(code);
    CDevice device;
    device.Sens = Array("Sens", 3, 2) +
                  R"(<Sens_2 Type="uint8_t" Count="3" Index="0" Min="0" Max="9" Default="1" CommCode=")" +
                  code + R"("/>)";
    WriteBytes(path, device.Text());
    const CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, code == "1" ? 0 : 3) << run.Out;
    if (code != "1") {
      EXPECT_EQ(run.Out, refusal("Sens_2", code, 1));
    }
  }
}

// An enumeration's item count is the maximum of its parameters: it must fit
// the type the parameter is stored in, for ordinals and values alike.
TEST_F(TablorCmd, EnumerationsCountOnlyWhatTheirTypeHolds) {
  const auto path = Folder.Path / "Device.xml";
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  struct Case {
    const char* CommType;
    const char* Storage;
    int Items;
    const char* Limit;  // in the refusal; null when accepted
    const char* Value = nullptr;  // the refusal of a value that follows it, if any
  };
  // The items' values run from -64 up.
  const char* const value128 =
      "Failure enumeration eBig is of type enum8_t, which holds -128 to 127; its item eBig_192 has the value "
      "128, which a device would report as -128; no file is written.\n";
  const Case cases[] = {
      {"VT_DENUM8", "enum8_t", 127, nullptr},
      {"VT_DENUM8", "enum8_t", 128, "127 in enum8_t"},
      {"VT_DENUM8", "enum8_t", 200, "127 in enum8_t", value128},
      {"VT_DENUM8", "enum16_t", 128, "127 in enum8_t"},
      {"VT_DENUM16", "enum16_t", 32767, nullptr},
      {"VT_DENUM16", "enum16_t", 32768, "32767 in enum16_t"},
      {"VT_ENUM8", "enum8_t", 127, nullptr},
      {"VT_ENUM8", "enum8_t", 128, "127 in enum8_t"},
      {"VT_ENUM8", "enum8_t", 200, "127 in enum8_t", value128},
      {"VT_ENUM16", "enum16_t", 32767, nullptr},
      {"VT_ENUM16", "enum16_t", 32768, "32767 in enum16_t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.CommType) + " " + std::to_string(c.Items));
    const std::string param = std::string(R"(<Param Type="Param"><Mode Type="eBig" CommType=")") +
                              c.CommType + R"(" Min="0" Max="eBig_max" Default="0" CommCode="0"/></Param>)";
    WriteBytes(path, DescriptionWith(param, "", Enumeration("eBig", c.Storage, c.Items), gLanguage,
                                     AutomaticTypeOf(param)));
    const CRun run = RunCmd({"-gconsts", path.string()});
    ExpectGeneratedOrRefused(run, c.Limit == nullptr
                                      ? ""
                                      : "Failure enumeration eBig has " + std::to_string(c.Items) +
                                            " items; root.Parameters.Param.Mode stores it as " + c.CommType +
                                            ", whose maximum, the item count, can be at most " + c.Limit +
                                            "; no file is written.\n" + (c.Value != nullptr ? c.Value : ""));
    if (c.Limit == nullptr) {
      EXPECT_EQ(GeneratedFiles(), 6);
    }
    for (const auto& [name, bytes] : FolderFiles()) {
      if (name.starts_with("Xml")) {
        std::filesystem::remove(Folder.Path / name);
      }
    }
  }
}

// An item's value is its DValue, or one more than the item before: each
// must fit the enumeration's type, or its table would hold another.
TEST_F(TablorCmd, EnumerationValuesFitTheirType) {
  const auto path = Folder.Path / "Device.xml";
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  struct Case {
    const char* Name;
    std::string Enumeration;
    const char* Said;  // after "Failure enumeration eMode is of type "; null when accepted
  };
  // eMode with the given items: "name=DValue" ("name" alone without one, "~name" not an enumerator).
  auto mode = [](const char* storage, std::vector<std::string> items, bool conditional = true) {
    std::string text =
        std::string("<eMode Type=\"") + storage + "\"" + (conditional ? " IfDef=\"TRUE\"" : "") + ">";
    for (const std::string& item : items) {
      const size_t equals = item.find('=');
      const size_t commented = item.starts_with('~') ? 1 : 0;
      const std::string name = item.substr(commented, equals - commented);
      text += "<" + name + " Type=\"" + (commented ? "comment" : "enum") + "\"" +
              (equals == std::string::npos ? "" : " DValue=\"" + item.substr(equals + 1) + "\"") + "/>";
    }
    return text + "</eMode>";
  };
  std::vector<std::string> ordinals;
  for (int i = 0; i < 127; i++) {
    ordinals.push_back("M" + std::to_string(i));
  }
  std::vector<std::string> valued = ordinals;
  valued[100] = "M100=128";
  const Case cases[] = {
      {"127 items, one valued past the type", mode("enum8_t", valued),
       "enum8_t, which holds -128 to 127; its item M100 has the value 128, which a device would report as "
       "-128; no file is written."},
      {"items counting on past the type", mode("enum8_t", {"A=126", "B", "C", "D"}),
       "enum8_t, which holds -128 to 127; its item C has the value 128, which a device would report as -128; "
       "no file is written."},
      {"a storage type left to its default", mode("", {"A=-129"}),
       "enum8_t, which holds -128 to 127; its item A has the value -129, which a device would report as 127; "
       "no file is written."},
      {"a hexadecimal value", mode("enum8_t", {"A=0x7f", "B=0x80"}),
       "enum8_t, which holds -128 to 127; its item B has the value 128 (DValue \"0x80\"), which a device "
       "would report as -128; no file is written."},
      {"a value given by a condition", mode("enum8_t", {"A=126", "B=N4", "C=125", "D", "E", "F"}),
       "enum8_t, which holds -128 to 127; its item F has the value 128, which a device would report as -128; "
       "no file is written."},
      {"enum16_t", mode("enum16_t", {"A=-32768", "B=32767", "C=32768"}),
       "enum16_t, which holds -32768 to 32767; its item C has the value 32768, which a device would report "
       "as -32768; no file is written."},
      {"the bounds of enum8_t", mode("enum8_t", {"A=-128", "B=127"}), nullptr},
      {"the bounds of enum16_t", mode("enum16_t", {"A=-32768", "B=32767"}), nullptr},
      {"127 ordinals", mode("enum8_t", ordinals), nullptr},
      {"a value given by a condition's name", mode("enum8_t", {"A=127", "B=N4", "C"}), nullptr},
      {"an item that is no enumerator", mode("enum8_t", {"A=127", "~B=500"}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CDevice device;
    device.Mode = c.Enumeration;
    WriteBytes(path, device.Text());
    const CRun run = RunCmd({"-gall", path.string()});
    ExpectGeneratedOrRefused(
        run, c.Said == nullptr ? "" : "Failure enumeration eMode is of type " + std::string(c.Said) + "\n");
    for (const auto& [name, bytes] : FolderFiles()) {
      if (name.starts_with("Xml")) {
        std::filesystem::remove(Folder.Path / name);
      }
    }
  }
}

}  // namespace
