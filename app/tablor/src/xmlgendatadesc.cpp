// Data descriptor file: one table entry per distinct combination of value
// type, increment, scale, precision and enum table among the parameters, an
// enum that numbers the entries and an identifier per parameter.
#include "xmlgenerate.h"

namespace {

// The text is appended to the output line as it is, so it has to bring its own comment marks. An
// entry without a comment adds nothing.
XString EntryComment(const CXNode* entry) {
  const CXNode* comment = entry->FindChild(u"comment");
  return comment != nullptr ? comment->GetOwnText() : XString();
}

}  // namespace

// Walks the parameters once to fill the descriptor lists, then writes the header and the source
// from them. The source text is returned.
XString CXmlGenerate::GenerateDataDesc() {
  XString failure;
  if (!StartGenerator("Generating data descriptors...", true, true, true, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileDataDesc, header, source, failure)) {
    return failure;
  }
  NewDataDescLists();
  const CXNode* param = ParamRoot();
  const XString& name = K(PK_DataDescName);
  const CDescTable table = DescTable(name);
  // The aliases are known once the entries are collected.
  const XString members = CollectDataDesc(param);
  Write(header, PK_SubtitleDataDesc,
        DescEnumHeader(u"_XML_DATA_DESC_H_", name, PK_DDIndexPName, PK_DDIndexSName, u"// DataDesc", table,
                       members, WriteDataDescAliases()));

  XString s = IncludeLine(K(PK_FileDataDesc)) + u"\n" + IncludeLine(K(PK_FileEnumTypes)) + u"\n\n\n";
  s += DescTableDefinition(table, u"// DataDesc constants", WriteDataDescItems());
  Write(source, PK_SubtitleDataDesc, s);
  return s;
}

// Returns the enum members for the header and fills the descriptor lists on the way. A leaf adds a
// member only if AddDataDesc reports no equal entry, so of two parameters with the same
// description the second gets no member line.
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
  // Must match the array name that GenerateEnumTypes builds for a type with explicit values, since
  // the table refers to that array by address. Other types get NULL.
  const XString extptr =
      ValuedEnums.contains(type) ? u"&" + K(PK_ConstPName) + type + K(PK_ConstSName) : XString(u"NULL");
  const CXNode* equal =
      AddDataDesc(identifier, node->GetAttribute(u"CommType"), node->GetAttribute(u"Incr"),
                  node->GetAttribute(u"Scale"), node->GetAttribute(u"Precision"), extptr, u"");
  return equal == nullptr ? u"\t" + identifier + u"," + CommentOf(node) + u"\n" : XString();
}

// Writes one initializer row per list entry, in list order. The comma goes before the comment, so
// that a line comment cannot swallow it, and the last row has none.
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

// Gives each alias a define that leads to the identifier stored as its text. A missing list gives
// no lines.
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
