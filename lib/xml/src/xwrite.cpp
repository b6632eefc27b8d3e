// Writer: XML text of elements and documents.
#include "qelxml/xdom.h"

namespace {

bool Encodes(const CXWriteInfo& info)
{
  return info.Encode && info.Entities != nullptr && !info.Entities->IsEmpty();
}

void AppendEncoded(XString& out, XStringView text, const CXWriteInfo& info)
{
  if (Encodes(info)) {
    info.Entities->EncodeTo(out, text);
  } else {
    out.append(text);
  }
}

void AppendLineBreak(XString& out, int depth)
{
  out.append(u"\r\n");
  if (depth > 0) {
    out.append(static_cast<size_t>(depth), u'\t');
  }
}

// Text directly before an end tag: a final escape character would hide the
// "<" of the end tag from the parser and swallow the rest of the document, so
// it is written as the character reference of a backslash.
void AppendLeafText(XString& out, XStringView text, const CXWriteInfo& info)
{
  const size_t start = out.size();
  AppendEncoded(out, text, info);
  if (out.size() > start && out.back() == u'\\') {
    out.pop_back();
    out.append(u"&#92;");
  }
}

// True when a value written between two quote characters q reads back as the
// same value: the parser ends it at the first q that does not follow the escape
// character, so the value must hold no such q and must not end in the escape.
bool ReadsBackIn(XStringView value, XChar quote)
{
  constexpr XChar escape = u'\\';
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == escape) {
      if (i + 1 == value.size()) {
        return false;
      }
      if (value[i + 1] == quote) {
        ++i;
      }
    } else if (value[i] == quote) {
      return false;
    }
  }
  return true;
}

// Makes a value safe between quote characters q: a bare q becomes an entity,
// and a final escape character (which would hide the closing quote) becomes
// the character reference of a backslash.
XString EscapeForQuote(XStringView value, XChar quote)
{
  constexpr XChar escape = u'\\';
  XString out;
  out.reserve(value.size() + 16);
  for (size_t i = 0; i < value.size(); ++i) {
    const XChar ch = value[i];
    if (ch == escape && i + 1 < value.size() && value[i + 1] == quote) {
      out.push_back(ch);
      out.push_back(value[++i]);
    } else if (ch == quote) {
      out.append(quote == u'\'' ? XStringView(u"&apos;") : XStringView(u"&quot;"));
    } else if (ch == escape && i + 1 == value.size()) {
      out.append(u"&#92;");
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

} // namespace

// ------------------------------------------------------------- CXAttribute

void CXAttribute::AppendXml(XString& out, const CXWriteInfo& info) const
{
  if (info.OnlyValueAttrs && GetNameView() != u"Value") {
    return;
  }
  XString encoded;
  XStringView value = GetValueView();
  if (Encodes(info)) {
    encoded = info.Entities->Encode(value);
    value = encoded;
  }
  // A value holding the chosen quote (say, read from a value in the other
  // quotes) is written in the other quotes so that it reads back; one holding
  // both gets entities for the quote, which a reader with the usual entity
  // table turns back.
  XChar quote = info.Quote;
  const XChar other = quote == u'\'' ? u'"' : u'\'';
  XString escaped;
  if (!ReadsBackIn(value, quote)) {
    if (ReadsBackIn(value, other)) {
      quote = other;
    } else {
      escaped = EscapeForQuote(value, quote);
      value = escaped;
    }
  }
  out.append(GetNameView());
  out.push_back(u'=');
  out.push_back(quote);
  out.append(value);
  out.push_back(quote);
}

XString CXAttribute::GetXml(const CXWriteInfo& info) const
{
  XString out;
  AppendXml(out, info);
  return out;
}

// ----------------------------------------------------------------- elements

void CXAttrElement::AppendAttributesXml(XString& out, const CXWriteInfo& info) const
{
  for (const CXAttribute* attribute : Attributes) {
    if (info.OnlyValueAttrs && attribute->GetNameView() != u"Value") {
      continue;
    }
    out.push_back(u' ');
    attribute->AppendXml(out, info);
  }
}

void CXAttrElement::AppendXml(XString& out, CXWriteInfo& info) const
{
  AppendAttributesXml(out, info);
}

void CXNode::AppendXml(XString& out, CXWriteInfo& info) const
{
  const bool pretty = info.Pretty;
  const bool children = !Children.empty();
  if (pretty) {
    AppendLineBreak(out, info.Depth);
  }
  out.push_back(u'<');
  out.append(Name);
  AppendAttributesXml(out, info);
  if (!children && Text.empty()) {
    out.append(u"/>");
    return;
  }
  out.push_back(u'>');
  if (pretty && children) {
    ++info.Depth;
  }
  for (const CXElement* child : Children) {
    child->AppendXml(out, info);
  }
  // A text beginning with CR is left out, as it always has been. The text of a
  // node with children goes on its own line and the end tag right after it:
  // the parser keeps white space at the end of a text, so a line break there
  // would be added to the text on every save and load.
  const bool text = !Text.empty() && Text.front() != u'\r';
  if (text) {
    if (pretty && children) {
      AppendLineBreak(out, info.Depth);
    }
    AppendLeafText(out, Text, info);
  } else if (pretty && children) {
    AppendLineBreak(out, info.Depth - 1);
  }
  out.append(u"</");
  out.append(Name);
  out.push_back(u'>');
  if (pretty && children) {
    --info.Depth;
  }
}

void CXNode::AppendText(XString& out, const CXWriteInfo& info) const
{
  for (const CXElement* child : Children) {
    child->AppendText(out, info);
  }
  AppendEncoded(out, Text, info);
}

void CXProcessInfo::AppendXml(XString& out, CXWriteInfo& info) const
{
  out.append(u"<?");
  out.append(Name);
  AppendAttributesXml(out, info);
  out.append(u"?>");
}

void CXComment::AppendXml(XString& out, CXWriteInfo&) const
{
  out.append(u"<!--");
  out.append(Text);
  out.append(u"-->");
}

void CXCData::AppendXml(XString& out, CXWriteInfo&) const
{
  out.append(u"<![CDATA[");
  out.append(Text);
  out.append(u"]]>");
}

void CXCData::AppendText(XString& out, const CXWriteInfo&) const
{
  out.append(Text);
}

XString CXDocument::GetXml() const
{
  XString out;
  AppendXml(out);
  return out;
}

void CXDocument::AppendXml(XString& out) const
{
  CXWriteInfo info = WriteInfo;
  bool first = true;
  for (const CXElement* element : Elements) {
    if (!first) {
      out.push_back(u' ');
    }
    first = false;
    element->AppendXml(out, info);
  }
}
