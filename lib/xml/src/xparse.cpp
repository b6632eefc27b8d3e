// Parser: UTF-16 XML text to a document.
//
// A forgiving recursive-descent parser over the text in place: it never copies
// the text, every scan is a loop over code units, and strings are made
// only for the names and texts of elements. Attributes go to the document's
// arena and point into the text, which the document keeps. Recursion is one
// level per element nesting and bounded by XMaxDepth.
#include "qelxml/xdom.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xarena.h"

// Builds attributes in an arena.
class XAttributeMaker {
public:
  // A new attribute in the arena, its reference already acquired.
  static CXAttribute* Make(XArena& arena, const XString* name, XStringView value)
  {
    auto* attribute = new (arena.AllocateAttribute()) CXAttribute;
    attribute->Flags = CXAttribute::InArena;
    attribute->NameBits = reinterpret_cast<uintptr_t>(name);
    if (value.size() > std::numeric_limits<uint32_t>::max()) {
      attribute->SetValue(value);
    } else if (!value.empty()) {
      attribute->ValueBits.store(reinterpret_cast<uintptr_t>(value.data()), std::memory_order_relaxed);
      attribute->ValueSize = static_cast<uint32_t>(value.size());
    }
    return attribute;
  }

  // Appends to the element's list, whose room the caller reserved.
  static void Append(CXAttrElement& element, CXAttribute* attribute)
  {
    element.Attributes.push_back(attribute);
  }
  static void SetArenaRun(CXAttrElement& element, size_t count)
  {
    element.ArenaRun = static_cast<uint32_t>(std::min<size_t>(count, std::numeric_limits<uint32_t>::max()));
  }
};

namespace {

using Pos = const XChar*; // a position in the text; null means the parse failed

inline bool IsSpace(XChar c)
{
  // The C library's isspace for the characters below 256 in the C locale.
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

inline bool EndsElementName(XChar c)
{
  return c == u' ' || c == u'/' || c == u'>' || c == u'\t' || c == u'\r' || c == u'\n';
}

inline XChar FoldAscii(XChar c)
{
  return c >= u'a' && c <= u'z' ? static_cast<XChar>(c - (u'a' - u'A')) : c;
}

// Equality of short texts without a library call.
inline bool SameText(XStringView a, XStringView b)
{
  if (a.size() != b.size()) {
    return false;
  }
  size_t i = 0;
  for (; i + 4 <= a.size(); i += 4) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + i, sizeof(x));
    std::memcpy(&y, b.data() + i, sizeof(y));
    if (x != y) {
      return false;
    }
  }
  for (; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

XStringView Trimmed(XStringView text)
{
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) {
    ++begin;
  }
  while (end > begin && IsSpace(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

bool IsBlank(XStringView text)
{
  return Trimmed(text).empty();
}

std::u16string Utf16Of(int value)
{
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

class XParser {
public:
  XParser(XArena& arena, CXDocument& document, CXNodeFactory& factory, CXParseInfo& info)
      : Begin(arena.Text().data()), End(Begin + arena.Text().size()), Arena(arena),
        Document(document), Factory(factory),
        Info(info), Escape(info.Escape), Trim(info.Trim),
        Decoding(info.Decode && info.Entities != nullptr && !info.Entities->IsEmpty())
  {
  }

  bool Run()
  {
    if (Begin == nullptr) {
      return false;
    }
    Pos p = ParseElement(Begin, nullptr, 0);
    if (p == nullptr) {
      return false;
    }
    return ParseMisc(p, nullptr) != nullptr;
  }

private:
  Pos SkipSpace(Pos p) const
  {
    while (p < End && IsSpace(*p)) {
      ++p;
    }
    return p;
  }

  // The first a or b, or the end. Names and values are scanned here, eight
  // characters a step where the processor offers it.
  Pos FindEither(Pos p, XChar a, XChar b) const
  {
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi16(static_cast<short>(a));
    const __m128i wantB = _mm_set1_epi16(static_cast<short>(b));
    while (End - p >= 8) {
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const int hits = _mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi16(chars, wantA), _mm_cmpeq_epi16(chars, wantB)));
      if (hits != 0) {
        return p + (__builtin_ctz(static_cast<unsigned>(hits)) >> 1);
      }
      p += 8;
    }
#endif
    while (p < End && *p != a && *p != b) {
      ++p;
    }
    return p;
  }

  // The first c, or the end; the escape character followed by c is skipped
  // as a pair.
  Pos FindChar(Pos p, XChar c) const
  {
    for (;;) {
      p = FindEither(p, c, Escape);
      if (p == End || *p == c) {
        return p;
      }
      p += p + 1 < End && p[1] == c ? 2 : 1;
    }
  }

  // End of an unquoted value: the first blank or ">", escaped pairs skipped.
  Pos FindValueEnd(Pos p) const
  {
    while (p < End) {
      const XChar ch = *p;
      if (ch == u' ' || ch == u'>') {
        return p;
      }
      if (ch == Escape && p + 1 < End && (p[1] == u' ' || p[1] == u'>')) {
        p += 2;
      } else {
        ++p;
      }
    }
    return End;
  }

  // Start of the two-character sequence, or null.
  Pos FindPair(Pos p, XChar a, XChar b) const
  {
    for (; p + 1 < End; ++p) {
      if (p[0] == a && p[1] == b) {
        return p;
      }
    }
    return nullptr;
  }

  Pos FindSequence(Pos p, XStringView sequence) const
  {
    const XStringView rest(p, static_cast<size_t>(End - p));
    const size_t at = rest.find(sequence);
    return at == XStringView::npos ? nullptr : p + at;
  }

  bool StartsWith(Pos p, XStringView prefix) const
  {
    if (static_cast<size_t>(End - p) < prefix.size()) {
      return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (FoldAscii(p[i]) != FoldAscii(prefix[i])) {
        return false;
      }
    }
    return true;
  }

  XStringView SubString(Pos begin, Pos end) const
  {
    XStringView text(begin, static_cast<size_t>(end - begin));
    return Trim ? Trimmed(text) : text;
  }

  // A text or value as kept: trimmed when asked, entities replaced when asked.
  XString Keep(Pos begin, Pos end) const
  {
    const XStringView text = SubString(begin, end);
    return Decoding ? Info.Entities->Decode(text) : XString(text);
  }

  void Fail(int code, Pos at, XString text)
  {
    if (Info.ErrorSet) {
      return;
    }
    Info.ErrorSet = true;
    Info.ErrorPos = static_cast<size_t>(at - Begin);
    Info.ErrorCode = code;
    Info.ErrorText = std::move(text);
  }

  void Append(CXElement* element, CXNode* parent)
  {
    if (parent != nullptr) {
      parent->AddChild(element);
    } else {
      Document.AddElement(element);
    }
  }

  // Processing instructions, comments and CDATA sections, as many as follow.
  Pos ParseMisc(Pos p, CXNode* parent)
  {
    for (;;) {
      const Pos start = p;
      p = SkipSpace(p);
      if (StartsWith(p, u"<?")) {
        p = ParseProcessInfo(p, parent);
        if (p == nullptr) {
          return nullptr;
        }
      }
      p = SkipSpace(p);
      if (StartsWith(p, u"<!--")) {
        p = ParseRaw(p, parent, u"<!--", u"-->", false);
        if (p == nullptr) {
          return nullptr;
        }
      }
      p = SkipSpace(p);
      if (StartsWith(p, u"<![CDATA[")) {
        p = ParseRaw(p, parent, u"<![CDATA[", u"]]>", true);
        if (p == nullptr) {
          return nullptr;
        }
      }
      if (p == start) {
        return p;
      }
    }
  }

  Pos ParseProcessInfo(Pos p, CXNode* parent)
  {
    const Pos nameBegin = p + 2;
    Pos nameEnd = nameBegin;
    while (nameEnd < End && *nameEnd != u' ' && *nameEnd != u'?' && *nameEnd != u'>') {
      ++nameEnd;
    }
    if (nameEnd == End) {
      return nullptr;
    }
    CXProcessInfo* info =
        Factory.MakeProcessInfo(XStringView(nameBegin, static_cast<size_t>(nameEnd - nameBegin)));
    Append(info, parent);
    Pos q = ParseAttributes(nameEnd, *info, true);
    if (q == nullptr) {
      return nullptr;
    }
    q = FindPair(q, u'?', u'>');
    return q != nullptr ? q + 2 : nullptr;
  }

  // A comment or CDATA section: the raw text up to the closing sequence.
  Pos ParseRaw(Pos p, CXNode* parent, XStringView open, XStringView close, bool cdata)
  {
    const Pos textBegin = p + open.size();
    const Pos textEnd = FindSequence(textBegin, close);
    if (textEnd == nullptr) {
      return nullptr;
    }
    const XStringView text(textBegin, static_cast<size_t>(textEnd - textBegin));
    if (cdata) {
      Append(Factory.MakeCData(text), parent);
    } else {
      Append(Factory.MakeComment(text), parent);
    }
    return textEnd + close.size();
  }

  // Attributes up to ">" or "/" (or "?>" in a processing instruction); returns
  // the position of that stop.
  Pos ParseAttributes(Pos p, CXAttrElement& element, bool processInfo)
  {
    Pending.clear();
    for (;;) {
      p = SkipSpace(p);
      if (p == End) {
        return nullptr;
      }
      if (*p == u'>' || *p == u'/' || (processInfo && *p == u'?' && p + 1 < End && p[1] == u'>')) {
        break;
      }
      const Pos nameEnd = FindEither(p, u' ', u'=');
      if (nameEnd == End) {
        Fail(XPARSE_ATTRIBUTE, p, u"Attribute has error");
        return nullptr;
      }
      PendingAttribute attribute{p, nameEnd, nullptr, nullptr};
      // Most tags write name="value" without blanks around the "=".
      Pos q = *nameEnd == u'=' ? nameEnd : SkipSpace(nameEnd);
      if (q < End && *q == u'=') {
        ++q;
        if (q < End && *q != u'"' && *q != u'\'') {
          q = SkipSpace(q);
        }
        if (q < End && (*q == u'"' || *q == u'\'')) {
          const Pos valueEnd = FindChar(q + 1, *q);
          if (valueEnd == End) {
            return nullptr;
          }
          attribute.ValueBegin = q + 1;
          attribute.ValueEnd = valueEnd;
          q = valueEnd + 1;
        } else {
          const Pos valueEnd = FindValueEnd(q);
          attribute.ValueBegin = q;
          attribute.ValueEnd = valueEnd;
          q = valueEnd;
        }
      }
      Pending.push_back(attribute);
      p = q;
    }
    const bool fresh = element.GetAttributeCount() == 0;
    element.ReserveAttributes(element.GetAttributeCount() + Pending.size());
    if (RecentNames.size() < Pending.size()) {
      RecentNames.resize(Pending.size(), {nullptr, nullptr});
    }
    Arena.Acquire(Pending.size());
    size_t made = 0;
    try {
      for (const PendingAttribute& attribute : Pending) {
        const XString* name = Name(made, attribute.NameBegin, attribute.NameEnd);
        const bool inText = attribute.ValueBegin != nullptr && !Decoding;
        CXAttribute* kept = XAttributeMaker::Make(
            Arena, name, inText ? SubString(attribute.ValueBegin, attribute.ValueEnd) : XStringView());
        XAttributeMaker::Append(element, kept);
        ++made;
        if (attribute.ValueBegin != nullptr && Decoding) {
          kept->SetValue(Keep(attribute.ValueBegin, attribute.ValueEnd));
        }
      }
    } catch (...) {
      Arena.Release(Pending.size() - made);
      throw;
    }
    if (fresh) {
      XAttributeMaker::SetArenaRun(element, made);
    }
    return p;
  }

  // The arena's copy of the name of the index-th attribute of a tag. Tags
  // side by side mostly name their attributes alike and in the same order, so
  // the name of the last tag's attribute at that place is tried first.
  const XString* Name(size_t index, Pos begin, Pos end)
  {
    const XStringView name(begin, static_cast<size_t>(end - begin));
    // Two names a place: tags of two kinds (groups and leaves) take turns.
    const XString*& recent = RecentNames[index].first;
    const XString*& before = RecentNames[index].second;
    if (recent != nullptr && SameText(*recent, name)) {
      return recent;
    }
    std::swap(recent, before);
    if (recent == nullptr || !SameText(*recent, name)) {
      recent = Arena.Intern(name);
    }
    return recent;
  }

  Pos ParseElement(Pos p, CXNode* parent, int depth)
  {
    p = SkipSpace(p);
    if (p == End) {
      return parent != nullptr ? p : nullptr;
    }
    if (p + 1 < End && p[0] == u'<' && p[1] == u'/') {
      return p;
    }
    if (*p == u'<') {
      const Pos afterMisc = ParseMisc(p, parent);
      if (afterMisc == nullptr) {
        return nullptr;
      }
      if (afterMisc != p && parent != nullptr) {
        return afterMisc;
      }
      p = afterMisc;
      if (p == End || *p != u'<') {
        return nullptr;
      }
      if (p + 1 < End && p[1] == u'/') {
        return p;
      }
      return ParseNode(p, parent, depth);
    }

    // A text run: one per element; at top level it is dropped.
    if (parent != nullptr && !IsBlank(parent->GetOwnText())) {
      return nullptr;
    }
    const Pos runEnd = FindChar(p, u'<');
    if (parent != nullptr) {
      parent->SetText(Keep(p, runEnd));
    }
    return runEnd;
  }

  // An element from its "<" on: start tag, content and end tag.
  Pos ParseNode(Pos p, CXNode* parent, int depth)
  {
    if (depth >= XMaxDepth) {
      Fail(XPARSE_TOO_DEEP, p, u"Elements nested deeper than " + Utf16Of(XMaxDepth) + u" levels.");
      return nullptr;
    }
    const Pos nameBegin = p + 1;
    Pos nameEnd = nameBegin;
    while (nameEnd < End && !EndsElementName(*nameEnd)) {
      ++nameEnd;
    }
    if (nameEnd == End) {
      return nullptr;
    }
    CXNode* node = Factory.MakeNode(XStringView(nameBegin, static_cast<size_t>(nameEnd - nameBegin)));
    if (parent != nullptr) {
      parent->AddChild(node);
    } else {
      Document.SetRoot(node);
    }
    Pos q = ParseAttributes(nameEnd, *node, false);
    if (q == nullptr) {
      return nullptr;
    }
    if (*q == u'/') {
      if (q + 1 < End && q[1] == u'>') {
        return q + 2;
      }
      Fail(XPARSE_NOT_CLOSED, q + 1, u"Element must be closed.");
      return nullptr;
    }
    ++q;
    for (;;) {
      q = SkipSpace(q);
      if (q == End) {
        return End;
      }
      if (q + 1 < End && q[0] == u'<' && q[1] == u'/') {
        const Pos endName = q + 2;
        Pos endNameEnd = endName;
        while (endNameEnd < End && *endNameEnd != u' ' && *endNameEnd != u'>') {
          ++endNameEnd;
        }
        const XString& name = node->GetName();
        if (endNameEnd == End) {
          Fail(XPARSE_END_TAG, endName, u"Element <" + name + u"> not closed");
          return nullptr;
        }
        const XStringView closing(endName, static_cast<size_t>(endNameEnd - endName));
        if (closing != name && !Info.TolerateEndTag) {
          Fail(XPARSE_MISMATCH, endNameEnd,
               u"'<" + name + u"> ... </" + XString(closing) + u">' is not well-formed.");
          return nullptr;
        }
        const Pos close = FindChar(endNameEnd, u'>');
        if (close == End) {
          return nullptr;
        }
        if (closing == name) {
          return close + 1;
        }
        q = close + 1;
        continue;
      }
      q = ParseElement(q, node, depth + 1);
      if (q == nullptr) {
        return nullptr;
      }
    }
  }

  struct PendingAttribute {
    Pos NameBegin;
    Pos NameEnd;
    Pos ValueBegin; // null: no value given
    Pos ValueEnd;
  };

  const Pos Begin;
  const Pos End;
  XArena& Arena;
  CXDocument& Document;
  CXNodeFactory& Factory;
  CXParseInfo& Info;
  const XChar Escape;
  const bool Trim;
  const bool Decoding;
  std::vector<PendingAttribute> Pending; // attributes of the tag being read
  // The attribute names of the last tags, by place: the last one and the one before.
  std::vector<std::pair<const XString*, const XString*>> RecentNames;
};

} // namespace

std::unique_ptr<CXDocument> CXDocument::Parse(XStringView text, CXNodeFactory* factory,
                                              CXParseInfo* info)
{
  return Parse(XString(text), factory, info);
}

std::unique_ptr<CXDocument> CXDocument::Parse(const XChar* text, CXNodeFactory* factory,
                                              CXParseInfo* info)
{
  return Parse(text != nullptr ? XString(text) : XString(), factory, info);
}

std::unique_ptr<CXDocument> CXDocument::Parse(XString&& text, CXNodeFactory* factory,
                                              CXParseInfo* info)
{
  return XArena::Parse(XArena::Create(std::move(text)), factory, info);
}

std::unique_ptr<CXDocument> XArena::Parse(XArena* arena, CXNodeFactory* factory, CXParseInfo* info)
{
  std::unique_ptr<CXDocument> document;
  try {
    document = std::make_unique<CXDocument>();
  } catch (...) {
    arena->Release(1);
    throw;
  }
  document->Arena = arena;
  CXParseInfo& parseInfo = info != nullptr ? *info : document->ParseInfo;
  parseInfo.ClearError();
  XParser parser(*document->Arena, *document,
                 factory != nullptr ? *factory : *CXNodeFactory::GetDefault(), parseInfo);
  const bool parsed = parser.Run();
  document->Arena->EndParse();
  if (!parsed) {
    return nullptr;
  }
  return document;
}
