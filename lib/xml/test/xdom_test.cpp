// Document model: attributes, children, searches, copies, roots, entities.
#include <gtest/gtest.h>

#include "xtestutil.h"

namespace {

// Exercises the document model through its public calls: trees are built with the default factory
// or parsed from short literals, changed, and compared by their dump, which shows names,
// attributes, own text and children in one string. Ownership runs through the tests: a unique_ptr
// holds what is outside a tree, adding hands it to the tree, and detaching a child or replacing a
// root gives it back. The last tests cover entity tables and UTF-8 conversion, which need no
// document.
std::unique_ptr<CXDocument> MustParse(XStringView text)
{
  auto document = CXDocument::Parse(text);
  EXPECT_NE(document, nullptr);
  return document;
}

TEST(Attributes, LookupIsExactAndMissingGivesEmptyText)
{
  auto* node = CXNodeFactory::GetDefault()->MakeNode(u"n");
  std::unique_ptr<CXNode> owner(node);
  node->AddAttribute(u"Name", u"first");
  // A second attribute of the same name is kept, not merged. Lookups give the first, so the change
  // and the deletion below hit that one and leave "second" behind.
  node->AddAttribute(u"Name", u"second");
  node->AddAttribute(u"empty", u"");

  EXPECT_EQ(node->GetAttribute(u"Name"), u"first");
  EXPECT_EQ(node->GetAttribute(u"name"), u"");
  EXPECT_EQ(node->GetAttribute(u"missing"), u"");
  EXPECT_EQ(node->FindAttribute(u"missing"), nullptr);
  ASSERT_NE(node->FindAttribute(u"empty"), nullptr);
  EXPECT_EQ(Dump(*node), "n[Name=first,Name=second,empty=]");

  node->FindAttribute(u"Name")->SetValue(u"changed");
  EXPECT_TRUE(node->DeleteAttribute(node->FindAttribute(u"Name")));
  EXPECT_EQ(Dump(*node), "n[Name=second,empty=]");
  // This attribute lives on the stack and belongs to no node, so DeleteAttribute must refuse it
  // without freeing it.
  CXAttribute stranger(u"x", u"y");
  EXPECT_FALSE(node->DeleteAttribute(&stranger));
  node->ClearAttributes();
  EXPECT_EQ(node->GetAttributeCount(), 0u);
}

TEST(Children, CountsAndLookupsSeeOnlyChildNodes)
{
  // The root has six children, but only a, b and the last a are nodes. GetChild numbers just those
  // three, which makes b number 1 although it is fifth in the full list.
  auto document = MustParse(u"<r><!--c--><a/><![CDATA[a]]><?a?><b><a id='deep'/></b><a id='2'/></r>");
  CXNode* root = document->GetRoot();
  EXPECT_EQ(root->GetChildCount(), 3);
  EXPECT_EQ(root->GetChildren().size(), 6u);
  EXPECT_EQ(root->GetChild(-1), nullptr);
  EXPECT_EQ(root->GetChild(3), nullptr);
  EXPECT_EQ(root->GetChild(1)->GetName(), u"b");
  EXPECT_EQ(root->FindChild(u"a"), root->GetChild(0));
  EXPECT_EQ(root->FindChild(u"A"), nullptr);
  // Neither the text of a comment or CDATA section nor the name of a processing instruction counts
  // as a child's name.
  EXPECT_EQ(root->FindChild(u"c"), nullptr);
  // A grandchild is not a child.
  EXPECT_EQ(root->GetChild(1)->FindChild(u"b"), nullptr);
}

TEST(Children, FindDescendantSearchesEachSubtreeBeforeTheNextChild)
{
  // The t with id 1 lies two levels below b, the other directly under the root. The deeper one is
  // found first because b is searched to its end before the next child.
  auto document = MustParse(u"<r><b><x><t id='1'/></x></b><t id='2'/></r>");
  const CXNode* found = document->GetRoot()->FindDescendant(u"t");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetAttribute(u"id"), u"1");
  // The node a search starts from is not itself a candidate.
  EXPECT_EQ(document->GetRoot()->FindDescendant(u"r"), nullptr);
  EXPECT_EQ(document->GetRoot()->FindDescendant(u"none"), nullptr);
}

TEST(Children, AddDetachAndDeleteKeepBothListsInStep)
{
  CXNodeFactory* factory = CXNodeFactory::GetDefault();
  std::unique_ptr<CXNode> root(factory->MakeNode(u"r"));
  CXNode* a = root->AddChildNode(factory->MakeNode(u"a", u"1"));
  // Null here does not mean failure: the comment is added, as the dump shows, but there is no node
  // to return.
  EXPECT_EQ(root->AddChildNode(factory->MakeComment(u"c")), nullptr);
  CXNode* b = root->AddChild(std::unique_ptr<CXNode>(factory->MakeNode(u"b")));
  EXPECT_EQ(a->GetParent(), root.get());
  EXPECT_EQ(Dump(*root), "r[]{a[]\"1\" <!--c--> b[]}");
  EXPECT_EQ(root->GetChildCount(), 2);

  std::unique_ptr<CXElement> detached = root->DetachChild(a);
  ASSERT_EQ(detached.get(), a);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(root->GetChild(0), b);
  // a is still valid here because detached owns it; it is just no longer a child of root.
  EXPECT_EQ(root->DetachChild(a), nullptr);
  EXPECT_TRUE(root->DeleteChild(b));
  EXPECT_EQ(root->GetChildCount(), 0);
  // A child count of 0 does not mean an empty list: the comment stays until DeleteChildren.
  EXPECT_EQ(Dump(*root), "r[]{<!--c-->}");
  root->DeleteChildren();
  EXPECT_FALSE(root->HasChildren());
}

TEST(Copies, CloneIsDeepAndIndependentDuplicateHasNoChildren)
{
  auto document = MustParse(u"<r k='v'>t<!--c--><a x='1'><b/></a><![CDATA[d]]></r>");
  CXNode* root = document->GetRoot();
  std::unique_ptr<CXNode> clone(root->Clone());
  EXPECT_EQ(Dump(*clone), Dump(*root));
  EXPECT_EQ(clone->GetParent(), nullptr);
  // The parent links inside the copy must lead to the copy, not to the original tree.
  EXPECT_EQ(clone->GetChild(0)->GetParent(), clone.get());

  clone->GetChild(0)->FindAttribute(u"x")->SetValue(u"2");
  clone->GetChild(0)->DeleteChildren();
  EXPECT_EQ(Dump(*root), "r[k=v]\"t\"{<!--c--> a[x=1]{b[]} <![CDATA[d]]>}");

  std::unique_ptr<CXElement> duplicate(root->Duplicate());
  EXPECT_EQ(Dump(*duplicate), "r[k=v]\"t\"");
  EXPECT_EQ(duplicate->GetKind(), XKIND_NODE);
  // The text t belongs to the root itself and is no child, so the first child is the comment.
  std::unique_ptr<CXElement> comment(root->GetChildren()[0]->Duplicate());
  EXPECT_EQ(Dump(*comment), "<!--c-->");
}

TEST(Document, CreateEmptyAndSetRoot)
{
  auto document = CXDocument::CreateEmpty();
  ASSERT_EQ(document->GetElements().size(), 1u);
  EXPECT_EQ(document->GetElements()[0]->GetKind(), XKIND_PROLOG);
  EXPECT_EQ(document->GetRoot(), nullptr);

  CXNodeFactory* factory = CXNodeFactory::GetDefault();
  CXNode* first = factory->MakeNode(u"first");
  // SetRoot returns the root it replaces, null the first time, and the document takes over the new
  // one.
  EXPECT_EQ(document->SetRoot(first), nullptr);
  EXPECT_EQ(document->GetRoot(), first);
  EXPECT_EQ(first->GetDocument(), document.get());

  std::unique_ptr<CXNode> old = document->SetRoot(factory->MakeNode(u"second"));
  EXPECT_EQ(old.get(), first);
  // The old root is cut loose from the document and now belongs to the caller.
  EXPECT_EQ(old->GetDocument(), nullptr);
  EXPECT_EQ(Dump(*document), "<?xml[version=1.0]?> second[]");
}

TEST(Document, TextOfANodeIsItsChildrensThenItsOwn)
{
  auto document = MustParse(u"<r>own<a>1</a><![CDATA[2]]><!--no--><b><c>3</c></b></r>");
  // The text "own" comes first in the source but last here. CDATA counts, comments do not, and c
  // is reached through b.
  EXPECT_EQ(document->GetRoot()->GetText(), u"123own");
  EXPECT_EQ(document->GetRoot()->GetOwnText(), u"own");
}

TEST(Document, DeepTreeIsFreedWithoutRecursion)
{
  CXNodeFactory* factory = CXNodeFactory::GetDefault();
  auto document = CXDocument::CreateEmpty();
  CXNode* node = factory->MakeNode(u"n");
  document->SetRoot(node);
  for (int i = 0; i < 200000; ++i) {
    // AddChildNode returns the node just added, so each round goes one level deeper and ends with
    // a chain of 200001 nodes. Searching or freeing it by recursion would need a stack frame for
    // every level.
    node = node->AddChildNode(factory->MakeNode(u"n"));
  }
  EXPECT_NE(document->GetRoot()->FindDescendant(u"n"), nullptr);
  EXPECT_EQ(document->GetRoot()->FindDescendant(u"m"), nullptr);
  document.reset();
}

TEST(Entities, DefaultTableIsEmptyAndReplacesNothing)
{
  const CXEntities* table = CXEntities::GetDefault();
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_EQ(table->Encode(u"a<&>\"b"), u"a<&>\"b");
  EXPECT_EQ(table->Decode(u"&amp;&lt;"), u"&amp;&lt;");
  // Both infos start with this empty table, so entities are left as they stand in parsing and
  // writing until a caller sets another table.
  EXPECT_EQ(CXParseInfo{}.Entities, table);
  EXPECT_EQ(CXWriteInfo{}.Entities, table);
}

TEST(Entities, EncodeAndDecodeUseTheFirstMatchingEntry)
{
  CXEntities table;
  EXPECT_TRUE(table.Add(u'&', u"&amp;"));
  EXPECT_TRUE(table.Add(u'<', u"&lt;"));
  EXPECT_TRUE(table.Add(u'\'', u"&apos;"));
  EXPECT_TRUE(table.Add(u'x', u"&a"));  // a shorter entity behind "&amp;" and "&apos;"
  EXPECT_FALSE(table.Add(u'y', u""));
  // An empty entity and this one of 13 characters are refused, and a refused entry does not enter
  // the table, which stays at four.
  EXPECT_FALSE(table.Add(u'y', u"&123456789ab;"));
  EXPECT_EQ(table.GetTable().size(), 4u);

  EXPECT_EQ(table.CountEscapes(u"a<b&'"), 3u);
  EXPECT_EQ(table.Encode(u"a<b&"), u"a&lt;b&amp;");
  EXPECT_EQ(table.Encode(u"plain"), u"plain");
  // "&a" stands last in the table, so "&amp;" and "&apos;" are matched before it. In "&ab" only
  // "&a" fits and gives x, the b stays, and the lone "&" at the end is copied.
  EXPECT_EQ(table.Decode(u"&lt;&amp;&apos;&ab&"), u"<&'xb&");
  ASSERT_NE(table.FindChar(u'<'), nullptr);
  EXPECT_EQ(table.FindChar(u'<')->View(), u"&lt;");
  EXPECT_EQ(table.FindChar(u'>'), nullptr);
  // The entity only has to stand at the start of the text; what follows it is ignored.
  ASSERT_NE(table.FindEntity(u"&amp;rest"), nullptr);
  EXPECT_EQ(table.FindEntity(u"&amp;rest")->Char, u'&');
  EXPECT_EQ(table.FindEntity(u"&zz"), nullptr);
}

TEST(Strings, Utf8ConversionsRoundTripAndReplaceInvalidInput)
{
  const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a ä € U+1F600
  const XString wide = XFromUtf8(text);
  // Ten bytes become five units, the last two being the surrogate pair of U+1F600.
  EXPECT_EQ(wide, (XString{u'a', 0xE4, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(XToUtf8(wide), text);
  EXPECT_TRUE(XIsUtf8(text));

  // In order: a stray continuation byte, a lead byte without its continuation, an overlong NUL, a
  // surrogate, a value above 0x10FFFF, and a three-byte sequence cut short. Only the first unit is
  // checked, as some of these give several replacements.
  for (const char* bad : {"\x80", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(XIsUtf8(bad));
    EXPECT_EQ(XFromUtf8(bad).front(), 0xFFFD);
  }
  // A lone surrogate comes out as the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(XToUtf8(XString(1, 0xD800)), "\xEF\xBF\xBD");
}

} // namespace
