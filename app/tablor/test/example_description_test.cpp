// The simulated sensor's description holds what its generated tables need:
// 89 parameters in code order, 11 data descriptors, one index descriptor,
// 193 texts per language, and the option bytes, limits and defaults.
#include <map>

#include "tablortest.h"

using namespace tablortest;

namespace {

// Loads the example anew for each test and collects its parameters in Leaves. The tests then
// address a parameter by its position there, which the first test proves to be its CommCode.
class CExampleDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    Model.Load(ExampleFolder() / "Lumetra.xml");
    ASSERT_FALSE(Model.LoadFailed());
    // Loading must not produce a single message, not even a warning.
    ASSERT_TRUE(Lines.empty());
    CXNode* param = Model.InputRoot()->FindChild(u"Parameters")->FindChild(u"Param");
    ASSERT_NE(param, nullptr);
    Collect(param);
  }

  // Depth first in document order: the order that numbers the parameters.
  void Collect(CXNode* node) {
    for (CXNode* child : node->GetChildNodes()) {
      // A base type marks a parameter, and the search stops there; anything else is a group.
      // NumberCodes draws the same line, which makes the two orders agree.
      if (Model.FindBaseType(child) != nullptr) {
        Leaves.push_back(child);
      } else {
        Collect(child);
      }
    }
  }

  static std::string Attr(const CXNode* node, XStringView name) { return U8(node->GetAttribute(name)); }

  // Declared before Model, because the writer handed to Model is built from it and members are
  // initialised in order of declaration.
  std::vector<std::string> Lines;
  CXmLib Model{std::make_unique<CRecordingWriter>(Lines)};
  // Pointers into the tree of Model, valid as long as the fixture lives.
  std::vector<CXNode*> Leaves;
};

TEST_F(CExampleDescription, ParametersInCodeOrder) {
  // Stops the test on a wrong number, since fixed positions are read further down.
  ASSERT_EQ(Leaves.size(), 89u);
  for (size_t i = 0; i < Leaves.size(); i++) {
    // Position and code must match without gaps; the other tests rely on this when they use a code
    // as an index into Leaves.
    EXPECT_EQ(Attr(Leaves[i], u"CommCode"), std::to_string(i)) << U8(Leaves[i]->GetName());
    EXPECT_EQ(Attr(Leaves[i], u"Count"), "");
    EXPECT_EQ(CXmLib::GetIndexSuffix(Leaves[i]->GetName()), -1)
        << "an index suffix would change the tool's code";
  }
  EXPECT_EQ(Attr(Leaves[0], u"Desc_A"), "Necessary variable");
  EXPECT_EQ(Leaves[0]->GetParent()->GetName(), u"Conf");
  EXPECT_EQ(Leaves[1]->GetName(), u"Language");
  EXPECT_EQ(Leaves[1]->GetParent()->GetName(), u"Pst");
  // Pst starts at code 1 and its last parameter has code 32.
  EXPECT_EQ(CXmLib::LastLeaf(Leaves[1]->GetParent())->GetAttribute(u"CommCode"), u"32");
}

TEST_F(CExampleDescription, DataAndIndexDescriptors) {
  // IData of every parameter, by code.
  const int expected[89] = {0, 1, 2,  0,  3,  3,  4,  3,  5,  6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 3, 4, 4, 3,
                            3, 5, 3,  5,  3,  3,  4,  4,  7,  7, 2, 8, 9, 2, 2, 2, 2, 2, 2, 2, 3, 5, 3,
                            5, 3, 3,  3,  5,  3,  0,  0,  0,  2, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 10, 10, 10, 10, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
  // Both lists start empty, so the positions counted below depend only on the parameters added
  // here.
  Model.NewDataDescLists();
  Model.NewIndexDescLists();
  for (size_t i = 0; i < Leaves.size(); i++) {
    const CXNode* leaf = Leaves[i];
    const XString type = leaf->GetAttribute(u"Type");
    const XString extptr = Model.IsEnumValueName(type) ? u"&c" + type : u"NULL";
    // The name path without separators makes the id differ from parameter to parameter. Equal
    // descriptors are still merged, so the id plays no part in the comparison.
    const XString id = u"di" + CXmLib::GetNamePath(leaf, u"").substr(14);
    CXNode* equal =
        Model.AddDataDesc(id, leaf->GetAttribute(u"CommType"), leaf->GetAttribute(u"Incr"),
                          leaf->GetAttribute(u"Scale"), leaf->GetAttribute(u"Precision"), extptr, u"");
    // A null result means that a new entry was appended, so its position is the last one.
    // Otherwise the loop below finds the position of the equal entry. Parameter 4 adds entry 3,
    // and parameter 5 gets that entry back and also ends at 3.
    int index = Model.DataDescList()->GetChildCount() - 1;
    if (equal != nullptr) {
      for (index = 0; Model.DataDescList()->GetChild(index) != equal; index++) {
      }
    }
    EXPECT_EQ(index, expected[i]) << "parameter " << i;
    // The same zeros for each parameter, so all of them must share the single index descriptor
    // checked at the end.
    Model.AddIndexDesc(u"ii" + id.substr(2), u"0", u"0", u"0", u"0", u"0", u"0", u"");
  }
  // Type, increment, scale and precision of each descriptor. Row k is the one that the value k in
  // the expected table stands for.
  const char* const descriptors[11][4] = {
      {"VT_BOOL", "1.0", "1.0", "0"},   {"VT_ENUM8", "1.0", "1.0", "0"}, {"VT_U8", "1.0", "1.0", "0"},
      {"VT_FLT32", "1.0", "1.0", "3"},  {"VT_FLT32", "1.0", "1.0", "0"}, {"VT_FLT32", "1.0", "1.0", "1"},
      {"VT_FLT32", "1.0", "1.0", "6"},  {"VT_U32", "1.0", "1.0", "0"},   {"VT_U16", "1.0", "1.0", "0"},
      {"VT_TIME32", "1.0", "1.0", "0"}, {"VT_U16", "64.0", "1.0", "0"}};
  // The count is asserted first, because the loop reads eleven entries.
  ASSERT_EQ(Model.DataDescList()->GetChildCount(), 11);
  for (int k = 0; k < 11; k++) {
    const CXNode* entry = Model.DataDescList()->GetChild(k);
    EXPECT_EQ(Attr(entry, u"type"), descriptors[k][0]) << k;
    EXPECT_EQ(Attr(entry, u"incr"), descriptors[k][1]) << k;
    EXPECT_EQ(Attr(entry, u"scale"), descriptors[k][2]) << k;
    EXPECT_EQ(Attr(entry, u"precision"), descriptors[k][3]) << k;
    EXPECT_EQ(Attr(entry, u"extptr"), "NULL") << k;
  }
  EXPECT_EQ(Model.IndexDescList()->GetChildCount(), 1);
}

TEST_F(CExampleDescription, OptionBytesLimitsAndDefaults) {
  // Builds the option byte: the access level as a number, with one bit added for each flag that is
  // set. Access 1 with Dynamic and Valid gives 1 + 0x40 + 0x08 = 0x49.
  auto option = [](const CXNode* leaf) {
    // An empty Access counts as level 0; stoi would throw on an empty text.
    int value = std::stoi(Attr(leaf, u"Access").empty() ? "0" : Attr(leaf, u"Access"));
    const std::pair<const char16_t*, int> flags[] = {
        {u"ReadOnly", 0x80}, {u"Dynamic", 0x40}, {u"Local", 0x20}, {u"Secret", 0x10}, {u"Valid", 0x08}};
    for (const auto& [name, bit] : flags) {
      const std::string text = Attr(leaf, name);
      // A flag left empty is an error here, rather than a silent FALSE.
      EXPECT_TRUE(text == "TRUE" || text == "FALSE") << "flags are explicit: " << U8(leaf->GetName());
      if (text == "TRUE") {
        value |= bit;
      }
    }
    return value;
  };
  // Together with the loops below this covers the codes 0 to 88 without a gap. A code left out
  // would be read as 0 by the map and fail. 0xC8 is ReadOnly, Dynamic and Valid at level 0.
  std::map<int, int> options = {{0, 0x48},  {1, 0x09},  {33, 0xC8}, {34, 0x88},
                                {35, 0xC8}, {36, 0x88}, {37, 0x88}};
  for (int i = 2; i <= 32; i++) options[i] = 0x49;
  for (int i = 38; i <= 55; i++) options[i] = 0x48;
  // Even codes are read-only at level 0, odd ones writable at level 7: 56 gives 0xC8 and 57 gives
  // 0x4F.
  for (int i = 56; i <= 61; i++) options[i] = i % 2 == 0 ? 0xC8 : 0x4F;
  for (int i = 62; i <= 88; i++) options[i] = 0xC8;
  for (size_t i = 0; i < Leaves.size(); i++) {
    EXPECT_EQ(option(Leaves[i]), options[static_cast<int>(i)]) << "parameter " << i;
  }
  struct Limits {
    int Code;
    const char* Min;
    const char* Max;
    const char* Default;
  };
  // A selection of codes. The limits are compared as text, so "10.0" and "10" would not be equal.
  const Limits limits[] = {{0, "FALSE", "TRUE", "FALSE"},
                           {1, "0", "3", "0"},
                           {2, "1", "247", "2"},
                           {3, "FALSE", "TRUE", "TRUE"},
                           {4, "-1e36", "1e36", "10.0"},
                           {7, "0.0", "1.0", "0.8"},
                           {9, "-1e36", "1e36", "0.2265846"},
                           {13, "-1e36", "1e36", "-8.609639e8"},
                           {18, "-1e36", "1e36", "0.0"},
                           {23, "-1e36", "1e36", "1.669"},
                           {31, "0", "4294967295", "5000"},
                           {34, "0", "65535", "25"},
                           {35, "0", "2147483647", "0"},
                           {44, "-10.0", "500.0", "0.0"},
                           {88, "0", "65535", "0"}};
  for (const Limits& l : limits) {
    // Names the code in a failure message, since the comparisons alone do not show which row
    // failed.
    SCOPED_TRACE(l.Code);
    EXPECT_EQ(Attr(Leaves[l.Code], u"Min"), l.Min);
    EXPECT_EQ(Attr(Leaves[l.Code], u"Max"), l.Max);
    EXPECT_EQ(Attr(Leaves[l.Code], u"Default"), l.Default);
  }
}

TEST_F(CExampleDescription, TextsOfTheStringTables) {
  // Language name, units and descriptions of every leaf, then the enum items.
  int texts = 1 + 2 * static_cast<int>(Leaves.size());
  std::map<XString, int> firstItem;
  for (const CXNode* type : Model.DefinitionsEnum->GetChildNodes()) {
    // Stored before the items are added, so it is the position, counted from 0, of the type's
    // first text.
    firstItem[type->GetName()] = texts;
    texts += type->GetChildCount();
  }
  texts += Model.InputRoot()->FindChild(u"Strings")->GetChildCount();
  EXPECT_EQ(texts, 193);
  // The eight texts of eAccess fill 179 to 186, so the language items begin at 187. A type missing
  // from the map would read as 0 and fail.
  EXPECT_EQ(firstItem[Leaves[1]->GetAttribute(u"Type")], 187);  // IUnit of the language parameter
  EXPECT_EQ(firstItem[u"eAccess"], 179);

  const CXNode* english = Model.DefinitionsEnum->FindChild(u"eLanguage");
  // One row for each language letter, A to D, and one column for each enum item. A language's own
  // name is on the diagonal.
  const char* const expected[4][4] = {{"ENGLISH", "CESTINA", "RUSSIAN", "DEUTSCH"},
                                      {"ENGLISH", "ČEŠTINA", "RUSSIAN", "DEUTSCH"},
                                      {"ENGLISH", "CESTINA", "РУССКИЙ", "DEUTSCH"},
                                      {"ENGLISCH", "CESTINA", "RUSSIAN", "DEUTSCH"}};
  for (int letter = 0; letter < 4; letter++) {
    const XString attribute = XString(u"Desc_") + static_cast<XChar>(u'A' + letter);
    for (int item = 0; item < 4; item++) {
      EXPECT_EQ(Attr(english->GetChild(item), attribute), expected[letter][item]) << letter << item;
    }
    // An item further down the enum exists but has no text in these four languages.
    EXPECT_EQ(Attr(english->GetChild(5), attribute), "");
  }
  // The third language named in its own letters: row 2, column 2 of the table above.
  EXPECT_EQ(U8(Model.LanguageDesc(2)), "РУССКИЙ");
  EXPECT_EQ(Attr(Leaves[1], u"Desc_B"), "Jazyková varianta");
  EXPECT_EQ(Attr(Leaves[1], u"Desc_C"), "Язык");
  EXPECT_EQ(Attr(Leaves[1], u"Desc_D"), "Sprache");
  EXPECT_EQ(Attr(Model.DefinitionsEnum->FindChild(u"eAccess")->GetChild(7), u"Desc_B"), "[ Administrátor ]");
  EXPECT_EQ(Attr(Model.DefinitionsEnum->FindChild(u"eAccess")->GetChild(7), u"Desc_C"), "[ Администратор ]");
  EXPECT_EQ(Attr(Leaves[71], u"Desc_B"), "TERMOČLÁNEK");
  EXPECT_EQ(Attr(Leaves[4], u"Unit_B"), "mV/°C");
  EXPECT_EQ(Attr(Leaves[56], u"Unit_C"), "us");
  EXPECT_EQ(Attr(Leaves[8], u"Desc_A"), "Thermocouple sens near 25°C");

  // Every text of every language fits that language's code page: Russian is
  // written as 1251, the others as 1250. Attributes without a language
  // letter go into every language's file.
  const char16_t* const codePages[4] = {u"1250", u"1250", u"1251", u"1250"};
  // The nodes whose texts are counted above: parameters, enum items and additional strings.
  std::vector<const CXNode*> items;
  for (const CXNode* leaf : Leaves) {
    items.push_back(leaf);
  }
  for (const CXNode* type : Model.DefinitionsEnum->GetChildNodes()) {
    for (const CXNode* item : type->GetChildNodes()) {
      items.push_back(item);
    }
  }
  for (const CXNode* extra : Model.InputRoot()->FindChild(u"Strings")->GetChildNodes()) {
    items.push_back(extra);
  }
  // Gives the language an attribute belongs to: "Desc_C" gives 2 and "CommCode" gives -1. Letters
  // up to J are recognised, so a text for a fifth language is not mistaken for one that belongs to
  // all.
  auto letterOf = [](XStringView name) -> int {
    const size_t size = name.size();
    if (size >= 2 && name[size - 2] == u'_' && name[size - 1] >= u'A' && name[size - 1] <= u'J') {
      return name[size - 1] - u'A';
    }
    return -1;
  };
  CTempFolder temp;
  for (int letter = 0; letter < 4; letter++) {
    SCOPED_TRACE(letter);
    const CXNode* language = Model.DefinitionsLanguages->GetChild(letter);
    // The order of the language nodes must match the letters, because the position is used as the
    // letter in this loop.
    ASSERT_EQ(language->GetName(), XString(u"Language_") + static_cast<XChar>(u'A' + letter));
    EXPECT_EQ(language->GetAttribute(u"CodePage"), codePages[letter]);
    XString all = Model.LanguageDesc(letter) + u"\n";
    for (const CXNode* item : items) {
      for (const CXAttribute* a : item->GetAttributes()) {
        const int owner = letterOf(a->GetName());
        // Takes the language's own texts and those without a letter; texts of other languages
        // could contain characters this code page lacks.
        if (owner == -1 || owner == letter) {
          all += a->GetValue() + u"\n";
        }
      }
    }
    const std::string codePage = U8(codePages[letter]);
    // The write itself is the check: all texts of the language go through its code page at once.
    // The test for recorded messages after the loop covers all four files.
    EXPECT_TRUE(Model.WriteFile(temp.Path / ("texts_" + std::to_string(letter) + ".c"), u"", all, codePage));
  }
  EXPECT_TRUE(Lines.empty());
}

TEST_F(CExampleDescription, StoredAsTheXmlLibrarySavesIt) {
  const std::string original = ReadBytes(ExampleFolder() / "Lumetra.xml");
  // The byte order mark of UTF-16 in little-endian order; saving has to reproduce it as well.
  ASSERT_EQ(original.substr(0, 2), "\xFF\xFE");
  CTempFolder temp;
  ASSERT_EQ(XSaveFile(temp.Path / "Lumetra.xml", *Model.InputDocument()), XFILE_OK);
  // Compared byte for byte, so spacing, attribute order and line ends count too. As a plain
  // condition, a failure prints the short message instead of both files.
  EXPECT_TRUE(ReadBytes(temp.Path / "Lumetra.xml") == original) << "load and save change the file";
}

}  // namespace
