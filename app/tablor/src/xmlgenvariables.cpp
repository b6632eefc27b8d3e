// Variables files: the parameter value structure with its pointer, and the
// CAN parameter variable.
#include "xmlgenerate.h"

// Writes the header that declares the parameter structure and the source that defines it together
// with a pointer to it, and returns the source text or a failure message. Name, type, array size
// and condition are worked out once from the root parameter and used in both files, so declaration
// and definition cannot drift apart. GenerateCanVariables follows the same path for the CAN
// structure, without a pointer.
XString CXmlGenerate::GenerateVariables() {
  XString failure;
  if (!StartGenerator("Generating variables...", true, false, false, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileVariables, header, source, failure)) {
    return failure;
  }
  const CXNode* root = ParamRoot();
  const XString& count = root->GetAttribute(u"Count");
  const XString& ifdef = IfDefOf(root);
  const bool conditional = IsConditional(ifdef);
  const XString t = GetTypeText(root->GetAttribute(u"Type"), u"", u"", root);
  // With a Count, the index suffix is dropped from the name and the size goes into the array text
  // instead.
  const XString r = count.empty() ? root->GetName() : StripIndexSuffix(root->GetName());
  const XString v = K(PK_VariablePName) + r + K(PK_VariableSName);
  const XString array = count.empty() ? XString() : u"[" + count + u"]";
  // Both strings are empty without a condition, so they can be joined in unconditionally and an
  // #ifdef is never left without its #endif.
  const XString open = conditional ? u"#ifdef " + ifdef + u"\n" : XString();
  const XString close = conditional ? u"#endif // " + ifdef + u"\n" : XString();

  XString h = u"#ifndef _XML_VARIABLES_H_\n#define _XML_VARIABLES_H_\n\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileEnumTypes)) + u"\n" +
              IncludeLine(K(PK_FileTypes)) + u"\n\n\n// Section Parameters.Param\n\n";
  h += open + u"extern " + t + u" " + v + array + u";" + CommentOf(root) + u"\n" + close;
  h += u"\n#endif // _XML_VARIABLES_H_\n\n";
  Write(header, PK_SubtitleVariables, h);

  XString s =
      IncludeLine(K(PK_FileVariables)) + u"\n#include <datadef.h>\n\n\n// Section Parameters.Param\n\n";
  s += open + t + u" " + v + array + u";" + CommentOf(root) + u"\n";
  // The pointer is declared through the structure tag, which GetTypesText writes for structures
  // but not for typedefs of a base type. It sits inside the same condition as the variable, whose
  // address it takes.
  s += u"struct _" + t + u" *ptr" + v + u" = &" + v + u";\t//Pointer to struct gParam\n" + close;
  s += u"\n\n";
  Write(source, PK_SubtitleVariables, s);
  return s;
}

// The CAN name goes into both the type and the variable, which keeps them apart from those of
// GenerateVariables.
XString CXmlGenerate::GenerateCanVariables() {
  XString failure;
  if (!StartGenerator("Generating CAN variables...", true, false, false, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileCanVariables, header, source, failure)) {
    return failure;
  }
  const CXNode* root = ParamRoot();
  const XString& count = root->GetAttribute(u"Count");
  const XString& ifdef = IfDefOf(root);
  const bool conditional = IsConditional(ifdef);
  const XString t = GetTypeText(root->GetAttribute(u"Type"), K(PK_CanName), u"", root);
  const XString v = K(PK_CanName) + root->GetName();
  const XString array = count.empty() ? XString() : u"[" + count + u"]";
  const XString open = conditional ? u"#ifdef " + ifdef + u"\n" : XString();
  const XString close = conditional ? u"#endif // " + ifdef + u"\n" : XString();

  // The conditions header is included ahead of the #ifdef below, so that symbols it defines are
  // known when the condition is tested.
  XString h =
      u"#ifndef _XML_CAN_VARIABLES_H_\n#define _XML_CAN_VARIABLES_H_\n\n#include \"XmlImplicit.h\"\n" +
      IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileCanTypes)) +
      u"\n\n\n// Section Parameters.Param\n\n";
  h += open + u"extern " + t + u" " + v + array + u";" + CommentOf(root) + u"\n" + close;
  h += u"\n#endif // _XML_CAN_VARIABLES_H_\n\n";
  Write(header, PK_SubtitleCanVariables, h);

  XString s = IncludeLine(K(PK_FileCanVariables)) + u"\n\n\n// Section Parameters.Param\n\n";
  s += open + t + u" " + v + array + u";" + CommentOf(root) + u"\n" + close + u"\n\n";
  Write(source, PK_SubtitleCanVariables, s);
  return s;
}
