// Loading fixture descriptions: statuses, numbering, attributes, paths,
// codes and lookups.
#include <gtest/gtest.h>

#include "xptestutil.h"

using xptest::Describe;
using xptest::Load;

namespace {

// Holds one coded leaf and leaves the Conditions, Enum and Strings elements empty, so each of
// those sections appears as one fixed piece of text that a case can cut out whole.
const std::string kFullSections = Describe("<A CommType=\"VT_U8\" CommCode=\"1\"/>");

struct StatusCase {
  const char* Name;
  std::string Text;
  int Status;
};

// Cuts the first occurrence only and hands the text back unchanged when the part is not found. A
// part that no longer matches what Describe writes therefore leaves a complete document, which
// loads as XPL_OK and fails its case instead of passing unnoticed.
std::string Without(std::string text, const std::string& part) {
  const size_t at = text.find(part);
  return at == std::string::npos ? text : text.erase(at, part.size());
}

TEST(TreeLoadStatus, EachMissingSectionHasItsStatus) {
  // Most cases cut one element out of the complete text. The last three are written by hand
  // because they drop or replace an element that encloses others, and they keep the remaining
  // sections present so that only the named one can decide the status.
  const StatusCase cases[] = {
      {"complete", kFullSections, XPL_OK},
      {"not xml", "<root><Conditions></root>", XPL_NOT_XML},
      {"no root", "<?xml version=\"1.0\"?>", XPL_NOT_XML},
      {"conditions", Without(kFullSections, "<Conditions></Conditions>"), XPL_NO_CONDITIONS},
      {"implicit", Without(kFullSections, "<Implicit><FALSE Desc_A=\"\"/><TRUE Desc_A=\"\"/></Implicit>"),
       XPL_NO_IMPLICIT},
      {"manual", Without(kFullSections, "<Manual/>"), XPL_NO_MANUAL},
      {"enum", Without(kFullSections, "<Enum></Enum>"), XPL_NO_ENUM},
      {"automatic", Without(kFullSections, "<Automatic/>"), XPL_NO_AUTOMATIC},
      {"language", Without(kFullSections, "<Language CommType=\"VT_U8\" CommCode=\"4095\"/>"),
       XPL_NO_LANGUAGE},
      {"strings", Without(kFullSections, "<Strings></Strings>"), XPL_NO_STRINGS},
      {"param",
       "<root><Conditions/><Definitions><Implicit/><Manual/><Enum/><Automatic/></Definitions>"
       "<Parameters><Other/></Parameters><Strings/></root>",
       XPL_NO_PARAM},
      {"parameters",
       "<root><Conditions/><Definitions><Implicit/><Manual/><Enum/><Automatic/></Definitions><Strings/></"
       "root>",
       XPL_NO_PARAMETERS},
      {"definitions", "<root><Conditions/><Parameters/><Strings/></root>", XPL_NO_DEFINITIONS},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new tree for each case, so the zero node count below cannot be affected by an earlier
    // successful load.
    CXpTree tree;
    // Load deletes its scratch file before it returns, so the checks that follow depend only on
    // what the tree itself holds.
    EXPECT_EQ(Load(tree, c.Text), c.Status);
    EXPECT_EQ(tree.GetStatus(), c.Status);
    if (c.Status != XPL_OK) {
      EXPECT_EQ(tree.GetNodeCount(), 0) << "a failed load numbers nothing";
    }
  }
}

TEST(TreeLoadStatus, EightBitFileLoadsWithStatusTwoAndTheSameContent) {
  // The bytes C5 BE are the UTF-8 form of U+017E. A loader that took each byte for a character
  // would give two characters here, and the description check below would fail.
  const std::string text = Describe("<A CommType=\"VT_U8\" CommCode=\"1\" Desc_A=\"Teplota \xC5\xBE\"/>");
  CXpTree unicode;
  CXpTree narrow;
  EXPECT_EQ(Load(unicode, text, true), XPL_OK);
  // XPL_8BIT still means a loaded document: the nodes, their texts and their count have to match
  // those of the UTF-16 load.
  EXPECT_EQ(Load(narrow, text, false), XPL_8BIT);
  EXPECT_EQ(narrow.GetStatus(), XPL_8BIT);
  ASSERT_NE(narrow.FindNode(u"Param.A"), nullptr);
  EXPECT_EQ(narrow.FindNode(u"Param.A")->GetDesc(), u"Teplota \u017E");
  EXPECT_EQ(narrow.GetNodeCount(), unicode.GetNodeCount());
}

TEST(TreeLoadStatus, UnreadablePathsAreStatusThreeAndChangeNothing) {
  xptest::ScratchDir dir;
  CXpTree tree;
  // Loading the 8-bit form first gives the tree a status that differs from both XPL_OK and
  // XPL_OPEN_ERROR, so the later check can tell a kept status from one that was reset or
  // overwritten.
  ASSERT_EQ(Load(tree, kFullSections, false), XPL_8BIT);
  const int count = tree.GetNodeCount();
  EXPECT_EQ(tree.Load(dir.Path / "missing.xml"), XPL_OPEN_ERROR);
  // A directory exists but cannot be read as a document, and it must end the same way as a missing
  // file.
  EXPECT_EQ(tree.Load(dir.Path), XPL_OPEN_ERROR);
  EXPECT_EQ(tree.GetNodeCount(), count);
  EXPECT_EQ(tree.GetStatus(), XPL_8BIT);
  EXPECT_NE(tree.FindNode(u"Param.A"), nullptr);
}

// Numbers are given in post-order: a group gets its number after its last child, and the children
// of Strings continue the count where Param ended. Indexes held elsewhere rely on this order, so
// changing the walk would shift them.
TEST(TreeLoadNumbering, ChildrenBeforeParentsThenStrings) {
  CXpTree tree;
  ASSERT_EQ(
      Load(tree, Describe("<A CommType=\"VT_U8\"/><B><C CommType=\"VT_U8\"/><D CommType=\"VT_U8\"/></B>", "",
                          "", "<Title Desc_A=\"Device\"/><Other/>")),
      XPL_OK);
  // Param holds A, B{C, D} and the Language leaf.
  EXPECT_EQ(tree.FindIndex(u"Param.A"), 0);
  // C and D take 1 and 2 before their group B takes 3. Language then gets 4 and Param, which
  // encloses them all, gets 5.
  EXPECT_EQ(tree.FindIndex(u"Param.B.C"), 1);
  EXPECT_EQ(tree.FindIndex(u"Param.B.D"), 2);
  EXPECT_EQ(tree.FindIndex(u"Param.B"), 3);
  EXPECT_EQ(tree.FindIndex(u"Param.Language"), 4);
  EXPECT_EQ(tree.FindIndex(u"Param"), 5);
  EXPECT_EQ(tree.FindIndex(u"Strings.Title"), 6);
  EXPECT_EQ(tree.FindIndex(u"Strings.Other"), 7);
  EXPECT_EQ(tree.GetNodeCount(), 8);
  // Eight nodes occupy 0 to 7, so 8 is the first index past the end. Out-of-range indexes give
  // null on both sides.
  EXPECT_EQ(tree.GetNode(8), nullptr);
  EXPECT_EQ(tree.GetNode(-1), nullptr);
  // The two section elements are containers only: they stay outside the numbering and keep -1.
  EXPECT_EQ(tree.GetParameters()->GetParamIndex(), -1);
  EXPECT_EQ(tree.GetStrings()->GetParamIndex(), -1);
  const CXpNode* b = tree.FindNode(u"Param.B");
  EXPECT_FALSE(b->IsLeaf());
  // A code of 0 does not by itself mean that there is no code, since a leaf may carry CommCode 0.
  // HasCommCode is what tells the two apart.
  EXPECT_EQ(b->GetCommCode(), 0u);
  EXPECT_FALSE(b->HasCommCode());
  EXPECT_EQ(tree.GetNode(6)->GetDesc(), u"Device");
}

// The number after the underscore in an element's name is merged into the leaf's code, at the
// field its Index selects: field 0 is 3 bits from bit 12, field 1 is 6 bits from bit 15, and field
// 2 starts at bit 21. CommCode itself keeps the low 12 bits. For Ch_2 in field 1 and Val_3 in
// field 0 with code 0x10, that is 0x10 + 0x3000 + 0x10000 = 0x13010.
TEST(TreeLoadCodes, ArrayNumbersFillTheFieldsTheirIndexNames) {
  struct Case {
    const char* Name;
    std::string Params;
    uint64_t Code;
    bool HasCode;
  };
  // Two numbers for one field, or an Index of 3, leave the leaf without a code, while a name with
  // no digits after its underscore just adds nothing. In the masked case 9 is cut to 1, 99 to 35
  // and 0x1FFF to 0xFFF, which together give 0x119FFF.
  const Case cases[] = {
      {"group in field B",
       "<Ch_2 Index=\"1\"><Val_3 Index=\"0\" CommType=\"VT_U8\" CommCode=\"0x10\"/></Ch_2>", 0x13010, true},
      {"field A twice", "<Ch_2 Index=\"0\"><Val_3 Index=\"0\" CommType=\"VT_U8\" CommCode=\"0x10\"/></Ch_2>",
       0, false},
      {"group without Index", "<Ch_2><Val_3 Index=\"0\" CommType=\"VT_U8\" CommCode=\"0x10\"/></Ch_2>", 0,
       false},
      {"three fields",
       "<Bank_5 Index=\"2\"><Ch_2 Index=\"1\"><Val_3 CommType=\"VT_U8\" CommCode=\"0xABC\"/></Ch_2></Bank_5>",
       0xABC | 3u << 12 | 2u << 15 | 5u << 21, true},
      {"masked fields", "<Ch_99 Index=\"1\"><Val_9 CommType=\"VT_U8\" CommCode=\"0x1FFF\"/></Ch_99>",
       0xFFF | (9u & 7) << 12 | (99u & 0x3F) << 15, true},
      {"level out of range", "<Val_1 Index=\"3\" CommType=\"VT_U8\" CommCode=\"7\"/>", 0, false},
      {"no numbers", "<Group><Val CommType=\"VT_U8\" CommCode=\"0\"/></Group>", 0, true},
      {"empty number", "<Val_ CommType=\"VT_U8\" CommCode=\"5\"/>", 5, true},
      {"leading underscore", "<_7 CommType=\"VT_U8\" CommCode=\"5\"/>", 5, true},
      {"text after underscore", "<Val_x CommType=\"VT_U8\" CommCode=\"5\"/>", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CXpTree tree;
    ASSERT_EQ(Load(tree, Describe(c.Params)), XPL_OK);
    // Children are numbered before their parents, so index 0 is the innermost leaf of the fixture
    // however many groups enclose it.
    const CXpNode* leaf = tree.GetNode(0);
    ASSERT_NE(leaf, nullptr);
    ASSERT_TRUE(leaf->IsLeaf());
    EXPECT_EQ(leaf->GetCommCode(), c.Code);
    EXPECT_EQ(leaf->HasCommCode(), c.HasCode);
  }
}

TEST(TreeLoadAttributes, ValuesFlagsAndSettings) {
  CXpTree tree;
  ASSERT_EQ(
      Load(tree, Describe("<DefOnly CommType=\"VT_U8\" Default=\"5U\"/>"
                          "<Flags CommType=\"VT_U8\" ReadOnly=\"TRUE\" Dynamic=\"FALSE\" Valid=\"yes\"/>"
                          "<NoFlags CommType=\"VT_U8\" ReadOnly=\"yes\" Secret=\"TRUE\" Local=\"TRUE\"/>"
                          "<Bool Type=\"bool_t\" CommType=\"VT_BOOL\" Value=\"TRUE\"/>"
                          "<Suffixed CommType=\"VT_U8\" Value=\"100L\" Min=\"0\" Max=\"200UL\"/>"
                          "<Signed CommType=\"VT_S16\" Min=\"-5LL\" Max=\"12L\" Precision=\"2L\" "
                          "Scale=\"0.5F\" Decimal=\"8U\"/>"
                          "<Real CommType=\"VT_DBL64\" Value=\"2.5F\" Min=\"abc\" Scale=\"x\"/>"
                          "<Text CommType=\"VT_SSTRING\" Value=\"0123456789012345678901234567890123\"/>"
                          "<Unknown CommType=\"VT_NONE\"/>"
                          "<Twice Mini=\"8\" CommType=\"VT_U8\" Min=\"3\" Min=\"7\" Max=\"9\" Max=\"1\" "
                          "ReadOnly=\"TRUE\" ReadOnly=\"FALSE\" Valid=\"\" Valid=\"FALSE\"/>"
                          "<Plain/>")),
      XPL_OK);
  // With no Value attribute the Default also becomes the current value, and the U suffix is
  // dropped. The remaining checks pin what a leaf gets when the attributes are absent.
  const CXpNode* n = tree.FindNode(u"Param.DefOnly");
  EXPECT_EQ(n->GetU64(), 5u);
  EXPECT_EQ(n->GetDefault().AsU64(), 5u);
  EXPECT_EQ(n->GetFlags(), XPF_ALWAYS | XPF_DYNAMIC | XPF_VALID);
  EXPECT_EQ(n->GetPrecision(), 1);
  EXPECT_EQ(n->GetDecimal(), 0);
  EXPECT_EQ(n->GetScale(), 1.0);

  // FALSE clears the dynamic flag that is otherwise set, while the unrecognized text of Valid
  // leaves that flag at its default.
  EXPECT_EQ(tree.FindNode(u"Param.Flags")->GetFlags(), XPF_ALWAYS | XPF_READONLY | XPF_VALID);
  // A flag text other than "TRUE", "FALSE" or empty counts as absent.
  EXPECT_EQ(tree.FindNode(u"Param.NoFlags")->GetFlags(),
            XPF_ALWAYS | XPF_DYNAMIC | XPF_VALID | XPF_SECRET | XPF_LOCAL);

  n = tree.FindNode(u"Param.Bool");
  EXPECT_EQ(n->GetType(), XPT_BOOL);
  EXPECT_TRUE(n->GetBool());

  n = tree.FindNode(u"Param.Suffixed");
  EXPECT_EQ(n->GetU64(), 100u);
  EXPECT_EQ(n->GetU64Max(), 200u);

  // Suffixes are dropped from signed limits and from the display settings alike, and the size of 2
  // bytes follows from VT_S16.
  n = tree.FindNode(u"Param.Signed");
  EXPECT_EQ(n->GetS64Min(), -5);
  EXPECT_EQ(n->GetS64Max(), 12);
  EXPECT_EQ(n->GetPrecision(), 2);
  EXPECT_EQ(n->GetScale(), 0.5);
  EXPECT_EQ(n->GetDecimal(), 8);
  EXPECT_EQ(n->GetSize(), 2u);

  n = tree.FindNode(u"Param.Real");
  EXPECT_EQ(n->GetDouble(), 2.5);
  EXPECT_EQ(n->GetDoubleMin(), 0.0);  // the number "abc" begins with
  EXPECT_EQ(n->GetScale(), 0.0);      // a scale that is no number
  EXPECT_EQ(n->GetSize(), 8u);

  // The value has 34 characters and is cut to 31. The reported size is 32, one more than the
  // longest text.
  n = tree.FindNode(u"Param.Text");
  EXPECT_EQ(n->GetType(), XPT_TEXT);
  EXPECT_EQ(n->GetValue().Text, u"0123456789012345678901234567890");
  EXPECT_EQ(n->GetMaxText(), u"31");
  EXPECT_EQ(n->GetSize(), 32u);

  // A leaf whose CommType is VT_NONE is treated as an unsigned byte, not rejected.
  n = tree.FindNode(u"Param.Unknown");
  EXPECT_EQ(n->GetCommType(), XPC_U8);
  EXPECT_EQ(n->GetSize(), 1u);

  // The first of two attributes of one name counts.
  n = tree.FindNode(u"Param.Twice");
  // Mini stands before Min in the element, so a search by prefix would give 8 here instead of 3.
  EXPECT_EQ(n->GetU64Min(), 3u);
  EXPECT_EQ(n->GetU64Max(), 9u);
  // The first Valid is empty and leaves the flag set; the later FALSE must not clear it.
  EXPECT_EQ(n->GetFlags(), XPF_ALWAYS | XPF_READONLY | XPF_DYNAMIC | XPF_VALID);

  // A group keeps the node defaults; an element of another section too.
  const CXpNode* group = tree.FindNode(u"Param");
  EXPECT_EQ(group->GetCommType(), XPC_S32);
  EXPECT_EQ(group->GetDecimal(), 10);
  EXPECT_EQ(group->GetMin().AsS64(), -1000);
  EXPECT_EQ(tree.GetImplicit()->GetFlags(), 0x47);
}

TEST(TreeLoadPaths, PathsStartBelowParametersWhateverTheRootIsCalled) {
  for (const char* root : {"root", "device", "r"}) {
    SCOPED_TRACE(root);
    CXpTree tree;
    ASSERT_EQ(Load(tree, Describe("<G><V CommType=\"VT_U8\"/></G>", "", "", "", root)), XPL_OK);
    const CXpNode* v = tree.FindNode(u"Param.G.V");
    ASSERT_NE(v, nullptr);
    // The stored path equals the one used for the lookup, so neither the root's name nor the
    // Parameters element may appear in it.
    EXPECT_EQ(v->GetPath(), u"Param.G.V");
    EXPECT_EQ(tree.FindNode(u"Param.G")->GetPath(), u"Param.G");
  }
}

TEST(TreeLookup, MissingComponentsAndTheStringsFallback) {
  CXpTree tree;
  ASSERT_EQ(Load(tree, Describe("<A><B CommType=\"VT_U8\"/></A>", "", "", "<Title/><Sub><Deep/></Sub>")),
            XPL_OK);
  struct Case {
    const char16_t* Path;
    bool NodeFound;
    const char16_t* NodeError;
    int Index;
    const char16_t* IndexError;
  };
  // A missing Title becomes -2 and not -1, because -1 is also what a failed FindIndex returns and
  // the two would then agree by accident.
  const int title = tree.GetStrings()->FindChild(u"Title") != nullptr
                        ? static_cast<CXpNode*>(tree.GetStrings()->FindChild(u"Title"))->GetParamIndex()
                        : -2;
  const int deep =
      static_cast<CXpNode*>(tree.GetStrings()->FindChild(u"Sub")->FindChild(u"Deep"))->GetParamIndex();
  // FindNode searches below Parameters only, while FindIndex also tries Strings. Its error text is
  // not empty even when that second search succeeds, so a caller has to judge FindIndex by the
  // index and not by GetLastError.
  const Case cases[] = {
      {u"Param.A.B", true, u"", 0, u""},
      {u"Param.A.X", false, u"X.", -1, u"X"},
      {u"Param.X.B", false, u"X.B", -1, u"B"},
      {u"Strings.Title", false, u"Strings.Title", title, u"StringsTitle"},
      {u"Strings.Sub.Deep", false, u"Strings.Sub.Deep", deep, u"StringsSub.Deep"},
      {u"Strings.Nothing", false, u"Strings.Nothing", -1, u"Nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Path));
    // Twice: the second lookup comes from the path cache and must not differ.
    for (int round = 0; round < 2; ++round) {
      // Each lookup replaces the last error, so the error has to be read before the other kind of
      // lookup runs.
      EXPECT_EQ(tree.FindNode(c.Path) != nullptr, c.NodeFound);
      EXPECT_EQ(tree.GetLastError(), c.NodeError);
      EXPECT_EQ(tree.FindIndex(c.Path), c.Index);
      EXPECT_EQ(tree.GetLastError(), c.IndexError);
    }
  }
}

TEST(TreeLoadLifecycle, ReloadAndUnloadReplaceEverything) {
  CXpTree tree;
  ASSERT_EQ(Load(tree, Describe("<A CommType=\"VT_U8\"/>")), XPL_OK);
  // This node belongs to the first document, so the pointer is checked here and not used after the
  // next Load.
  CXpNode* a = tree.FindNode(u"Param.A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Load(tree, Describe("<B CommType=\"VT_U16\"/>")), XPL_OK);
  EXPECT_EQ(tree.FindNode(u"Param.A"), nullptr) << "the path cache forgot the first document";
  ASSERT_NE(tree.FindNode(u"Param.B"), nullptr);
  EXPECT_EQ(tree.FindNode(u"Param.B")->GetSize(), 2u);

  // After Unload, lookups have to answer with null and -1 even for a path that was found just
  // before, so a cached result must not survive.
  tree.Unload();
  EXPECT_EQ(tree.GetNodeCount(), 0);
  EXPECT_EQ(tree.GetParameters(), nullptr);
  EXPECT_EQ(tree.FindNode(u"Param.B"), nullptr);
  EXPECT_EQ(tree.FindIndex(u"Param.B"), -1);
  // A second Unload on an empty tree must do no harm, and the tree must still accept a new
  // document afterwards.
  tree.Unload();

  ASSERT_EQ(Load(tree, Describe("<C CommType=\"VT_U8\"/>")), XPL_OK);
  EXPECT_EQ(tree.FindNode(u"Param.C")->GetTree(), &tree);
}

}  // namespace
