// Tablor_cmd: what a description gives the C sources is checked as the C
// compiler reads it. A value or name that C would read otherwise, or not at
// all, refuses the run and leaves every generated file as it was; one that
// is accepted compiles with -Wall -Werror and holds what the tool checked.
#include "tablorcmd_test.h"
#include "xmlgenerate.h"

using namespace tablortest;

namespace {

// What the generated table of eLanguage's values holds for LangGerman, as a
// program built with it prints it.
std::string GermanInTheTable(const std::filesystem::path& folder) {
  const std::filesystem::path main = folder / "german.c";
  WriteBytes(main,
             "#include <stdio.h>\n#include \"XmlEnumTypes.h\"\n"
             "int main(void) { printf(\"%d\", (int)ceLanguage[LangGerman]); return 0; }\n");
  std::vector<std::string> arguments = CompileOptions(folder);
  const std::filesystem::path program = folder / "german";
  for (const std::string& more :
       {main.string(), (folder / "XmlEnumTypes.c").string(), std::string("-o"), program.string()}) {
    arguments.push_back(more);
  }
  const CProgramRun built = RunProcess(TABLOR_C_COMPILER, arguments);
  std::filesystem::remove(main);
  if (!built.Exited || built.Exit != 0) {
    return "not built: " + built.Out;
  }
  const CProgramRun run = RunProcess(program.string(), {});
  std::filesystem::remove(program);
  return run.Out;
}

// One hand edit of the example: LangGerman's DValue, or a name: MyAddress
// renamed in both its places, a condition, an enumeration item or an
// enumeration.
enum class EEdit { GermanValue, AddressName, ConditionName, EnumItemName, EnumTypeName };

std::vector<std::string> RenamedPaths(EEdit edit) {
  switch (edit) {
    case EEdit::AddressName:
      return {"Definitions.Automatic.ParamPstSetup.MyAddress", "Parameters.Param.Pst.Setup.MyAddress"};
    case EEdit::ConditionName:
      return {"Conditions.Manual.Constant.POPT_LOCAL"};
    case EEdit::EnumItemName:
      return {"Definitions.Enum.eLanguage.LangSpare1"};
    case EEdit::EnumTypeName:
      return {"Definitions.Enum.eAccess"};
    case EEdit::GermanValue:
      break;
  }
  return {};
}

std::string Edited(EEdit edit, const std::string& text) {
  int status = 0;
  auto description = XLoadFile(ExampleFolder() / "Lumetra.xml", status);
  EXPECT_EQ(status, XFILE_OK);
  CXNode* root = description->GetRoot();
  if (edit == EEdit::GermanValue) {
    NodeAt(root, "Definitions.Enum.eLanguage.LangGerman")
        ->FindAttribute(u"DValue")
        ->SetValue(XFromUtf8(text));
  }
  for (const std::string& path : RenamedPaths(edit)) {
    NodeAt(root, path)->SetName(XFromUtf8(text));
  }
  return XToUtf8(description->GetXml());
}

// LangGerman's value, for the items after it count on from it: LangSpare2,
// two after it, must still fit enum8_t.
TEST_F(TablorCmd, EnumerationValuesAndNamesAreReadAsCReadsThem) {
  const auto path = CopyExample();
  ASSERT_EQ(RunCmd({"-gall", path.string()}).Exit, 0);
  auto range = [](const char* item, const char* value, const char* given, const char* stored) {
    return std::string(
               "Failure enumeration eLanguage is of type enum8_t, which holds -128 to 127; its item ") +
           item + " has the value " + value +
           (given != nullptr ? std::string(" (DValue \"") + given + "\")" : "") +
           ", which a device would report as " + stored + "; no file is written.\n";
  };
  auto constant = [](const char* given, const char* resolved = nullptr) {
    return std::string("Failure root.Definitions.Enum.eLanguage.LangGerman has DValue \"") + given + "\"," +
           (resolved != nullptr ? std::string(" whose condition gives \"") + resolved + "\"," : "") +
           " which is no integer constant C reads (decimal, 0x hexadecimal or 0 octal digits, a sign and the "
           "suffixes u, l and ll allowed) nor the name of a condition giving one; no file is written.\n";
  };
  // The refusal of a name in each place the edit renames.
  auto identifier = [](EEdit edit, const std::string& name) {
    const bool keyword = name == "switch" || name == "int" || name == "_Bool" || name == "for";
    std::string refusal;
    for (std::string path : RenamedPaths(edit)) {
      path = "root." + path.substr(0, path.rfind('.') + 1) + name;
      refusal +=
          "Failure " + path + ": its name \"" + name + "\"" +
          (keyword ? " is a keyword of C"
                   : " is no C identifier (ASCII letters, digits and '_', not starting with a digit)") +
          ", and the generated files declare it as a C name; no file is written.\n";
    }
    return refusal;
  };
  struct Case {
    EEdit Edit;
    const char* Text;
    std::string Refusal;  // empty: accepted
    int Value = 0;        // accepted values: what the table holds for LangGerman
  };
  const Case cases[] = {
      // The names first: the example has no valued enumeration, so no enum
      // types source, and one left by a run with a value would not belong
      // to a later generation without one.
      {EEdit::AddressName, "My_Address", ""},
      {EEdit::AddressName, "_MyAddress2", ""},
      {EEdit::AddressName, "My-Address", identifier(EEdit::AddressName, "My-Address")},
      {EEdit::AddressName, "My.Address", identifier(EEdit::AddressName, "My.Address")},
      {EEdit::AddressName, "MyAddr\xC3\xA9ss", identifier(EEdit::AddressName, "MyAddr\xC3\xA9ss")},
      {EEdit::AddressName, "switch", identifier(EEdit::AddressName, "switch")},
      {EEdit::AddressName, "int", identifier(EEdit::AddressName, "int")},
      {EEdit::AddressName, "_Bool", identifier(EEdit::AddressName, "_Bool")},
      {EEdit::ConditionName, "POPT-LOCAL", identifier(EEdit::ConditionName, "POPT-LOCAL")},
      {EEdit::EnumItemName, "for", identifier(EEdit::EnumItemName, "for")},
      {EEdit::EnumTypeName, "e.Access", identifier(EEdit::EnumTypeName, "e.Access")},
      {EEdit::GermanValue, "125", "", 125},
      {EEdit::GermanValue, "0100", "", 64},
      {EEdit::GermanValue, "0175", "", 125},
      {EEdit::GermanValue, "0x7D", "", 125},
      {EEdit::GermanValue, "100u", "", 100},
      {EEdit::GermanValue, "100UL", "", 100},
      {EEdit::GermanValue, "100ll", "", 100},
      {EEdit::GermanValue, "-128", "", -128},
      {EEdit::GermanValue, "-0x80", "", -128},
      {EEdit::GermanValue, "-4294967295u", "", 1},
      {EEdit::GermanValue, " +5 ", "", 5},
      {EEdit::GermanValue, "POPT_LOCAL", "", 32},  // a condition of 0x20
      {EEdit::GermanValue, "128u", range("LangGerman", "128", "128u", "-128")},
      {EEdit::GermanValue, "0x80u", range("LangGerman", "128", "0x80u", "-128")},
      {EEdit::GermanValue, "255U", range("LangGerman", "255", "255U", "-1")},
      {EEdit::GermanValue, "128L", range("LangGerman", "128", "128L", "-128")},
      {EEdit::GermanValue, "0200", range("LangGerman", "128", "0200", "-128")},
      {EEdit::GermanValue, "0177", range("LangSpare1", "128", nullptr, "-128")},
      {EEdit::GermanValue, "-1u", range("LangGerman", "4294967295", "-1u", "-1")},
      {EEdit::GermanValue, "POPT_READONLY", range("LangGerman", "128", "POPT_READONLY", "-128")},
      {EEdit::GermanValue, "(128)", constant("(128)")},
      {EEdit::GermanValue, "0b10000000", constant("0b10000000")},
      {EEdit::GermanValue, "127+1", constant("127+1")},
      {EEdit::GermanValue, "1e2", constant("1e2")},
      {EEdit::GermanValue, "1.5", constant("1.5")},
      {EEdit::GermanValue, "abc", constant("abc")},
      {EEdit::GermanValue, "--128", constant("--128")},
      {EEdit::GermanValue, "08", constant("08")},
      {EEdit::GermanValue, "128lL", constant("128lL")},
      {EEdit::GermanValue, "Versions", constant("Versions", "")},  // a group of conditions without a value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    WriteBytes(path, Edited(c.Edit, c.Text));
    const auto before = FolderFiles();
    const CRun run = RunCmd({"-gall", path.string()});
    if (!c.Refusal.empty()) {
      EXPECT_EQ(run.Exit, 3) << run.Out;
      EXPECT_EQ(run.Out, c.Refusal);
      EXPECT_TRUE(FolderFiles() == before);
      continue;
    }
    ASSERT_EQ(run.Exit, 0) << run.Out;
    EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
    EXPECT_EQ(CompileAll(Folder.Path), "");
    if (c.Edit == EEdit::AddressName) {
      EXPECT_NE(ReadBytes(Folder.Path / "XmlTypes.h").find(std::string("\tuint8_t ") + c.Text + ";"),
                std::string::npos);
    }
    if (c.Edit == EEdit::GermanValue) {
      // What the tool checked is what the table holds.
      XString resolved;
      CXmlGenerate model(nullptr);
      model.Load(path);
      ASSERT_TRUE(model.ResolveText(XFromUtf8(c.Text), resolved));
      CXmLib::CIntegerConstant checked;
      ASSERT_TRUE(CXmLib::ReadIntegerConstant(resolved, checked));
      EXPECT_EQ(checked.Value.Text(), std::to_string(c.Value));
      EXPECT_EQ(GermanInTheTable(Folder.Path), std::to_string(c.Value));
    }
  }
}

}  // namespace

namespace {

// The types file declares a group by its type's definition, the other files
// name and fill the group's parameters: a parameter edited by hand, not in
// the definitions, is refused until a normalization brings them up to date.
TEST_F(TablorCmd, GroupsThatNoLongerMatchTheirTypesAreRefusedUntilNormalized) {
  const auto path = CopyExample();
  ASSERT_EQ(RunCmd({"-gall", path.string()}).Exit, 0);
  const std::string remedy =
      "; no file is written. A normalization with -n brings the definitions up to date with the "
      "parameters.\n";
  auto io = [](CXNode* root) { return NodeAt(root, "Parameters.Param.Io"); };
  struct Case {
    const char* Name;
    std::function<void(CXNode* root)> Edit;
    std::string Refusal;
    std::vector<std::string> Normalize;  // the options of the run that mends it
  };
  const Case cases[] = {
      {"a parameter added",
       [&](CXNode* root) {
         CXNode* aout = NodeAt(io(root), "Aout");
         CXNode* copy = aout->FindChild(u"Ao0")->Clone();
         copy->SetName(u"Pad0");
         copy->FindAttribute(u"CommCode")->SetValue(u"89");
         aout->AddChild(copy);
       },
       "Failure root.Parameters.Param.Io.Aout.Pad0 is no member of root.Definitions.Automatic.ParamIoAout, "
       "the "
       "type of its group, which the types file declares; the other files name it as one, so they do not "
       "compile" +
           remedy,
       {"-n"}},
      {"a parameter removed",
       [&](CXNode* root) {
         CXNode* din = NodeAt(io(root), "Din");
         din->DetachChild(din->FindChild(u"Di7"));
       },
       "Failure root.Parameters.Param.Io.Din has no Di7, a member of root.Definitions.Automatic.ParamIoDin, "
       "its "
       "type, which the types file declares; the tables would fill the members after it with the values of "
       "others; no file is written. A normalization with -n -comm brings the definitions up to date with the "
       "parameters and numbers the codes as the tables do.\n",
       {"-n", "-comm"}},          // the parameters after it are numbered anew
      {"two parameters swapped",  // by their names: the codes keep their places
       [&](CXNode* root) {
         CXNode* ain = NodeAt(io(root), "Ain");
         CXNode* first = ain->FindChild(u"Thermocouple");
         CXNode* second = ain->FindChild(u"ConnectorTemp");
         first->SetName(u"ConnectorTemp");
         second->SetName(u"Thermocouple");
       },
       "Failure root.Parameters.Param.Io.Ain.ConnectorTemp stands where "
       "root.Definitions.Automatic.ParamIoAin, "
       "the type of its group, has Thermocouple; the tables would fill that member with its values" +
           remedy,
       {"-n"}},
      {"a parameter's type changed",
       [&](CXNode* root) { NodeAt(io(root), "Aout.Ao0")->FindAttribute(u"Type")->SetValue(u"uint32_t"); },
       "Failure root.Parameters.Param.Io.Aout.Ao0 has Type \"uint32_t\", but "
       "root.Definitions.Automatic.ParamIoAout.Ao0, the member the types file declares for it, has "
       "\"uint16_t\"" +
           remedy,
       {"-n"}},
      {"a group's condition changed",
       [&](CXNode* root) {
         NodeAt(root, "Parameters.Param.Conf")->FindAttribute(u"IfDef")->SetValue(u"LUMETRA_OPTION");
       },
       "Failure root.Parameters.Param.Conf has IfDef \"LUMETRA_OPTION\", but "
       "root.Definitions.Automatic.Param.Conf, "
       "the member the types file declares for it, has \"TRUE\"" +
           remedy,
       {"-n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyExample();
    int status = 0;
    auto description = XLoadFile(path, status);
    ASSERT_EQ(status, XFILE_OK);
    c.Edit(description->GetRoot());
    ASSERT_EQ(XSaveFile(path, *description), XFILE_OK);
    const auto before = FolderFiles();
    CRun run = RunCmd({"-gall", path.string()});
    EXPECT_EQ(run.Exit, 3) << run.Out;
    EXPECT_EQ(run.Out, c.Refusal);
    EXPECT_TRUE(FolderFiles() == before);

    std::vector<std::string> options = c.Normalize;
    options.insert(options.end(), {"-gall", path.string()});
    run = RunCmd(options);
    ASSERT_EQ(run.Exit, 0) << run.Out;
    EXPECT_EQ(run.Out.find("Failure"), std::string::npos) << run.Out;
    EXPECT_EQ(CompileAll(Folder.Path), "");
  }
}

}  // namespace

namespace {

// A text reaches the firmware in the code page of the file it stands in: a
// comment in CP1250 as every generated file, a description or unit in that
// of its language's strings. A character the code page cannot hold refuses
// the run naming the element, the attribute and the character.
TEST_F(TablorCmd, ACharacterACodePageCannotHoldIsRefusedNamingItsPlace) {
  const auto path = CopyExample();
  ASSERT_EQ(RunCmd({"-gall", path.string()}).Exit, 0);
  struct Case {
    const char* Element;  // below root
    const char* Attribute;
    const char* Text;
    const char* Character;  // refused: the character and its code point, else null
    const char* CodePage = nullptr;
    const char* File = nullptr;
  };
  const Case cases[] = {
      {"Parameters.Param.Io.Aout.Ao0", "Comment", "Ausgang \xCE\xA9", "\xCE\xA9\" (U+03A9", "CP1250",
       "XmlParamIndex.h"},
      {"Conditions.Manual.Constant.POPT_LOCAL", "Comment", "lokal \xCE\xBB", "\xCE\xBB\" (U+03BB", "CP1250",
       "XmlConditions.h"},
      {"Definitions.Enum.eLanguage.LangGerman", "Desc_A", "DEUTSCH \xE4\xB8\xAD", "\xE4\xB8\xAD\" (U+4E2D",
       "CP1250", "XmlEnumTypes.h"},  // the enumerator's comment holds it
      {"Parameters.Param.Io.Aout.Ao0", "Unit_B", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\" (U+1F600", "1250",
       "XmlStrings_B.c"},
      {"Parameters.Param.Io.Aout.Ao0", "Desc_C", "\xD0\x92\xD0\xAB\xD0\xA5\xCE\xB1", "\xCE\xB1\" (U+03B1",
       "1251", "XmlStrings_C.c"},
      // Held by their code pages: Cyrillic in 1251, Czech and German in 1250.
      {"Parameters.Param.Io.Aout.Ao0", "Desc_C", "\xD0\x92\xD0\xAB\xD0\xA5\xD0\x9E\xD0\x94", nullptr},
      {"Parameters.Param.Io.Aout.Ao0", "Desc_B", "V\xC3\x9DSTUP \xC4\x8C", nullptr},
      {"Parameters.Param.Io.Aout.Ao0", "Desc_D", "Ausgang \xC3\x84\xC3\x9F", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Element) + " " + c.Attribute);
    int status = 0;
    auto description = XLoadFile(ExampleFolder() / "Lumetra.xml", status);
    ASSERT_EQ(status, XFILE_OK);
    NodeAt(description->GetRoot(), c.Element)
        ->FindAttribute(XFromUtf8(c.Attribute))
        ->SetValue(XFromUtf8(c.Text));
    ASSERT_EQ(XSaveFile(path, *description), XFILE_OK);
    const auto before = FolderFiles();
    const CRun run = RunCmd({"-gall", path.string()});
    if (c.Character == nullptr) {
      ASSERT_EQ(run.Exit, 0) << run.Out;
      EXPECT_EQ(CompileAll(Folder.Path), "");
      continue;
    }
    EXPECT_EQ(run.Exit, 3) << run.Out;
    const std::string refusal = std::string("Failure root.") + c.Element + " has " + c.Attribute + " \"" +
                                c.Text + "\", whose character \"" + c.Character + ") code page " +
                                c.CodePage + " of " + (Folder.Path / c.File).string() +
                                " cannot hold; no file is written.\n";
    EXPECT_NE(run.Out.find(refusal), std::string::npos) << run.Out;
    // Named once, though the text stands in several files.
    EXPECT_EQ(run.Out.find("Failure "), run.Out.rfind("Failure ")) << run.Out;
    EXPECT_EQ(run.Out.find("CodePage convert error"), std::string::npos) << run.Out;
    EXPECT_TRUE(run.Out.ends_with("\nNo generated file is written; each stays as it was.\n")) << run.Out;
    EXPECT_TRUE(FolderFiles() == before);
  }
}

}  // namespace
