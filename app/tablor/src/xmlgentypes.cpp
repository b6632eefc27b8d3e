// Types files: the structure types of Definitions.Manual and
// Definitions.Automatic, and the flat CAN structure of the CAN-coded parameters.
#include "xmlgenerate.h"

// Writes one header with the C types described under Definitions and returns its text. Two passes
// go over the same sections, first for forward declarations of the structure tags and then for the
// full types, so that a structure may point to one defined further down. TypesSection picks the
// pass, and the section's method then handles its definitions one by one in document order. A
// member held by value still needs its type complete, so the order of the definitions matters in
// the second pass.
XString CXmlGenerate::GenerateTypes() {
  XString failure;
  if (!StartGenerator("Generating types...", false, true, false, failure)) {
    return failure;
  }
  const std::filesystem::path header = HeaderPath(PK_FileTypes);
  // The Definitions element has to exist by now, as it is used directly below; a missing Manual or
  // Automatic child is handled in TypesSection.
  CXNode* definitions = InputRoot()->FindChild(u"Definitions");

  XString h = u"#ifndef _XML_TYPES_H_\n#define _XML_TYPES_H_\n\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileEnumTypes)) + u"\n\n\n";
  h += u"// Forward types\n\n";
  h += TypesSection(definitions->FindChild(u"Manual"), "Manual", true);
  h += TypesSection(definitions->FindChild(u"Automatic"), "Automatic", true);
  h += u"// Types\n\n";
  h += TypesSection(definitions->FindChild(u"Manual"), "Manual", false);
  h += TypesSection(definitions->FindChild(u"Automatic"), "Automatic", false);
  h += u"#endif // _XML_TYPES_H_\n\n";
  Write(header, PK_SubtitleTypes, h);
  return h;
}

// A missing section is reported and leaves a comment in the header, and generation goes on. As
// each section is visited once per pass, the message appears twice.
XString CXmlGenerate::TypesSection(CXNode* section, std::string_view name, bool forward) {
  const XString n = XFromUtf8(name);
  if (section == nullptr) {
    Message("Section Definitions." + std::string(name) + " isn't defined.");
    return u"// Section Definitions." + n + u" isn't defined\n\n\n";
  }
  return u"// Section Definitions." + n + u"\n" +
         (forward ? GetForwardTypesText(section, true) : GetTypesText(section, true)) + u"\n";
}

// With top set, the node is the section and each child is one definition; otherwise the node is
// the definition itself. Definitions with a base type add nothing, since they become plain
// typedefs and have no structure tag to announce.
XString CXmlGenerate::GetForwardTypesText(const CXNode* node, bool top) const {
  XString text;
  if (top) {
    for (const CXNode* definition : node->GetChildNodes()) {
      text += GetForwardTypesText(definition, false);
    }
    return text;
  }
  const XString& ifdef = IfDefOf(node);
  // An empty condition turns the line into a comment. A non-empty one leaves it active, and it
  // gets #ifdef lines around it if IsConditional says so.
  const XString prefix = ifdef.empty() ? XString(u"// ") : XString();
  const bool conditional = IsConditional(ifdef);
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
  }
  if (node->GetAttribute(u"Type").empty()) {
    NoteUnwritable(node, "has no Type");
    text += prefix + u"struct _" + GetTypeText(node->GetName(), u"", u"", node) + u";\t// ??? invalid type " +
            CommentOf(node) + u"\n";
  } else if (FindBaseType(node) == nullptr) {
    text +=
        prefix + u"struct _" + GetTypeText(node->GetName(), u"", u"", node) + u";" + CommentOf(node) + u"\n";
  }
  if (conditional) {
    text += u"#endif // " + ifdef + u"\n";
  }
  return text;
}

// Handles section and definition through top, as the forward pass does. A definition becomes one
// of three things: a marked line if it has no Type, a structure built from its children if no base
// type is found, or a typedef of the base type.
XString CXmlGenerate::GetTypesText(const CXNode* node, bool top) const {
  XString text;
  if (top) {
    for (const CXNode* definition : node->GetChildNodes()) {
      text += GetTypesText(definition, false) + u"\n";
    }
    return text;
  }
  const XString& ifdef = IfDefOf(node);
  const XString prefix = ifdef.empty() ? XString(u"// ") : XString();
  const bool conditional = IsConditional(ifdef);
  // A definition with a Count has an index suffix on its name, which cannot be part of a C type
  // name.
  const XString name =
      node->GetAttribute(u"Count").empty() ? node->GetName() : StripIndexSuffix(node->GetName());
  const XString comment = CommentOf(node);
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
  }
  if (node->GetAttribute(u"Type").empty()) {
    NoteUnwritable(node, "has no Type");
    // Unless commented out by the prefix, this line is not valid C, so compiling the header stops
    // at the definition that has no Type.
    text += prefix + u"typedef ??? invalid type  " + name + comment + u"\n";
  } else if (FindBaseType(node) == nullptr) {
    const XString typeText = GetTypeText(name, u"", u"", node);
    // The tag is the type name with an underscore in front, the form the forward declarations and
    // the pointer in GenerateVariables use.
    text += prefix + u"typedef struct _" + typeText + u"{" + comment + u"\n";
    for (const CXNode* member : node->GetChildNodes()) {
      if (IsSkippedElement(member)) {
        continue;
      }
      const XString& memberIfdef = IfDefOf(member);
      const XString& count = member->GetAttribute(u"Count");
      const bool memberConditional = IsConditional(memberIfdef);
      if (memberConditional) {
        text += u"#ifdef " + memberIfdef + u"\n";
      }
      // The prefix is that of the enclosing definition, so a structure that is commented out takes
      // its members with it. A member with Count 4 loses its index suffix and gains [4].
      text += prefix + u"\t" + GetTypeText(member->GetAttribute(u"Type"), u"", u"", member) + u" " +
              (count.empty() ? member->GetName() : StripIndexSuffix(member->GetName())) +
              (count.empty() ? XString() : u"[" + count + u"]") + u";" + CommentOf(member) + u"\n";
      if (memberConditional) {
        text += u"#endif // " + memberIfdef + u"\n";
      }
    }
    text += prefix + u"} " + typeText + u";\n";
  } else {
    text += prefix + u"typedef " + GetTypeText(node->GetAttribute(u"Type"), u"", u"", node) + u" " + name +
            u";" + comment + u"\n";
  }
  if (conditional) {
    text += u"#endif // " + ifdef + u"\n";
  }
  return text;
}

// Writes a header with a single structure that holds the CAN-coded parameters as direct members.
// It includes the types header because a member's type may be one defined there.
XString CXmlGenerate::GenerateCanTypes() {
  XString failure;
  if (!StartGenerator("Generating CAN types...", true, false, false, failure)) {
    return failure;
  }
  const std::filesystem::path header = HeaderPath(PK_FileCanTypes);
  const CXNode* root = ParamRoot();
  const XString t = GetTypeText(root->GetName(), K(PK_CanName), u"", root);

  XString h = u"#ifndef _XML_CAN_TYPES_H_\n#define _XML_CAN_TYPES_H_\n\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(PK_FileEnumTypes)) + u"\n" +
              IncludeLine(K(PK_FileTypes)) + u"\n\n\n";
  h += u"// CAN Types\n\n// Section Parameters.Param\n";
  h += u"typedef struct _" + t + u"{\t// " + EscapeComment(root->GetAttribute(u"Comment")) + u"\n";
  h += GetCanTypesText(root);
  h += u"} " + t + u";\n\n#endif // _XML_CAN_TYPES_H_\n\n";
  Write(header, PK_SubtitleCanTypes, h);
  return h;
}

// WalkParameters visits the leaves, and those without a CanCode yield an empty text and so no
// member. The whole path serves as member name, since leaves of different groups may share a short
// name and here they stand side by side.
XString CXmlGenerate::GetCanTypesText(const CXNode* node) const {
  return WalkParameters(node, [&](const CXNode* leaf) {
    if (leaf->GetAttribute(u"CanCode").empty()) {
      return XString();
    }
    // The leaf's own condition again, commented out when it has none.
    const XString& ifdef = IfDefOf(leaf);
    const bool conditional = IsConditional(ifdef);
    XString text;
    const XString prefix = ifdef.empty() ? XString(u"// ") : XString();
    // An empty product makes a plain member; otherwise the product becomes the array size, so that
    // 6 gives [6].
    const XString product = GetCountProduct(leaf);
    const XString count = product.empty() ? XString() : u"[" + product + u"]";
    if (conditional) {
      text += prefix + u"#ifdef " + ifdef + u"\n";
    }
    const XString& type = leaf->GetAttribute(u"Type");
    if (type.empty()) {
      NoteUnwritable(leaf, "has no Type");
      text += prefix + u"\t??? invalid type  " + NamePath(leaf) + count + CommentOf(leaf) + u"\n";
    } else {
      text += prefix + u"\t" + GetTypeText(type, u"", u"", leaf) + u" " + NamePath(leaf) + count + u";" +
              CommentOf(leaf) + u"\n";
    }
    if (conditional) {
      text += prefix + u"#endif // " + ifdef + u"\n";
    }
    return text;
  });
}
