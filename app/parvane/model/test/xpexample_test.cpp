// The example device description loads whole: every parameter's path, code,
// type and limits are the file's.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include <qelxml/qelxml.h>

#include "parvane/xptree.h"

namespace {

const char* const kExample = PARVANE_DATA_DIR "/lumetra/Lumetra.xml";

// Element is borrowed from the fixture's File, which must outlive the list.
struct FileLeaf {
  XString Path;
  const CXNode* Element;
};

// The leaves below "Parameters" as the plain XML library reads them.
void CollectLeaves(const CXNode* node, const XString& path, std::vector<FileLeaf>& out) {
  // An empty path marks the top level, so paths start at "Param" without a leading dot or the
  // section's own name. A leaf is an element without children, the same rule Load applies.
  for (const CXNode* child : node->GetChildNodes()) {
    const XString childPath = path.empty() ? child->GetName() : path + u"." + child->GetName();
    if (child->GetChildCount() == 0) {
      out.push_back({childPath, child});
    } else {
      CollectLeaves(child, childPath, out);
    }
  }
}

int ExpectedType(const XString& commType, const XString& type) {
  static const std::map<XString, int> types = {
      {u"VT_U8", XPT_UNSIGNED}, {u"VT_U16", XPT_UNSIGNED}, {u"VT_U32", XPT_UNSIGNED},
      {u"VT_FLT32", XPT_REAL},  {u"VT_ENUM8", XPT_ENUM},   {u"VT_TIME32", XPT_TIME},
  };
  // VT_BOOL alone does not settle the type: with Type "bool_t" it is a boolean, with anything else
  // an enumeration.
  if (commType == u"VT_BOOL") {
    return type == u"bool_t" ? XPT_BOOL : XPT_ENUM;
  }
  const auto found = types.find(commType);
  // An unlisted type gives -1, so a new CommType in the file shows up as a mismatch until it is
  // added to the table.
  return found != types.end() ? found->second : -1;
}

class ExampleDescription : public ::testing::Test {
 protected:
  // Reads the file twice, through the tree under test and through the plain XML library, so the
  // tests can compare two independent readings. A fatal failure here makes the test body not run.
  // FindChild needs no null check, since XPL_OK already means that Parameters was found.
  void SetUp() override {
    ASSERT_EQ(Tree.Load(kExample), XPL_OK);
    int status = 0;
    File = XLoadFile(kExample, status);
    ASSERT_NE(File, nullptr);
    CollectLeaves(File->GetRoot()->FindChild(u"Parameters"), u"", Leaves);
  }

  CXpTree Tree;
  std::unique_ptr<CXDocument> File;
  std::vector<FileLeaf> Leaves;
};

TEST_F(ExampleDescription, HasEightyNineParametersCodedZeroToEightyEight) {
  ASSERT_EQ(Leaves.size(), 89u);
  // 89 leaves with distinct codes, all below 89, must use every code from 0 to 88, so no separate
  // check for gaps is needed.
  std::vector<bool> seen(89, false);
  for (const FileLeaf& leaf : Leaves) {
    SCOPED_TRACE(XToUtf8(leaf.Path));
    CXpNode* node = Tree.FindNode(leaf.Path);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->IsLeaf());
    EXPECT_EQ(node->GetPath(), leaf.Path);
    EXPECT_TRUE(node->HasCommCode());
    const uint64_t code = node->GetCommCode();
    // Must be fatal, because code indexes seen on the next lines.
    ASSERT_LT(code, 89u);
    EXPECT_FALSE(seen[code]) << "code " << code << " twice";
    seen[code] = true;
    EXPECT_EQ(code, std::stoull(XToUtf8(leaf.Element->GetAttribute(u"CommCode"))));
    // Path to number and number to node must agree, which checks that ParamIndex is the position
    // in the tree's table.
    EXPECT_EQ(Tree.FindIndex(leaf.Path), node->GetParamIndex());
    EXPECT_EQ(Tree.GetNode(node->GetParamIndex()), node);
  }
}

TEST_F(ExampleDescription, TypesAndLimitsAreTheFilesAttributes) {
  for (const FileLeaf& leaf : Leaves) {
    SCOPED_TRACE(XToUtf8(leaf.Path));
    const CXpNode* node = Tree.FindNode(leaf.Path);
    ASSERT_NE(node, nullptr);
    const CXNode& e = *leaf.Element;
    const int type = ExpectedType(e.GetAttribute(u"CommType"), e.GetAttribute(u"Type"));
    // Fatal because the switch picks getters by type, and comparing limits of the wrong kind would
    // only add noise.
    ASSERT_EQ(node->GetType(), type);
    // stod throws on text that is not a number, so it is called just for attributes expected to be
    // numeric. A double holds 32-bit limits such as 4294967295 exactly.
    auto number = [&](const char16_t* name) { return std::stod(XToUtf8(e.GetAttribute(name))); };
    switch (type) {
      case XPT_UNSIGNED:
        EXPECT_EQ(node->GetU64Min(), static_cast<uint64_t>(number(u"Min")));
        EXPECT_EQ(node->GetU64Max(), static_cast<uint64_t>(number(u"Max")));
        EXPECT_EQ(node->GetDefault().AsU64(), static_cast<uint64_t>(number(u"Default")));
        break;
      case XPT_REAL:
        EXPECT_DOUBLE_EQ(node->GetDoubleMin(), number(u"Min"));
        EXPECT_DOUBLE_EQ(node->GetDoubleMax(), number(u"Max"));
        EXPECT_DOUBLE_EQ(node->GetDefault().AsDouble(), number(u"Default"));
        // Right after loading, the current value of a real parameter is its default.
        EXPECT_DOUBLE_EQ(node->GetValue().AsDouble(), number(u"Default"));
        break;
      case XPT_BOOL:
        EXPECT_EQ(node->GetMin().AsU64(), 0u);
        EXPECT_EQ(node->GetMax().AsU64(), 1u);
        // The default is the word TRUE in the file, so it is compared as text instead of going
        // through number.
        EXPECT_EQ(node->GetDefault().AsU64(), e.GetAttribute(u"Default") == u"TRUE" ? 1u : 0u);
        break;
      case XPT_ENUM:
      // Both kinds are compared as signed values, unlike the unsigned case above.
      case XPT_TIME:
        EXPECT_EQ(node->GetMin().AsS64(), static_cast<int64_t>(number(u"Min")));
        EXPECT_EQ(node->GetMax().AsS64(), static_cast<int64_t>(number(u"Max")));
        break;
      default:
        FAIL() << "type " << type;
    }
    EXPECT_EQ(node->GetPrecision(), static_cast<int64_t>(number(u"Precision")));
    EXPECT_DOUBLE_EQ(node->GetScale(), number(u"Scale"));
    EXPECT_EQ(node->IsReadOnly(), e.GetAttribute(u"ReadOnly") == u"TRUE");
    EXPECT_EQ((node->GetFlags() & XPF_DYNAMIC) != 0, e.GetAttribute(u"Dynamic") == u"TRUE");
  }
}

TEST_F(ExampleDescription, SpotValues) {
  // Expected values are written out here instead of taken from File, so an error shared by both
  // readings of the XML would still be noticed.
  struct Row {
    const char16_t* Path;
    uint64_t Code;
    int Type;
    const char16_t* Desc;
    const char16_t* Unit;
    const char16_t* ValueText;
  };
  // Covers the first and last code, 0 and 88, and each of the five types. The value texts also pin
  // the formatting: three decimals for "10.000", six for "-860963900.000000", and a name for the
  // enumeration.
  const Row rows[] = {
      {u"Param.Conf.NecessaryVariable", 0, XPT_BOOL, u"Necessary variable", u"", u"FALSE"},
      {u"Param.Pst.Language", 1, XPT_ENUM, u"Language", u"", u"ENGLISH"},
      {u"Param.Pst.Setup.MyAddress", 2, XPT_UNSIGNED, u"My address", u"", u"2"},
      {u"Param.Pst.Setup.Crc", 3, XPT_BOOL, u"CRC", u"", u"TRUE"},
      {u"Param.Pst.Setup.TCouple.MVoltOnC", 4, XPT_REAL, u"mVoltOnC", u"mV/\u00B0C", u"10.000"},
      {u"Param.Pst.Setup.TCouple.a4", 13, XPT_REAL, u"a4", u"", u"-860963900.000000"},
      {u"Param.Pst.Setup.Glow.TimeAfter", 32, XPT_UNSIGNED, u"Time after glow end", u"ms", u"5000"},
      {u"Param.SwInfo.RevisionDate", 35, XPT_TIME, u"RevisionDate", u"", u"0"},
      {u"Param.Io.Aout.Ao0", 88, XPT_UNSIGNED, u"AO_0", u"", u"0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(XToUtf8(row.Path));
    const CXpNode* node = Tree.FindNode(row.Path);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetCommCode(), row.Code);
    EXPECT_EQ(node->GetType(), row.Type);
    EXPECT_EQ(node->GetDesc(), row.Desc);
    EXPECT_EQ(node->GetUnit(), row.Unit);
    EXPECT_EQ(node->GetValueText(), row.ValueText);
  }
}

TEST_F(ExampleDescription, GroupsAreNumberedAfterTheirChildrenAndHaveNoCode) {
  // Children before their parent: the first leaf is 0, its group follows it.
  EXPECT_EQ(Tree.FindIndex(u"Param.Conf.NecessaryVariable"), 0);
  // 1 holds because NecessaryVariable is the sole child of Conf; another element there would push
  // the group's number up.
  EXPECT_EQ(Tree.FindIndex(u"Param.Conf"), 1);
  const CXpNode* param = Tree.FindNode(u"Param");
  ASSERT_NE(param, nullptr);
  // Param follows all its descendants, so it takes the highest number unless Strings adds entries
  // behind it.
  EXPECT_EQ(param->GetParamIndex(), Tree.GetNodeCount() - 1);  // the "Strings" section is empty
  EXPECT_FALSE(param->IsLeaf());
  EXPECT_EQ(param->GetCommCode(), 0u);
  EXPECT_EQ(Tree.FindIndex(u""), -1);  // "Parameters" itself has no index
  // An empty path has no component to look up, so the walk returns its starting point.
  EXPECT_EQ(Tree.FindNode(u""), Tree.GetParameters());
}

TEST_F(ExampleDescription, ConstantsAndVersionTexts) {
  EXPECT_EQ(Tree.GetConstantValueText(u"VERINFO_DATA_VERSION"), u"1");
  EXPECT_EQ(Tree.GetConstantValueText(u"VERINFO_NVDATA_VERSION"), u"1");
  EXPECT_EQ(Tree.GetConstantValueText(u"NO_SUCH_CONSTANT"), u"");
  const CXpNode* node = Tree.FindNode(u"Param.Pst.Setup.MyAddress");
  uint64_t v = 0;
  // The text is a constant's name, not digits, so parsing has to resolve it. v starts at 0, so
  // 0x80 can only come from the call.
  EXPECT_TRUE(node->ParseUnsigned(u"POPT_READONLY", v));
  EXPECT_EQ(v, 0x80u);
}

}  // namespace
