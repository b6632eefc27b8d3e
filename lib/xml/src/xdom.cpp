// Element classes, node factory and document (parser and writer live apart).
#include "qelxml/xdom.h"

#include <algorithm>

#include "xarena.h"

namespace {

// Builds, edits, copies and frees the element tree of a document, and swaps characters for
// entities and back. A document owns its top-level elements and a node owns its attributes and
// children; AddChild and AddElement take ownership, and the Detach methods give it back through a
// unique_ptr. Attributes made by the parser borrow their texts from an arena until a setter or
// GetValue puts a string on the heap, and deletion tells the cases apart by the Owned and InArena
// bits.
const XString kEmpty;

// Every CreateNew: a fresh element of the caller's own class, initialised.
template <class T>
CXElement* NewInitialized()
{
  auto* element = new T;
  element->Init();
  return element;
}

} // namespace

// ---------------------------------------------------------------- CXElement

CXElement* CXElement::CreateNew() const
{
  return NewInitialized<CXElement>();
}

void CXElement::AppendXml(XString&, CXWriteInfo&) const
{
}

void CXElement::AppendText(XString&, const CXWriteInfo&) const
{
}

void CXElement::Init()
{
  Parent = nullptr;
  Document = nullptr;
}

// Parent and Document are left alone: a copy made by Duplicate keeps the nulls from Init and
// belongs to no tree until it is added.
void CXElement::CopyFrom(const CXElement& source)
{
  Kind = source.Kind;
}

XString CXElement::GetXml(CXWriteInfo& info) const
{
  XString out;
  AppendXml(out, info);
  return out;
}

XString CXElement::GetXml() const
{
  CXWriteInfo info;
  return GetXml(info);
}

XString CXElement::GetText(const CXWriteInfo& info) const
{
  XString out;
  AppendText(out, info);
  return out;
}

XString CXElement::GetText() const
{
  return GetText(CXWriteInfo{});
}

CXElement* CXElement::Duplicate() const
{
  CXElement* copy = CreateNew();
  copy->CopyFrom(*this);
  return copy;
}

// The cast is unchecked, so Kind may be XKIND_NODE only in objects that really are a CXNode.
CXNode* CXElement::AsNode()
{
  return Kind == XKIND_NODE ? static_cast<CXNode*>(this) : nullptr;
}

const CXNode* CXElement::AsNode() const
{
  return Kind == XKIND_NODE ? static_cast<const CXNode*>(this) : nullptr;
}

// -------------------------------------------------------------- CXAttribute

CXAttribute::CXAttribute(XStringView name, XStringView value)
{
  SetName(name);
  SetValue(value);
}

CXAttribute::CXAttribute(const CXAttribute& source) : CXAttribute(source.GetNameView(), source.GetValueView())
{
}

CXAttribute& CXAttribute::operator=(const CXAttribute& source)
{
  if (this != &source) {
    SetName(source.GetNameView());
    SetValue(source.GetValueView());
  }
  return *this;
}

CXAttribute::~CXAttribute()
{
  FreeTexts();
}

void CXAttribute::FreeTexts()
{
  // Only strings tagged Owned belong to the attribute; an untagged pointer leads to the arena's
  // shared name or source text and must not be deleted.
  if ((NameBits & Owned) != 0) {
    delete reinterpret_cast<XString*>(NameBits & ~Owned);
  }
  const uintptr_t value = ValueBits.load(std::memory_order_acquire);
  if ((value & Owned) != 0) {
    delete reinterpret_cast<XString*>(value & ~Owned);
  }
}

void CXAttribute::operator delete(CXAttribute* attribute, std::destroying_delete_t)
{
  // Flags and the owning arena must be read before the destructor ends the attribute's life. Room
  // in a page is not given back singly: the attribute drops its one reference, and if that was the
  // last, the arena frees the page with it.
  const bool inArena = (attribute->Flags & InArena) != 0;
  XArena* arena = inArena ? XArena::Of(attribute) : nullptr;
  attribute->~CXAttribute();
  if (arena != nullptr) {
    arena->Release(1);
  } else {
    ::operator delete(attribute);
  }
}

const XString& CXAttribute::GetName() const
{
  return NameBits != 0 ? *reinterpret_cast<const XString*>(NameBits & ~Owned) : kEmpty;
}

XStringView CXAttribute::GetNameView() const
{
  return GetName();
}

// Must follow each move of a text to the heap. DeleteAttributes skips the destructors of an arena
// run while this count is zero, so an uncounted string would leak.
void CXAttribute::NoteOwned() const
{
  if ((Flags & InArena) != 0) {
    XArena::Of(this)->NoteOwnedText();
  }
}

// An interned name may be shared by other attributes, so the first rename switches this one to a
// string of its own instead of writing to the shared copy. Later renames reuse that string.
void CXAttribute::SetName(XStringView name)
{
  if ((NameBits & Owned) != 0) {
    reinterpret_cast<XString*>(NameBits & ~Owned)->assign(name);
    return;
  }
  NameBits = reinterpret_cast<uintptr_t>(new XString(name)) | Owned;
  NoteOwned();
}

const XString& CXAttribute::GetValue() const
{
  uintptr_t bits = ValueBits.load(std::memory_order_acquire);
  if ((bits & Owned) == 0) {
    // First read: the value becomes an XString of its own. Two readers may
    // race here; one copy wins and the other is dropped.
    auto* copy = bits != 0 ? new XString(reinterpret_cast<const XChar*>(bits), ValueSize) : new XString;
    const uintptr_t owned = reinterpret_cast<uintptr_t>(copy) | Owned;
    // On failure the exchange loads the winner's tagged pointer into bits, so both readers return
    // the same string. Only the winner counts it with NoteOwned.
    if (ValueBits.compare_exchange_strong(bits, owned, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      bits = owned;
      NoteOwned();
    } else {
      delete copy;
    }
  }
  return *reinterpret_cast<const XString*>(bits & ~Owned);
}

// Unlike GetValue this makes no heap copy. A view into an owned string lasts only until the value
// is next changed.
XStringView CXAttribute::GetValueView() const
{
  const uintptr_t bits = ValueBits.load(std::memory_order_acquire);
  if ((bits & Owned) != 0) {
    return *reinterpret_cast<const XString*>(bits & ~Owned);
  }
  return bits != 0 ? XStringView(reinterpret_cast<const XChar*>(bits), ValueSize) : XStringView();
}

// Returns the string to be overwritten, not the current value: a value still in the arena is not
// copied, so the caller gets an empty string in that case and the old text in the other.
XString& CXAttribute::OwnedValue()
{
  const uintptr_t bits = ValueBits.load(std::memory_order_acquire);
  if ((bits & Owned) != 0) {
    return *reinterpret_cast<XString*>(bits & ~Owned);
  }
  auto* value = new XString;
  ValueBits.store(reinterpret_cast<uintptr_t>(value) | Owned, std::memory_order_release);
  NoteOwned();
  return *value;
}

void CXAttribute::SetValue(XStringView value)
{
  // A view into the old value stays valid while it is copied.
  const uintptr_t bits = ValueBits.load(std::memory_order_acquire);
  if ((bits & Owned) != 0) {
    reinterpret_cast<XString*>(bits & ~Owned)->assign(value);
    return;
  }
  auto* copy = new XString(value);
  ValueBits.store(reinterpret_cast<uintptr_t>(copy) | Owned, std::memory_order_release);
  NoteOwned();
}

void CXAttribute::SetValue(XString&& value)
{
  OwnedValue() = std::move(value);
}

// ------------------------------------------------------------ CXAttrElement

// Those of one arena give back their references together: a large
// document's attributes go without a heap call each, and without a look at
// each while none of them has a text on the heap.
void CXAttrElement::DeleteAttributes()
{
  size_t first = 0;
  if (ArenaRun != 0) {
    XArena* arena = XArena::Of(Attributes.front());
    if (!arena->HasOwnedTexts()) {
      // The first ArenaRun attributes all come from the arena of the front one. With 40 attributes
      // and a run of 38, one Release(38) settles the run and the loop starts at index 38. Once a
      // text of that arena has gone to the heap, first stays 0 and each destructor runs.
      first = ArenaRun;
      arena->Release(ArenaRun);
    }
  }
  XArena* arena = nullptr;
  size_t count = 0;
  for (size_t i = first; i < Attributes.size(); ++i) {
    CXAttribute* attribute = Attributes[i];
    if ((attribute->Flags & CXAttribute::InArena) == 0) {
      delete attribute;
      continue;
    }
    XArena* own = XArena::Of(attribute);
    if (own != arena) {
      if (arena != nullptr) {
        arena->Release(count);
      }
      arena = own;
      count = 0;
    }
    // The destructor is called directly because a delete would also release one reference, which
    // count already covers.
    attribute->~CXAttribute();
    ++count;
  }
  if (arena != nullptr) {
    arena->Release(count);
  }
}

CXAttrElement::~CXAttrElement()
{
  DeleteAttributes();
}

void CXAttrElement::Init()
{
  CXElement::Init();
  ClearAttributes();
}

void CXAttrElement::CopyFrom(const CXElement& source)
{
  CXElement::CopyFrom(source);
  // Init may have added attributes already, as CXProlog does with version; without this a
  // duplicated prolog would carry them twice.
  ClearAttributes();
  if (const auto* attributed = dynamic_cast<const CXAttrElement*>(&source)) {
    Attributes.reserve(attributed->Attributes.size());
    for (const CXAttribute* attribute : attributed->Attributes) {
      AddAttributeCopy(*attribute);
    }
  }
}

void CXAttrElement::ClearAttributes()
{
  DeleteAttributes();
  Attributes.clear();
  ArenaRun = 0;
}

CXAttribute* CXAttrElement::AddAttribute(XStringView name, XStringView value)
{
  return AppendAttribute(new CXAttribute(name, value));
}

CXAttribute* CXAttrElement::AddAttributeCopy(const CXAttribute& source)
{
  return AppendAttribute(new CXAttribute(source));
}

CXAttribute* CXAttrElement::AppendAttribute(CXAttribute* attribute)
{
  if (attribute != nullptr) {
    Attributes.push_back(attribute);
  }
  return attribute;
}

CXAttribute* CXAttrElement::FindAttribute(XStringView name) const
{
  // Lengths first, then the characters without a library call: names are
  // short and an element may have dozens.
  const size_t size = name.size();
  for (CXAttribute* attribute : Attributes) {
    const XStringView own = attribute->GetNameView();
    if (own.size() != size) {
      continue;
    }
    size_t i = 0;
    while (i < size && own[i] == name[i]) {
      ++i;
    }
    if (i == size) {
      return attribute;
    }
  }
  return nullptr;
}

// A missing attribute and one with an empty value give the same result; FindAttribute tells them
// apart. Reading through here leaves a heap copy of an arena value, which GetAttributeView avoids.
const XString& CXAttrElement::GetAttribute(XStringView name) const
{
  const CXAttribute* attribute = FindAttribute(name);
  return attribute != nullptr ? attribute->GetValue() : kEmpty;
}

XStringView CXAttrElement::GetAttributeView(XStringView name) const
{
  const CXAttribute* attribute = FindAttribute(name);
  return attribute != nullptr ? attribute->GetValueView() : XStringView();
}

std::unique_ptr<CXAttribute> CXAttrElement::DetachAttribute(CXAttribute* attribute)
{
  auto it = std::find(Attributes.begin(), Attributes.end(), attribute);
  if (it == Attributes.end()) {
    return nullptr;
  }
  // Removing an entry inside the run shortens it: with a run of 5, taking index 2 leaves 4, taking
  // index 6 leaves 5. A run left too long would make DeleteAttributes release references for
  // attributes it does not hold.
  if (static_cast<size_t>(it - Attributes.begin()) < ArenaRun) {
    --ArenaRun;
  }
  Attributes.erase(it);
  return std::unique_ptr<CXAttribute>(attribute);
}

bool CXAttrElement::DeleteAttribute(CXAttribute* attribute)
{
  return DetachAttribute(attribute) != nullptr;
}

std::vector<std::unique_ptr<CXAttribute>> CXAttrElement::DetachAttributes()
{
  std::vector<std::unique_ptr<CXAttribute>> taken;
  // With the room reserved, no emplace_back can throw halfway, when some attributes would have two
  // owners.
  taken.reserve(Attributes.size());
  for (CXAttribute* attribute : Attributes) {
    taken.emplace_back(attribute);
  }
  Attributes.clear();
  ArenaRun = 0;
  return taken;
}

// ------------------------------------------------------------------- CXNode

CXNode::~CXNode()
{
  // Deletes the subtree without recursion, so a tree of any depth goes
  // without exhausting the stack, and without allocating, so a tree freed
  // because memory ran out goes too. The nodes whose children are still to
  // be deleted are chained through their Parent fields: their parents are
  // going as well.
  CXNode* pending = nullptr;
  for (CXNode* node = this; node != nullptr;) {
    node->ChildNodes.clear();
    while (!node->Children.empty()) {
      CXElement* child = node->Children.back();
      node->Children.pop_back();
      CXNode* childNode = child->AsNode();
      // A leaf goes at once. A node with children waits in the chain until its own turn has
      // emptied it, so neither delete in this loop starts a nested walk.
      if (childNode != nullptr && !childNode->Children.empty()) {
        childNode->Parent = pending;
        pending = childNode;
      } else {
        delete child;
      }
    }
    if (node != this) {
      delete node;
    }
    node = pending;
    if (pending != nullptr) {
      pending = pending->Parent;
    }
  }
}

CXElement* CXNode::CreateNew() const
{
  return NewInitialized<CXNode>();
}

void CXNode::Init()
{
  CXAttrElement::Init();
  Name.clear();
  Text.clear();
  DeleteChildren();
}

void CXNode::CopyFrom(const CXElement& source)
{
  CXAttrElement::CopyFrom(source);
  if (const CXNode* node = source.AsNode()) {
    Name = node->Name;
    Text = node->Text;
  }
}

// CreateNew decides the class, so a derived node can make one of its own kind. The result is null
// when CreateNew gives something that is not a node. The new node is the caller's and has no
// parent yet.
CXNode* CXNode::CreateNamed(XStringView name, XStringView text)
{
  CXElement* element = CreateNew();
  CXNode* node = element->AsNode();
  if (node == nullptr) {
    delete element;
    return nullptr;
  }
  node->Name = name;
  node->Text = text;
  return node;
}

// Duplicate copies this node alone; the loop then adds the children in order, whole subtrees for
// nodes and plain duplicates for the rest. AddChild rebuilds ChildNodes and sets the parents.
CXNode* CXNode::Clone() const
{
  CXNode* copy = Duplicate()->AsNode();
  copy->Children.reserve(Children.size());
  for (const CXElement* child : Children) {
    const CXNode* childNode = child->AsNode();
    copy->AddChild(childNode != nullptr ? childNode->Clone() : child->Duplicate());
  }
  return copy;
}

// The index counts nodes only. With children comment, a, CDATA, b, index 1 gives b.
CXNode* CXNode::GetChild(int index) const
{
  if (index < 0 || static_cast<size_t>(index) >= ChildNodes.size()) {
    return nullptr;
  }
  return ChildNodes[static_cast<size_t>(index)];
}

// Children owns the elements, and ChildNodes lists the nodes among them in the same order; each
// change must keep both in step. The element must not still sit under another parent, because
// nothing here takes it out of that list and both would delete it.
CXElement* CXNode::AddChild(CXElement* element)
{
  if (element == nullptr) {
    return nullptr;
  }
  Children.push_back(element);
  if (CXNode* node = element->AsNode()) {
    ChildNodes.push_back(node);
  }
  element->Parent = this;
  return element;
}

CXNode* CXNode::AddChildNode(CXElement* element)
{
  CXElement* child = AddChild(element);
  return child != nullptr ? child->AsNode() : nullptr;
}

std::unique_ptr<CXElement> CXNode::DetachChild(CXElement* child)
{
  auto it = std::find(Children.begin(), Children.end(), child);
  if (it == Children.end()) {
    return nullptr;
  }
  Children.erase(it);
  if (CXNode* node = child->AsNode()) {
    ChildNodes.erase(std::find(ChildNodes.begin(), ChildNodes.end(), node));
  }
  child->Parent = nullptr;
  return std::unique_ptr<CXElement>(child);
}

bool CXNode::DeleteChild(CXElement* child)
{
  return DetachChild(child) != nullptr;
}

void CXNode::DeleteChildren()
{
  std::vector<CXElement*> children = std::move(Children);
  Children.clear();
  ChildNodes.clear();
  for (CXElement* child : children) {
    delete child;
  }
}

CXNode* CXNode::FindChild(XStringView name) const
{
  for (CXNode* child : ChildNodes) {
    if (child->Name == name) {
      return child;
    }
  }
  return nullptr;
}

CXNode* CXNode::FindDescendant(XStringView name) const
{
  // Explicit stack of (node, next child index) keeps the pre-order walk
  // independent of the tree's depth.
  std::vector<std::pair<const CXNode*, size_t>> stack;
  stack.emplace_back(this, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next >= node->ChildNodes.size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before the push, because emplace_back may move the stack and leave
    // both references dangling. For children b (holding d) and c the order is b, d, c.
    CXNode* child = node->ChildNodes[next++];
    if (child->Name == name) {
      return child;
    }
    stack.emplace_back(child, 0);
  }
  return nullptr;
}

// ------------------------------------------------------------ CXProcessInfo

CXElement* CXProcessInfo::CreateNew() const
{
  return NewInitialized<CXProcessInfo>();
}

void CXProcessInfo::Init()
{
  CXAttrElement::Init();
  Name.clear();
}

void CXProcessInfo::CopyFrom(const CXElement& source)
{
  CXAttrElement::CopyFrom(source);
  if (const auto* info = dynamic_cast<const CXProcessInfo*>(&source)) {
    Name = info->Name;
  }
}

CXElement* CXProlog::CreateNew() const
{
  return NewInitialized<CXProlog>();
}

void CXProlog::Init()
{
  CXProcessInfo::Init();
  Name = u"xml";
  AddAttribute(u"version", u"1.0");
}

// ------------------------------------------------------- CXComment, CXCData

CXElement* CXComment::CreateNew() const
{
  return NewInitialized<CXComment>();
}

void CXComment::Init()
{
  CXElement::Init();
  Text.clear();
}

void CXComment::CopyFrom(const CXElement& source)
{
  CXElement::CopyFrom(source);
  if (const auto* comment = dynamic_cast<const CXComment*>(&source)) {
    Text = comment->Text;
  }
}

CXElement* CXCData::CreateNew() const
{
  return NewInitialized<CXCData>();
}

void CXCData::Init()
{
  CXElement::Init();
  Text.clear();
}

void CXCData::CopyFrom(const CXElement& source)
{
  CXElement::CopyFrom(source);
  if (const auto* cdata = dynamic_cast<const CXCData*>(&source)) {
    Text = cdata->Text;
  }
}

// ------------------------------------------------------------ CXNodeFactory

CXNode* CXNodeFactory::CreateNode()
{
  auto* node = new CXNode;
  node->Init();
  return node;
}

CXProcessInfo* CXNodeFactory::CreateProcessInfo()
{
  auto* info = new CXProcessInfo;
  info->Init();
  return info;
}

CXProlog* CXNodeFactory::CreateProlog()
{
  auto* prolog = new CXProlog;
  prolog->Init();
  return prolog;
}

CXComment* CXNodeFactory::CreateComment()
{
  auto* comment = new CXComment;
  comment->Init();
  return comment;
}

CXCData* CXNodeFactory::CreateCData()
{
  auto* cdata = new CXCData;
  cdata->Init();
  return cdata;
}

CXNode* CXNodeFactory::MakeNode(XStringView name, XStringView text)
{
  CXNode* node = CreateNode();
  node->SetName(name);
  node->SetText(text);
  return node;
}

CXProcessInfo* CXNodeFactory::MakeProcessInfo(XStringView name)
{
  CXProcessInfo* info = CreateProcessInfo();
  info->SetName(name);
  return info;
}

CXComment* CXNodeFactory::MakeComment(XStringView text)
{
  CXComment* comment = CreateComment();
  comment->SetText(text);
  return comment;
}

CXCData* CXNodeFactory::MakeCData(XStringView text)
{
  CXCData* cdata = CreateCData();
  cdata->SetText(text);
  return cdata;
}

CXNodeFactory* CXNodeFactory::GetDefault()
{
  static CXNodeFactory factory;
  return &factory;
}

// --------------------------------------------------------------- CXDocument

CXDocument::~CXDocument()
{
  for (CXElement* element : Elements) {
    delete element;
  }
  if (Arena != nullptr) {
    Arena->Release(1);
  }
}

std::unique_ptr<CXDocument> CXDocument::CreateEmpty()
{
  auto document = std::make_unique<CXDocument>();
  document->AddElement(CXNodeFactory::GetDefault()->CreateProlog());
  return document;
}

CXElement* CXDocument::AddElement(CXElement* element)
{
  if (element == nullptr) {
    return nullptr;
  }
  Elements.push_back(element);
  element->Document = this;
  return element;
}

CXNode* CXDocument::GetRoot() const
{
  for (CXElement* element : Elements) {
    if (CXNode* node = element->AsNode()) {
      return node;
    }
  }
  return nullptr;
}

// The new root takes the old one's slot, so a prolog or comments around it keep their places. The
// old root goes to the caller and is deleted if the result is ignored. Null means there was no
// root, or that node was null and nothing changed.
std::unique_ptr<CXNode> CXDocument::SetRoot(CXNode* node)
{
  if (node == nullptr) {
    return nullptr;
  }
  for (CXElement*& element : Elements) {
    if (CXNode* old = element->AsNode()) {
      element = node;
      node->Document = this;
      node->Parent = nullptr;
      old->Document = nullptr;
      return std::unique_ptr<CXNode>(old);
    }
  }
  AddElement(node);
  node->Parent = nullptr;
  return nullptr;
}

// --------------------------------------------------------------- CXEntities

CXEntities* CXEntities::GetDefault()
{
  static CXEntities table;
  return &table;
}

bool CXEntities::Add(XChar ch, XStringView entity)
{
  // An empty entity would match at any position without moving Decode forward, so its loop would
  // not end. The upper limit keeps the copy within the entry's fixed buffer.
  if (entity.empty() || entity.size() > static_cast<size_t>(CXEntity::MaxLength)) {
    return false;
  }
  CXEntity entry;
  entry.Char = ch;
  entity.copy(entry.Entity, entity.size());
  entry.Length = static_cast<int>(entity.size());
  Table.push_back(entry);
  return true;
}

// The first entry for a character wins, so a second entity for it is recognised by Decode but not
// written by Encode.
const CXEntity* CXEntities::FindChar(XChar ch) const
{
  for (const CXEntity& entry : Table) {
    if (entry.Char == ch) {
      return &entry;
    }
  }
  return nullptr;
}

// Entries are tried in table order at the start of text. An entity that begins with another one
// must therefore be added before the shorter one, or it is never matched.
const CXEntity* CXEntities::FindEntity(XStringView text) const
{
  for (const CXEntity& entry : Table) {
    if (text.starts_with(entry.View())) {
      return &entry;
    }
  }
  return nullptr;
}

size_t CXEntities::CountEscapes(XStringView text) const
{
  if (Table.empty()) {
    return 0;
  }
  size_t count = 0;
  for (XChar ch : text) {
    if (FindChar(ch) != nullptr) {
      ++count;
    }
  }
  return count;
}

// Appends to out and looks at each source character once, so an ampersand inside a written entity
// is not encoded again.
void CXEntities::EncodeTo(XString& out, XStringView text) const
{
  if (Table.empty()) {
    out.append(text);
    return;
  }
  for (XChar ch : text) {
    if (const CXEntity* entry = FindChar(ch)) {
      out.append(entry->View());
    } else {
      out.push_back(ch);
    }
  }
}

XString CXEntities::Encode(XStringView text) const
{
  XString out;
  out.reserve(text.size());
  EncodeTo(out, text);
  return out;
}

XString CXEntities::Decode(XStringView text) const
{
  if (Table.empty()) {
    return XString(text);
  }
  XString out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const CXEntity* entry = FindEntity(text.substr(i));
    if (entry != nullptr) {
      out.push_back(entry->Char);
      // A 4-character entity at index 1 of a 6-character text moves i from 1 to 5, and the result
      // has 3 characters. The decoded character is not read again, so text encoded twice loses one
      // layer.
      i += static_cast<size_t>(entry->Length);
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// Clears only the error report, so an info used for several parses keeps its options.
void CXParseInfo::ClearError()
{
  ErrorSet = false;
  ErrorPos = 0;
  ErrorCode = XPARSE_OK;
  ErrorText.clear();
}
