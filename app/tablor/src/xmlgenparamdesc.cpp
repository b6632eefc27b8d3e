// Parameter descriptor and CAN descriptor files: one initialiser per
// parameter (per CAN-coded parameter), tying it to its place in the value
// structure, its data and index descriptors and its texts.
#include "xmlgenerate.h"

XString CXmlGenerate::GenerateParamDesc() {
  XString failure;
  if (!StartGenerator("Generating parameter descriptors...", true, true, true, failure)) {
    return failure;
  }
  if (!CheckParameterNumbering(failure)) {
    return failure;
  }
  const std::filesystem::path header = HeaderPath(PK_FileParamDesc);
  std::filesystem::path source;
  if (!SourcePath(PK_FileParamDesc, header, source)) {
    return u"// FileParamDesc isn't a header name\n\n\n";
  }
  const XString itemType = K(PK_StructPName) + K(PK_ParamDescName) + u"Item" + K(PK_StructSName);
  const XString tableType = K(PK_StructPName) + K(PK_ParamDescName) + u"Table" + K(PK_StructSName);
  const XString tableName = K(PK_ConstPName) + K(PK_ParamDescName) + u"Table" + K(PK_ConstSName);

  XString h =
      u"#ifndef _XML_PARAM_DESC_H_\n#define _XML_PARAM_DESC_H_\n\n#include <datadef.h>\n#include "
      u"\"XmlImplicit.h\"\n" +
      IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileParamIndex)) + u"\n\n\n";
  h += u"typedef " + itemType + u" " + tableType + u"[" + K(PK_EnumPMax) + K(PK_ParamIndexName) +
       K(PK_EnumSMax) + u"];\t// ParamDesc type\n\n";
  h += u"extern const " + tableType + u" " + tableName + u" PCONST;\t// ParamDesc constants\n\n";
  h += u"#endif // _XML_PARAM_DESC_H_\n\n";
  Write(header, PK_SubtitleParamDesc, h);

  XString s = IncludeLine(K(PK_FileParamDesc)) + u"\n" + IncludeLine(K(PK_FileVariables)) + u"\n" +
              IncludeLine(K(PK_FileDataDesc)) + u"\n" + IncludeLine(K(PK_FileIndexDesc)) + u"\n" +
              IncludeLine(K(PK_FileStringIndex)) + u"\n\n\n";
  s += u"const " + tableType + u" " + tableName + u" PCONST = {\t// ParamDesc constants\n";
  s += WriteParamDescItems(ParamRoot(), ParamRoot());
  s += u"};\n\n";
  s += u"const " + itemType + u" *ptr" + tableName + u" = " + tableName + u";\n\n";
  Write(source, PK_SubtitleParamDesc, s);
  return s;
}

XString CXmlGenerate::GetParamOption(const CXNode* node) const {
  const XString& access = node->GetAttribute(u"Access");
  XString option;
  if (access.empty()) {
    option = K(PK_Access0);
  } else if (access.find(u"ACCESS") != XString::npos) {
    option = access;
  } else {
    option = K(PK_AccessPName) + access + K(PK_AccessSName);
  }
  const std::pair<const char16_t*, PatternKey> flags[] = {{u"ReadOnly", PK_ReadOnly},
                                                          {u"Dynamic", PK_Dynamic},
                                                          {u"Local", PK_Local},
                                                          {u"Secret", PK_Secret},
                                                          {u"Valid", PK_Valid}};
  for (const auto& [attribute, key] : flags) {
    if (IsTrue(node->GetAttribute(attribute))) {
      option += u" | " + K(key);
    }
  }
  return option;
}

XString CXmlGenerate::WriteParamDescItems(const CXNode* node, const CXNode* root) const {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  const XString& ifdef = node->GetAttribute(u"IfDef");
  const bool conditional = IsConditional(ifdef);
  XString text;
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
  }
  if (!IsLeaf(node)) {
    for (const CXNode* child : node->GetChildNodes()) {
      text += WriteParamDescItems(child, root);
    }
  } else {
    const XString path = NamePath(node);
    const XString& byteType = K(PK_ParamByteType);
    const XString& variable = K(PK_VariablePName);
    XString unit = K(PK_StringIndexPUnit) + path + K(PK_StringIndexSUnit);
    const XString& type = node->GetAttribute(u"Type");
    if (const CXNode* enumType = type.empty() ? nullptr : FindEnumType(type);
        enumType != nullptr && enumType->GetChildCount() > 0) {
      unit = K(PK_StringIndexPName) + enumType->GetChildNodes().front()->GetName() + K(PK_StringIndexSName);
    }
    text += u"\t{/*Option*/ " + GetParamOption(node) + u",\n\t\t/*Offset*/ (" + K(PK_ParamOffsetType) +
            u")((" + byteType + u")&" + variable + GetFirstElementPath(node) + u" - (" + byteType + u")&" +
            variable + root->GetName() + u"),\n\t\t/*IData*/ " + K(PK_DDIndexPName) + path +
            K(PK_DDIndexSName) + u",\n\t\t/*IIndex*/ " + K(PK_IDIndexPName) + path + K(PK_IDIndexSName) +
            u",\n\t\t/*IDest*/ " + K(PK_StringIndexPName) + path + K(PK_StringIndexSName) +
            u",\n\t\t/*IUnit*/ " + unit + u"}," + CommentOf(node) + u"\n";
  }
  if (conditional) {
    text += u"#endif // " + ifdef + u"\n";
  }
  return text;
}

XString CXmlGenerate::GenerateCanDesc() {
  XString failure;
  if (!StartGenerator("Generating CAN descriptors...", true, true, true, failure)) {
    return failure;
  }
  const std::filesystem::path header = HeaderPath(PK_FileCanDesc);
  std::filesystem::path source;
  if (!SourcePath(PK_FileCanDesc, header, source)) {
    return u"// FileCanDesc isn't a header name\n\n\n";
  }
  const XString itemType = K(PK_StructPName) + K(PK_CanDescName) + u"Item" + K(PK_StructSName);
  const XString tableType = K(PK_StructPName) + K(PK_CanDescName) + u"Table" + K(PK_StructSName);
  const XString tableName = K(PK_ConstPName) + K(PK_CanDescName) + u"Table" + K(PK_ConstSName);

  XString h =
      u"#ifndef _XML_CAN_DESC_H_\n#define _XML_CAN_DESC_H_\n\n#include <datadef.h>\n#include "
      u"\"XmlImplicit.h\"\n" +
      IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileCanIndex)) + u"\n\n\n";
  h += u"typedef " + itemType + u" " + tableType + u"[" + K(PK_EnumPMax) + K(PK_CanIndexName) +
       K(PK_EnumSMax) + u"];\t// CanDesc type\n\n";
  h += u"extern const " + tableType + u" " + tableName + u" PCONST;\t// CanDesc constants\n\n";
  h += u"#endif // _XML_CAN_DESC_H_\n\n";
  Write(header, PK_SubtitleCanDesc, h);

  XString s = IncludeLine(K(PK_FileCanDesc)) + u"\n" + IncludeLine(K(PK_FileCanVariables)) + u"\n\n\n";
  s += u"const " + tableType + u" " + tableName + u" PCONST = {\t// CanDesc constants\n";
  s += WriteCanDescItems(ParamRoot(), ParamRoot());
  s += u"};\n\n";
  s += u"const " + itemType + u" *ptr" + tableName + u" = " + tableName + u";\n\n";
  Write(source, PK_SubtitleCanDesc, s);
  return s;
}

XString CXmlGenerate::WriteCanDescItems(const CXNode* node, const CXNode* root) const {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  const XString& ifdef = node->GetAttribute(u"IfDef");
  const bool conditional = IsConditional(ifdef);
  XString text;
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
  }
  if (!IsLeaf(node)) {
    for (const CXNode* child : node->GetChildNodes()) {
      text += WriteCanDescItems(child, root);
    }
  } else if (!node->GetAttribute(u"CanCode").empty()) {
    const XString& byteType = K(PK_ParamByteType);
    const XString product = GetCountProduct(node);
    const XString member =
        K(PK_CanName) + u"Param." + NamePath(node) + (product.empty() ? XString() : u"[0]");
    const XString stem = member.substr(0, member.size() >= 2 ? member.size() - 2 : 0);
    const XString size =
        product.empty() ? XString(u"0")
                        : u"(" + byteType + u")&" + stem + u"1]" + u"- (" + byteType + u")&" + stem + u"0]";
    text += u"\t{/*Option*/ " + GetParamOption(node) + u",\n\t\t/*Type*/ " + node->GetAttribute(u"CommType") +
            u",\n\t\t/*CanCode*/ " + node->GetAttribute(u"CanCode") + u",\n\t\t/*CanType*/ " +
            node->GetAttribute(u"CanType") + u",\n\t\t/*CanOffset*/ (" + K(PK_CanOffsetType) + u")((" +
            byteType + u")&" + member + u" - (" + byteType + u")&" + K(PK_CanName) + root->GetName() + u")" +
            u",\n\t\t/*Count*/ " + (product.empty() ? XString(u"0") : product) + u",\n\t\t/*Size*/ " + size +
            u"}," + CommentOf(node) + u"\n";
  }
  if (conditional) {
    text += u"#endif // " + ifdef + u"\n";
  }
  return text;
}
