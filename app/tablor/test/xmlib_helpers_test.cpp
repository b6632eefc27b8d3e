// Data-model helpers: names, counts, suffixes, resolution and the work lists.
#include <set>

#include "tablortest.h"

using namespace tablortest;

namespace {

// A model whose sections point into a literal description.
class CXmLibHelpers : public ::testing::Test {
 protected:
  // Parses the text and points the model's sections into it, without going through Load. The
  // sections belong to Document, so they hold only while it does. Without a Definitions element
  // the model's definition pointers stay as they were.
  void Use(std::string_view xml) {
    Document = ParseXml(xml);
    ASSERT_NE(Document, nullptr);
    CXNode* root = Document->GetRoot();
    Model.Conditions = root->FindChild(u"Conditions");
    if (CXNode* d = root->FindChild(u"Definitions")) {
      Model.Definitions = d;
      Model.DefinitionsImplicit = d->FindChild(u"Implicit");
      Model.DefinitionsManual = d->FindChild(u"Manual");
      Model.DefinitionsEnum = d->FindChild(u"Enum");
      Model.DefinitionsAutomatic = d->FindChild(u"Automatic");
    }
  }
  // Walks down from the root one name at a time; the root's own name is not part of the path.
  // "Parameters.Param" looks up Parameters under the root, then Param under that. A missing part
  // ends the walk, fails the test with the whole path in the message and returns null.
  CXNode* Node(std::string_view dottedPath) const {
    CXNode* node = Document->GetRoot();
    size_t start = 0;
    while (node != nullptr && start <= dottedPath.size()) {
      const size_t dot = dottedPath.find('.', start);
      const auto part =
          dottedPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      node = node->FindChild(XFromUtf8(part));
      if (dot == std::string_view::npos) {
        break;
      }
      start = dot + 1;
    }
    EXPECT_NE(node, nullptr) << dottedPath;
    return node;
  }

  // Declared before Model so that it is destroyed after it, and the model's section pointers never
  // outlive the nodes.
  std::unique_ptr<CXDocument> Document;
  CXmLib Model{nullptr};
};

// Holds the odd cases on purpose: conditions and types that name each other in a circle (Ping and
// Pong, Loop1 and Loop2), a type naming itself (Self), one that is not defined (Lost) and nodes
// without a Type. Mid has no Count but sits between G_0 with 2 and V_0 with 3, which the count
// tests rely on. Changing the order of nodes under Param also changes the first and last leaf.
const char* const gTree = R"(<root>
  <Conditions>
    <Manual><N4 DValue="4"/><Hex DValue="0x10"/><Ping DValue="Pong"/><Pong DValue="Ping"/><Via DValue="N4"/><Oct DValue="010"/></Manual>
  </Conditions>
  <Definitions>
    <Implicit><unknown Type=""/><uint8_t Type=""/><enum8_t Type=""/><float Type=""/><NoType/></Implicit>
    <Manual><Byte Type="uint8_t"/><Alias Type="Byte"/><Loop1 Type="Loop2"/><Loop2 Type="Loop1"/>
      <Pair Type="Pair"><A Type="uint8_t"/><B Type="float"/></Pair></Manual>
    <Enum><Mode Type="enum8_t"><Off/><On/></Mode><Level Type="enum8_t"><Low/><High DValue="5"/></Level></Enum>
    <Automatic/>
  </Definitions>
  <Parameters>
    <Param>
      <G_0 Count="2"><Mid><V_0 Count="3" Type="uint8_t"/><V_1 Count="3" Type="uint8_t"/></Mid></G_0>
      <Plain Type="float"/>
      <Lost Type="NoSuchType"/>
      <Typeless/>
      <Group><X Type="Alias"/></Group>
      <Struct Type="Pair"><A Type="uint8_t"/></Struct>
      <Ptr Type="uint8_t*"/>
      <Looping Type="Loop1"/>
      <Self Type="Self"/>
      <Choice Type="Mode"/>
    </Param>
  </Parameters>
</root>)";

TEST_F(CXmLibHelpers, IndexSuffixes) {
  struct Case {
    const char16_t* Name;
    int32_t Index;
    const char16_t* Stripped;
  };
  // The suffix is what follows the last underscore, so A_1_2 gives 2 and leaves A_1. An underscore
  // with nothing before it does not count (_5), while one with nothing after it reads as 0. A_-1
  // gives -1, the same as no suffix at all, yet is still stripped to A: the index alone does not
  // tell whether a name gets shortened.
  const Case cases[] = {
      {u"Gain_12", 12, u"Gain"},  {u"Gain", -1, u"Gain"}, {u"_5", -1, u"_5"},
      {u"Gain_x", -1, u"Gain_x"}, {u"Gain_", 0, u"Gain"}, {u"A_1_2", 2, u"A_1"},
      {u"A_2b", -1, u"A_2b"},     {u"A_ 7", 7, u"A"},     {u"A_-1", -1, u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Name));
    EXPECT_EQ(CXmLib::GetIndexSuffix(c.Name), c.Index);
    EXPECT_EQ(CXmLib::StripIndexSuffix(c.Name), c.Stripped);
  }
  EXPECT_EQ(CXmLib::FormatIndexedName(u"Gain", 3), u"Gain_3");
  EXPECT_EQ(CXmLib::FormatArrayElement(u"Gain", 3), u"Gain[3]");
}

TEST_F(CXmLibHelpers, NamesAndPaths) {
  Use(gTree);
  const CXNode* v1 = Node("Parameters.Param.G_0.Mid.V_1");
  // Index suffixes are dropped at each level, so G_0 and V_1 appear as G and V, and the root's
  // name is included.
  EXPECT_EQ(CXmLib::GetNamePath(v1, u""), u"rootParametersParamGMidV");
  // Skips "root." and "Parameters.", 5 + 11 = 16 characters.
  EXPECT_EQ(CXmLib::GetNamePath(v1, u".").substr(16), u"Param.G.Mid.V");
  EXPECT_EQ(CXmLib::GetNamePath(nullptr, u"."), u"");
  // The brackets name the first element whatever the node's own suffix: V_1 gives V[0], not V[1].
  EXPECT_EQ(CXmLib::GetFirstElementName(v1), u"V[0]");
  EXPECT_EQ(CXmLib::GetFirstElementName(Node("Parameters.Param.Plain")), u"Plain");
  EXPECT_EQ(CXmLib::GetFirstElementName(nullptr), u"??? node");
  // This path starts below Parameters, which is why Parameters itself gives an empty one.
  EXPECT_EQ(CXmLib::GetFirstElementPath(v1), u"Param.G[0].Mid.V[0]");
  EXPECT_EQ(CXmLib::GetFirstElementPath(Node("Parameters")), u"");
  EXPECT_EQ(CXmLib::GetFirstElementPath(nullptr), u"");
  CXNode* param = Node("Parameters.Param");
  // The first leaf is reached through G_0 and Mid; the last is Choice, which has no children to
  // descend into.
  EXPECT_EQ(CXmLib::FirstLeaf(param)->GetName(), u"V_0");
  EXPECT_EQ(CXmLib::LastLeaf(param)->GetName(), u"Choice");
  EXPECT_EQ(CXmLib::FirstLeaf(nullptr), nullptr);
}

TEST_F(CXmLibHelpers, Counts) {
  Use(gTree);
  const CXNode* v0 = Node("Parameters.Param.G_0.Mid.V_0");
  EXPECT_EQ(CXmLib::GetCountText(v0), u"3");
  EXPECT_EQ(CXmLib::GetCountText(nullptr), u"??? node");
  // The factors run from the outermost ancestor inwards, and a level without Count adds none: G_0
  // gives 2, Mid nothing, V_0 gives 3.
  EXPECT_EQ(CXmLib::GetCountProduct(v0), u"2 * 3");
  EXPECT_EQ(CXmLib::GetCountProduct(Node("Parameters.Param.G_0.Mid")), u"2");
  EXPECT_EQ(CXmLib::GetCountProduct(Node("Parameters.Param.Plain")), u"");
  EXPECT_EQ(CXmLib::GetCount(v0), 3);
  EXPECT_EQ(CXmLib::GetCount(Node("Parameters.Param.Plain")), 0);
  // Null gives -1 here, apart from the 0 of a node without Count. GetTotalCount returns 0 for
  // both, so its callers cannot tell them apart.
  EXPECT_EQ(CXmLib::GetCount(nullptr), -1);
  EXPECT_EQ(CXmLib::GetTotalCount(v0), 6);
  EXPECT_EQ(CXmLib::GetTotalCount(Node("Parameters.Param.G_0.Mid")), 2);  // no Count, parent counted 2
  // With no Count on the node or above it the total is 0, not 1.
  EXPECT_EQ(CXmLib::GetTotalCount(Node("Parameters.Param.Plain")), 0);
  EXPECT_EQ(CXmLib::GetTotalCount(nullptr), 0);
}

TEST_F(CXmLibHelpers, ResolveValue) {
  Use(gTree);
  EXPECT_EQ(Model.ResolveValue(u"12"), 12);
  EXPECT_EQ(Model.ResolveValue(u""), 0);
  EXPECT_EQ(Model.ResolveValue(u"-3"), -3);
  EXPECT_EQ(Model.ResolveValue(u"N4"), 4);
  // Via names N4, which gives 4: names are followed through more than one condition.
  EXPECT_EQ(Model.ResolveValue(u"Via"), 4);
  EXPECT_EQ(Model.ResolveValue(u"Hex"), -1);   // hexadecimal is not read
  EXPECT_EQ(Model.ResolveValue(u"Ping"), -1);  // two conditions naming each other
  EXPECT_EQ(Model.ResolveValue(u"Nobody"), -1);
  // A number too large for int32_t is held at its maximum instead of wrapping.
  EXPECT_EQ(Model.ResolveValue(u"99999999999"), 2147483647);
}

TEST_F(CXmLibHelpers, ReadCountTakesNumbersOfElementsOnly) {
  Use(gTree);
  struct Case {
    const char16_t* Text;
    int32_t Value;  // 0: refused
  };
  // C reads a leading 0 as octal: only a number below 8 reads the same.
  const Case cases[] = {
      {u"1", 1},          {u"65535", 65535}, {u"007", 7},        {u" 5", 5},   {u"5 ", 5},    {u"\t5\t", 5},
      {u"+5", 5},         {u" +5 ", 5},      {u"+65535", 65535}, {u" N4 ", 4}, {u"Via", 4},   {u"", 0},
      {u"  ", 0},         {u"0", 0},         {u"+0", 0},         {u"-0", 0},   {u"65536", 0}, {u"+65536", 0},
      {u"4294967296", 0}, {u"-1", 0},        {u"+", 0},          {u"+ 5", 0},  {u"++5", 0},   {u"+-5", 0},
      {u"+N4", 0},        {u"5 5", 0},       {u"\n5", 0},        {u"5\r", 0},  {u"+5\n", 0},  {u"0x4", 0},
      {u"Hex", 0},        {u"Ping", 0},      {u"Nobody", 0},     {u"5x", 0},   {u"010", 0},   {u"+010", 0},
      {u"08", 0},         {u"0017", 0},      {u"Oct", 0},        {u"+07", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    int32_t value = -1;
    // Zero can mark a refusal in the table because it is itself outside the accepted range. The
    // output value is checked only after success.
    EXPECT_EQ(Model.ReadCount(c.Text, value), c.Value != 0);
    if (c.Value != 0) {
      EXPECT_EQ(value, c.Value);
    }
  }
  // The message quotes the text as written, leading blank included. The remark about octal is
  // added only where a leading 0 is present, as in the next check.
  EXPECT_EQ(CXmLib::CountRefusal(u" 4294967296"),
            "has Count \" 4294967296\", which is neither a decimal number from 1 to 65535 nor the name of a "
            "condition giving one");
  EXPECT_EQ(
      CXmLib::CountRefusal(u"010"),
      "has Count \"010\", which is neither a decimal number from 1 to 65535 nor the name of a condition "
      "giving one (C reads a number with a leading 0 as octal)");
}

// What C reads where the generated sources put an integer constant.
TEST_F(CXmLibHelpers, ReadIntegerConstantReadsAsCDoes) {
  // Base and Suffixed have defaults, so a row names them only where they differ from a plain
  // decimal constant. Rows with a null Value leave them unchecked.
  struct Case {
    const char16_t* Text;
    const char* Value;  // null: C reads no integer constant there
    int Base = 10;
    bool Suffixed = false;
  };
  // A lone 0 is an octal constant in C, hence base 8. The sign is applied after the constant has
  // its type: 0x80000000 does not fit int and becomes unsigned int, so its negation wraps to 2^32
  // - 2^31 = 2147483648, while decimal 2147483648 becomes a signed long and simply turns negative.
  // In suffixes u may stand before or after l or ll, but lL in mixed case and l split by u are
  // refused.
  const Case cases[] = {
      {u"128", "128"},
      {u"0", "0", 8},
      {u"0100", "64", 8},
      {u"0177", "127", 8},
      {u"0x80", "128", 16},
      {u"0X7f", "127", 16},
      {u"128u", "128", 10, true},
      {u"0x80U", "128", 16, true},
      {u"128L", "128", 10, true},
      {u"128lu", "128", 10, true},
      {u"128uLL", "128", 10, true},
      {u"128Ull", "128", 10, true},
      {u"-128", "-128"},
      {u"+5", "5"},
      {u" - 5\t", "-5"},
      {u"-0", "0", 8},
      // A negated unsigned constant wraps in its type: unsigned int, then unsigned long.
      {u"-1u", "4294967295", 10, true},
      {u"-4294967295u", "1", 10, true},
      {u"-0x80000000", "2147483648", 16},
      {u"-2147483648", "-2147483648"},
      {u"-1ul", "18446744073709551615", 10, true},
      {u"18446744073709551615u", "18446744073709551615", 10, true},
      {u"0xFFFFFFFFFFFFFFFF", "18446744073709551615", 16},
      {u"9223372036854775807", "9223372036854775807"},
      {u"9223372036854775808", nullptr},  // no signed type holds it
      {u"18446744073709551616u", nullptr},
      {u"08", nullptr},
      {u"0x", nullptr},
      {u"0b10000000", nullptr},
      {u"(128)", nullptr},
      {u"127+1", nullptr},
      {u"1e2", nullptr},
      {u"1.5", nullptr},
      {u"abc", nullptr},
      {u"--128", nullptr},
      {u"+-5", nullptr},
      {u"128lL", nullptr},
      {u"128uu", nullptr},
      {u"128lul", nullptr},
      {u"128 u", nullptr},
      {u"\n128", nullptr},
      {u"", nullptr},
      {u"-", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    CXmLib::CIntegerConstant constant;
    // Fatal, so that a wrong outcome does not lead to comparing a constant that was never read.
    ASSERT_EQ(CXmLib::ReadIntegerConstant(c.Text, constant), c.Value != nullptr);
    if (c.Value != nullptr) {
      EXPECT_EQ(constant.Value.Text(), c.Value);
      EXPECT_EQ(constant.Base, c.Base);
      EXPECT_EQ(constant.Suffixed, c.Suffixed);
    }
  }
  CXmLib::CIntegerConstant constant;
  ASSERT_TRUE(CXmLib::ReadIntegerConstant(u"-128", constant));
  // Both limits belong to the range: -128 lies within -128 to 127, but not within -127 to 127.
  EXPECT_TRUE(constant.Value.Within(-128, 127));
  EXPECT_FALSE(constant.Value.Within(-127, 127));
  // Bits gives the two's complement pattern, whose low byte for -128 is 0x80.
  EXPECT_EQ(constant.Value.Bits() & 0xFF, 0x80u);
  // 2^63 fits only unsigned long, so negating it gives 2^64 - 2^63, which is 2^63 again and
  // positive.
  ASSERT_TRUE(CXmLib::ReadIntegerConstant(u"-0x8000000000000000", constant));
  EXPECT_EQ(constant.Value.Text(), "9223372036854775808");  // unsigned long
  // This value is INT64_MIN + 1, one step inside the first range and one step outside the second,
  // which checks the comparison at the very edge of the signed type.
  ASSERT_TRUE(CXmLib::ReadIntegerConstant(u"-9223372036854775807L", constant));
  EXPECT_TRUE(constant.Value.Within(INT64_MIN, 0));
  EXPECT_FALSE(constant.Value.Within(INT64_MIN + 2, 0));
}

TEST_F(CXmLibHelpers, FindBaseType) {
  Use(gTree);
  // Turns a null result into "none", which must stay distinct from a found node that is named
  // "unknown".
  auto base = [this](std::string_view path) -> std::string {
    const CXNode* found = Model.FindBaseType(Node(path));
    return found != nullptr ? U8(found->GetName()) : "none";
  };
  // Type names are followed to an entry with an empty Type: Alias leads to Byte and then to
  // uint8_t.
  EXPECT_EQ(base("Definitions.Manual.Alias"), "uint8_t");
  EXPECT_EQ(base("Definitions.Implicit.uint8_t"), "uint8_t");
  // A missing Type attribute leads to unknown, unlike the empty one that marks uint8_t as an end
  // point. The same answer is given for a type that is not defined, as with Lost below.
  EXPECT_EQ(base("Definitions.Implicit.NoType"), "unknown");
  EXPECT_EQ(base("Definitions.Manual.Pair"), "none");
  EXPECT_EQ(base("Definitions.Enum.Mode"), "enum8_t");
  EXPECT_EQ(base("Parameters.Param.Choice"), "enum8_t");
  EXPECT_EQ(base("Parameters.Param.Plain"), "float");
  EXPECT_EQ(base("Parameters.Param.Lost"), "unknown");
  EXPECT_EQ(base("Parameters.Param.Typeless"), "unknown");
  // Group has no Type either, but it has children, so it gets no base type at all, where the
  // childless Typeless gets unknown. Structures and circular type chains also end in none; the
  // latter shows that the search stops.
  EXPECT_EQ(base("Parameters.Param.Group"), "none");
  EXPECT_EQ(base("Parameters.Param.Group.X"), "uint8_t");
  EXPECT_EQ(base("Parameters.Param.Struct"), "none");
  // The pointer star is ignored when the type is looked up.
  EXPECT_EQ(base("Parameters.Param.Ptr"), "uint8_t");
  EXPECT_EQ(base("Parameters.Param.Looping"), "none");
  EXPECT_EQ(base("Parameters.Param.Self"), "none");
  EXPECT_EQ(Model.FindBaseType(nullptr), nullptr);
  // Both are enumerations, but only Level has an item with a DValue of its own; Mode's items carry
  // none.
  EXPECT_FALSE(Model.IsEnumValueName(u"Mode"));
  EXPECT_TRUE(Model.IsEnumValueName(u"Level"));
  EXPECT_FALSE(Model.IsEnumValueName(u"Nothing"));
}

TEST_F(CXmLibHelpers, DescriptorListsAddAliasesForEqualTexts) {
  // Null has two meanings here: there is no list, or the entry was new and has been added. Only an
  // entry with equal texts is returned.
  EXPECT_EQ(Model.AddIndexDesc(u"a", u"0", u"0", u"0", u"0", u"0", u"0", u""), nullptr);  // no list yet
  Model.NewIndexDescLists();
  EXPECT_EQ(Model.AddIndexDesc(u"iiA", u"4", u"x", u"0", u"0", u"0", u"0", u"\t//a"), nullptr);
  // Fields are compared as text, not as numbers, so 04 and 4 make two entries.
  EXPECT_EQ(Model.AddIndexDesc(u"iiB", u"04", u"x", u"0", u"0", u"0", u"0", u""), nullptr);  // texts differ
  // The name and the comment are not part of the comparison. The existing iiA is returned, and iiC
  // goes to the alias list instead of the main one.
  CXNode* equal = Model.AddIndexDesc(u"iiC", u"4", u"x", u"0", u"0", u"0", u"0", u"\t//c");
  ASSERT_NE(equal, nullptr);
  EXPECT_EQ(equal->GetName(), u"iiA");
  ASSERT_EQ(Model.IndexDescList()->GetChildCount(), 2);
  const CXNode* first = Model.IndexDescList()->GetChild(0);
  std::vector<XString> names;
  for (const CXAttribute* a : first->GetAttributes()) {
    names.push_back(a->GetName());
  }
  // The attribute order is checked too: count and then size for each of the three levels.
  EXPECT_EQ(names, (std::vector<XString>{u"count0", u"size0", u"count1", u"size1", u"count2", u"size2"}));
  EXPECT_EQ(first->FindChild(u"comment")->GetOwnText(), u"\t//a");
  ASSERT_EQ(Model.IndexDescAliasList()->GetChildCount(), 1);
  const CXNode* alias = Model.IndexDescAliasList()->GetChild(0);
  EXPECT_EQ(alias->GetName(), u"iiC");
  // An alias node bears the new name and holds the name of the first entry as its text, while
  // keeping the comment given with it.
  EXPECT_EQ(alias->GetOwnText(), u"iiA");
  EXPECT_EQ(alias->FindChild(u"comment")->GetOwnText(), u"\t//c");
  EXPECT_EQ(Model.FindIndexDesc(u"04", u"x", u"0", u"0", u"0", u"0")->GetName(), u"iiB");
  // Run together, these fields and those of iiA both read 4x0000. A lookup key must therefore keep
  // the borders between fields.
  EXPECT_EQ(Model.FindIndexDesc(u"4", u"x0", u"0", u"0", u"0", u""), nullptr);  // no mixing of fields

  Model.NewDataDescLists();
  EXPECT_EQ(Model.AddDataDesc(u"diA", u"VT_U8", u"1.0", u"1.0", u"0", u"NULL", u""), nullptr);
  EXPECT_EQ(Model.AddDataDesc(u"diB", u"VT_U8", u"1", u"1.0", u"0", u"NULL", u""), nullptr);
  EXPECT_EQ(Model.AddDataDesc(u"diC", u"VT_U8", u"1.0", u"1.0", u"0", u"NULL", u"")->GetName(), u"diA");
  EXPECT_EQ(Model.DataDescList()->GetChildCount(), 2);
  EXPECT_EQ(Model.DataDescAliasList()->GetChildCount(), 1);
  Model.NewDataDescLists();  // a new list forgets the old entries
  EXPECT_EQ(Model.FindDataDesc(u"VT_U8", u"1.0", u"1.0", u"0", u"NULL"), nullptr);
}

TEST_F(CXmLibHelpers, StringListKeepsTheFirstIdentifier) {
  Model.NewStringList();
  // Unlike AddIndexDesc, this returns the entry both when it is new and when it already exists.
  CXNode* first = Model.AddListEntry(u"Gain", u"strA", u"\t//first");
  ASSERT_NE(first, nullptr);
  // An equal text yields the first entry; strB and its comment are dropped and no alias is made,
  // as the single child checked below confirms.
  EXPECT_EQ(Model.AddListEntry(u"Gain", u"strB", u"\t//second"), first);
  EXPECT_NE(Model.AddListEntry(u"", u"strE", u""), nullptr);  // the empty text is a text too
  EXPECT_EQ(Model.AddListEntry(u"", u"strF", u"")->GetName(), u"strE");
  ASSERT_EQ(Model.StringList()->GetChildCount(), 2);
  EXPECT_EQ(first->GetName(), u"strA");
  EXPECT_EQ(first->GetOwnText(), u"Gain");
  EXPECT_EQ(first->GetChildCount(), 1);
  EXPECT_EQ(first->FindChild(u"comment")->GetOwnText(), u"\t//first");
  EXPECT_EQ(Model.FindListEntry(u"gain"), nullptr);  // case-sensitive
}

TEST_F(CXmLibHelpers, DefinesAndIfdefPairs) {
  Model.Load("/nonexistent/folder/file.xml");  // makes the define list, fails later
  EXPECT_TRUE(Model.AddDefine(u"true", u"true", u""));
  // The name alone decides: a second define called true is refused although its other values
  // differ, and the first stays.
  EXPECT_FALSE(Model.AddDefine(u"true", u"TRUE", u"1"));
  EXPECT_TRUE(Model.AddDefine(u"B", u"X", u"2"));
  ASSERT_EQ(Model.DefineList()->GetChildCount(), 2);
  const CXNode* b = Model.DefineList()->GetChild(1);
  // The second argument is stored ahead of the third, which becomes Value.
  EXPECT_EQ(b->GetAttributes()[0]->GetName(), u"Ifdef");
  EXPECT_EQ(b->GetAttribute(u"Value"), u"2");

  Model.NewIfdefPairList();
  // The first argument may be empty; the second one is stored as ifdef1, as the last check shows.
  Model.AddIfdefPair(u"", u"OPT", u"", u"");
  Model.AddIfdefPair(u"ciA", u"", u"", u"\t//<0> ");
  Model.AddIfdefPair(u"ciA", u"", u"", u"\t//<0> ");  // no duplicate check
  EXPECT_EQ(Model.IfdefPairList()->GetChildCount(), 3);
  EXPECT_EQ(Model.IfdefPairList()->GetChild(0)->GetAttribute(u"ifdef1"), u"OPT");
}

}  // namespace
