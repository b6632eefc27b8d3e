// Attributes of a parsed document: they live in the document's arena and
// read from its text, yet edits, moves and lifetimes work as for attributes
// made one by one. Under the sanitizer build a wrong count shows as a leak
// or a use after free.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "xtestutil.h"

namespace {

// Checks attributes of parsed documents under reading, editing, detaching, copying and reading
// from several threads. The tests typically load the description below, take or change something
// in one of its two parameters, and compare the outcome with a dump or the written XML. Several
// destroy the document before the last checks, so whatever was taken out of it or copied has to
// stand by itself.
const char16_t kDescription[] =
    u"<?xml version=\"1.0\"?><root><Param Type='P' Count=''>"
    u"<A Type=\"u8\" Desc_A=\"First value\" Min=\"0\" Max=\"10\"/>"
    u"<B Type=\"u8\" Desc_A=\"Second value\" Min=\"1\" Max=\"20\"/>"
    u"</Param></root>";

std::unique_ptr<CXDocument> Load(XStringView text)
{
  auto document = CXDocument::Parse(text);
  EXPECT_NE(document, nullptr);
  return document;
}

// Works only for texts shaped like kDescription, since the Param child is used at once. The node
// returned still belongs to the document.
CXNode* Child(const CXDocument& document, XStringView name)
{
  return document.GetRoot()->FindChild(u"Param")->FindChild(name);
}

TEST(ParsedAttributes, ReadAsTextAndAsViewAlike)
{
  auto document = Load(kDescription);
  const CXNode* a = Child(*document, u"A");
  EXPECT_EQ(a->GetAttributeView(u"Desc_A"), u"First value");
  EXPECT_EQ(a->GetAttribute(u"Desc_A"), u"First value");
  EXPECT_EQ(a->GetAttributeView(u"Missing"), u"");
  EXPECT_EQ(a->GetAttributeView(u"Count"), u"");
  // Both parameters' attributes carry the same name text.
  const CXNode* b = Child(*document, u"B");
  // Index 1 is Desc_A in both nodes. Addresses are compared, not characters, so two equal copies
  // of the name would fail.
  EXPECT_EQ(&a->GetAttributes()[1]->GetName(), &b->GetAttributes()[1]->GetName());
  // A value read as XString stays the same object on every read.
  EXPECT_EQ(&a->GetAttribute(u"Max"), &a->GetAttribute(u"Max"));
}

TEST(ParsedAttributes, EditsAfterLoadAreWrittenBack)
{
  auto document = Load(kDescription);
  CXNode* a = Child(*document, u"A");
  CXAttribute* max = a->FindAttribute(u"Max");
  // Bound before the edit: SetValue has to change this string in place, or the reference would not
  // show 99.
  const XString& held = max->GetValue();
  max->SetValue(u"99");
  EXPECT_EQ(held, u"99");
  a->FindAttribute(u"Min")->SetName(u"Minimum");
  EXPECT_EQ(a->FindAttribute(u"Min"), nullptr);
  EXPECT_EQ(a->GetAttribute(u"Minimum"), u"0");
  a->AddAttribute(u"Unit", u"mV");
  EXPECT_TRUE(a->DeleteAttribute(a->FindAttribute(u"Type")));
  Child(*document, u"B")->ClearAttributes();

  // Without pretty printing the result is one line. The space after the prolog is the separator
  // that the document writes between its top-level elements, and B, now without attributes, closes
  // as an empty tag.
  document->WriteInfo.Pretty = false;
  EXPECT_EQ(N(document->GetXml()),
            "<?xml version=\"1.0\"?> <root><Param Type=\"P\" Count=\"\">"
            "<A Desc_A=\"First value\" Minimum=\"0\" Max=\"99\" Unit=\"mV\"/><B/></Param></root>");
}

TEST(ParsedAttributes, OutliveTheirDocumentOnceDetached)
{
  // Declared outside the block so that all three are still alive when the document is destroyed at
  // its end.
  std::unique_ptr<CXAttribute> attribute;
  std::unique_ptr<CXElement> node;
  std::unique_ptr<CXNode> root;
  {
    auto document = Load(kDescription);
    CXNode* a = Child(*document, u"A");
    attribute = a->DetachAttribute(a->FindAttribute(u"Desc_A"));
    node = a->GetParent()->DetachChild(Child(*document, u"B"));
    // SetRoot hands back the former root, which still holds Param and A, but no longer Desc_A or
    // B, as the dump below shows.
    root = document->SetRoot(CXNodeFactory::GetDefault()->MakeNode(u"other"));
  }
  EXPECT_EQ(attribute->GetName(), u"Desc_A");
  EXPECT_EQ(attribute->GetValueView(), u"First value");
  EXPECT_EQ(Dump(*node), "B[Type=u8,Desc_A=Second value,Min=1,Max=20]");
  EXPECT_EQ(Dump(*root), "root[]{Param[Type=P,Count=]{A[Type=u8,Min=0,Max=10]}}");

  // Moved into another document, which goes first.
  auto other = Load(u"<x/>");
  other->GetRoot()->AppendAttribute(attribute.release());
  other->GetRoot()->AddChild(std::move(node));
  // Cloned from a tree whose own document is already gone; the copy then has to outlive that tree
  // as well.
  std::unique_ptr<CXNode> copy(root->Clone());
  root.reset();
  EXPECT_EQ(Dump(*other->GetRoot()), "x[Desc_A=First value]{B[Type=u8,Desc_A=Second value,Min=1,Max=20]}");
  other.reset();
  EXPECT_EQ(Dump(*copy), "root[]{Param[Type=P,Count=]{A[Type=u8,Min=0,Max=10]}}");
}

TEST(ParsedAttributes, AllDetachedAtOnceKeepTheirOrderAndOutliveTheirDocument)
{
  std::vector<std::unique_ptr<CXAttribute>> taken;
  {
    auto document = Load(kDescription);
    CXNode* a = Child(*document, u"A");
    taken = a->DetachAttributes();
    EXPECT_EQ(a->GetAttributeCount(), 0u);
    // Given back in another order, they are the element's again.
    a->AppendAttribute(taken[3].release());
    // taken[3] is Max and taken[0] is Type, so the dump starts with Max. release() leaves null
    // pointers in the vector, which therefore still has four entries after the block.
    a->AppendAttribute(taken[0].release());
    a->AddAttribute(u"Unit", u"mV");
    EXPECT_EQ(Dump(*a), "A[Max=10,Type=u8,Unit=mV]");
  }
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[1]->GetName(), u"Desc_A");
  EXPECT_EQ(taken[1]->GetValueView(), u"First value");
  EXPECT_EQ(taken[2]->GetName(), u"Min");
  EXPECT_EQ(taken[2]->GetValue(), u"0");
}

TEST(ParsedAttributes, CopiesAreIndependent)
{
  auto document = Load(kDescription);
  CXNode* a = Child(*document, u"A");
  CXAttribute copy(*a->FindAttribute(u"Type"));
  CXAttribute assigned;
  assigned = *a->FindAttribute(u"Max");
  std::unique_ptr<CXElement> duplicate(a->Duplicate());
  // The three copies are made before this edit and before the document goes, so they must show the
  // old u8 and still be readable afterwards.
  a->FindAttribute(u"Type")->SetValue(u"s8");
  document.reset();
  EXPECT_EQ(copy.GetName(), u"Type");
  EXPECT_EQ(copy.GetValue(), u"u8");
  EXPECT_EQ(assigned.GetValue(), u"10");
  EXPECT_EQ(Dump(*duplicate), "A[Type=u8,Desc_A=First value,Min=0,Max=10]");
}

TEST(ParsedAttributes, ValueReadFromManyThreadsIsOneText)
{
  auto document = Load(kDescription);
  const CXAttribute* desc = Child(*document, u"B")->FindAttribute(u"Desc_A");
  std::vector<const XString*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot of a vector that already has its full size, so the
    // attribute is the only thing they contend for. i is captured by value because the loop goes
    // on changing it.
    readers.emplace_back([desc, &seen, i] { seen[i] = &desc->GetValue(); });
  }
  // Joining comes before seen is read, and before the document that owns desc is destroyed.
  for (std::thread& reader : readers) {
    reader.join();
  }
  for (const XString* text : seen) {
    // Compares addresses: threads that ask at the same time must all get the same string object,
    // not equal ones.
    EXPECT_EQ(text, seen.front());
  }
  EXPECT_EQ(*seen.front(), u"Second value");
}

TEST(ParsedAttributes, TrimmedAndDecodedValues)
{
  CXEntities entities;
  entities.Add(u'&', u"&amp;");
  CXParseInfo info;
  info.Trim = true;
  info.Entities = &entities;
  auto document = CXDocument::Parse(u"<a x=' 1 &amp; 2 ' y=\"  \" z />", nullptr, &info);
  ASSERT_NE(document, nullptr);
  // Trimming takes the outer blanks of x but keeps those around the decoded ampersand. The blank y
  // becomes empty, and z, written without a value, is kept with empty text.
  EXPECT_EQ(Dump(*document->GetRoot()), "a[x=1 & 2,y=,z=]");
  EXPECT_EQ(document->GetRoot()->GetAttributeView(u"x"), u"1 & 2");
}

TEST(ParsedAttributes, OwnedTextAndBorrowedTextParseAlike)
{
  XString text(kDescription);
  auto borrowed = CXDocument::Parse(XStringView(text));
  auto owned = CXDocument::Parse(XString(text));
  ASSERT_NE(borrowed, nullptr);
  ASSERT_NE(owned, nullptr);
  // The second parse was given a string of its own, so this tests the first: a document still
  // reading from the caller's buffer would now see only x characters.
  text.assign(text.size(), u'x');
  EXPECT_EQ(Dump(*borrowed->GetRoot()), Dump(*owned->GetRoot()));
}

} // namespace
