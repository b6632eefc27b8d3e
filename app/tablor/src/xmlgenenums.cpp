// Enum types file: one C enumeration per enum type, its storage typedef and
// defines, and for types with explicit values a value enumeration and the
// table that maps an ordinal to its value.
#include "xmlgenerate.h"

// Builds both files in one pass over the enum types. Every type goes into the header, while the
// source text grows only for types with explicit values.
XString CXmlGenerate::GenerateEnumTypes() {
  XString failure;
  if (!StartGenerator("Generating enum types...", false, true, false, failure)) {
    return failure;
  }
  const CXNode* enums = InputRoot()->FindChild(u"Definitions")->FindChild(u"Enum");
  if (enums == nullptr) {
    Message("Section Definitions.Enum isn't defined.");
    return u"// Section Definitions.Enum isn't defined\n\n\n";
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileEnumTypes, header, source, failure)) {
    return failure;
  }

  XString h = u"#ifndef _XML_ENUM_TYPES_H_\n#define _XML_ENUM_TYPES_H_\n\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n\n\n// Section Definitons.Enum\n\n";
  XString s;
  for (const CXNode* type : enums->GetChildNodes()) {
    const XString& name = type->GetName();
    const XString storage =
        type->GetAttribute(u"Type").empty() ? XString(u"enum8_t") : type->GetAttribute(u"Type");
    const XString cmt = CommentOf(type);
    const XString& ifdef = IfDefOf(type);
    const XString p = ifdef.empty() ? XString(u"// ") : XString();
    const auto& items = type->GetChildNodes();
    const XString first = items.empty() ? XString() : items.front()->GetName();
    const XString e = K(PK_EnumPName) + name + K(PK_EnumSName);
    // Short name for the type's maximum. The enumeration ends in a longer member name built from
    // the decorated enum name, and the define below maps this one to it.
    const XString m = K(PK_EnumPMax) + name + K(PK_EnumSMax);

    if (!IsTrue(ifdef)) {
      h += p + u"#ifdef " + ifdef + cmt + u"\n";
    }
    h += p + u"enum " + e + u"{" + cmt + u"\n";
    bool valued = false;
    for (const CXNode* item : items) {
      // An entry that is not an enum item stays readable as a comment but takes no ordinal, so it
      // does not shift the items after it.
      const XString ip = IsEnumItem(item) ? p : u"//" + p;
      const XString& itemIfdef = IfDefOf(item);
      if (!IsConditional(itemIfdef)) {  // an empty IfDef leaves no "#ifdef" without a name
        XString c = item->GetAttribute(u"Comment");
        // Both texts are kept when there is a Comment: "Off" and a Desc_A of "Motor off" give
        // "Off, Motor off".
        c = c.empty() ? item->GetAttribute(u"Desc_A") : c + u", " + item->GetAttribute(u"Desc_A");
        h += ip + u"\t" + item->GetName() + u"," + (c.empty() ? XString() : u"\t//" + EscapeComment(c)) +
             u"\n";
      } else {
        h += ip + u"#ifdef " + itemIfdef + u"\n" + ip + u"\t" + item->GetName() + u",\n" + ip +
             u"#endif // " + itemIfdef + u"\n";
      }
      // One item with a DValue is enough to give the whole type a value enumeration and a table.
      valued = valued || !item->GetAttribute(u"DValue").empty();
    }
    // The members have no explicit values, so C numbers them from 0 and this last one equals the
    // number of items compiled in: three items get 0, 1 and 2, and the maximum is 3. It must stay
    // last.
    h += p + u"\t" + K(PK_EnumPMax) + e + K(PK_EnumSMax) + u"\t//Enum type maximum\n};\n\n";
    h += p + u"typedef " + storage + u" " + name + u";" + cmt + u"\n";
    h += p + u"#define " + m + u" " + K(PK_EnumPMax) + e + K(PK_EnumSMax) + u"\t//Enum type maximum\n";
    h += p + u"#define " + K(PK_StringIndexPName) + name + K(PK_StringIndexSName) + u" " +
         K(PK_StringIndexPName) + first + K(PK_StringIndexSName) + u"\t//Base enum type string index\n";

    if (valued) {
      const XString de = K(PK_DEnumPName) + e + K(PK_DEnumSName);
      const XString arrayType = K(PK_StructPName) + name + K(PK_StructSName);
      // CollectDataDesc builds the same name for its pointer to this table, so the two have to be
      // changed together.
      const XString arrayName = K(PK_ConstPName) + name + K(PK_ConstSName);
      h += u"\n" + p + u"enum " + de + u"{" + cmt + u"\n";
      s += p + u"const " + arrayType + u" " + arrayName + u" PCONST = {\t//Enum type value array constants\n";
      for (size_t i = 0; i < items.size(); i++) {
        const CXNode* item = items[i];
        const XString ip = IsEnumItem(item) ? p : u"//" + p;
        const XString& itemIfdef = IfDefOf(item);
        const XString& dvalue = item->GetAttribute(u"DValue");
        // An item without a DValue follows C's own counting and becomes one more than the member
        // before it: after a member with 5 it is 6.
        const XString v = dvalue.empty() ? XString(u",\t") : u" = " + dvalue + u",";
        const XString sep = i + 1 < items.size() ? XString(u",") : XString();
        XString c = item->GetAttribute(u"Comment");
        c = c.empty() ? item->GetAttribute(u"Desc_A") : c + u", " + item->GetAttribute(u"Desc_A");
        const XString icmt = c.empty() ? XString() : u"\t//" + EscapeComment(c);
        const XString member = K(PK_DEnumPName) + item->GetName() + K(PK_DEnumSName);
        if (!IsConditional(itemIfdef)) {  // an empty IfDef leaves no "#ifdef" without a name
          h += ip + u"\t" + member + v + icmt + u"\n";
          s += ip + u"\t" + member + sep + icmt + u"\n";
        } else {
          h += ip + u"#ifdef " + itemIfdef + u"\n" + ip + u"\t" + member + v + u"\n" + ip + u"#endif // " +
               itemIfdef + u"\n";
          // The source repeats the item's condition from the header, so an item that is compiled
          // out disappears from the ordinals and the table alike, and an ordinal still finds its
          // own value.
          s += ip + u"#ifdef " + itemIfdef + u"\n" + ip + u"\t" + member + sep + icmt + u"\n" + ip +
               u"#endif // " + itemIfdef + u"\n";
        }
      }
      const XString dname = K(PK_DEnumPName) + name + K(PK_DEnumSName);
      // Unlike the maximum of the ordinals, this one is no count but one more than the last
      // member's value: 21 if that value is 20.
      h += p + u"\t" + K(PK_EnumPMax) + de + K(PK_EnumSMax) + u"\t//Enum type maximum\n};\n\n";
      h += p + u"typedef " + storage + u" " + dname + u";" + cmt + u"\n";
      h += p + u"#define " + K(PK_EnumPMax) + dname + K(PK_EnumSMax) + u" " + K(PK_EnumPMax) + de +
           K(PK_EnumSMax) + u"\t//Enum type maximum\n";
      // Sized by the maximum of the ordinals, because the table has one element per item however
      // large the values are.
      h += p + u"typedef " + storage + u" " + arrayType + u"[" + m + u"];\t//Enum type value array type\n";
      h += p + u"extern const " + arrayType + u" " + arrayName +
           u" PCONST;\t//Enum type value array constants\n";
      s += u"};\n\n";
    }
    if (!IsTrue(ifdef)) {
      h += p + u"#endif // " + name + u"\n";
    }
    h += u"\n";
  }
  h += u"#endif // _XML_ENUM_TYPES_H_\n\n";
  Write(header, PK_SubtitleEnum, h);
  // Still empty when no type has explicit values; then no source file is written and the header
  // text is returned instead. This is why the include line is put in front only afterwards.
  if (s.empty()) {
    return h;
  }
  s = IncludeLine(K(PK_FileEnumTypes)) + u"\n\n\n// Section Definitons.Enum\n\n" + s + u"\n\n";
  Write(source, PK_SubtitleEnum, s);
  return s;
}
