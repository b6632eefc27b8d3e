// Strings files: per language, one declaration per text identifier and one
// definition per distinct text, the source in the language's code page.
#include "xmlgenerate.h"

// Writes a header and a source of texts for each language present and returns the last source
// written, which is empty when no language is present. DeclareString does the central work: it
// writes each declaration into the header and collects the definitions, which
// WriteStringDefinitions turns into the source once the header is complete. The methods that walk
// parameters, enums and sections feed it and keep the stack of conditions around the current
// element. That stack decides whether two identifiers may share one text.
XString CXmlGenerate::GenerateStrings() {
  XString failure;
  if (!StartGenerator("Generating strings...", true, true, true, failure)) {
    return failure;
  }
  if (!CheckHeaderKey(PK_FileStrings)) {
    return HeaderKeyFailure(PK_FileStrings);
  }
  const CXNode* param = ParamRoot();
  const XString& ifdef = IfDefOf(param);
  const bool conditional = IsConditional(ifdef);
  const std::filesystem::path keyPath = HeaderPath(PK_FileStrings);

  XString s;
  for (int letter = 0; letter < MaxLanguages; letter++) {
    if (!LanguagePresent(letter)) {
      continue;
    }
    const XString suffix = XString(u"_") + static_cast<XChar>(u'A' + letter);
    std::filesystem::path header;
    std::filesystem::path source;
    LanguagePaths(keyPath, suffix, header, source);
    // Both are emptied together because DeclaredStrings holds positions in StringDefinitions. Left
    // over from the previous language, they would turn new identifiers into aliases of texts that
    // this language's header does not declare.
    DeclaredStrings.clear();
    StringDefinitions.clear();
    // The condition around the whole header is not pushed here. It encloses all the declarations
    // alike, so it cannot remove one and leave another that refers to it.
    CConditions conditions;

    XString h = u"#ifndef _XML_STRINGS" + suffix + u"_H_\n#define _XML_STRINGS" + suffix + u"_H_\n\n" +
                IncludeLine(u"XmlImplicit.h") + u"\n" + IncludeLine(K(PK_FileConditions)) + u"\n\n\n";
    if (conditional) {
      h += u"#ifdef " + ifdef + u"\n";
    }
    h += u"// Language name\n";
    DeclareString(h, K(PK_StringsPName) + K(PK_LanguageName) + K(PK_StringsSName) + suffix,
                  LanguageDesc(letter), u"\t//Language name", conditions);
    h += u"// Section Parameters.Param Unit\n";
    WriteParamStrings(param, true, letter, suffix, conditions, h);
    h += u"\n// Section Parameters.Param Desc\n";
    WriteParamStrings(param, false, letter, suffix, conditions, h);
    h += u"\n// Section Deinitions.Enum\n" + WriteEnumStrings(DefinitionsEnum, suffix, conditions);
    h += u"\n// Section Strings\n" + WriteSectionStrings(StringsSection(), suffix, conditions) + u"\n\n";
    if (conditional) {
      h += u"#endif // " + ifdef + u"\n";
    }
    h += u"#endif // _XML_STRINGS" + suffix + u"_H_\n\n";
    Write(header, PK_SubtitleStrings, h);

    // The header by its name alone, as every generated include names one:
    // the folder on the command line is where this run writes, not where a
    // compiler looks.
    s = IncludeLine(KeyStem(PK_FileStrings) + suffix + u".h") + u"\n\n\n" + WriteStringDefinitions();
    // The language element is found by name and suffix, such as _A for letter 0. CP1250 stands in
    // for a missing element, not for an element that lacks the CodePage attribute.
    const CXNode* language = InputRoot()->FindDescendant(K(PK_LanguageName) + suffix);
    const std::string codePage =
        language != nullptr ? XToUtf8(language->GetAttribute(u"CodePage")) : "CP1250";
    Write(source, PK_SubtitleStrings, s, codePage);
  }
  return s;
}

// The first use of a text becomes an extern declaration and a definition; a later use becomes a
// #define naming the earlier identifier if that declaration's conditions cover its own. If none
// does, the text gets a further definition, so one text can have several, each listed under it
// with its conditions.
void CXmlGenerate::DeclareString(XString& out, XStringView identifier, XStringView text, XStringView comment,
                                 const CConditions& conditions) {
  // A text is shared only with a declaration that is compiled whenever this
  // one is, so that an alias never names a declaration a condition removed.
  std::vector<CDeclaredString>& declared = DeclaredStrings[text];
  for (const CDeclaredString& earlier : declared) {
    if (ConditionsCover(earlier.Conditions, conditions)) {
      out.append(u"#define ")
          .append(identifier)
          .append(u" ")
          .append(StringDefinitions[earlier.Definition].Identifier)
          .append(comment)
          .append(u"\n");
      return;
    }
  }
  // The position is taken before the push, so it is that of the entry added next: with three
  // definitions present, it is 3. A position also stays good while the list grows.
  declared.push_back({StringDefinitions.size(), conditions});
  StringDefinitions.push_back({XString(identifier), text, comment});
  out.append(u"extern str_pconst(").append(identifier).append(u");").append(comment).append(u"\n");
}

// Each identifier joins the order of GatherParamStringIds, once for units and once for names. The
// early return comes before the push below, so a skipped element leaves the stack balanced.
void CXmlGenerate::WriteParamStrings(const CXNode* node, bool units, int letter, XStringView suffix,
                                     CConditions& conditions, XString& out) {
  if (node == nullptr || IsSkippedElement(node)) {
    return;
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  if (conditional) {
    // Pushed before the leaf or the children are handled, so that DeclareString sees this node's
    // own condition along with those of its parents.
    conditions.push_back(ifdef);
    out.append(u"#ifdef ").append(ifdef).append(u"\n");
  }
  if (IsLeaf(node)) {
    const XString& path = NamePath(node);
    const XString identifier = units ? K(PK_StringsPUnit) + path + K(PK_StringsSUnit) + XString(suffix)
                                     : K(PK_StringsPName) + path + K(PK_StringsSName) + XString(suffix);
    DeclareString(out, identifier, LanguageText(node, units, letter), CommentOf(node), conditions);
  } else {
    for (const CXNode* child : node->GetChildNodes()) {
      WriteParamStrings(child, units, letter, suffix, conditions, out);
    }
  }
  if (conditional) {
    conditions.pop_back();
    out.append(u"#endif // ").append(ifdef).append(u"\n");
  }
}

XString CXmlGenerate::WriteEnumStrings(const CXNode* enumSection, XStringView suffix,
                                       CConditions& conditions) {
  XString text;
  if (enumSection == nullptr) {
    return text;
  }
  for (const CXNode* type : enumSection->GetChildNodes()) {
    // Each enum type is handled as a section whose entries are its items.
    text += WriteSectionStrings(type, suffix, conditions);
  }
  return text;
}

XString CXmlGenerate::WriteSectionStrings(const CXNode* strings, XStringView suffix,
                                          CConditions& conditions) {
  XString text;
  if (strings == nullptr) {
    return text;
  }
  // The text comes from an attribute per language, Desc_A for the suffix _A.
  const XString attribute = u"Desc" + XString(suffix);
  for (const CXNode* entry : strings->GetChildNodes()) {
    const XString identifier = K(PK_StringsPName) + entry->GetName() + K(PK_StringsSName) + XString(suffix);
    const XString& ifdef = IfDefOf(entry);
    if (IsConditional(ifdef)) {
      conditions.push_back(ifdef);
      text += u"#ifdef " + ifdef + u"\n";
      DeclareString(text, identifier, entry->GetAttribute(attribute), CommentOf(entry), conditions);
      text += u"#endif // " + ifdef + u"\n";
      conditions.pop_back();
    } else {
      DeclareString(text, identifier, entry->GetAttribute(attribute), CommentOf(entry), conditions);
    }
  }
  return text;
}

// Definitions come out in the order of first declaration and without conditions, even where the
// header declares them inside an #ifdef. The text is escaped because it lands inside a C string
// literal.
XString CXmlGenerate::WriteStringDefinitions() const {
  XString text;
  for (const CStringDefinition& definition : StringDefinitions) {
    text.append(u"str_pconst_store(")
        .append(definition.Identifier)
        .append(u", _T(\"")
        .append(EscapeString(definition.Text))
        .append(u"\"));")
        .append(definition.Comment)
        .append(u"\n");
  }
  return text;
}
