// Fuzz target: the parser on arbitrary UTF-16 text under varied options, then
// the writer, a copy and a second parse of what was written.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qelxml/qelxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  const uint8_t options = data[0];
  ++data;
  --size;
  XString text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * sizeof(XChar));

  static CXEntities entities = [] {
    CXEntities table;
    table.Add(u'&', u"&amp;");
    table.Add(u'<', u"&lt;");
    table.Add(u'>', u"&gt;");
    table.Add(u'"', u"&quot;");
    table.Add(u'\'', u"&apos;");
    return table;
  }();
  CXParseInfo info;
  info.Trim = (options & 1) != 0;
  info.TolerateEndTag = (options & 2) != 0;
  if ((options & 4) != 0) {
    info.Entities = &entities;
  }
  auto document = CXDocument::Parse(text, nullptr, &info);
  if (!document) {
    if (info.ErrorSet && info.ErrorPos > text.size()) {
      __builtin_trap();
    }
    return 0;
  }
  document->WriteInfo.Pretty = (options & 8) != 0;
  document->WriteInfo.Quote = (options & 16) != 0 ? u'\'' : u'"';
  if ((options & 32) != 0) {
    document->WriteInfo.Entities = &entities;
  }
  const XString xml = document->GetXml();
  if (CXNode* root = document->GetRoot()) {
    std::unique_ptr<CXNode> copy(root->Clone());
    (void)copy->GetText();
    (void)root->FindDescendant(u"a");
  }
  (void)CXDocument::Parse(xml, nullptr, &info);

  // A node taken out of the document, some of its attributes read, renamed
  // or taken out too, reads the same once the document is gone.
  CXNode* root = document->GetRoot();
  if ((options & 64) != 0 && root != nullptr && root->GetChildCount() > 0) {
    CXNode* child = root->GetChild(0);
    for (CXAttribute* attribute : child->GetAttributes()) {
      if ((attribute->GetValueView().size() & 1) != 0) {
        (void)attribute->GetValue();
      }
    }
    if (child->GetAttributeCount() > 1) {
      child->GetAttributes().back()->SetName(u"renamed");
    }
    std::unique_ptr<CXAttribute> loose =
        child->GetAttributeCount() > 0 ? child->DetachAttribute(child->GetAttributes().front()) : nullptr;
    std::unique_ptr<CXElement> kept = root->DetachChild(child);
    const XString before = kept->GetXml();
    const XString value = loose != nullptr ? XString(loose->GetValueView()) : XString();
    document.reset();
    if (kept->GetXml() != before || (loose != nullptr && loose->GetValue() != value)) {
      __builtin_trap();
    }
  }
  return 0;
}
