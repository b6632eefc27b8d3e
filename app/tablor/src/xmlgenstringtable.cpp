// String table files: per language, the table of pointers to that
// language's texts in the order of the string index.
#include "xmlgenerate.h"

// Writes, for each language present, a header declaring that language's table and a source filling
// it with the identifiers that GenerateStrings declares. The table holds no texts itself, so its
// entries have to spell those identifiers exactly, prefix, suffix and language letter included.
// Entry order is the contract with GenerateStringIndex: an enumerator is used as a position here,
// and nothing in the generated C would report two entries that changed places. The last source
// written is returned, empty if no language is present.
XString CXmlGenerate::GenerateStringTable() {
  XString failure;
  if (!StartGenerator("Generating string table...", true, true, true, failure)) {
    return failure;
  }
  // The strings key is checked as well because the table's header includes the strings header by a
  // name derived from that key.
  if (!CheckHeaderKey(PK_FileStringTable) || !CheckHeaderKey(PK_FileStrings)) {
    return HeaderKeyFailure(PK_FileStringTable);
  }
  const CXNode* param = ParamRoot();
  const XString& ifdef = IfDefOf(param);
  const bool conditional = IsConditional(ifdef);
  const XString c = CommentOf(param);
  const std::filesystem::path keyPath = HeaderPath(PK_FileStringTable);
  const XString tableType = K(PK_StructPName) + K(PK_StringName) + u"Table" + K(PK_StructSName);

  XString s;
  for (int letter = 0; letter < MaxLanguages; letter++) {
    if (!LanguagePresent(letter)) {
      continue;
    }
    const XString suffix = XString(u"_") + static_cast<XChar>(u'A' + letter);
    std::filesystem::path header;
    std::filesystem::path source;
    LanguagePaths(keyPath, suffix, header, source);
    // GenerateStringIndex builds this same name when it takes the table's address, so the two
    // expressions have to change together.
    const XString tableName = K(PK_ConstPName) + K(PK_StringName) + u"Table" + K(PK_ConstSName) + suffix;

    XString h = u"#ifndef _XML_STRING_TABLE" + suffix + u"_H_\n#define _XML_STRING_TABLE" + suffix +
                u"_H_\n\n" + IncludeLine(u"XmlImplicit.h") + u"\n" + IncludeLine(K(PK_FileConditions)) +
                u"\n" + IncludeLine(K(PK_FileStringIndex)) + u"\n" +
                IncludeLine(KeyStem(PK_FileStrings) + suffix + u".h") + u"\n\n\n";
    if (conditional) {
      h += u"#ifdef " + ifdef + u"\n";
    }
    h += u"extern " + tableType + u" " + tableName + u" PCONST;" + c + u"\n\n";
    if (conditional) {
      h += u"#endif // " + ifdef + u"\n";
    }
    h += u"#endif // _XML_STRING_TABLE" + suffix + u"_H_\n\n";
    Write(header, PK_SubtitleStringTable, h);

    s = IncludeLine(KeyStem(PK_FileStringTable) + suffix + u".h") + u"\n\n\n";
    if (conditional) {
      s += u"#ifdef " + ifdef + u"\n";
    }
    s += tableType + u" " + tableName + u" PCONST = {" + c + u"\n";
    // The language name fills slot 0, which the index reserves for it ahead of the parameters.
    s += u"\t// Language name\n\t" + K(PK_StringsPName) + K(PK_LanguageName) + K(PK_StringsSName) + suffix +
         u",\t// Language name\n";
    s += u"\t// Section Parameters.Param Unit\n";
    // Units come before names, as in the index. With two parameters the units fill slots 1 and 2
    // and the names slots 3 and 4.
    WriteParamStringRefs(param, true, suffix, s);
    s += u"\t// Section Parameters.Param Desc\n";
    WriteParamStringRefs(param, false, suffix, s);
    s += u"\n\t// Section Definitions.Enum\n" + WriteEnumStringRefs(DefinitionsEnum, suffix);
    s += u"\n\t// Section Strings\n" + WriteSectionStringRefs(StringsSection(), suffix);
    s += u"};\n\n";
    if (conditional) {
      s += u"#endif // " + ifdef + u"\n";
    }
    s += u"\n";
    Write(source, PK_SubtitleStringTable, s);
  }
  return s;
}

// Skips the same elements and opens the same conditions as GatherParamStringIds. A parameter
// compiled out therefore drops out of both the enumeration and the table, and the entries after it
// move up equally in each.
void CXmlGenerate::WriteParamStringRefs(const CXNode* node, bool units, XStringView suffix,
                                        XString& out) const {
  if (node == nullptr || IsSkippedElement(node)) {
    return;
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  if (conditional) {
    out.append(u"#ifdef ").append(ifdef).append(u"\n");
  }
  if (IsLeaf(node)) {
    out.append(u"\t")
        .append(units ? K(PK_StringsPUnit) : K(PK_StringsPName))
        .append(NamePath(node))
        .append(units ? K(PK_StringsSUnit) : K(PK_StringsSName))
        .append(suffix)
        .append(u",")
        .append(CommentOf(node))
        .append(u"\n");
  } else {
    for (const CXNode* child : node->GetChildNodes()) {
      WriteParamStringRefs(child, units, suffix, out);
    }
  }
  if (conditional) {
    out.append(u"#endif // ").append(ifdef).append(u"\n");
  }
}

// The condition of an item is repeated around its entry, while a condition on the enum type is not
// consulted, which agrees with CollectEnumStringIds.
XString CXmlGenerate::WriteEnumStringRefs(const CXNode* enumSection, XStringView suffix) const {
  XString text;
  if (enumSection == nullptr) {
    return text;
  }
  for (const CXNode* type : enumSection->GetChildNodes()) {
    for (const CXNode* item : type->GetChildNodes()) {
      XString line = u"\t" + K(PK_StringsPName) + item->GetName() + K(PK_StringsSName) + XString(suffix) +
                     u"," + CommentOf(item) + u"\n";
      const XString& ifdef = IfDefOf(item);
      if (IsConditional(ifdef)) {
        line = u"#ifdef " + ifdef + u"\n" + line + u"#endif // " + ifdef + u"\n";
      }
      text += line;
    }
  }
  return text;
}

XString CXmlGenerate::WriteSectionStringRefs(const CXNode* strings, XStringView suffix) const {
  XString text;
  if (strings == nullptr) {
    return text;
  }
  const auto& entries = strings->GetChildNodes();
  // The loop counts positions because the comma depends on being last: of three entries, those at
  // 0 and 1 get one and the entry at 2 does not. If the last is compiled out, the comma before it
  // ends the list, which C allows in an initialiser.
  for (size_t i = 0; i < entries.size(); i++) {
    const CXNode* entry = entries[i];
    XString line = u"\t" + K(PK_StringsPName) + entry->GetName() + K(PK_StringsSName) + XString(suffix) +
                   (i + 1 < entries.size() ? u"," : u"") + CommentOf(entry) + u"\n";
    const XString& ifdef = IfDefOf(entry);
    if (IsConditional(ifdef)) {
      line = u"#ifdef " + ifdef + u"\n" + line + u"#endif // " + ifdef + u"\n";
    }
    text += line;
  }
  return text;
}
