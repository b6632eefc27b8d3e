// Constants files: the minimum, maximum and default structures laid out like
// the parameter value structure, and the flat CAN constant tables.
#include "xmlgenerate.h"

namespace {

// Describes one of the three families of constants, so that the generators below can run the same
// code for each of them.
struct CKind {
  // Attribute of a parameter node that holds the value to write; it is also passed to FormatValue
  // along with the value.
  const char16_t* Attribute;
  PatternKey PName;
  PatternKey SName;
  PatternKey File;
  PatternKey Subtitle;
  PatternKey CanFile;
  PatternKey CanSubtitle;
  const char16_t* Guard;
  const char16_t* CanGuard;
  const char16_t* PointerComment;
};

// The position in this table is the kind number passed to GetInitializerText and GetCanRowsText.
// The generating loops run to a literal 3, so a new row needs those bounds changed too.
const CKind gKinds[3] = {
    {u"Min", PK_MinPName, PK_MinSName, PK_FileConstantsMin, PK_SubtitleConstantsMin, PK_FileCanConstantsMin,
     PK_SubtitleCanConstantsMin, u"_XML_CONSTANTS_MIN_H_", u"_XML_CAN_CONSTANTS_MIN_H_",
     u"Pointer to constant struct cminParam"},
    {u"Max", PK_MaxPName, PK_MaxSName, PK_FileConstantsMax, PK_SubtitleConstantsMax, PK_FileCanConstantsMax,
     PK_SubtitleCanConstantsMax, u"_XML_CONSTANTS_MAX_H_", u"_XML_CAN_CONSTANTS_MAX_H_",
     u"Pointer to constant struct cmaxParam"},
    {u"Default", PK_DefaultPName, PK_DefaultSName, PK_FileConstantsDefault, PK_SubtitleConstantsDefault,
     PK_FileCanConstantsDefault, PK_SubtitleCanConstantsDefault, u"_XML_CONSTANTS_DEFAULT_H_",
     u"_XML_CAN_CONSTANTS_DEFAULT_H_", u"Pointer to constant struct cdftParam"},
};

// What the three pairs of a family share of the parameter root.
struct CRootForm {
  XString Array;  // "[Count]" of a root with a Count
  XString Open;   // the root's #ifdef line, when it is conditional
  XString Close;  // and its #endif line
};

// The root must not be null. A Count of 4 gives "[4]", and no Count gives an empty text. Open and
// Close are either both filled or both empty, so writing the pair around a declaration keeps the
// directives balanced.
CRootForm RootForm(const CXNode* root) {
  const XString& count = root->GetAttribute(u"Count");
  const XString& ifdef = root->GetAttribute(u"IfDef");
  const bool conditional = CXmlGenerate::IsConditional(ifdef);
  return {count.empty() ? XString() : u"[" + count + u"]",
          conditional ? u"#ifdef " + ifdef + u"\n" : XString(),
          conditional ? u"#endif // " + ifdef + u"\n" : XString()};
}

}  // namespace

// Frame shared by the plain and the CAN headers. The declaration has to bring its own final line
// break, because the closing #endif is put one line break after it; the include lines are passed
// without one.
XString CXmlGenerate::ConstantsHeader(XStringView guard, XStringView typeIncludes,
                                      XStringView declaration) const {
  const XString g(guard);
  return u"#ifndef " + g + u"\n#define " + g + u"\n\n#include \"XmlImplicit.h\"\n" +
         IncludeLine(K(PK_FileConditions)) + u"\n" + XString(typeIncludes) +
         u"\n\n\n// Section Parameters.Param\n\n" + XString(declaration) + u"\n#endif // " + g + u"\n\n";
}

// Writes a header and a source for each kind. The source text is rebuilt in each pass, so the
// value returned is that of the last kind, Default.
XString CXmlGenerate::GenerateConstants() {
  XString failure;
  if (!StartGenerator("Generating constants...", true, false, false, failure)) {
    return failure;
  }
  // All keys are checked before the first Write, so a bad key for the last kind cannot leave the
  // earlier files already replaced.
  for (const CKind& kind : gKinds) {
    if (!CheckHeaderKey(kind.File)) {
      return HeaderKeyFailure(kind.File);
    }
  }
  const CXNode* root = ParamRoot();
  const auto [array, open, close] = RootForm(root);
  const XString t = GetTypeText(root->GetAttribute(u"Type"), u"", u"", root);
  // The name of an array root carries an element index, which must not become part of the
  // constant's identifier.
  const XString r = array.empty() ? root->GetName() : StripIndexSuffix(root->GetName());

  XString s;
  for (int k = 0; k < 3; k++) {
    const CKind& kind = gKinds[k];
    const std::filesystem::path header = HeaderPath(kind.File);
    std::filesystem::path source;
    SourcePath(kind.File, header, source);
    const XString guard = kind.Guard;
    const XString n = K(PK_ConstPName) + K(kind.PName) + r + K(kind.SName) + K(PK_ConstSName);

    Write(header, kind.Subtitle,
          ConstantsHeader(guard, IncludeLine(K(PK_FileEnumTypes)) + u"\n" + IncludeLine(K(PK_FileTypes)),
                          open + u"extern const " + t + u" " + n + array + u" PCONST;" + CommentOf(root) +
                              u"\n" + close));

    bool endsWithBrace = false;
    s = IncludeLine(K(kind.File)) + u"\n#include <datadef.h>\n\n\n// Section Parameters.Param\n\n";
    s += open + u"const " + t + u" " + n + array + u" PCONST = " +
         GetInitializerText(root, true, 0, k, endsWithBrace) + u";" + CommentOf(root) + u"\n";
    // The root's #endif comes after the pointer, because the pointer takes the address of a
    // constant that exists only under the same condition.
    s += u"const struct _" + t + u" *ptr" + n + u" = &" + n + u";\t//" + kind.PointerComment + u"\n" + close;
    s += u"\n\n";
    Write(source, kind.Subtitle, s);
  }
  return s;
}

// Recursively writes the C initializer of a node. Array elements are separate sibling nodes, so
// the braces around an array are split between them: with a Count of 3, element 0 writes the
// opening one and element 2 the closing one. The output flag tells the caller that the text ends
// in a brace, so that it can put its own closing brace on a new line.
XString CXmlGenerate::GetInitializerText(const CXNode* node, bool top, int level, int kind,
                                         bool& endsWithBrace) const {
  endsWithBrace = false;
  if (node == nullptr) {
    return {};
  }
  XString indent(static_cast<size_t>(level), u'\t');
  const XString indent0 = indent;
  const XString& count = node->GetAttribute(u"Count");
  const int32_t index = GetIndexSuffix(node->GetName());
  bool opened = false;
  XString text;
  if (!count.empty()) {
    if (index == 0) {
      text += top ? XString(u"{") : u"\n" + indent + u"{";
      opened = true;
    }
    // Applies to every element, not just the one that opened the array, since all of them stand
    // inside the array's brace.
    level++;
    indent += u'\t';
  }
  const CXNode* base = FindBaseType(node);
  if (base == nullptr) {
    const XString label =
        count.empty() ? node->GetName() : FormatArrayElement(StripIndexSuffix(node->GetName()), index);
    text += top ? u"{/*" + label + u"*/ " : u"\n" + indent + u"{/*" + label + u"*/ ";
    // Elements left past a lowered Count have no place in the structure.
    std::vector<const CXNode*> children;
    // The filtering is done before any text is written, so that the test for the last child below
    // counts only the children that really appear.
    for (const CXNode* child : node->GetChildNodes()) {
      if (!IsElementPastCount(child)) {
        children.push_back(child);
      }
    }
    for (size_t i = 0; i < children.size(); i++) {
      const CXNode* child = children[i];
      const XString& childIfdef = IfDefOf(child);
      const bool childConditional = IsConditional(childIfdef);
      if (childConditional) {
        text += u"\n#ifdef " + childIfdef + u"\n";
      }
      bool childBrace = false;
      text += GetInitializerText(child, false, level + 1, kind, childBrace);
      // The comma is written before the child's #endif, so a child that is compiled out takes its
      // separator with it. If the last child is compiled out, the comma of the one before it
      // remains, which C allows at the end of an initializer list.
      if (i + 1 < children.size()) {
        text += u", ";
      } else if (childBrace) {
        text += u"\n" + indent;
      }
      if (childConditional) {
        text += u"\n#endif // " + childIfdef + u"\n";
      }
    }
    text += u"}";
    endsWithBrace = true;
  } else {
    const XString& ifdef = IfDefOf(node);
    const bool conditional = IsConditional(ifdef);
    if (conditional) {
      text += u"\n#ifdef " + ifdef + u"\n";
    }
    // An array of plain values is labelled once, by its first element and with its Count; the
    // later elements add just their values to the list.
    if (count.empty()) {
      text += u"/*" + node->GetName() + u"*/ ";
    } else if (opened) {
      text += u"/*" + StripIndexSuffix(node->GetName()) + u"[" + count + u"]*/ ";
    }
    text += FormatValue(node->GetAttribute(gKinds[kind].Attribute), base->GetName(), node,
                        gKinds[kind].Attribute);
    if (conditional) {
      text += u"\n#endif // " + ifdef + u"\n";
    }
  }
  // The subtraction is done in signed 64 bits, so a count of 0 gives -1. With a Count of 1 the
  // same node opens and closes the array. The brace goes on its own line at the outer indent after
  // a structure, but directly behind a plain value.
  if (!count.empty() && index == static_cast<int64_t>(CountValue(count)) - 1) {
    text += endsWithBrace ? u"\n" + indent0 + u"}" : XString(u"}");
    endsWithBrace = true;
  }
  return text;
}

// Works like GenerateConstants, but fills one flat table with a row per CAN parameter instead of
// following the nesting of the structure. Here too the keys are checked before anything is
// written, and the text returned is the Default source.
XString CXmlGenerate::GenerateCanConstants() {
  XString failure;
  if (!StartGenerator("Generating CAN constants...", true, false, false, failure)) {
    return failure;
  }
  for (const CKind& kind : gKinds) {
    if (!CheckHeaderKey(kind.CanFile)) {
      return HeaderKeyFailure(kind.CanFile);
    }
  }
  const CXNode* root = ParamRoot();
  const auto [array, open, close] = RootForm(root);
  const XString t = GetTypeText(root->GetAttribute(u"Type"), K(PK_CanName), u"", root);

  XString s;
  for (int k = 0; k < 3; k++) {
    const CKind& kind = gKinds[k];
    const std::filesystem::path header = HeaderPath(kind.CanFile);
    std::filesystem::path source;
    SourcePath(kind.CanFile, header, source);
    const XString guard = kind.CanGuard;
    const XString n =
        K(PK_ConstPName) + K(kind.PName) + K(PK_CanName) + root->GetName() + K(kind.SName) + K(PK_ConstSName);

    Write(header, kind.CanSubtitle,
          ConstantsHeader(guard, IncludeLine(K(PK_FileCanTypes)),
                          open + u"extern const " + t + u" " + n + array + u" PCONST;" + CommentOf(root) +
                              u"\n" + close));

    // Every row carries its own separator, so that no condition can leave
    // one without a row; a last unconditional row needs none.
    XString rows = GetCanRowsText(root, k);
    // A conditional last row ends in its "#endif" comment, so the test fails and its comma stays.
    // For an unconditional last row the text ends in the comma itself, which is removed.
    if (rows.ends_with(u',')) {
      rows.pop_back();
    }
    s = IncludeLine(K(kind.CanFile)) + u"\n\n\n// Section Parameters.Param\n\n";
    s += open + u"const " + t + u" " + n + array + u" PCONST = {\n" + rows + u"\n};" + CommentOf(root) +
         u"\n" + close + u"\n\n";
    Write(source, kind.CanSubtitle, s);
  }
  return s;
}

// Collects the rows of a subtree without a final line break. An empty result means that nothing
// below the node belongs in the table.
XString CXmlGenerate::GetCanRowsText(const CXNode* node, int kind) const {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  XString text;
  const CXNode* base = FindBaseType(node);
  if (base == nullptr) {
    for (const CXNode* child : node->GetChildNodes()) {
      const XString rows = GetCanRowsText(child, kind);
      // Skipped before the line break and the #ifdef are added; otherwise a conditional structure
      // without CAN parameters would leave an empty block in the table.
      if (rows.empty()) {
        continue;
      }
      if (!text.empty()) {
        text += u"\n";
      }
      const XString& childIfdef = IfDefOf(child);
      if (!IsConditional(childIfdef)) {
        text += rows;
      } else {
        text += u"#ifdef " + childIfdef + u"\n" + rows + u"\n#endif // " + childIfdef;
      }
    }
    return text;
  }
  // CanCode decides whether a parameter gets a row; its content is not used here.
  if (node->GetAttribute(u"CanCode").empty()) {
    return {};
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
  }
  // Taken as text for the label, where an empty product means that the parameter is not an array.
  // The number of values written comes from the resolved total below.
  const XString product = GetCountProduct(node);
  text += u"\t/*" + NamePath(node) + (product.empty() ? XString() : u"[" + product + u"]") + u"*/ ";
  const XString value =
      FormatValue(node->GetAttribute(gKinds[kind].Attribute), base->GetName(), node, gKinds[kind].Attribute);
  if (product.empty()) {
    text += value;
  } else {
    // Counts given by condition names are resolved, so that an array sized
    // by a condition gets all its rows.
    const int32_t total = ResolvedTotalCount(node);
    if (total < 0) {
      // The row is still written, with text that is not valid C, so a compile that reaches it
      // stops there instead of using a table with a wrong number of values.
      NoteUnwritable(node, "has a Count that resolves to no number of elements", false);
      text += u"??? unknown count ";
    } else {
      text += u"{";
      // This node's value is repeated for every element: a total of 3 and a value of 5 give "{5,
      // 5, 5}".
      for (int32_t i = 0; i < total; i++) {
        text += (i > 0 ? u", " : u"") + value;
      }
      text += u"}";
    }
  }
  text += u",";
  if (conditional) {
    text += u"\n#endif // " + ifdef;
  }
  return text;
}
