// Conditions files: version defines and constants, and the define trees of
// Conditions.Manual and Conditions.Automatic.
#include "xmlgenerate.h"

namespace {

// The tab belongs to the returned text, so a define without a DValue ends right after its name
// instead of leaving a stray separator.
XString ValueText(const CXNode* node) {
  const XString& value = node->GetAttribute(u"DValue");
  return value.empty() ? XString() : u"\t" + value;
}

}  // namespace

// Folds a to z by hand and leaves other characters as they are, so "Hardware" matches but a name
// with anything added does not. DefineTree writes a node with such a name as a heading and creates
// no define for it.
bool CXmlGenerate::IsConditionHeading(XStringView name) {
  XString upper;
  for (XChar c : name) {
    upper += (c >= u'a' && c <= u'z') ? static_cast<XChar>(c - u'a' + u'A') : c;
  }
  return upper == u"CONSTANT" || upper == u"HARDWARE" || upper == u"SOFTWARE";
}

// Returns the text of the source file on success and a failure text or placeholder comment
// otherwise; the header text is written but not returned. The early returns come before either
// Write, so they leave both files untouched.
XString CXmlGenerate::GenerateConditions() {
  XString failure;
  if (!StartGenerator("Generating conditions...", false, false, false, failure)) {
    return failure;
  }
  // The code below, including ConditionsVersionsBlock and VersionConstant, dereferences Conditions
  // without testing it again, so this check has to stay ahead of them.
  if (InputRoot()->FindChild(u"Conditions") == nullptr) {
    Message("Section Conditions isn't defined.");
    return u"// Section Conditions isn't defined \n\n\n";
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileConditions, header, source, failure)) {
    return failure;
  }
  AddDefine(u"true", u"true", u"");

  XString h = u"#ifndef _XML_CONDITIONS_H_\n#define _XML_CONDITIONS_H_\n\n#include \"XmlImplicit.h\"\n\n\n";
  // Besides returning text, the three blocks call AddDefine for the names they meet. Reordering
  // them therefore changes the order of registration as well as the layout of the header.
  h += ConditionsVersionsBlock();
  h += ConditionsTreeBlock(InputRoot()->FindChild(u"Conditions")->FindChild(u"Manual"), "Manual");
  h += ConditionsTreeBlock(InputRoot()->FindChild(u"Conditions")->FindChild(u"Automatic"), "Automatic");
  h += u"#endif // _XML_CONDITIONS_H_\n\n";
  Write(header, PK_SubtitleConditions, h);

  XString s =
      IncludeLine(K(PK_FileConditions)) + u"\n#include <datadef.h>\n\n\n// Section Conditions.Version\n\n";
  for (const char* name : {"VERINFO_DATA_VERSION", "VERINFO_NVDATA_VERSION", "VERINFO_PSTDATA_VERSION"}) {
    s += VersionConstant(name);
  }
  s += u"\n\n";
  Write(source, PK_SubtitleConditions, s);
  return s;
}

// Writes one define per child of Versions, in one of three forms chosen by its condition. With the
// name FOO, DValue 3 and condition BAR the result is "#ifdef BAR", " #define FOO 3" and "#endif //
// BAR", with a tab before the value.
XString CXmlGenerate::ConditionsVersionsBlock() {
  const CXNode* versions = InputRoot()->FindChild(u"Conditions")->FindChild(u"Versions");
  if (versions == nullptr) {
    Message("Section Conditions.Versions isn't defined.");
    return u"// Section Conditions.Version isn't defined\n\n\n";
  }
  XString text = u"// Section Conditions.Version\n\n";
  for (const CXNode* element : versions->GetChildNodes()) {
    const XString& name = element->GetName();
    const XString& ifdef = IfDefOf(element);
    const XString tail =
        name + ValueText(element) + u"\t//" + EscapeComment(element->GetAttribute(u"Comment"));
    if (IsTrue(ifdef)) {
      text += u"#define " + tail;
    } else if (ifdef.empty()) {
      text += u"// #define " + tail;
    } else {
      text += u"#ifdef " + ifdef + u"\n #define " + tail + u"\n#endif // " + ifdef + u"\n";
    }
    text += u"\n";
    // Runs for all three forms, so a define that was written commented out is registered too, with
    // its empty condition.
    AddDefine(name, ifdef, element->GetAttribute(u"DValue"));
  }
  return text + u"\n\n";
}

// Builds the definition of a constant that takes its value from the define of the same name, as in
// "const uint8_t constVERINFO_DATA_VERSION PCONST = VERINFO_DATA_VERSION;". A name absent from
// Versions leaves a comment line in the source instead of stopping the generation.
XString CXmlGenerate::VersionConstant(std::string_view name) {
  const CXNode* versions = InputRoot()->FindChild(u"Conditions")->FindChild(u"Versions");
  if (versions == nullptr) {
    Message("Section Conditions.Versions isn't defined.");
    return u"// Section Conditions.Version isn't defined\n\n\n";
  }
  const XString n = XFromUtf8(name);
  const CXNode* element = versions->FindChild(n);
  XString text;
  if (element == nullptr) {
    text = u"//" + n + u" constant isn't defined\n";
  } else {
    const XString& ifdef = IfDefOf(element);
    const XString constant = u"const uint8_t const" + n + u" PCONST = " + n + u";";
    if (IsTrue(ifdef) && !element->GetAttribute(u"DValue").empty()) {
      text = u"\n" + constant;
    } else if (ifdef.empty()) {
      text = u"// " + constant;
    } else {
      text = u"#ifdef " + ifdef + u"\n " + constant + u"\n#endif // " + ifdef + u"\n";
    }
  }
  return text + u"\n";
}

// The section may be null, which gives a message and a placeholder comment. Otherwise the walk
// starts with top set, so the section's own name produces no define.
XString CXmlGenerate::ConditionsTreeBlock(CXNode* section, std::string_view name) {
  const XString n = XFromUtf8(name);
  if (section == nullptr) {
    Message("Section Conditions." + std::string(name) + " isn't defined.");
    return u"// Section Conditions." + n + u" isn't defined\n\n\n";
  }
  return u"// Section Conditions." + n + u"\n" + DefineTree(section, true, 0, u"") + u"\n\n";
}

// Recursively turns a node and its subtree into nested defines, where the children of a name apply
// only if that name is defined. The level is the number of spaces put before each directive, and
// names are passed to AddDefine at the point where their define is written.
XString CXmlGenerate::DefineTree(const CXNode* node, bool top, int level, XStringView inheritedPrefix) {
  const XString indent(static_cast<size_t>(level), u' ');
  const XString& name = node->GetName();
  const XString& ifdef = IfDefOf(node);
  // An empty condition comments out the node, and the prefix is handed down, so its whole subtree
  // is commented out as well. The prefix is replaced rather than extended, so nested empty
  // conditions still give a single "//".
  const XString prefix = ifdef.empty() ? XString(u"//") : XString(inheritedPrefix);
  const XString lead = prefix + indent;
  const XString comment = u"\t//" + EscapeComment(node->GetAttribute(u"Comment"));
  const XString value = ValueText(node);
  const XString& dvalue = node->GetAttribute(u"DValue");

  XString text;
  // Tested before anything else, so a heading never becomes a define even when it has children.
  // Its children keep the same level because the heading opens no #ifdef.
  if (IsConditionHeading(name)) {
    text += indent + u"// " + name + u"\n";
    for (const CXNode* child : node->GetChildNodes()) {
      text += DefineTree(child, false, level, prefix);
    }
    return text;
  }
  if (node->GetChildCount() > 0) {
    if (top) {
      for (const CXNode* child : node->GetChildNodes()) {
        text += u"\n" + DefineTree(child, false, level, prefix);
      }
      return text;
    }
    // A name that is its own condition is tested but not defined or registered here: A with
    // condition A gives just "#ifdef A" and its "#endif // A" around the children.
    if (ifdef == name) {
      text += lead + u"#ifdef " + name + comment + u"\n";
    } else if (IsTrue(ifdef)) {
      text += lead + u"#define " + name + value + comment + u"\n";
      AddDefine(name, ifdef, dvalue);
      text += lead + u"#ifdef " + name + comment + u"\n";
    } else {
      // The block that makes the define is closed before the children start, so they depend on the
      // name alone. For A with condition B the order is "#ifdef B", " #define A", "#endif // B",
      // "#ifdef A", the children, "#endif // A".
      text += lead + u"#ifdef " + ifdef + comment + u"\n";
      text += lead + u" #define " + name + value + comment + u"\n";
      text += lead + u"#endif // " + ifdef + u"\n";
      AddDefine(name, ifdef, dvalue);
      text += lead + u"#ifdef " + name + comment + u"\n";
    }
    for (const CXNode* child : node->GetChildNodes()) {
      text += DefineTree(child, false, level + 1, prefix);
    }
    text += lead + u"#endif // " + name + u"\n";
    return text;
  }
  // Only childless nodes get here. An empty section has nothing to show, and a leaf that is its
  // own condition would only test itself around nothing.
  if (top || ifdef == name) {
    return text;
  }
  if (IsTrue(ifdef)) {
    text += lead + u"#define " + name + value + comment + u"\n";
  } else {
    text += lead + u"#ifdef " + ifdef + comment + u"\n";
    text += lead + u" #define " + name + value + comment + u"\n";
    text += lead + u"#endif // " + ifdef + u"\n";
  }
  AddDefine(name, ifdef, dvalue);
  return text;
}
