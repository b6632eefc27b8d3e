// Loading the device description and the pattern file: the example and broken copies of it.
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tablortest.h"
#include "xmlgenerate.h"

using namespace tablortest;

namespace {

// A copy of the example description and pattern file in a scratch folder,
// each changed through the document model before the model loads it.
class CXmLibLoad : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts from an unbroken pair of files whatever the one
  // before did.
  void SetUp() override { FreshCopies(); }

  // Overwriting is needed because a test may call this again over edited copies. Only the two
  // files are put back; anything else a test wrote to the folder stays.
  void FreshCopies() {
    for (const char* file : {"Lumetra.xml", "Tablor.xml"}) {
      std::filesystem::copy_file(ExampleFolder() / file, Temp.Path / file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Loads one of the two files, lets the change edit it and saves it back.
  void Edit(const char* file, const std::function<void(CXNode& root)>& change) {
    int status = -1;
    auto document = XLoadFile(Temp.Path / file, status);
    // A failed ASSERT leaves only this function, not the test that called it, so after a failed
    // load the test goes on with the file unchanged.
    ASSERT_EQ(status, XFILE_OK);
    ASSERT_NE(document->GetRoot(), nullptr);
    change(*document->GetRoot());
    ASSERT_EQ(XSaveFile(Temp.Path / file, *document), XFILE_OK);
  }

  // Checks the child first, so that a name the example lacks fails the test with that name instead
  // of handing null to DeleteChild. Called from a change function, a failure here still lets Edit
  // save the document.
  static void Remove(CXNode& parent, XStringView name) {
    CXNode* child = parent.FindChild(name);
    ASSERT_NE(child, nullptr) << U8(name);
    parent.DeleteChild(child);
  }

  void Load() { Load(Temp.Path / "Lumetra.xml"); }
  // Builds a new model for every load, so nothing of an earlier one carries over, and empties
  // Lines first, so that it holds the messages of this load alone. Tests about loading twice into
  // one model must call Load on the model itself.
  void Load(const std::filesystem::path& path) {
    Lines.clear();
    Model = std::make_unique<CXmLib>(std::make_unique<CRecordingWriter>(Lines));
    Model->Load(path);
  }

  CTempFolder Temp;
  // Must stay declared before Model: members are destroyed in reverse order, and the writer owned
  // by the model records into this vector.
  std::vector<std::string> Lines;
  std::unique_ptr<CXmLib> Model;
};

TEST_F(CXmLibLoad, APatternFileChangedBetweenLoadsIsReadAgain) {
  // Models of one process share an unchanged pattern file; one rewritten in
  // place, to the same size, is no longer the same file.
  Load();
  // Checked before the change, so that the different value after the second load can only come
  // from reading the file again.
  ASSERT_EQ(Model->Key(PK_FileTypes), u"XmlTypes.h");
  std::string pattern = ReadBytes(Temp.Path / "Tablor.xml");  // UTF-16LE
  // The length is given because the text holds zero bytes; without it the string would end after
  // the X. Eight characters of two bytes each, low byte first, make 16.
  const std::string from("X\0m\0l\0T\0y\0p\0e\0s\0", 16);
  const size_t at = pattern.find(from);
  ASSERT_NE(at, std::string::npos);
  pattern.replace(at, from.size(), std::string("X\0m\0l\0T\0y\0p\0o\0s\0", 16));
  {
    // Opening for both input and output keeps the old contents and writes over them, where output
    // alone would first cut the file to nothing. One letter changes, e to o, so the size stays the
    // same. The inner block closes the stream, which puts the buffered bytes into the file before
    // the next load.
    std::ofstream out(Temp.Path / "Tablor.xml", std::ios::binary | std::ios::in | std::ios::out);
    out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
  }
  Load();
  EXPECT_EQ(Model->Key(PK_FileTypes), u"XmlTypos.h");
  // And one removed is missed at once.
  std::filesystem::remove(Temp.Path / "Tablor.xml");
  // The model loaded just before had this pattern, so the error shows that a shared copy doesn't
  // stand in for a file that is gone.
  Load();
  EXPECT_TRUE(Model->LoadFailed());
  EXPECT_EQ(Lines, std::vector<std::string>{"Open file error"});
}

// D800 is the first half of a surrogate pair and needs a second half between DC00 and DFFF, but
// here a plain T follows. The key text must come through unchanged, while the path made from it
// only has to exist in the right folder.
TEST_F(CXmLibLoad, AKeyWithALoneSurrogateLoadsAndGenerates) {
  // UTF-16 that no file name can hold: it once threw out of the load.
  const XString broken = u"Xml\xD800Types.h";
  Edit("Tablor.xml", [&](CXNode& root) {
    root.FindChild(u"Patterns")->FindChild(u"Generate")->FindChild(u"FileTypes")->SetText(broken);
  });
  Lines.clear();
  CXmlGenerate generator(std::make_unique<CRecordingWriter>(Lines));
  generator.Load(Temp.Path / "Lumetra.xml");
  ASSERT_FALSE(generator.LoadFailed());
  EXPECT_EQ(generator.Key(PK_FileTypes), broken);
  EXPECT_EQ(generator.KeyPath(PK_FileTypes).parent_path(), Temp.Path);
  generator.GenerateTypes();
  // Lines was last emptied before the load, so this being the first message also shows that the
  // load itself wrote none.
  EXPECT_EQ(Lines.front(), "Generating types...");
}

TEST_F(CXmLibLoad, ExampleLoadsWithoutMessages) {
  Load();
  // The streamed text is evaluated only when the check fails, that is when Lines has an entry, so
  // front() is never called on an empty vector.
  EXPECT_TRUE(Lines.empty()) << Lines.front();
  ASSERT_FALSE(Model->LoadFailed());
  EXPECT_EQ(Model->LanguageNames(), u"ENU CSY RUS DEU");
  // Index 0 stands for Language_A, so the four languages of the example fill 0 to 3 and every
  // higher index must be absent.
  for (int letter = 0; letter < CXmLib::MaxLanguages; letter++) {
    EXPECT_EQ(Model->LanguagePresent(letter), letter < 4) << letter;
  }
  EXPECT_EQ(Model->LanguageDesc(1), u"ČEŠTINA");
  EXPECT_EQ(Model->Key(PK_FileTypes), u"XmlTypes.h");
  EXPECT_EQ(Model->KeyPath(PK_FileTypes), Temp.Path / "XmlTypes.h");
  EXPECT_EQ(Model->Key(PK_CanOffsetType), u"uint16_t");
  EXPECT_EQ(Model->Key(PK_VariablePName), u"g");
  EXPECT_EQ(Model->Key(PK_StringPValue), u"_T(\"");  // quotes in key texts survive
  EXPECT_EQ(Model->Key(PK_Char8SValue), u"'");
  EXPECT_EQ(Model->Key(PK_EnumSMax), u"_max");
  EXPECT_EQ(Model->Key(PK_EnumPMax), u"");  // present and empty
  // Appending an empty name leaves a trailing separator, so a key that is present but empty still
  // gives the folder. A missing key gives an empty path instead, as MissingKeyLeavesBothFormsEmpty
  // checks.
  EXPECT_EQ(Model->KeyPath(PK_EnumPMax), Temp.Path / "");
  EXPECT_EQ(Model->Token(CT_Blank), u" ");
  EXPECT_EQ(Model->Token(CT_CharConstPtr), u"char_t* const");
  EXPECT_EQ(Model->Token(CT_Null), u"NULL");
  EXPECT_NE(Model->PatternDefinitionsEnumType, nullptr);
  EXPECT_NE(Model->DefinitionsAutomatic, nullptr);
  EXPECT_EQ(Model->InputRoot()->GetName(), u"root");
}

TEST_F(CXmLibLoad, KeysAreReadInTheirOrder) {
  // Ties the numbers of the keys to their names. A new key changes the count, and one put in
  // before PK_EnumPName also moves that from 46, so both numbers here must follow such a change.
  EXPECT_EQ(static_cast<int>(PK_COUNT), 124);
  EXPECT_STREQ(CXmLib::KeyName(PK_FileConditions), "FileConditions");
  EXPECT_STREQ(CXmLib::KeyName(PK_FileCanDesc), "FileCanDesc");
  EXPECT_STREQ(CXmLib::KeyName(PK_Title), "Title");
  EXPECT_STREQ(CXmLib::KeyName(PK_SubtitleEnum), "SubtitleEnum");
  EXPECT_STREQ(CXmLib::KeyName(PK_EnumPName), "EnumPName");
  EXPECT_STREQ(CXmLib::KeyName(PK_CanOffsetType), "CanOffsetType");
  EXPECT_EQ(PK_EnumPName, 46);
}

struct BrokenCase {
  const char* Name;
  const char* File;  // the file changed, or null to delete the pattern file
  std::function<void(CXNode&)> Change;
  // Compared as a whole and in order, so an extra message fails the case as much as a missing one.
  std::vector<std::string> Messages;
  // Kept apart from the messages, since their wording doesn't decide it: a pattern lacking
  // FileTypes gives a message starting with "Failure", yet the load succeeds.
  bool Fails;
};

TEST_F(CXmLibLoad, BrokenCopiesGiveTheirMessages) {
  const std::vector<BrokenCase> cases = {
      {"pattern without Patterns",
       "Tablor.xml",
       [](CXNode& r) { Remove(r, u"Patterns"); },
       {"Failure Pattern.Generate isn't defined."},
       true},
      {"pattern without Generate",
       "Tablor.xml",
       [](CXNode& r) { Remove(*r.FindChild(u"Patterns"), u"Generate"); },
       {"Failure Pattern.Generate isn't defined."},
       true},
      {"pattern lacking FileTypes",
       "Tablor.xml",
       [](CXNode& r) { Remove(*r.FindChild(u"Patterns")->FindChild(u"Generate"), u"FileTypes"); },
       {"Failure FileTypes isn't defined."},
       false},
      {"pattern lacking two keys",
       "Tablor.xml",
       [](CXNode& r) {
         CXNode* g = r.FindChild(u"Patterns")->FindChild(u"Generate");
         // Removed in the opposite order to the expected messages, which follow the order of the
         // keys: Title, then CanOffsetType.
         Remove(*g, u"CanOffsetType");
         Remove(*g, u"Title");
       },
       {"Failure Title isn't defined.", "Failure CanOffsetType isn't defined."},
       false},
      {"pattern without a template",
       "Tablor.xml",
       [](CXNode& r) {
         // Two templates are removed but one message is expected: the load stops at
         // DefinitionsEnum and doesn't get as far as reporting Strings.
         Remove(*r.FindChild(u"Patterns"), u"DefinitionsEnum");
         Remove(*r.FindChild(u"Patterns"), u"Strings");
       },
       {"Failure Patterns.DefinitionsEnum isn't defined."},
       true},
      {"input without Conditions",
       "Lumetra.xml",
       [](CXNode& r) { Remove(r, u"Conditions"); },
       {"Warning, Conditions isn't defined.", "Warning, Conditions.Versions isn't defined.",
        "Warning, Conditions.Manual isn't defined.", "Warning, Conditions.Automatic isn't defined."},
       false},
      {"input without Conditions.Manual",
       "Lumetra.xml",
       [](CXNode& r) { Remove(*r.FindChild(u"Conditions"), u"Manual"); },
       {"Warning, Conditions.Manual isn't defined."},
       false},
      {"input without Definitions",
       "Lumetra.xml",
       [](CXNode& r) { Remove(r, u"Definitions"); },
       {"Failure Definitions isn't defined."},
       true},
      {"input without Languages",
       "Lumetra.xml",
       [](CXNode& r) { Remove(*r.FindChild(u"Definitions"), u"Languages"); },
       {"Failure Definitions.Languages isn't defined.",
        "Failure Definitions.Languages.Language_A isn't defined."},
       false},
      {"input without Implicit, Manual, Enum and Automatic",
       "Lumetra.xml",
       [](CXNode& r) {
         CXNode* d = r.FindChild(u"Definitions");
         // Taken out in reverse, so the order of the messages can't come from the order of
         // removal. Only Implicit is reported as a failure, the other three as warnings, and the
         // load still succeeds.
         for (XStringView name : {u"Automatic", u"Enum", u"Manual", u"Implicit"}) {
           Remove(*d, name);
         }
       },
       {"Failure Definitions.Implicit isn't defined.", "Warning, Definitions.Manual isn't defined.",
        "Warning, Definitions.Enum isn't defined.", "Warning, Definitions.Automatic isn't defined."},
       false},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp runs once for the whole test, so each case has to undo the edit of the one before;
    // otherwise the faults would add up and bring extra messages.
    FreshCopies();
    Edit(c.File, c.Change);
    Load();
    EXPECT_EQ(Lines, c.Messages);
    EXPECT_EQ(Model->LoadFailed(), c.Fails);
  }
}

TEST_F(CXmLibLoad, KeysComeFromEachLoadsOwnPatternAndFolder) {
  // One model loads the example, then a copy without FileTypes: that key
  // keeps what the first load gave it.
  Load();
  // Has no writer, so its loads leave Lines alone. This object is loaded twice below, unlike the
  // fixture's Model, which stays as first loaded.
  CXmLib model(nullptr);
  model.Load(Temp.Path / "Lumetra.xml");
  const auto other = Temp.Path / "other";
  std::filesystem::create_directory(other);
  for (const char* file : {"Lumetra.xml", "Tablor.xml"}) {
    std::filesystem::copy_file(Temp.Path / file, other / file);
  }
  CXmLib elsewhere(nullptr);
  elsewhere.Load(other / "Lumetra.xml");
  // Both folders hold equal pattern files, yet each model must build its paths from the folder of
  // its own description.
  EXPECT_EQ(elsewhere.KeyPath(PK_FileTypes), other / "XmlTypes.h");
  EXPECT_EQ(Model->KeyPath(PK_FileTypes), Temp.Path / "XmlTypes.h");
  Edit("Tablor.xml", [](CXNode& r) {
    CXNode* generate = r.FindChild(u"Patterns")->FindChild(u"Generate");
    Remove(*generate, u"FileTypes");
    generate->FindChild(u"FileVariables")->SetText(u"Vars.h");
  });
  // The second load into the same object: FileTypes is gone from the pattern and keeps XmlTypes.h,
  // while FileVariables is there and takes the new text.
  model.Load(Temp.Path / "Lumetra.xml");
  EXPECT_EQ(model.Key(PK_FileTypes), u"XmlTypes.h");
  EXPECT_EQ(model.Key(PK_FileVariables), u"Vars.h");
  // Loaded before the edit, so it must still have the old text; a later load by another model
  // doesn't reach it.
  EXPECT_EQ(Model->Key(PK_FileVariables), u"XmlVariables.h");
}

TEST_F(CXmLibLoad, MissingKeyLeavesBothFormsEmpty) {
  Edit("Tablor.xml",
       [](CXNode& r) { Remove(*r.FindChild(u"Patterns")->FindChild(u"Generate"), u"FileTypes"); });
  Load();
  EXPECT_FALSE(Model->LoadFailed());
  // The model is new, so there is no earlier value to keep as there is when one object loads
  // twice.
  EXPECT_TRUE(Model->Key(PK_FileTypes).empty());
  EXPECT_TRUE(Model->KeyPath(PK_FileTypes).empty());
  EXPECT_EQ(Model->Key(PK_FileVariables), u"XmlVariables.h");
}

TEST_F(CXmLibLoad, MissingOrUnreadableFilesStopTheLoad) {
  std::filesystem::remove(Temp.Path / "Tablor.xml");
  Load();
  EXPECT_EQ(Lines, std::vector<std::string>{"Open file error"});
  EXPECT_TRUE(Model->LoadFailed());
  // The description itself is intact here, but without its pattern file the model holds no input
  // document either.
  EXPECT_EQ(Model->InputRoot(), nullptr);

  // Patterns is never closed, so the file opens but can't be parsed, which gives a different
  // message from a missing file.
  WriteBytes(Temp.Path / "Tablor.xml", "<root><Patterns></root>");
  Load();
  EXPECT_EQ(Lines, std::vector<std::string>{"XML format error"});
  EXPECT_TRUE(Model->LoadFailed());

  // Puts a good pattern file back, so that the failures from here on come from the description
  // alone.
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Temp.Path / "Tablor.xml",
                             std::filesystem::copy_options::overwrite_existing);
  Load(Temp.Path / "Missing.xml");
  EXPECT_EQ(Lines, std::vector<std::string>{"Open file error"});
  EXPECT_TRUE(Model->LoadFailed());

  Load(Temp.Path);  // a folder, not a file
  EXPECT_TRUE(Model->LoadFailed());
  // Only the number of messages is checked for a folder, not the text.
  ASSERT_EQ(Lines.size(), 1u);

  WriteBytes(Temp.Path / "Broken.xml", "<root><Definitions></Conditions></root>");
  Load(Temp.Path / "Broken.xml");
  EXPECT_EQ(Lines, std::vector<std::string>{"XML format error"});
  EXPECT_TRUE(Model->LoadFailed());
}

TEST_F(CXmLibLoad, DocumentWithoutRootFailsWithAMessage) {
  // A path with printf conversions in it reaches the message unchanged.
  const std::filesystem::path folder = Temp.Path / "odd%s%n%d";
  std::filesystem::create_directories(folder);
  // A good pattern file stands beside the description, so the missing root of the description is
  // the only fault.
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", folder / "Tablor.xml");
  WriteBytes(folder / "Rootless%s.xml", "text before any element<root/>");
  Load(folder / "Rootless%s.xml");
  EXPECT_TRUE(Model->LoadFailed());
  EXPECT_EQ(Lines, std::vector<std::string>{"Failure " + (folder / "Rootless%s.xml").string() +
                                            " has no root element."});

  // Now the faults are swapped: the description is good and the pattern has text before its
  // element, so the message must name the pattern file.
  WriteBytes(folder / "Tablor.xml", "x<root/>");
  std::filesystem::copy_file(ExampleFolder() / "Lumetra.xml", folder / "Lumetra.xml");
  Load(folder / "Lumetra.xml");
  EXPECT_TRUE(Model->LoadFailed());
  EXPECT_EQ(Lines, std::vector<std::string>{"Failure " + (folder / "Tablor.xml").string() +
                                            " has no root element."});
}

TEST_F(CXmLibLoad, SuppliedLanguageAndSectionsArePartOfTheDocument) {
  // Both removals are ones the load survives by adding the sections itself, Language_A included;
  // the rest of the test looks at what was added.
  Edit("Lumetra.xml", [](CXNode& r) {
    Remove(*r.FindChild(u"Definitions"), u"Languages");
    Remove(r, u"Conditions");
  });
  Load();
  ASSERT_FALSE(Model->LoadFailed());
  EXPECT_EQ(Model->LanguageNames(), u"ENU");
  EXPECT_TRUE(Model->LanguagePresent(0));
  EXPECT_FALSE(Model->LanguagePresent(1));
  const CXNode* english = Model->DefinitionsLanguages->FindChild(u"Language_A");
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->GetOwnText(), u"English");
  // A vector of pairs rather than a map, so that the order of the attributes is compared too.
  std::vector<std::pair<XString, XString>> attributes;
  for (const CXAttribute* a : english->GetAttributes()) {
    attributes.emplace_back(a->GetName(), a->GetValue());
  }
  const std::vector<std::pair<XString, XString>> expected = {{u"Comment", u""},
                                                             {u"Name", u"ENU"},
                                                             {u"CodePage", u"1250"},
                                                             {u"CharSet", u"EASTEUROPE"},
                                                             {u"IfDef", u"TRUE"}};
  EXPECT_EQ(attributes, expected);

  // Saved with the document, the supplied sections stand at the end of their parents.
  ASSERT_EQ(XSaveFile(Temp.Path / "Saved.xml", *Model->InputDocument()), XFILE_OK);
  int status = -1;
  auto saved = XLoadFile(Temp.Path / "Saved.xml", status);
  ASSERT_EQ(status, XFILE_OK);
  const CXNode* root = saved->GetRoot();
  EXPECT_EQ(root->GetChildNodes().back()->GetName(), u"Conditions");
  std::vector<XString> names;
  for (const CXNode* c : root->GetChildNodes().back()->GetChildNodes()) {
    names.push_back(c->GetName());
  }
  EXPECT_EQ(names, (std::vector<XString>{u"Versions", u"Manual", u"Automatic"}));
}

TEST_F(CXmLibLoad, LanguageNamesKeepTheBlankOfAMissingName) {
  Edit("Lumetra.xml", [](CXNode& r) {
    CXNode* a = r.FindChild(u"Definitions")->FindChild(u"Languages")->FindChild(u"Language_A");
    // Language_A stays but loses its name, while Language_B goes altogether; the two must be
    // treated differently.
    a->DeleteAttribute(a->FindAttribute(u"Name"));
    Remove(*r.FindChild(u"Definitions")->FindChild(u"Languages"), u"Language_B");
  });
  Load();
  EXPECT_TRUE(Lines.empty());
  // The nameless Language_A adds an empty text, after which come the blank and RUS, then the blank
  // and DEU. The removed Language_B adds neither a name nor a blank.
  EXPECT_EQ(Model->LanguageNames(), u" RUS DEU");
  EXPECT_FALSE(Model->LanguagePresent(1));
  // Languages after the gap keep their index: Language_C is still 2, not moved down to 1.
  EXPECT_TRUE(Model->LanguagePresent(2));
}

TEST_F(CXmLibLoad, BareFileNameLooksInTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(Temp.Path);
  Load("Lumetra.xml");
  // The current folder belongs to the whole process, so it is put back right after the load,
  // before the checks and before any other test runs.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(Lines.empty());
  EXPECT_FALSE(Model->LoadFailed());
  // A bare name has no folder part, so the path of the key stays relative as well.
  EXPECT_EQ(Model->KeyPath(PK_FileTypes), std::filesystem::path("XmlTypes.h"));
}

TEST_F(CXmLibLoad, ReloadStartsAfresh) {
  Load();
  Model->ParamCounter = 7;
  Model->NewStringList();
  Model->AddListEntry(u"x", u"id", u"");
  EXPECT_TRUE(Model->AddDefine(u"A", u"TRUE", u"1"));
  // Called on the same object on purpose: the fixture's Load would make a new model, whose counter
  // and lists would be fresh anyway.
  Model->Load(Temp.Path / "Lumetra.xml");
  EXPECT_FALSE(Model->LoadFailed());
  EXPECT_EQ(Model->ParamCounter, 0);
  EXPECT_EQ(Model->StringList(), nullptr);
  EXPECT_TRUE(Model->AddDefine(u"A", u"TRUE", u"1"));
  // Goes further than a second Load, which keeps the old text of a key that the pattern lacks:
  // after Reset the keys are empty, there is no input root and LoadFailed gives true.
  Model->Reset();
  EXPECT_TRUE(Model->LoadFailed());
  EXPECT_EQ(Model->InputRoot(), nullptr);
  EXPECT_TRUE(Model->Key(PK_FileTypes).empty());
}

}  // namespace
