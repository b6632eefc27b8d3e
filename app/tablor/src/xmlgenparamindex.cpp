// Parameter index file: one enumerator per parameter in the depth-first
// order that numbers the parameters, the maximum and the bounds of the two
// parameter stores.
#include "xmlgenerate.h"

XString CXmlGenerate::GenerateParamIndex() {
  XString failure;
  if (!StartGenerator("Generating parameter index...", true, false, false, failure)) {
    return failure;
  }
  if (!CheckParameterNumbering(failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileParamIndex, header, source, failure)) {
    return failure;
  }
  CXNode* param = ParamRoot();
  const XString& ifdef = IfDefOf(param);
  const bool conditional = IsConditional(ifdef);
  const XString headComment = CommentOf(param);
  const XString maximum =
      K(PK_EnumPMax) + K(PK_ParamIndexPName) + K(PK_ParamIndexName) + K(PK_ParamIndexSName) + K(PK_EnumSMax);
  const XString maximumName = K(PK_EnumPMax) + K(PK_ParamIndexName) + K(PK_EnumSMax);

  ParamCounter = 0;
  XString h = u"#ifndef _XML_PARAM_INDEX_H_\n#define _XML_PARAM_INDEX_H_\n\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n\n\n// Section Parameters.Param\n\n";
  if (conditional) {
    h += u"#ifdef " + ifdef + u"\n";
  }
  h += u"enum " + K(PK_EnumPName) + K(PK_ParamIndexName) + K(PK_EnumSName) + u" {\n";
  if (!headComment.empty()) {
    h += headComment + u"\n";
  }
  h += WriteParamIndexItems(param);
  h += u"\t" + maximum + u"\t\t//" + CounterText(ParamCounter) + u"ParamIndex type maximum\n};\n\n";
  h += u"typedef " + K(PK_IndexType) + u" " + K(PK_ParamIndexName) + u";" + headComment + u"\n";
  h += u"#define " + maximumName + u" " + maximum + u"\t//ParamIndex type maximum\n";

  // The stores' ranges: from the first leaf of the group's first child to
  // the last leaf of its last child.
  struct CStore {
    const char16_t* Group;
    PatternKey First;
    PatternKey Last;
    const char16_t* Name;
  };
  const CStore stores[] = {{u"Conf", PK_ConfFirstName, PK_ConfLastName, u"Conf"},
                           {u"Pst", PK_PstFirstName, PK_PstLastName, u"Pst"}};
  for (const CStore& store : stores) {
    XString first = maximum;
    XString last = maximum;
    const CXNode* group = param->FindDescendant(store.Group);
    if (group != nullptr && group->GetChildCount() > 0) {
      first =
          K(PK_ParamIndexPName) + NamePath(FirstLeaf(group->GetChildNodes().front())) + K(PK_ParamIndexSName);
      last =
          K(PK_ParamIndexPName) + NamePath(LastLeaf(group->GetChildNodes().back())) + K(PK_ParamIndexSName);
    }
    h +=
        u"#define " + K(store.First) + u" " + first + u"\t//ParamIndex " + store.Name + u" first parameter\n";
    h += u"#define " + K(store.Last) + u" " + last + u"\t//ParamIndex " + store.Name + u" last parameter\n";
  }
  if (conditional) {
    h += u"#endif // " + ifdef + u"\n";
  }
  h += u"\n#endif // _XML_PARAM_INDEX_H_\n\n";
  Write(header, PK_SubtitleParamIndex, h);

  XString s =
      IncludeLine(K(PK_FileParamIndex)) + u"\n#include <datadef.h>\n\n\n// Section Parameters.Param\n\n";
  s += u"const " + K(PK_IndexType) + u" const" + maximumName + u" = " + maximumName +
       u";\t//Constant ParamIndex type maximum\n\n";
  s += u"\n\n";
  Write(source, PK_SubtitleParamIndex, s);
  return s;
}

XString CXmlGenerate::WriteParamIndexItems(const CXNode* node) {
  // A place kept for a parameter compiled out shows the number the
  // parameter has; its enumerator is its own, so that code naming the
  // parameter still fails to compile without the symbol.
  std::unordered_map<const CXNode*, int32_t> numbers;
  return WalkParameters(
      node,
      [&](const CXNode* leaf) {
        XString text;
        const XString& count = leaf->GetAttribute(u"Count");
        text += u"\t" + K(PK_ParamIndexPName) + NamePath(leaf) + K(PK_ParamIndexSName) + u",\t//" +
                (count.empty() ? XString() : u"[" + count + u"] ") + CounterText(ParamCounter) +
                EscapeComment(leaf->GetAttribute(u"Comment")) + u"\n";
        numbers[leaf] = ParamCounter;
        ParamCounter++;
        return text;
      },
      [&](const CXNode* leaf) {
        return u"\t" + K(PK_ParamIndexPName) + NamePath(leaf) + K(PK_ParamIndexSName) + u"_absent,\t//" +
               CounterText(numbers[leaf]) + u"compiled out\n";
      });
}
