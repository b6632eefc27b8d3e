// Data descriptor file: one table entry per distinct combination of value
// type, increment, scale, precision and enum table among the parameters, an
// enum that numbers the entries and an identifier per parameter.
#include "xmlgenerate.h"

namespace {

XString EntryComment(const CXNode* entry) {
  const CXNode* comment = entry->FindChild(u"comment");
  return comment != nullptr ? comment->GetOwnText() : XString();
}

}  // namespace

XString CXmlGenerate::GenerateDataDesc() {
  XString failure;
  if (!StartGenerator("Generating data descriptors...", true, true, true, failure)) {
    return failure;
  }
  const std::filesystem::path header = HeaderPath(PK_FileDataDesc);
  std::filesystem::path source;
  if (!SourcePath(PK_FileDataDesc, header, source)) {
    return u"// FileDataDesc isn't a header name\n\n\n";
  }
  NewDataDescLists();
  const CXNode* param = ParamRoot();
  const XString& ifdef = param->GetAttribute(u"IfDef");
  const bool conditional = IsConditional(ifdef);
  const XString& name = K(PK_DataDescName);
  const XString itemType = K(PK_StructPName) + name + u"Item" + K(PK_StructSName);
  const XString tableType = K(PK_StructPName) + name + u"Table" + K(PK_StructSName);
  const XString tableName = K(PK_ConstPName) + name + u"Table" + K(PK_ConstSName);
  const XString enumMax = K(PK_EnumPMax) + K(PK_EnumPName) + name + K(PK_EnumSName) + K(PK_EnumSMax);

  XString h = u"#ifndef _XML_DATA_DESC_H_\n#define _XML_DATA_DESC_H_\n\n#include <datadef.h>\n" +
              IncludeLine(u"XmlImplicit.h") + u"\n" + IncludeLine(K(PK_FileConditions)) + u"\n\n\n";
  if (conditional) {
    h += u"#ifdef " + ifdef + u"\n";
  }
  h += u"// Section Parameters.Param\n\nenum " + K(PK_EnumPName) + name + K(PK_EnumSName) +
       u"{\t// DataDesc enum\n";
  h += CollectDataDesc(param);
  h += u"\t" + K(PK_EnumPMax) + K(PK_DDIndexPName) + name + K(PK_DDIndexSName) + K(PK_EnumSMax) + u"\n};\n\n";
  h += u"#define " + enumMax + u" " + K(PK_EnumPMax) + K(PK_DDIndexPName) + name + K(PK_DDIndexSName) +
       K(PK_EnumSMax) + u"\t//Enum type maximum\n\n";
  h += u"typedef " + itemType + u" " + tableType + u"[" + enumMax + u"];\t// DataDesc type\n\n";
  h += WriteDataDescAliases() + u"\n\n";
  h += u"extern const " + tableType + u" " + tableName + u" PCONST;\t// DataDesc constants\n\n";
  if (conditional) {
    h += u"#endif // " + ifdef + u"\n";
  }
  h += u"#endif // _XML_DATA_DESC_H_\n\n";
  Write(header, PK_SubtitleDataDesc, h);

  XString s = IncludeLine(K(PK_FileDataDesc)) + u"\n" + IncludeLine(K(PK_FileEnumTypes)) + u"\n\n\n";
  s += u"const " + tableType + u" " + tableName + u" PCONST = {\t// DataDesc constants\n" +
       WriteDataDescItems() + u"};\n\n";
  s += u"const " + itemType + u" *ptr" + tableName + u" = " + tableName + u";\n\n";
  Write(source, PK_SubtitleDataDesc, s);
  return s;
}

XString CXmlGenerate::CollectDataDesc(const CXNode* node) {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  if (!IsLeaf(node)) {
    XString text;
    for (const CXNode* child : node->GetChildNodes()) {
      text += CollectDataDesc(child);
    }
    return text;
  }
  const XString identifier = K(PK_DDIndexPName) + NamePath(node) + K(PK_DDIndexSName);
  const XString& type = node->GetAttribute(u"Type");
  const XString extptr =
      ValuedEnums.contains(type) ? u"&" + K(PK_ConstPName) + type + K(PK_ConstSName) : XString(u"NULL");
  const CXNode* equal =
      AddDataDesc(identifier, node->GetAttribute(u"CommType"), node->GetAttribute(u"Incr"),
                  node->GetAttribute(u"Scale"), node->GetAttribute(u"Precision"), extptr, u"");
  return equal == nullptr ? u"\t" + identifier + u"," + CommentOf(node) + u"\n" : XString();
}

XString CXmlGenerate::WriteDataDescItems() const {
  XString text;
  const CXNode* list = DataDescList();
  if (list == nullptr) {
    return text;
  }
  const auto& entries = list->GetChildNodes();
  for (size_t k = 0; k < entries.size(); k++) {
    const CXNode* e = entries[k];
    text += u"\t{/*Type*/ " + e->GetAttribute(u"type") + u", /*Incr*/ " + e->GetAttribute(u"incr") +
            u", /*Scale*/ " + e->GetAttribute(u"scale") + u", /*Precision*/ " +
            e->GetAttribute(u"precision") + u", /*ExtPtr*/ " + e->GetAttribute(u"extptr") + u"}" +
            (k + 1 < entries.size() ? u"," : u"") + EntryComment(e) + u"\n";
  }
  return text;
}

XString CXmlGenerate::WriteDataDescAliases() const {
  XString text;
  const CXNode* list = DataDescAliasList();
  if (list == nullptr) {
    return text;
  }
  for (const CXNode* alias : list->GetChildNodes()) {
    text += u"#define " + alias->GetName() + u" " + alias->GetOwnText() + EntryComment(alias) + u"\n";
  }
  return text;
}
