// Tablor_cmd: a description is generated only when every generated source
// compiles, with and without each condition it names. A name that the C of
// the generated files cannot hold twice, or that a header they include
// already defines, and a condition or enumeration item used where it is not
// compiled, refuse the run naming the element, the name and what it clashes
// with; every file stays as it was.
#include "tablorcmd_test.h"

using namespace tablortest;

namespace {

// The example's places of one parameter: its definition's member and itself.
std::vector<std::string> Both(const std::string& automatic, const std::string& parameter) {
  // The definition's path comes first, then the parameter's: "ParamIoAout.Ao0" and "Io.Aout.Ao0"
  // give Definitions.Automatic.ParamIoAout.Ao0 and Parameters.Param.Io.Aout.Ao0. An edit made at
  // both keeps the type's member and the parameter that fills it under one name.
  return {"Definitions.Automatic." + automatic, "Parameters.Param." + parameter};
}

// One change to the description, made at each of its paths in turn. A null Attribute renames the
// element; otherwise that attribute's value is replaced.
struct CEdit {
  // Edits of a case run in order on one tree, so a path that passes through an element renamed by
  // an earlier edit would have to use the new name.
  std::vector<std::string> Paths;  // below root
  const char* Attribute;           // null: the element's name
  // UTF-8. It may be empty: an empty IfDef is a case of its own, not a missing edit.
  std::string Text;
};

// Parameters and groups stand in two places and are edited in both; the enumeration item and the
// condition below stand in one, so their lists hold a single path.
const std::vector<std::string> gMyAddress = Both("ParamPstSetup.MyAddress", "Pst.Setup.MyAddress");
const std::vector<std::string> gCrc = Both("ParamPstSetup.Crc", "Pst.Setup.Crc");
const std::vector<std::string> gAo0 = Both("ParamIoAout.Ao0", "Io.Aout.Ao0");
const std::vector<std::string> gTCouple = Both("ParamPstSetup.TCouple", "Pst.Setup.TCouple");
const std::vector<std::string> gAccess5 = {"Definitions.Enum.eAccess.ACCESS5"};
const std::vector<std::string> gSecret = {"Conditions.Manual.Constant.POPT_SECRET"};

// Builds the whole expected line, newline included, because the test compares the whole first line
// of the output. The element is given without "root.". Pass macro as true when either side of the
// clash is a macro: a condition named gParam clashes with a variable, yet the condition is itself
// the macro, while an enumeration item named gParam is a plain second declaration and takes false.
std::string Clash(const std::string& element, const std::string& what, const std::string& other, bool macro) {
  return "Failure root." + element + ": " + what + " of the generated files clashes with " + other +
         (macro ? "; a macro stands for its name wherever it follows"
                : "; C declares a name once in a scope") +
         ", so the files do not compile; rename one; no file is written.\n";
}

TEST_F(TablorCmd, EveryNameAndConditionIsOneTheGeneratedCHolds) {
  // The path is taken once and used for all cases; the loop calls CopyExample again only for its
  // effect on the folder, and so relies on it filling the same place.
  const auto path = CopyExample();
  struct Case {
    const char* Name;
    std::vector<CEdit> Edits;
    // Only the first line of output is compared with this, so a case may cause further refusals
    // without listing them.
    std::string Refusal;                    // the first refusal; empty: generated
    // Defaults to none, which still means one compilation, without any symbol defined.
    std::vector<std::string> Symbols = {};  // the conditions a generated one is compiled with and without
  };
  // Has no "root." because Clash puts it in front; the case that names this place as the other
  // element has to add it itself.
  const std::string setup = "Definitions.Automatic.ParamPstSetup.";
  const std::string member = "the member ";
  // The expected texts name elements as they are after the edit, since the run reads the edited
  // file. Where two siblings end up with one name, both have the same path and the message shows
  // it twice. Counts such as "88 more elements" come from the example description, so a change to
  // the example can change them. Renaming eLanguage to bool_t needs the second edit, or the
  // parameter would keep a Type that no enumeration bears any more.
  const Case cases[] = {
      // Names a header the files include defines.
      {"a parameter named NULL",
       {{gMyAddress, nullptr, "NULL"}},
       Clash(setup + "NULL", "the member NULL", "NULL, a macro of <datadef.h>", true)},
      {"a parameter named PCONST",
       {{gCrc, nullptr, "PCONST"}},
       Clash(setup + "PCONST", "the member PCONST", "PCONST, a macro XmlImplicit.h defines", true)},
      {"a condition named NULL",
       {{gSecret, nullptr, "NULL"}},
       Clash("Conditions.Manual.Constant.NULL", "the condition NULL", "NULL, a macro of <datadef.h>", true)},
      {"a condition named FALSE",
       {{gSecret, nullptr, "FALSE"}},
       Clash("Conditions.Manual.Constant.FALSE", "the condition FALSE", "FALSE, a macro of <datadef.h>",
             true)},
      {"an item named TRUE",
       {{gAccess5, nullptr, "TRUE"}},
       Clash("Definitions.Enum.eAccess.TRUE", "the enumeration item TRUE", "TRUE, a macro of <datadef.h>",
             true)},
      {"an item named int8_t",
       {{gAccess5, nullptr, "int8_t"}},
       Clash("Definitions.Enum.eAccess.int8_t", "the enumeration item int8_t",
             "int8_t, a name <datadef.h> declares", false)},
      {"an item named size_t",
       {{gAccess5, nullptr, "size_t"}},
       Clash("Definitions.Enum.eAccess.size_t", "the enumeration item size_t",
             "size_t, a name <datadef.h> declares", false)},
      {"an enumeration named enum8_t",
       {{{"Definitions.Enum.eAccess"}, nullptr, "enum8_t"}},
       Clash("Definitions.Enum.enum8_t", "the enumeration type enum8_t",
             "enum8_t, a name <datadef.h> declares", false)},
      {"an enumeration named bool_t",
       {{{"Definitions.Enum.eLanguage"}, nullptr, "bool_t"},
        {{"Definitions.Automatic.ParamPst.Language", "Parameters.Param.Pst.Language"}, "Type", "bool_t"}},
       Clash("Definitions.Enum.bool_t", "the enumeration type bool_t", "bool_t, a name <datadef.h> declares",
             false)},
      // Names the generated files declare twice in one scope.
      {"two items ACCESS0",
       {{gAccess5, nullptr, "ACCESS0"}},
       Clash("Definitions.Enum.eAccess.ACCESS0", "the enumeration item ACCESS0",
             "ACCESS0, the enumeration item of another element root.Definitions.Enum.eAccess.ACCESS0",
             false)},
      {"an item named like its enumeration",
       {{gAccess5, nullptr, "eAccess"}},
       Clash("Definitions.Enum.eAccess.eAccess", "the enumeration item eAccess",
             "eAccess, the enumeration type of root.Definitions.Enum.eAccess", false)},
      {"a condition named like another",
       {{{"Conditions.Manual.Constant.POPT_VALID"}, nullptr, "POPT_LOCAL"}},
       Clash("Conditions.Manual.Constant.POPT_LOCAL", "the condition POPT_LOCAL",
             "POPT_LOCAL, the condition of another element root.Conditions.Manual.Constant.POPT_LOCAL",
             true)},
      {"a group named like its sibling parameter",
       {{gTCouple, nullptr, "Crc"}},
       Clash(setup + "Crc", member + "Crc", "Crc, the member of another element root." + setup + "Crc",
             false)},
      {"an item named gParam",
       {{gAccess5, nullptr, "gParam"}},
       Clash("Definitions.Enum.eAccess.gParam", "the enumeration item gParam",
             "gParam, the parameter variable", false)},
      {"a condition named gParam",
       {{gSecret, nullptr, "gParam"}},
       Clash("Conditions.Manual.Constant.gParam", "the condition gParam", "gParam, the parameter variable",
             true)},
      {"an enumeration named ptrgParam, which <datadef.h> declares",
       {{{"Definitions.Enum.eAccess"}, nullptr, "ptrgParam"}},
       Clash("Definitions.Enum.ptrgParam", "the enumeration type ptrgParam",
             "ptrgParam, a name <datadef.h> declares", false)},
      // A parameter named like its own type would be taken for a group.
      {"Ao0 named uint16_t",
       {{gAo0, nullptr, "uint16_t"}},
       "Failure root.Parameters.Param.Io.Aout.uint16_t is named like its own Type \"uint16_t\", so that no "
       "table "
       "would hold it as a parameter; rename it; no file is written.\n"},
      {"MyAddress named uint8_t",
       {{gMyAddress, nullptr, "uint8_t"}},
       "Failure root.Parameters.Param.Pst.Setup.uint8_t is named like its own Type \"uint8_t\", so that no "
       "table "
       "would hold it as a parameter; rename it; no file is written.\n"},
      {"Crc named bool_t",
       {{gCrc, nullptr, "bool_t"}},
       "Failure root.Parameters.Param.Pst.Setup.bool_t is named like its own Type \"bool_t\", so that no "
       "table "
       "would hold it as a parameter; rename it; no file is written.\n"},
      // Conditions.
      {"an IfDef that is no C name",
       {{gAo0, "IfDef", "!OPT_X"}},
       "Failure root.Parameters.Param.Io.Aout.Ao0 has IfDef \"!OPT_X\", which the generated files "
       "test "
       "as \"#ifdef !OPT_X\"; it must be TRUE or the name of a condition, a C identifier; no file is "
       "written.\n"},
      {"an item the descriptors use made conditional",
       {{{"Definitions.Enum.eAccess.ACCESS7"}, "IfDef", "OPT_X"}},
       "Failure root.Parameters.Param.TaskTimes.FastMaxTime uses ACCESS7 (the option of its descriptor), as "
       "do 2 "
       "more elements, but root.Definitions.Enum.eAccess.ACCESS7 is compiled only under \"OPT_X\", which "
       "root.Parameters.Param.TaskTimes.FastMaxTime is not, so the generated files do not compile without "
       "the "
       "symbol; give the use the same IfDef, or make it TRUE; no file is written.\n"},
      {"a condition the descriptors use made conditional",
       {{{"Conditions.Manual.Constant.POPT_VALID"}, "IfDef", "OPT_X"}},
       "Failure root.Parameters.Param.Conf.NecessaryVariable uses POPT_VALID (the option of its descriptor), "
       "as "
       "do 88 more elements, but root.Conditions.Manual.Constant.POPT_VALID is compiled only under "
       "\"OPT_X\", "
       "which root.Parameters.Param.Conf.NecessaryVariable is not, so the generated files do not compile "
       "without the symbol; give the use the same IfDef, or make it TRUE; no file is written.\n"},
      {"an enumeration a parameter uses written commented out",
       {{{"Definitions.Enum.eLanguage"}, "IfDef", ""}},
       "Failure root.Parameters.Param.Pst.Language uses eLanguage (its Type), as do 1 more elements, but "
       "root.Definitions.Enum.eLanguage is written commented out (an empty IfDef, its own or an enclosing "
       "one's), so the generated files do not compile without the symbol; give the use the same IfDef, or "
       "make "
       "it TRUE; no file is written.\n"},
      // Valid edge cases: each compiles with and without its conditions.
      {"a coded parameter compiled under a condition", {{gAo0, "IfDef", "OPT_X"}}, "", {"OPT_X"}},
      {"an item compiled under a condition no table uses",
       {{{"Definitions.Enum.eLanguage.LangSpare2"}, "IfDef", "OPT_X"}},
       "",
       {"OPT_X"}},
      {"an item whose IfDef is a condition's name",
       {{{"Definitions.Enum.eLanguage.LangSpare2"}, "IfDef", "POPT_LOCAL"}},
       ""},  // the conditions header defines it
      {"a parameter named like another type", {{gAo0, nullptr, "int8_t"}}, ""},
      {"a parameter named like a member of the library's records", {{gMyAddress, nullptr, "Option"}}, ""},
      {"an item named like a parameter", {{{"Definitions.Enum.eLanguage.LangSpare1"}, nullptr, "Crc"}}, ""},
      {"a condition nobody uses named like nothing else", {{gSecret, nullptr, "POPT_HIDDEN"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Puts the unedited example back, so that no case inherits the edits of the one before.
    CopyExample();
    // Generates from the unedited example first, so that a refused run has good files it could
    // damage and the comparison below covers them.
    ASSERT_EQ(RunCmd({"-gall", path.string()}).Exit, 0);
    int status = 0;
    auto description = XLoadFile(path, status);
    ASSERT_EQ(status, XFILE_OK);
    for (const CEdit& edit : c.Edits) {
      for (const std::string& place : edit.Paths) {
        CXNode* node = NodeAt(description->GetRoot(), place);
        // A path that no longer exists in the example ends the test here; otherwise the case would
        // run on a description without its edit.
        ASSERT_NE(node, nullptr);
        if (edit.Attribute == nullptr) {
          node->SetName(XFromUtf8(edit.Text));
        } else {
          node->FindAttribute(XFromUtf8(edit.Attribute))->SetValue(XFromUtf8(edit.Text));
        }
      }
    }
    ASSERT_EQ(XSaveFile(path, *description), XFILE_OK);
    // Taken after the edited description is saved: an earlier snapshot would differ by that save
    // alone. It also holds the description, so a refused run must not rewrite that either.
    const auto before = FolderFiles();

    const CRun run = RunCmd({"-gall", path.string()});
    if (!c.Refusal.empty()) {
      EXPECT_EQ(run.Exit, 3) << run.Out;
      // The + 1 keeps the newline that ends each Refusal. In output without a newline, find gives
      // npos, npos + 1 wraps to 0 and the empty string left cannot equal the expected text, so the
      // check fails as it should.
      EXPECT_EQ(run.Out.substr(0, run.Out.find('\n') + 1), c.Refusal) << run.Out;
      // The refusal has to come before any generator starts, not merely before a file is written.
      EXPECT_EQ(run.Out.find("Generating "), std::string::npos) << run.Out;
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of every file when
      // they differ.
      EXPECT_TRUE(FolderFiles() == before);
      // What the folder holds now is the output of the unedited example, so compiling it would say
      // nothing about this case.
      continue;
    }
    // Ends the test on failure, since the compilations below could then be reading files left by
    // the first run.
    ASSERT_EQ(run.Exit, 0) << run.Out;
    EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
    // The result is the compiler's complaint, empty on success. With no symbol defined, whatever
    // stands under a condition such as OPT_X drops out, which shows that nothing left in the files
    // still uses it.
    EXPECT_EQ(CompileAll(Folder.Path), "");
    for (const std::string& symbol : c.Symbols) {
      // Each symbol is defined on its own, so the conditional parts are compiled too; a case with
      // several symbols would not have them tried together.
      EXPECT_EQ(CompileAll(Folder.Path, {symbol}), "") << symbol;
    }
  }
}

}  // namespace
