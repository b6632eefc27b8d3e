// Writer: layout, options, quoting that reads back, and round trips.
#include <gtest/gtest.h>

#include <random>

#include "xtestutil.h"

namespace {

// Uses the options stored in the document's own WriteInfo.
std::string Xml(const CXDocument& document)
{
  return N(document.GetXml());
}

// Takes its own copy of the options, so a test can change one field between calls and go on using
// the same set.
std::string Xml(const CXElement& element, CXWriteInfo info = {})
{
  return N(element.GetXml(info));
}

// The declaration is followed by a space and a line break, and each level is indented by one tab.
// An element holding only text stays on one line, while one with children gets its end tag on a
// line of its own.
TEST(Write, DocumentLayoutWithDeclarationRootAndChild)
{
  auto document = CXDocument::CreateEmpty();
  CXNodeFactory* factory = CXNodeFactory::GetDefault();
  CXNode* root = factory->MakeNode(u"root");
  document->SetRoot(root);
  root->AddChild(factory->MakeNode(u"a", u"1"));
  EXPECT_EQ(Xml(*document), "<?xml version=\"1.0\"?> \r\n<root>\r\n\t<a>1</a>\r\n</root>");

  // The same setting also governs the quotes in the declaration.
  document->WriteInfo.Quote = u'\'';
  EXPECT_EQ(Xml(*document), "<?xml version='1.0'?> \r\n<root>\r\n\t<a>1</a>\r\n</root>");
}

// Only elements and the trailing own text start a new line; comments, CDATA and processing
// instructions follow directly on what precedes them. The end tag comes right after "own", because
// the parser drops blanks before a text but keeps those after it, so a break there would become
// part of the text.
TEST(Write, NodesCommentsCDataAndProcessingInstructions)
{
  auto document = CXDocument::Parse(
      u"<r a='1'><e/><t>x</t><!--c--><![CDATA[<d>]]><?p q='2'?><n><m/></n>own</r>");
  ASSERT_NE(document, nullptr);
  const CXNode& root = *document->GetRoot();
  EXPECT_EQ(Xml(root),
            "\r\n<r a=\"1\">\r\n\t<e/>\r\n\t<t>x</t><!--c--><![CDATA[<d>]]><?p q=\"2\"?>"
            "\r\n\t<n>\r\n\t\t<m/>\r\n\t</n>\r\n\town</r>");

  CXWriteInfo flat;
  flat.Pretty = false;
  EXPECT_EQ(Xml(root, flat),
            "<r a=\"1\"><e/><t>x</t><!--c--><![CDATA[<d>]]><?p q=\"2\"?><n><m/></n>own</r>");
  EXPECT_EQ(flat.Depth, 0);
}

// The whole text is left out, not just the carriage return, and the element is still written with
// a separate end tag instead of as "<a/>".
TEST(Write, TextBeginningWithCarriageReturnIsLeftOut)
{
  std::unique_ptr<CXNode> node(CXNodeFactory::GetDefault()->MakeNode(u"a", u"\rx"));
  EXPECT_EQ(Xml(*node), "\r\n<a></a>");
}

TEST(Write, OnlyValueAttributes)
{
  auto document = CXDocument::Parse(u"<a Name='n' Value='v' Unit='u'/>");
  ASSERT_NE(document, nullptr);
  CXWriteInfo info;
  info.Pretty = false;
  info.OnlyValueAttrs = true;
  EXPECT_EQ(Xml(*document->GetRoot(), info), "<a Value=\"v\"/>");
}

// Each source character is encoded once, so "<" becomes "&lt;" and its ampersand is not encoded
// again. The ">" has no entry in the table and passes unchanged. Encode switches the table off
// while it stays attached.
TEST(Write, EmptyEntityTableWritesMarkupUnchangedAndATableEncodes)
{
  std::unique_ptr<CXNode> node(CXNodeFactory::GetDefault()->MakeNode(u"a", u"x & y < z"));
  node->AddAttribute(u"v", u"<&>");
  CXWriteInfo info;
  info.Pretty = false;
  EXPECT_EQ(Xml(*node, info), "<a v=\"<&>\">x & y < z</a>");

  CXEntities entities;
  entities.Add(u'&', u"&amp;");
  entities.Add(u'<', u"&lt;");
  info.Entities = &entities;
  EXPECT_EQ(Xml(*node, info), "<a v=\"&lt;&amp;>\">x &amp; y &lt; z</a>");
  info.Encode = false;
  EXPECT_EQ(Xml(*node, info), "<a v=\"<&>\">x & y < z</a>");
}

struct QuoteCase {
  const char* value;
  const char* written;  // the attribute as written with the double quote chosen
  const char* readBack; // its value after parsing that again
};

// Values the parser must be able to read back, whatever quotes they hold.
const QuoteCase kQuoteCases[] = {
  {"plain", "v=\"plain\"", "plain"},
  {"say \"hi\"", "v='say \"hi\"'", "say \"hi\""},
  {"it's", "v=\"it's\"", "it's"},
  {"\"it's\"", "v=\"&quot;it's&quot;\"", "&quot;it's&quot;"},
  {"a\\\"b", "v=\"a\\\"b\"", "a\\\"b"},
  {"C:\\dir\\", "v=\"C:\\dir&#92;\"", "C:\\dir&#92;"},
  {"", "v=\"\"", ""},
};

// A value holding only double quotes is put in single ones. If it holds both kinds, the double
// quotes become "&quot;". A quote after a backslash does not end a value for the parser, so it can
// stay, but a backslash at the very end would hide the closing quote and is written as "&#92;".
TEST(Write, AttributeQuotesAreChosenSoTheValueReadsBack)
{
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.value);
    auto document = CXDocument::CreateEmpty();
    CXNode* root = CXNodeFactory::GetDefault()->MakeNode(u"a");
    document->SetRoot(root);
    root->AddAttribute(u"v", U(c.value));
    // Stands behind the value under test: if its closing quote were missed, this attribute and the
    // child would be swallowed and the checks below would fail.
    root->AddAttribute(u"after", u"1");
    root->AddChild(CXNodeFactory::GetDefault()->MakeNode(u"child"));
    EXPECT_EQ(N(root->GetAttributes()[0]->GetXml(CXWriteInfo{})), c.written);

    // The rest of the document survives, and the value reads back.
    auto again = CXDocument::Parse(document->GetXml());
    ASSERT_NE(again, nullptr);
    // No entity table is given to this parse, so "&quot;" and "&#92;" come back as they were
    // written.
    EXPECT_EQ(N(again->GetRoot()->GetAttribute(u"v")), c.readBack);
    EXPECT_EQ(again->GetRoot()->GetAttribute(u"after"), u"1");
    EXPECT_EQ(again->GetRoot()->GetChildCount(), 1);
  }
}

// Only the parser gets the table. The writer replaces the double quotes by itself, and decoding
// turns them back, so the original value returns in full.
TEST(Write, ValueWithBothQuotesReadsBackThroughAnEntityTable)
{
  CXEntities entities;
  entities.Add(u'"', u"&quot;");
  entities.Add(u'\'', u"&apos;");
  std::unique_ptr<CXNode> node(CXNodeFactory::GetDefault()->MakeNode(u"a"));
  node->AddAttribute(u"v", u"\"it's\"");
  CXWriteInfo plain;
  plain.Pretty = false;
  CXParseInfo decoding;
  decoding.Entities = &entities;
  auto document = CXDocument::Parse(node->GetXml(plain), nullptr, &decoding);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetRoot()->GetAttribute(u"v"), u"\"it's\"");
}

// The parser takes a backslash before "<" as keeping that character in the text, so a raw "C:\"
// would swallow the end tag of p. Written as "&#92;" it leaves the tag alone, and without a table
// it also reads back in that form.
TEST(Write, LeafTextEndingInBackslashKeepsTheDocumentIntact)
{
  auto document = CXDocument::Parse(u"<r><p>x</p><q/></r>");
  ASSERT_NE(document, nullptr);
  document->GetRoot()->GetChild(0)->SetText(u"C:\\");
  auto again = CXDocument::Parse(document->GetXml());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Dump(*again), "r[]{p[]\"C:&#92;\" q[]}");
}

// Documents whose trees must survive write and parse unchanged.
const char* const kRoundTrips[] = {
  "<a/>",
  "<r>mixed<a/><b>t</b></r>",
  "<?xml version=\"1.0\"?><!--head--><r><a x='1' y=\"2\" z=''>t</a><b/><c><d>deep</d></c></r>",
  "<r><![CDATA[<raw> & ]]><?pi a='b'?><!-- c --><e>\xC3\xA4\xE2\x82\xAC</e></r>",
  "<r v='a\"b' w=\"a'b\"><e x='C:\\dir\\file' y='\\\"'>tab\there</e></r>",
  ("<Device><Parameters><Param Name='Temp' Type='u16' Min='0' Max='100'>"
   "<Param Name='Sub' Count='3'/></Param></Parameters></Device>"),
};

// Compares trees, not texts, since the source may differ in quotes and layout. Pretty output has
// to give the same tree as flat output because the parser discards the added line breaks and tabs.
TEST(Write, RoundTripKeepsTheTree)
{
  for (const char* text : kRoundTrips) {
    SCOPED_TRACE(text);
    auto first = CXDocument::Parse(U(text));
    ASSERT_NE(first, nullptr);
    for (bool pretty : {true, false}) {
      first->WriteInfo.Pretty = pretty;
      auto second = CXDocument::Parse(first->GetXml());
      ASSERT_NE(second, nullptr) << N(first->GetXml());
      EXPECT_EQ(Dump(*second), Dump(*first));
    }
  }
}

// Random trees over an alphabet with quotes, backslashes, markup outside texts
// and non-ASCII, leaving out what the format cannot carry (a value holding
// both quotes or ending in a backslash, markup or leading blanks in texts).
class RandomTree {
public:
  // Within one build the same seed gives the same tree, so a failing seed can be run again.
  explicit RandomTree(unsigned seed) : Rng(seed) {}

  std::unique_ptr<CXDocument> Make(bool pretty)
  {
    auto document = CXDocument::CreateEmpty();
    CXNode* root = CXNodeFactory::GetDefault()->MakeNode(Name());
    document->SetRoot(root);
    Fill(*root, 0);
    document->WriteInfo.Pretty = pretty;
    return document;
  }

private:
  // Gives 0 to n - 1, both included; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }

  // The length is 0 to maxLength, so the result can be empty. The alphabet must not be empty and
  // is drawn from by single units, so a character needing a surrogate pair could be torn apart.
  XString From(XStringView alphabet, int maxLength)
  {
    XString out;
    const int length = Pick(maxLength + 1);
    for (int i = 0; i < length; ++i) {
      out.push_back(alphabet[static_cast<size_t>(Pick(static_cast<int>(alphabet.size())))]);
    }
    return out;
  }

  // The leading "n" keeps the name from being empty or starting with a digit.
  XString Name()
  {
    XString name = From(u"abcXYZ_09\u00e4\u0142", 8);
    return u"n" + name;
  }

  // Draws again until the value fits. Both kinds of quotes, or a backslash at the end, would be
  // written as entities and read back changed without a table.
  XString Value()
  {
    for (;;) {
      XString value = From(u"ab \"'\\<>&=/\u20ac\t", 10);
      const bool both = value.find(u'"') != XString::npos && value.find(u'\'') != XString::npos;
      if (!both && (value.empty() || value.back() != u'\\')) {
        return value;
      }
    }
  }

  // The alphabet has no "<", which would start markup. Each pass removes the first unit, whichever
  // condition held, and then a backslash at the end, so the loop must finish: "ab\" becomes "b\"
  // and then "b". Trailing blanks may stay, as the parser keeps them.
  XString Text()
  {
    XString text = From(u"ab \"'\\&=/>\u20ac", 12);
    while (!text.empty() && (text.front() == u' ' || text.back() == u'\\')) {
      text.erase(0, 1);
      if (!text.empty() && text.back() == u'\\') {
        text.pop_back();
      }
    }
    return text;
  }

  // Gives a node up to three attributes and, above depth 4, up to four children. Repeated
  // attribute names are fine, since the parser keeps them all.
  void Fill(CXNode& node, int depth)
  {
    CXNodeFactory* factory = CXNodeFactory::GetDefault();
    for (int i = Pick(4); i > 0; --i) {
      node.AddAttribute(Name(), Value());
    }
    const int children = depth < 4 ? Pick(5) : 0;
    for (int i = 0; i < children; ++i) {
      switch (Pick(6)) {
      case 0:
        // Text never contains "-" or "]", so neither a comment nor a CDATA section can be ended
        // early by its content.
        node.AddChild(factory->MakeComment(u"c" + Text()));
        break;
      case 1:
        node.AddChild(factory->MakeCData(u"<" + Text()));
        break;
      default:
        // The new node is attached first and then filled through the reference to it.
        Fill(*node.AddChildNode(factory->MakeNode(Name())), depth + 1);
      }
    }
    node.SetText(Text());
  }

  // Shared by all the draws, so adding or reordering one changes what every seed produces.
  std::mt19937 Rng;
};

TEST(Write, RandomTreesRoundTrip)
{
  for (unsigned seed = 1; seed <= 300; ++seed) {
    for (bool pretty : {true, false}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " pretty " << pretty);
      // A fresh generator for each layout, so both are tried on the same tree.
      auto document = RandomTree(seed).Make(pretty);
      const XString xml = document->GetXml();
      auto again = CXDocument::Parse(xml);
      ASSERT_NE(again, nullptr) << N(xml);
      ASSERT_EQ(Dump(*again), Dump(*document)) << N(xml);
    }
  }
}

} // namespace
