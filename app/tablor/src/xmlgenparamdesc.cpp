// Parameter descriptor and CAN descriptor files: one initialiser per
// parameter (per CAN-coded parameter), tying it to its place in the value
// structure, its data and index descriptors and its texts.
#include "xmlgenerate.h"

// Stops before writing anything if the numbering check or the path lookup fails, and then returns
// the failure text; otherwise returns the text of the source file.
XString CXmlGenerate::GenerateParamDesc() {
  XString failure;
  if (!StartGenerator("Generating parameter descriptors...", true, true, true, failure)) {
    return failure;
  }
  if (!CheckParameterNumbering(failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileParamDesc, header, source, failure)) {
    return failure;
  }
  const CDescTable table = DescTable(K(PK_ParamDescName));

  Write(header, PK_SubtitleParamDesc,
        DescIndexedHeader(u"_XML_PARAM_DESC_H_", PK_FileParamIndex, PK_ParamIndexName, u"// ParamDesc", table));

  // The initialisers take addresses inside the value structure and use data, index and string
  // identifiers, hence an include for each of these besides the table's own header.
  XString s = IncludeLine(K(PK_FileParamDesc)) + u"\n" + IncludeLine(K(PK_FileVariables)) + u"\n" +
              IncludeLine(K(PK_FileDataDesc)) + u"\n" + IncludeLine(K(PK_FileIndexDesc)) + u"\n" +
              IncludeLine(K(PK_FileStringIndex)) + u"\n\n\n";
  // The first argument is where the walk starts, the second the base from which offsets are
  // measured. Here both are the root, so offsets count from the start of the whole structure.
  s += DescTableDefinition(table, u"// ParamDesc constants", WriteParamDescItems(ParamRoot(), ParamRoot()));
  Write(source, PK_SubtitleParamDesc, s);
  return s;
}

// Builds the option expression for both descriptor tables. An Access value containing "ACCESS", in
// capitals, is taken as a finished expression; another value such as "3" is put between the prefix
// and suffix patterns, and an empty one gives the default pattern.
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
  // Each attribute that is true appends its pattern with a bitwise or, in this fixed order, so
  // equal attributes always give equal text.
  for (const auto& [attribute, key] : flags) {
    if (IsTrue(node->GetAttribute(attribute))) {
      option += u" | " + K(key);
    }
  }
  return option;
}

// Writes one initialiser per parameter. The names are built from the same patterns and path as in
// the generators of the other tables: the index name, for instance, is the identifier that
// CollectIndexDesc makes, whether it ended up as an enum member or as an alias.
XString CXmlGenerate::WriteParamDescItems(const CXNode* node, const CXNode* root) const {
  return WalkParameters(node, [&](const CXNode* leaf) {
    XString text;
    const XString path = NamePath(leaf);
    const XString& byteType = K(PK_ParamByteType);
    const XString& variable = K(PK_VariablePName);
    XString unit = K(PK_StringIndexPUnit) + path + K(PK_StringIndexSUnit);
    const XString& type = leaf->GetAttribute(u"Type");
    // A parameter whose type is an enumeration with at least one child uses the string of the
    // first child as its unit. With no type, an unknown type or an enumeration without children,
    // it keeps the unit string named after its own path.
    if (const CXNode* enumType = type.empty() ? nullptr : FindEnumType(type);
        enumType != nullptr && enumType->GetChildCount() > 0) {
      unit = K(PK_StringIndexPName) + enumType->GetChildNodes().front()->GetName() + K(PK_StringIndexSName);
    }
    // The offset is the byte address of the parameter's first element minus that of the root
    // variable, so the compiler of the generated file works out the layout and no number is
    // computed here.
    text += u"\t{/*Option*/ " + GetParamOption(leaf) + u",\n\t\t/*Offset*/ (" + K(PK_ParamOffsetType) +
            u")((" + byteType + u")&" + variable + GetFirstElementPath(leaf) + u" - (" + byteType + u")&" +
            variable + root->GetName() + u"),\n\t\t/*IData*/ " + K(PK_DDIndexPName) + path +
            K(PK_DDIndexSName) + u",\n\t\t/*IIndex*/ " + K(PK_IDIndexPName) + path + K(PK_IDIndexSName) +
            u",\n\t\t/*IDest*/ " + K(PK_StringIndexPName) + path + K(PK_StringIndexSName) +
            u",\n\t\t/*IUnit*/ " + unit + u"}," + CommentOf(leaf) + u"\n";
    // The place is filled and not left out, so the parameters after it keep their positions in the
    // table.
    return text;
  }, [&](const CXNode* leaf) {
    // The library answers this place as an unknown code.
    return u"\tPARAM_DESC_ABSENT,\t//" + NamePath(leaf) + u" compiled out\n";
  });
}

// Follows the same steps as GenerateParamDesc, but without the numbering check. Its initialisers
// use no data, index or string identifiers, so the CAN variables are the only include besides its
// own header.
XString CXmlGenerate::GenerateCanDesc() {
  XString failure;
  if (!StartGenerator("Generating CAN descriptors...", true, true, true, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileCanDesc, header, source, failure)) {
    return failure;
  }
  const CDescTable table = DescTable(K(PK_CanDescName));

  Write(header, PK_SubtitleCanDesc,
        DescIndexedHeader(u"_XML_CAN_DESC_H_", PK_FileCanIndex, PK_CanIndexName, u"// CanDesc", table));

  XString s = IncludeLine(K(PK_FileCanDesc)) + u"\n" + IncludeLine(K(PK_FileCanVariables)) + u"\n\n\n";
  s += DescTableDefinition(table, u"// CanDesc constants", WriteCanDescItems(ParamRoot(), ParamRoot()));
  Write(source, PK_SubtitleCanDesc, s);
  return s;
}

XString CXmlGenerate::WriteCanDescItems(const CXNode* node, const CXNode* root) const {
  return WalkParameters(node, [&](const CXNode* leaf) {
    // Parameters without a CanCode contribute no text, so this table is usually shorter than the
    // parameter table and positions in the two don't correspond.
    if (leaf->GetAttribute(u"CanCode").empty()) {
      return XString();
    }
    XString text;
    const XString& byteType = K(PK_ParamByteType);
    // Empty for a parameter that is no array. Otherwise it serves as the single count, as the CAN
    // structure is addressed here with one subscript however many dimensions the parameter has.
    const XString product = GetCountProduct(leaf);
    const XString member =
        K(PK_CanName) + u"Param." + NamePath(leaf) + (product.empty() ? XString() : u"[0]");
    // Cuts the closing "0]" so that another subscript can be put on: "X[0]" leaves "X[". For a
    // parameter that is no array the stem is cut as well, but then it isn't used.
    const XString stem = member.substr(0, member.size() >= 2 ? member.size() - 2 : 0);
    const XString size =
        product.empty() ? XString(u"0")
                        : u"(" + byteType + u")&" + stem + u"1]" + u"- (" + byteType + u")&" + stem + u"0]";
    // A parameter X with the product 12 gets Count 12 and, as Size, the distance in bytes from
    // X[0] to X[1]; one that is no array gets "0" for both. The offset is measured from the root
    // inside the CAN variable, not from the one used by the parameter descriptors.
    text += u"\t{/*Option*/ " + GetParamOption(leaf) + u",\n\t\t/*Type*/ " + leaf->GetAttribute(u"CommType") +
            u",\n\t\t/*CanCode*/ " + leaf->GetAttribute(u"CanCode") + u",\n\t\t/*CanType*/ " +
            leaf->GetAttribute(u"CanType") + u",\n\t\t/*CanOffset*/ (" + K(PK_CanOffsetType) + u")((" +
            byteType + u")&" + member + u" - (" + byteType + u")&" + K(PK_CanName) + root->GetName() + u")" +
            u",\n\t\t/*Count*/ " + (product.empty() ? XString(u"0") : product) + u",\n\t\t/*Size*/ " + size +
            u"}," + CommentOf(leaf) + u"\n";
    return text;
  });
}
