// Helpers shared by the XML library's tests.
#pragma once

#include <string>

#include "qelxml/qelxml.h"

// UTF-8 literals in, UTF-16 out, so test tables stay readable.
inline XString U(std::string_view utf8)
{
  return XFromUtf8(utf8);
}

inline std::string N(XStringView text)
{
  return XToUtf8(text);
}

// A compact, comparable picture of an element and everything below it:
//   name[attr=value,...]"text"{child child}
// comments as <!--text-->, CDATA as <![CDATA[text]]>, processing
// instructions as <?name[attrs]?>.
inline std::string Dump(const CXElement& element)
{
  std::string out;
  auto attributes = [&out](const CXAttrElement& e) {
    out += "[";
    bool first = true;
    for (const CXAttribute* a : e.GetAttributes()) {
      out += (first ? "" : ",") + N(a->GetName()) + "=" + N(a->GetValue());
      first = false;
    }
    out += "]";
  };
  switch (element.GetKind()) {
  case XKIND_NODE: {
    const CXNode& node = *element.AsNode();
    out += N(node.GetName());
    attributes(node);
    if (!node.GetOwnText().empty()) {
      out += "\"" + N(node.GetOwnText()) + "\"";
    }
    if (node.HasChildren()) {
      out += "{";
      bool first = true;
      for (const CXElement* child : node.GetChildren()) {
        out += (first ? "" : " ") + Dump(*child);
        first = false;
      }
      out += "}";
    }
    break;
  }
  case XKIND_PROLOG:
  case XKIND_PROCESS_INFO: {
    const auto& pi = static_cast<const CXProcessInfo&>(element);
    out += "<?" + N(pi.GetName());
    attributes(pi);
    out += "?>";
    break;
  }
  case XKIND_COMMENT:
    out += "<!--" + N(static_cast<const CXComment&>(element).GetOwnText()) + "-->";
    break;
  case XKIND_CDATA:
    out += "<![CDATA[" + N(static_cast<const CXCData&>(element).GetOwnText()) + "]]>";
    break;
  default:
    out += "?";
  }
  return out;
}

inline std::string Dump(const CXDocument& document)
{
  std::string out;
  bool first = true;
  for (const CXElement* element : document.GetElements()) {
    out += (first ? "" : " ") + Dump(*element);
    first = false;
  }
  return out;
}
