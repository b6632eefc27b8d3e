// String index file: one enum member per text the device shows, in the
// order every language's string table follows, and the table of languages.
#include "xmlgenerate.h"

// Builds a C header and source that number the device's texts and gather the per-language tables,
// and returns the source text, or the failure message if a check stops it first. The enumerators
// carry no explicit values, so position alone decides each number: language name, parameter units,
// parameter names, enum items, then section strings. GenerateStringTable lays out its entries in
// the same order, so a change to the order has to be made in both. StringCounter runs on through
// the collecting methods and supplies the numbers printed in the comments.
XString CXmlGenerate::GenerateStringIndex() {
  StringCounter = 0;
  XString failure;
  if (!StartGenerator("Generating string index...", true, true, true, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileStringIndex, header, source, failure)) {
    return failure;
  }
  const CXNode* param = ParamRoot();
  const XString& ifdef = IfDefOf(param);
  const bool conditional = IsConditional(ifdef);
  const XString c = CommentOf(param);
  // The closing enumerator stands for no text; its value is the number of texts. With two
  // parameters, one enum item and one section string, the language name is 0, the units 1 and 2,
  // the names 3 and 4, the item 5, the string 6 and this one 7, so a table sized by it has slots 0
  // to 6.
  const XString closing = K(PK_EnumPMax) + K(PK_StringIndexPName) + K(PK_StringIndexName) +
                          K(PK_StringIndexSName) + K(PK_EnumSMax);
  const XString tableType = K(PK_StructPName) + K(PK_StringName) + u"Table" + K(PK_StructSName);
  const XString languageType = K(PK_StructPName) + K(PK_LanguageName) + u"Table" + K(PK_StructSName);
  const XString languageTable = K(PK_ConstPName) + K(PK_LanguageName) + u"Table" + K(PK_ConstSName);
  const XString maximumName = K(PK_EnumPMax) + K(PK_StringIndexName) + K(PK_EnumSMax);

  XString h = u"#ifndef _XML_STRING_INDEX_H_\n#define _XML_STRING_INDEX_H_\n\n" +
              IncludeLine(u"XmlImplicit.h") + u"\n" + IncludeLine(K(PK_FileConditions)) + u"\n\n\n";
  if (conditional) {
    h += u"#ifdef " + ifdef + u"\n";
  }
  h += u"enum " + K(PK_EnumPName) + K(PK_StringIndexName) + K(PK_EnumSName) + u" {\n" + c +
       u"\t// Language name\n";
  h += u"\t" + K(PK_StringIndexPName) + K(PK_LanguageName) + K(PK_StringIndexSName) + u",\t//" +
       CounterText(0) + u" Language name\n";
  // Number 0 went to the language name above, so the collected texts start at 1.
  StringCounter = 1;
  h += u"\t// Section Parameters.Param\n";
  h += GatherParamStringIds(param, true);
  h += GatherParamStringIds(param, false);
  h += u"\n\t// Section Definitions.Enum\n";
  h += CollectEnumStringIds(DefinitionsEnum);
  h += u"\n\t// Section Strings\n";
  h += CollectStringIds(StringsSection());
  h += u"\t" + closing + u"\t//" + CounterText(StringCounter) + u" StringIndex type maximum\n};\n\n";
  h += u"typedef " + K(PK_IndexType) + u" " + K(PK_StringIndexName) + u";" + c + u"\n";
  h += u"#define " + maximumName + u" " + closing + u"\t//StringIndex type maximum\n";
  if (conditional) {
    h += u"#endif // " + ifdef + u"\n";
  }
  h += u"typedef const char_t* const " + tableType + u"[" + closing + u"];\t// String table type" + c +
       u"\n\n";
  // The initialiser in the source writes MaxLanguages entries, so this literal must not be smaller
  // than MaxLanguages.
  h += u"#define MAX_LANGUAGE 10\t// Languages\n";
  h += u"typedef const " + tableType + u" * " + languageType +
       u"[MAX_LANGUAGE];\t// Language string table type\n";
  h += u"extern  const " + languageType + u" " + languageTable + u";\t// Language string table\n\n";
  h += u"\n#endif // _XML_STRING_INDEX_H_\n\n";
  Write(header, PK_SubtitleStringIndex, h);

  XString s = IncludeLine(K(PK_FileStringIndex)) + u"\n";
  const XString tableStem = KeyStem(PK_FileStringTable);
  for (int letter = 0; letter < MaxLanguages; letter++) {
    if (LanguagePresent(letter)) {
      s += IncludeLine(tableStem + u"_" + static_cast<XChar>(u'A' + letter) + u".h") + u"\n";
    }
  }
  s += u"#include <datadef.h>\n\n\n";
  s += u"const " + languageType + u" " + languageTable + u" = {\t// Language string table\n";
  for (int letter = 0; letter < MaxLanguages; letter++) {
    if (LanguagePresent(letter)) {
      // The name has to match the one GenerateStringTable gives the table of this letter.
      s += u"\t&" + K(PK_ConstPName) + K(PK_StringName) + u"Table" + K(PK_ConstSName) + u"_" +
           static_cast<XChar>(u'A' + letter);
    } else {
      // An absent language still takes its slot, which keeps the index equal to the letter: with A
      // and C present, slots 0 and 2 hold tables and slot 1 is NULL.
      s += u"\tNULL";
    }
    s += letter + 1 < MaxLanguages ? u",\n" : u"\n";
  }
  s += u"};\n\n";
  s += u"const " + K(PK_IndexType) + u" constsniACCESS0 = sniACCESS0;\n";
  s += u"const pvoidptr_t ptr" + languageTable + u" = &" + languageTable + u";\n";
  s += u"const " + K(PK_IndexType) + u" const" + K(PK_StringIndexPName) + K(PK_LanguageName) +
       K(PK_StringIndexSName) + u" = " + K(PK_StringIndexPName) + K(PK_LanguageName) +
       K(PK_StringIndexSName) + u";\n";
  s += u"const " + K(PK_IndexType) + u" const" + maximumName + u" = " + maximumName + u";\n\n\n";
  Write(source, PK_SubtitleStringIndex, s);
  return s;
}

// The counter advances for conditional elements too, so a printed number equals the compiled value
// as long as no earlier element is compiled out.
XString CXmlGenerate::StringIdLine(XStringView member, const CXNode* element) {
  XString line = u"\t" + XString(member) + u",\t//" + CounterText(StringCounter) + u" " +
                 EscapeComment(element->GetAttribute(u"Comment")) + u"\n";
  StringCounter++;
  const XString& ifdef = IfDefOf(element);
  if (IsConditional(ifdef)) {
    line = u"#ifdef " + ifdef + u"\n" + line + u"#endif // " + ifdef + u"\n";
  }
  return line;
}

XString CXmlGenerate::GatherParamStringIds(const CXNode* node, bool units) {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  // A leaf returns here because StringIdLine has already added its condition; falling through
  // would wrap it twice.
  if (IsLeaf(node)) {
    const XString path = NamePath(node);
    return StringIdLine(units ? K(PK_StringIndexPUnit) + path + K(PK_StringIndexSUnit)
                              : K(PK_StringIndexPName) + path + K(PK_StringIndexSName),
                        node);
  }
  XString text;
  for (const CXNode* child : node->GetChildNodes()) {
    text += GatherParamStringIds(child, units);
  }
  // Conditions nest: a leaf under B in a group under A comes out inside #ifdef A and then #ifdef
  // B.
  const XString& ifdef = IfDefOf(node);
  if (IsConditional(ifdef)) {
    text = u"#ifdef " + ifdef + u"\n" + text + u"#endif // " + ifdef + u"\n";
  }
  return text;
}

// Items of all types share one prefix and suffix with the parameter names and section strings, so
// a name used twice would give two equal enumerators and the header would not compile.
XString CXmlGenerate::CollectEnumStringIds(const CXNode* enumSection) {
  XString text;
  if (enumSection == nullptr) {
    return text;
  }
  for (const CXNode* type : enumSection->GetChildNodes()) {
    for (const CXNode* item : type->GetChildNodes()) {
      text += StringIdLine(K(PK_StringIndexPName) + item->GetName() + K(PK_StringIndexSName), item);
    }
  }
  return text;
}

XString CXmlGenerate::CollectStringIds(const CXNode* strings) {
  XString text;
  if (strings == nullptr) {
    return text;
  }
  for (const CXNode* entry : strings->GetChildNodes()) {
    text += StringIdLine(K(PK_StringIndexPName) + entry->GetName() + K(PK_StringIndexSName), entry);
  }
  return text;
}
