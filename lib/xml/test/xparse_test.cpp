// Parser: structure built, forgiving cases, errors with code, position, text.
#include <gtest/gtest.h>

#include <string>

#include "xtestutil.h"

namespace {

// Marks a row whose parse returns null but leaves ErrorSet false, so silent failures can be told
// from reported ones.
constexpr int kNoError = -1;

// One table row. With a non-null tree the remaining fields are not looked at. With a null tree,
// code decides whether an error report is expected, and pos and message count only if it is.
struct ParseCase {
  const char* name;     // the case's name in the test list
  const char* text;
  // An empty string is not the same as null: "x<a/>" must give a document whose element list is
  // empty, while "" must give no document.
  const char* tree;     // Dump of the document, or null when the parse fails
  int code = kNoError;  // expected ErrorCode when an error is reported
  size_t pos = 0;       // expected ErrorPos
  const char* message = "";
};

// Positions are zero-based indexes into the UTF-16 text. In "<a>x</b>" the end tag starts at 4 and
// the mismatch is reported at 7, on the '>' after its name; in "<a z></a>" the report points at 3,
// the attribute's first letter. A cut-off input can report its own length, as "<a/" does with 3.
const ParseCase kCases[] = {
  {"ChildElement", "<a><b/></a>", "a[]{b[]}"},
  {"MismatchedEndTag", "<a>x</b>", nullptr, XPARSE_MISMATCH, 7, "'<a> ... </b>' is not well-formed."},
  {"UnclosedRootKeepsItsText", "<a>text", "a[]\"text\""},
  {"UnquotedQuotedAndEmptyAttributes", "<a x=1 y='2' z ></a>", "a[x=1,y=2,z=]"},
  {"LoneAttributeNameIsAnError", "<a z></a>", nullptr, XPARSE_ATTRIBUTE, 3, "Attribute has error"},
  {"TextAroundAChildFails", "<a>one<b/>two</a>", nullptr},
  {"PrologBeforeTheRoot", "<?xml version=\"1.0\"?><a/>", "<?xml[version=1.0]?> a[]"},
  {"SecondRootIsIgnored", "<a/><b/>", "a[]"},
  {"TrailingTextIsIgnored", "<a/>trailing text", "a[]"},
  {"OpenElementsCloseAtTheEnd", "<a><b>", "a[]{b[]}"},
  {"TextBeforeTheRootGivesAnEmptyDocument", "x<a/>", ""},
  {"LoneEndTagGivesAnEmptyDocument", "</a>", ""},
  {"EmptyInput", "", nullptr},
  {"WhitespaceOnly", " \r\n\t", nullptr},
  {"PrologOnly", "<?xml version=\"1.0\"?>", nullptr},
  {"SelfClosingTagCutShort", "<a/", nullptr, XPARSE_NOT_CLOSED, 3, "Element must be closed."},
  {"SlashBeforeAnAttribute", "<a/ x>", nullptr, XPARSE_NOT_CLOSED, 3, "Element must be closed."},
  {"UnclosedSingleQuote", "<a b='1/>", nullptr},
  {"UnclosedDoubleQuote", "<a b=\"1/>", nullptr},
  {"StartTagCutShort", "<a", nullptr},
  {"EndTagCutShort", "<a>x</a", nullptr, XPARSE_END_TAG, 6, "Element <a> not closed"},
  {"EndTagCutShortAfterASpace", "<a>x</a ", nullptr},
  {"CommentBeforeTheRoot", "<!-- c --><a/>", "<!-- c --> a[]"},
  {"CommentAfterTheRoot", "<a/><!-- after -->", "a[] <!-- after -->"},
  {"UnclosedCommentAfterTheRoot", "<a/><!-- open", nullptr},
  {"UnclosedCommentOnly", "<!-- open", nullptr},
  {"UnclosedProcessingInstruction", "<?pi", nullptr},
  {"CommentInsideAnElement", "<a><!--c-->x</a>", "a[]\"x\"{<!--c-->}"},
  {"CommentInsideANestedElement", "<r><a><!--c-->x</a></r>", "r[]{a[]\"x\"{<!--c-->}}"},
  {"CData", "<a><![CDATA[<x> & y]]></a>", "a[]{<![CDATA[<x> & y]]>}"},
  {"LowerCaseCData", "<a><![cdata[x]]></a>", "a[]{<![CDATA[x]]>}"},
  {"UnclosedCData", "<a><![CDATA[x</a>", nullptr},
  {"ProcessingInstructionInsideAnElement", "<a><?p q='1'?></a>", "a[]{<?p[q=1]?>}"},
  {"SpaceBeforeTextIsDropped", "<a>  x  </a>", "a[]\"x  \""},
  {"SpacesAroundAttributes", "<a  b = \"1\"   c='x y' >t</a>", "a[b=1,c=x y]\"t\""},
  {"AttributesOnSeveralLines", "<a\r\n  b=\"1\"\r\n  c=\"2\"/>", "a[b=1,c=2]"},
  {"RepeatedAttributeIsKept", "<a x='1' x='2'/>", "a[x=1,x=2]"},
  {"BackslashBeforeAQuoteInAValue", "<a b=\"x\\\"y\"/>", "a[b=x\\\"y]"},
  {"OtherQuotesInAValue", "<a b='say \"hi\"'/>", "a[b=say \"hi\"]"},
  {"BackslashBeforeALessThanInText", "<a>x\\<y</a>", "a[]\"x\\<y\""},
  {"SiblingsWithTextAndEmpty", "<a><b>1</b><b/><c>2</c></a>", "a[]{b[]\"1\" b[] c[]\"2\"}"},
  {"NonAsciiNamesValuesAndText", "<ä ö='ü'>€ ľ</ä>", "ä[ö=ü]\"€ ľ\""},
  {"EntitiesStayInText", "<a>&amp;&lt;</a>", "a[]\"&amp;&lt;\""},
  {"UnquotedValueRunsToTheTagEnd", "<a b=&amp;/>", "a[b=&amp;/]"},
  {"MismatchedNestedEndTag", "<a><b></c></a>", nullptr, XPARSE_MISMATCH, 9, "'<b> ... </c>' is not well-formed."},
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
  *os << c.text;
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, BuildsTreeOrReportsError)
{
  const ParseCase& c = GetParam();
  CXParseInfo info;
  // No factory is given, so the default one builds the nodes; info receives the error report.
  auto document = CXDocument::Parse(U(c.text), nullptr, &info);
  if (c.tree != nullptr) {
    // Has to be an ASSERT, since Dump dereferences the document on the next line.
    ASSERT_NE(document, nullptr) << "error " << info.ErrorCode << " " << N(info.ErrorText);
    EXPECT_EQ(Dump(*document), c.tree);
    EXPECT_FALSE(info.ErrorSet);
    return;
  }
  // The streamed message is evaluated only when the check fails, and then document is not null, so
  // the dereference is valid.
  EXPECT_EQ(document, nullptr) << Dump(*document);
  if (c.code == kNoError) {
    EXPECT_FALSE(info.ErrorSet) << N(info.ErrorText);
  } else {
    EXPECT_TRUE(info.ErrorSet);
    EXPECT_EQ(info.ErrorCode, c.code);
    EXPECT_EQ(info.ErrorPos, c.pos);
    EXPECT_EQ(N(info.ErrorText), c.message);
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of ASCII letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Parse, ParseTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The declaration and the comment come before the root in the element list, and GetRoot passes
// over both. Only the root links to the document: its child answers null, so code that starts
// lower down has to climb through GetParent first.
TEST(Parse, RootIsTheFirstNodeAndOwnsItsDocumentLinks)
{
  auto document = CXDocument::Parse(u"<?xml version=\"1.0\"?><!--c--><root a='1'><x/></root>");
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->GetElements().size(), 3u);
  // The declaration is reported with the kind of a processing instruction, not as XKIND_PROLOG.
  EXPECT_EQ(document->GetElements()[0]->GetKind(), XKIND_PROCESS_INFO);
  CXNode* root = document->GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), u"root");
  EXPECT_EQ(root->GetDocument(), document.get());
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(root->GetChild(0)->GetParent(), root);
  EXPECT_EQ(root->GetChild(0)->GetDocument(), nullptr);
}

// The stray end tag is dropped without closing anything: a stays open, so c still becomes its
// child and the later </a> closes it. With the option off, a mismatch makes the parse fail.
TEST(Parse, TolerateEndTagSkipsMismatchedEndTags)
{
  CXParseInfo info;
  info.TolerateEndTag = true;
  auto document = CXDocument::Parse(u"<a>x</b><c/></a>", nullptr, &info);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Dump(*document), "a[]\"x\"{c[]}");
  EXPECT_FALSE(info.ErrorSet);
}

// Blanks before a text are dropped with or without Trim, so the option shows in texts only at the
// end: "x \t" becomes "x". Attribute values keep their blanks on both sides unless it is set.
TEST(Parse, TrimOptionTrimsTextsAndValues)
{
  CXParseInfo info;
  info.Trim = true;
  auto document = CXDocument::Parse(u"<a b=' 1 '>  x \t</a>", nullptr, &info);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Dump(*document), "a[b=1]\"x\"");

  auto untrimmed = CXDocument::Parse(u"<a b=' 1 '>x \t</a>");
  ASSERT_NE(untrimmed, nullptr);
  EXPECT_EQ(Dump(*untrimmed), "a[b= 1 ]\"x \t\"");
}

// Decoding makes a single pass: "&amp;lt;" turns into "&lt;" and is not decoded again to "<". The
// comment keeps its "&amp;" as written.
TEST(Parse, EntityTableDecodesTextsAndValuesButNotComments)
{
  CXEntities entities;
  entities.Add(u'&', u"&amp;");
  entities.Add(u'<', u"&lt;");
  CXParseInfo info;
  info.Entities = &entities;
  auto document = CXDocument::Parse(u"<a b='&lt;&amp;'><!--&amp;-->&amp;lt;</a>", nullptr, &info);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Dump(*document), "a[b=<&]\"&lt;\"{<!--&amp;-->}");

  // The table stays attached; Decode alone switches its use off.
  info.Decode = false;
  document = CXDocument::Parse(u"<a>&amp;</a>", nullptr, &info);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetRoot()->GetOwnText(), u"&amp;");
}

// One info serves three parses in a row. Each must replace the previous report, and a success must
// also reset the code to XPARSE_OK, or a caller reusing it would see a stale error.
TEST(Parse, ErrorReportOfAnEarlierParseIsCleared)
{
  CXParseInfo info;
  EXPECT_EQ(CXDocument::Parse(u"<a z></a>", nullptr, &info), nullptr);
  EXPECT_EQ(info.ErrorCode, XPARSE_ATTRIBUTE);
  EXPECT_EQ(CXDocument::Parse(u"<a>x</b>", nullptr, &info), nullptr);
  EXPECT_EQ(info.ErrorCode, XPARSE_MISMATCH);
  EXPECT_NE(CXDocument::Parse(u"<a/>", nullptr, &info), nullptr);
  EXPECT_FALSE(info.ErrorSet);
  EXPECT_EQ(info.ErrorCode, XPARSE_OK);
}

TEST(Parse, NestingIsBoundedWithAnError)
{
  // Each start tag takes three units, so the one at level n, counted from 1, begins at (n - 1) *
  // 3.
  auto nested = [](int depth) {
    XString text;
    for (int i = 0; i < depth; ++i) {
      text += u"<e>";
    }
    for (int i = 0; i < depth; ++i) {
      text += u"</e>";
    }
    return text;
  };
  CXParseInfo info;
  auto document = CXDocument::Parse(nested(XMaxDepth), nullptr, &info);
  ASSERT_NE(document, nullptr);
  int depth = 0;
  // Walks down the first children and relies on GetChild(0) giving null at the innermost element.
  for (const CXNode* node = document->GetRoot(); node != nullptr; node = node->GetChild(0)) {
    ++depth;
  }
  EXPECT_EQ(depth, XMaxDepth);

  EXPECT_EQ(CXDocument::Parse(nested(XMaxDepth + 1), nullptr, &info), nullptr);
  EXPECT_EQ(info.ErrorCode, XPARSE_TOO_DEEP);
  // The report points at the '<' of the first start tag beyond the limit: with 256 levels allowed
  // that is the 257th tag, at 768. The message below spells the limit out, so a change of
  // XMaxDepth needs a change there too.
  EXPECT_EQ(info.ErrorPos, static_cast<size_t>(XMaxDepth) * 3);
  EXPECT_EQ(N(info.ErrorText), "Elements nested deeper than 256 levels.");

  // Far deeper input, unclosed: still a clean failure, not a stack overflow.
  XString deep;
  for (int i = 0; i < 1000000; ++i) {
    deep += u"<e>";
  }
  // Unclosed elements alone are no error, as they close at the end of the input, so this failure
  // can come only from the depth limit.
  EXPECT_EQ(CXDocument::Parse(deep, nullptr, &info), nullptr);
  EXPECT_EQ(info.ErrorCode, XPARSE_TOO_DEEP);
}

TEST(Parse, SixteenBitUnitsPassUnchanged)
{
  // Unpaired surrogates and NUL are just code units to the parser.
  const XString text = {u'<', u'a', u' ', u'v', u'=', u'\'', 0xD800, u'\'', u'>', 0xDC00, 0, u'x', u'<', u'/', u'a', u'>'};
  // The string carries its own length, so the NUL inside it does not end the input.
  auto document = CXDocument::Parse(text);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->GetRoot()->GetAttribute(u"v"), XString(1, 0xD800));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(document->GetRoot()->GetOwnText(), (XString{0xDC00, 0, u'x'}));
}

// A program's own node class, built by its own factory.
class CMyNode : public CXNode {
public:
  // Returns an initialised node of this same class, which the caller has to take over.
  CXElement* CreateNew() const override
  {
    auto* node = new CMyNode;
    node->Init();
    return node;
  }
  // Called after construction, when the virtual call reaches this override. The base part is set
  // up first, then Tag.
  void Init() override
  {
    CXNode::Init();
    Tag = 7;
  }
  // A source of another class still has its base part copied and leaves Tag as it was.
  void CopyFrom(const CXElement& source) override
  {
    CXNode::CopyFrom(source);
    if (const auto* mine = dynamic_cast<const CMyNode*>(&source)) {
      Tag = mine->Tag;
    }
  }
  // Stays 0 until Init runs, so a 7 proves that the node went through it.
  int Tag = 0;
};

class CMyFactory : public CXNodeFactory {
public:
  CXNode* CreateNode() override
  {
    ++Created;
    auto* node = new CMyNode;
    node->Init();
    return node;
  }
  // Counts CreateNode calls only.
  int Created = 0;
};

TEST(Parse, DerivedFactoryBuildsEveryNode)
{
  CMyFactory factory;
  auto document = CXDocument::Parse(u"<a><b/><!--c--><d><e/></d></a>", &factory);
  ASSERT_NE(document, nullptr);
  // The four are a, b, d and e; the comment does not go through CreateNode.
  EXPECT_EQ(factory.Created, 4);
  const CXNode* e = document->GetRoot()->FindDescendant(u"e");
  ASSERT_NE(e, nullptr);
  const auto* mine = dynamic_cast<const CMyNode*>(e);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->Tag, 7);

  // Clone keeps the class and the derived fields.
  const_cast<CMyNode*>(mine)->Tag = 9;
  // The 9 set above differs from the 7 that Init gives, so finding it in the copy proves the field
  // was copied and not just initialised. The raw pointer from Clone is owned here.
  std::unique_ptr<CXNode> copy(document->GetRoot()->Clone());
  const auto* copied = dynamic_cast<const CMyNode*>(copy->FindDescendant(u"e"));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Tag, 9);
  EXPECT_EQ(Dump(*copy), "a[]{b[] <!--c--> d[]{e[]}}");
}

} // namespace
