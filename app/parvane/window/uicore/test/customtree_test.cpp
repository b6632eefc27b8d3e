// The custom tree file read against a loaded description: headings, leaf
// copies with their own descriptions, and each fault with what was read
// before it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "customtree.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDescription[] =
    "<root><Conditions/><Definitions><Implicit/><Manual/><Enum/><Automatic/></Definitions>"
    "<Parameters><Param><Language CommType=\"VT_U8\" CommCode=\"0\"/>"
    "<G><A Desc_A=\"Alpha\" CommType=\"VT_U8\" CommCode=\"1\"/><B CommType=\"VT_U8\" CommCode=\"2\"/></G>"
    "</Param></Parameters><Strings/></root>";

class CustomTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/parvane-custom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // UTF-16LE with its mark, as descriptions are saved.
    std::ofstream out(dir_ / "d.xml", std::ios::binary);
    out << "\xFF\xFE";
    for (const char *c = kDescription; *c != 0; c++) {
      out.put(*c);
      out.put('\0');
    }
    out.close();
    ASSERT_EQ(tree_.Load(dir_ / "d.xml"), 0);
  }
  void TearDown() override {
    tree_.Unload();
    fs::remove_all(dir_);
  }
  CustomTreeResult load(const std::string &text) {
    std::ofstream(dir_ / "c.xml") << text;
    return LoadCustomTree((dir_ / "c.xml").string(), tree_);
  }

  fs::path dir_;
  CXpTree tree_;
};

TEST_F(CustomTree, HeadingsAndLeafCopies) {
  const CustomTreeResult r = load(
      "<customtree><Node Desc=\"H1\"><LEAF Param=\"Param.G.A\" Desc=\"%desc (raw)\"/>"
      "<leaf Param=\"Param.G.B\" Desc=\"%desc at 5%%\"/><leaf Param=\"Param.G.A\"/>"
      "<node Desc=\"H2\"/></Node><leaf Param=\"Param.G.B\" Desc=\"top\"/></customtree>");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.root.Children.size(), 1u);
  const CustomTreeNode &h1 = *r.root.Children[0];
  EXPECT_EQ(h1.Text, u"H1");
  ASSERT_EQ(h1.Children.size(), 1u);
  EXPECT_EQ(h1.Children[0]->Text, u"H2");
  ASSERT_EQ(h1.Container->GetChildCount(), 3);
  const auto *a = static_cast<const CXpNode *>(h1.Container->GetChild(0));
  const auto *b = static_cast<const CXpNode *>(h1.Container->GetChild(1));
  const auto *plain = static_cast<const CXpNode *>(h1.Container->GetChild(2));
  EXPECT_EQ(a->GetDesc(), u"Alpha (raw)");
  // B has no description attribute of its own: the copy gets one.
  EXPECT_EQ(b->GetDesc(), u"B at 5%");
  EXPECT_EQ(plain->GetDesc(), u"Alpha");
  // Copies keep the parameter's path and index; the description is untouched.
  EXPECT_EQ(a->GetPath(), u"Param.G.A");
  EXPECT_EQ(a->GetParamIndex(), tree_.FindIndex(u"Param.G.A"));
  EXPECT_EQ(tree_.FindNode(u"Param.G.A")->GetDesc(), u"Alpha");
  EXPECT_EQ(tree_.FindNode(u"Param.G.B")->GetDesc(), u"B");
  // A leaf directly below the root is read into the root's container.
  EXPECT_EQ(r.root.Container->GetChildCount(), 1);
}

// A leaf may name a group: its copy is a row of its own with the group's
// path and index and no children, and the read goes on past it.
TEST_F(CustomTree, LeafNamingAGroupIsARow) {
  const CustomTreeResult r = load(
      "<CustomTree><node Desc=\"A\"><leaf Param=\"Param.G.A\"/><leaf Param=\"Param.G\" Desc=\"Group\"/></node>"
      "<node Desc=\"B\"><leaf Param=\"Param.G.B\"/></node></CustomTree>");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.root.Children.size(), 2u);
  const CXpNode &a = *r.root.Children[0]->Container;
  ASSERT_EQ(a.GetChildCount(), 2);
  const auto *group = static_cast<const CXpNode *>(a.GetChild(1));
  EXPECT_EQ(group->GetPath(), u"Param.G");
  EXPECT_EQ(group->GetParamIndex(), tree_.FindIndex(u"Param.G"));
  EXPECT_EQ(group->GetChildCount(), 0);
  EXPECT_FALSE(group->HasCommCode());
  EXPECT_EQ(group->GetDesc(), u"Group");
  EXPECT_EQ(r.root.Children[1]->Container->GetChildCount(), 1);
}

TEST_F(CustomTree, FaultsStopTheReadAndKeepWhatCameBefore) {
  struct Case {
    const char *text;
    const char *error;
    size_t headings;
  };
  const Case cases[] = {
      {"<Tree/>", "Wrong file format", 0},
      {"<CustomTree><node Desc=\"A\"/><node/><node Desc=\"C\"/></CustomTree>",
       "Wrong file format - missing node description", 1},
      {"<CustomTree><node Desc=\"A\"><leaf/></node></CustomTree>",
       "Wrong file format - leaf doesn't have Param", 1},
      {"<CustomTree><node Desc=\"A\"/><node Desc=\"B\"><leaf Param=\"Param.G.X\"/></node></CustomTree>",
       "Wrong file format - leaf has invalid path", 2},
      {"<CustomTree><node Desc=\"A\"/><group/><node Desc=\"B\"/></CustomTree>",
       "Wrong file format - invalid xml node", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const CustomTreeResult r = load(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.root.Children.size(), c.headings);
  }
  const CustomTreeResult missing = LoadCustomTree((dir_ / "none.xml").string(), tree_);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("cannot be read"), std::string::npos);
  const CustomTreeResult broken = load("<CustomTree><node Desc=\"A\"></CustomTree>");
  EXPECT_FALSE(broken.ok);
  EXPECT_NE(broken.error.find("not well-formed"), std::string::npos);
}

}  // namespace
