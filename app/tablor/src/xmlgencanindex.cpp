// CAN index and CAN parameter index files: the CAN-coded parameters in
// parameter order, their CAN codes and their parameter enumerators.
#include "xmlgenerate.h"

namespace {

// Reads back the comment text kept with a pair entry; an entry without a comment child gives an
// empty string, so the line simply ends after its item.
XString PairComment(const CXNode* entry) {
  const CXNode* comment = entry->FindChild(u"comment");
  return comment != nullptr ? comment->GetOwnText() : XString();
}

}  // namespace

// Walks the parameter tree twice: the first pass writes the enum of positions, the second the enum
// of CAN codes and, as a side effect, the pair list from which the source file's array is built.
// Only the source text is returned; a failed start or path lookup returns the failure text before
// anything is written here.
XString CXmlGenerate::GenerateCanIndex() {
  XString failure;
  if (!StartGenerator("Generating CAN index...", true, false, false, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileCanIndex, header, source, failure)) {
    return failure;
  }
  const CXNode* param = ParamRoot();
  const XString& ifdef = IfDefOf(param);
  const bool conditional = IsConditional(ifdef);
  const XString headComment = CommentOf(param);
  // canMaxName is the define and canMax the enumerator it expands to. The define is the array
  // bound here and in the CAN parameter index header, so GenerateCanParamIndex must build the same
  // name.
  const XString canMaxName = K(PK_EnumPMax) + K(PK_CanIndexName) + K(PK_EnumSMax);
  const XString canMax =
      K(PK_EnumPMax) + K(PK_CanIndexPName) + K(PK_CanIndexName) + K(PK_CanIndexSName) + K(PK_EnumSMax);
  const XString codeMaxName =
      K(PK_DEnumPName) + K(PK_EnumPMax) + K(PK_CanIndexName) + K(PK_EnumSMax) + K(PK_DEnumSName);
  const XString codeMax = K(PK_DEnumPName) + canMax + K(PK_DEnumSName);
  const XString arrayType = K(PK_StructPName) + K(PK_CanIndexName) + K(PK_StructSName);
  const XString arrayName = K(PK_ConstPName) + K(PK_CanIndexName) + K(PK_ConstSName);

  XString h = u"#ifndef _XML_CAN_INDEX_H_\n#define _XML_CAN_INDEX_H_\n\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n\n\n// Section Parameters.Param\n\n";
  // The walk starts at the root too, so the root's condition is opened a second time inside each
  // enum; the nested pair is legal C.
  if (conditional) {
    h += u"#ifdef " + ifdef + u"\n";
  }
  CanCounter = 0;
  h += u"enum " + K(PK_EnumPName) + K(PK_CanIndexName) + K(PK_EnumSName) + u" {\n";
  if (!headComment.empty()) {
    h += headComment + u"\n";
  }
  h += WriteCanIndexItems(param, false);
  // This enumerator has no value, so C gives it the number of items compiled in. With three coded
  // parameters, the middle one under an undefined condition, the items get 0 and 1 and the maximum
  // is 2, which is also the array's length.
  h += u"\t" + canMax + u"\t\t//" + CounterText(CanCounter) + u"CanIndex type maximum\n};\n\n";
  h += u"typedef " + K(PK_IndexType) + u" " + K(PK_CanIndexName) + u";" + headComment + u"\n";
  h += u"#define " + canMaxName + u" " + canMax + u"\t//CanIndex type maximum\n\n";

  // The list must be new and the counter back at zero before the second pass: the pass appends one
  // pair per coded parameter, and its comments must count as those of the first enum do.
  NewIfdefPairList();
  CanCounter = 0;
  h += u"enum " + K(PK_DEnumPName) + K(PK_EnumPName) + K(PK_CanIndexName) + K(PK_EnumSName) +
       K(PK_DEnumSName) + u" {\n";
  if (!headComment.empty()) {
    h += headComment + u"\n";
  }
  h += WriteCanIndexItems(param, true);
  // Here the maximum follows an item with an explicit value, so it is one more than the last code
  // compiled in, not a count: after a last code of 0x120 it is 0x121.
  h += u"\t" + codeMax + u"\t\t//" + CounterText(CanCounter) + u"CanIndex type maximum\n};\n\n";
  h += u"typedef " + K(PK_IndexType) + u" " + K(PK_DEnumPName) + K(PK_CanIndexName) + K(PK_DEnumSName) +
       u";" + headComment + u"\n";
  h += u"#define " + codeMaxName + u" " + codeMax + u"\t//CanIndex type maximum\n";
  h += u"typedef " + K(PK_IndexType) + u" " + arrayType + u"[" + canMaxName +
       u"];\t//CanIndex type value array type\n";
  h += u"extern const " + arrayType + u" " + arrayName + u" PCONST;\t//CanIndex type value array constants\n";
  if (conditional) {
    h += u"#endif // " + ifdef + u"\n";
  }
  h += u"\n#endif // _XML_CAN_INDEX_H_\n\n";
  Write(header, PK_SubtitleCanIndex, h);

  XString s = IncludeLine(K(PK_FileCanIndex)) + u"\n\n\n// Section Parameters.Param\n\n";
  // Depends on the pairs collected by the code pass above; a walk that renewed the list in between
  // would change the array's contents.
  s += u"const " + arrayType + u" " + arrayName + u" PCONST = {\t//CanIndex type value array constants\n" +
       WriteIfdefPairItems() + u"};\n\n";
  s += u"const " + K(PK_IndexType) + u" const" + canMaxName + u" = " + canMaxName +
       u";\t//Constant CanIndex type maximum\n";
  s += u"const " + K(PK_IndexType) + u" *ptr" + arrayName + u" = " + arrayName + u";\n\n";
  Write(source, PK_SubtitleCanIndex, s);
  return s;
}

// Writes the array that leads from a CAN index to a parameter index. Its entries must stand in the
// order of the CAN index enum, since the position is the only link between the two.
XString CXmlGenerate::GenerateCanParamIndex() {
  XString failure;
  if (!StartGenerator("Generating CAN parameter index...", true, false, false, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileCanParamIndex, header, source, failure)) {
    return failure;
  }
  const CXNode* param = ParamRoot();
  const XString& ifdef = IfDefOf(param);
  const bool conditional = IsConditional(ifdef);
  const XString canMaxName = K(PK_EnumPMax) + K(PK_CanIndexName) + K(PK_EnumSMax);
  const XString arrayType = K(PK_StructPName) + K(PK_CanParamIndexName) + K(PK_StructSName);
  const XString arrayName = K(PK_ConstPName) + K(PK_CanParamIndexName) + K(PK_ConstSName);

  // The header includes the CAN index file for the array bound; the source below includes the
  // parameter index file for the enumerators that fill the array.
  XString h =
      u"#ifndef _XML_CAN_PARAM_INDEX_H_\n#define _XML_CAN_PARAM_INDEX_H_\n\n#include \"XmlImplicit.h\"\n" +
      IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileCanIndex)) +
      u"\n\n\n// Section Parameters.Param\n\n";
  if (conditional) {
    h += u"#ifdef " + ifdef + u"\n";
  }
  NewIfdefPairList();
  CanCounter = 0;
  CollectCanParamIndex(param);
  h += u"typedef " + K(PK_IndexType) + u" " + arrayType + u"[" + canMaxName +
       u"];\t//CanIndex type value array type\n";
  h += u"extern const " + arrayType + u" " + arrayName + u" PCONST;\t//CanIndex type value array constants\n";
  if (conditional) {
    h += u"#endif // " + ifdef + u"\n";
  }
  h += u"\n#endif // _XML_CAN_PARAM_INDEX_H_\n\n";
  Write(header, PK_SubtitleCanParamIndex, h);

  XString s = IncludeLine(K(PK_FileCanParamIndex)) + u"\n" + IncludeLine(K(PK_FileParamIndex)) +
              u"\n\n\n// Section Parameters.Param\n\n";
  s += u"const " + arrayType + u" " + arrayName +
       u" PCONST = {\t//CanParamIndex type value array constants\n" + WriteIfdefPairItems() + u"};\n\n";
  s += u"const " + K(PK_IndexType) + u" *ptr" + arrayName + u" = " + arrayName + u";\n\n";
  Write(source, PK_SubtitleCanParamIndex, s);
  return s;
}

// Returns the enum lines of a subtree in document order. A null or skipped node drops its whole
// subtree, and a leaf without a CanCode gives no line and leaves the counter alone.
// CollectCanParamIndex must select the same leaves under the same conditions, or the two arrays no
// longer match by position.
XString CXmlGenerate::WriteCanIndexItems(const CXNode* node, bool codeMode) {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  XString text;
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
    if (codeMode) {
      // A pair without a name carries just a directive, so the array gets the same #ifdef nesting
      // as the enum.
      AddIfdefPair(u"", ifdef, u"", u"");
    }
  }
  if (!IsLeaf(node)) {
    for (const CXNode* child : node->GetChildNodes()) {
      text += WriteCanIndexItems(child, codeMode);
    }
  } else if (const XString& canCode = node->GetAttribute(u"CanCode"); !canCode.empty()) {
    const XString product = GetCountProduct(node);
    const XString comment = u"\t//" + (product.empty() ? XString() : u"[" + product + u"] ") +
                            CounterText(CanCounter) + EscapeComment(node->GetAttribute(u"Comment"));
    const XString enumerator = K(PK_CanIndexPName) + NamePath(node) + K(PK_CanIndexSName);
    if (!codeMode) {
      text += u"\t" + enumerator + u"," + comment + u"\n";
    } else {
      const XString code = K(PK_DEnumPName) + enumerator + K(PK_DEnumSName);
      text += u"\t" + code + u" = " + canCode + u"," + comment + u"\n";
      AddIfdefPair(code, u"", u"", comment);
    }
    // Counts conditional items whether or not they are compiled, so the number in a comment can be
    // higher than the enumerator's value.
    CanCounter++;
  }
  if (conditional) {
    text += u"#endif // " + ifdef + u"\n";
    if (codeMode) {
      AddIfdefPair(u"", u"", ifdef, u"");
    }
  }
  return text;
}

// The counterpart of WriteCanIndexItems that produces no text: it only appends pairs, with the
// parameter index enumerator in place of the CAN code.
void CXmlGenerate::CollectCanParamIndex(const CXNode* node) {
  if (node == nullptr || IsSkippedElement(node)) {
    return;
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  if (conditional) {
    AddIfdefPair(u"", ifdef, u"", u"");
  }
  if (!IsLeaf(node)) {
    for (const CXNode* child : node->GetChildNodes()) {
      CollectCanParamIndex(child);
    }
  } else if (!node->GetAttribute(u"CanCode").empty()) {
    const XString product = GetCountProduct(node);
    const XString comment = u"\t//" + (product.empty() ? XString() : u"[" + product + u"] ") +
                            CounterText(CanCounter) + EscapeComment(node->GetAttribute(u"Comment"));
    AddIfdefPair(K(PK_ParamIndexPName) + NamePath(node) + K(PK_ParamIndexSName), u"", u"", comment);
    CanCounter++;
  }
  if (conditional) {
    AddIfdefPair(u"", u"", ifdef, u"");
  }
}

XString CXmlGenerate::WriteIfdefPairItems() const {
  XString text;
  const CXNode* list = IfdefPairList();
  if (list == nullptr) {
    return text;
  }
  const auto& entries = list->GetChildNodes();
  for (size_t i = 0; i < entries.size(); i++) {
    const CXNode* entry = entries[i];
    const XString& ifdef1 = entry->GetAttribute(u"ifdef1");
    const XString& ifdef2 = entry->GetAttribute(u"ifdef2");
    if (IsConditional(ifdef1)) {
      text += u"#ifdef " + ifdef1 + u"\n";
    }
    if (!entry->GetName().empty()) {
      // The comma goes before the comment, which would otherwise swallow it. It depends on the
      // position in the list, directive entries included: in the list X, #ifdef, Y, #endif, Y is
      // entry 2 of 4 and keeps its comma. C allows a trailing comma in an initialiser, so the
      // array still compiles when the condition drops Y.
      text += u"\t" + entry->GetName() + (i + 1 < entries.size() ? u"," : u"") + PairComment(entry) + u"\n";
    }
    if (IsConditional(ifdef2)) {
      text += u"#endif // " + ifdef2 + u"\n";
    }
  }
  return text;
}
