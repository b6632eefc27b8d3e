// Document object model of the XML library: elements, nodes, attributes, the
// node factory, the entity table and the parse and write options.
//
// Ownership: a document owns its top-level elements, a node owns its children,
// an attributed element owns its attributes. Parent and document pointers never
// own. Functions that hand ownership to the caller say so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "qelxml/xstring.h"

class CXElement;
class CXAttrElement;
class CXNode;
class CXProcessInfo;
class CXProlog;
class CXComment;
class CXCData;
class CXDocument;
class XArena;

// Kind code kept in every element.
enum XNodeKind : int {
  XKIND_ELEMENT = 0,      // plain element (the base class)
  XKIND_NODE = 1,         // CXNode
  XKIND_PROLOG = 2,       // CXProlog, the XML declaration
  XKIND_PROCESS_INFO = 3, // CXProcessInfo
  XKIND_COMMENT = 4,      // CXComment
  XKIND_CDATA = 5,        // CXCData
};

// One entry of an entity table: a character and the text that stands for it.
struct CXEntity {
  static constexpr int MaxLength = 11;
  XChar Char = 0;                  // the character replaced
  XChar Entity[MaxLength + 1] = {}; // its entity text, such as "&amp;"
  int Length = 0;                  // characters in Entity
  XStringView View() const { return XStringView(Entity, static_cast<size_t>(Length)); }
};

// Ordered table of character entities; the first matching entry wins.
class CXEntities {
public:
  // The process-wide table every option record starts with. It is empty, so by
  // default neither the parser nor the writer replaces anything.
  static CXEntities* GetDefault();

  // Appends an entry; false (nothing added) when the entity text is empty or
  // longer than CXEntity::MaxLength.
  bool Add(XChar ch, XStringView entity);
  void Clear() { Table.clear(); }
  bool IsEmpty() const { return Table.empty(); }
  const std::vector<CXEntity>& GetTable() const { return Table; }

  // The first entry for the character, or null.
  const CXEntity* FindChar(XChar ch) const;
  // The first entry whose entity text begins the given text, or null.
  const CXEntity* FindEntity(XStringView text) const;
  // Number of characters of the text that have an entry.
  size_t CountEscapes(XStringView text) const;
  // Every character with an entry replaced by its entity text.
  XString Encode(XStringView text) const;
  // Appends Encode(text) to out without a temporary.
  void EncodeTo(XString& out, XStringView text) const;
  // At each position the first entry whose entity text begins there gives its
  // character and the entity text is skipped; other characters are copied.
  XString Decode(XStringView text) const;

private:
  std::vector<CXEntity> Table;
};

// Parse options and the first-error report.
struct CXParseInfo {
  bool Trim = false;     // trim white space at both ends of texts and attribute values
  bool Decode = true;    // replace entities in texts and values through Entities
  CXEntities* Entities = CXEntities::GetDefault();
  XChar Escape = u'\\';  // before a quote (or a value end) it does not end the run
  bool TolerateEndTag = false; // skip a mismatched end tag instead of failing
  XString PathFilter;    // dotted path; kept, it does not change the result

  // First error of the last parse; reset when a parse starts.
  bool ErrorSet = false;
  size_t ErrorPos = 0;   // offset in characters into the parsed text
  int ErrorCode = 0;     // XParseError
  XString ErrorText;

  void ClearError();
};

// Error codes of CXParseInfo::ErrorCode. Other failures (a missing "?>", "-->"
// or "]]>", an unterminated quoted value, a tag cut off by the end of the text,
// a second text run in one element, no element at all) leave no report.
enum XParseError : int {
  XPARSE_OK = 0,
  XPARSE_NOT_CLOSED = 1,    // "Element must be closed." ("/" not followed by ">")
  XPARSE_END_TAG = 2,       // "Element <%s> not closed" (end tag name not ended)
  XPARSE_MISMATCH = 3,      // "'<%s> ... </%s>' is not well-formed."
  XPARSE_ATTRIBUTE = 4,     // "Attribute has error"
  XPARSE_TOO_DEEP = 5,      // "Elements nested deeper than %d levels."
};

// Elements may nest this deep; a deeper document fails with XPARSE_TOO_DEEP,
// which keeps the recursive parser, writer and copies off the stack's limit.
inline constexpr int XMaxDepth = 256;

// Write options.
struct CXWriteInfo {
  bool Pretty = true;   // CR LF and tab indentation before each node
  bool Encode = true;   // replace characters through Entities
  XChar Quote = u'"';   // attribute quote; the other one is used when the value needs it
  CXEntities* Entities = CXEntities::GetDefault();
  int Depth = 0;        // current indentation in tabs
  bool OnlyValueAttrs = false; // write only attributes named "Value"
};

// An attribute: a name and a value, owned by its element.
//
// An attribute made by the parser lives in its document's arena: its name is
// the arena's copy and its value points into the parsed text until it is
// first read as an XString or changed, which copies it to the heap. An
// attribute detached from its document keeps the arena alive and works as
// before. Reading the value from several threads at once is safe.
class CXAttribute {
public:
  CXAttribute() = default;
  CXAttribute(XStringView name, XStringView value);
  CXAttribute(const CXAttribute& source);
  CXAttribute& operator=(const CXAttribute& source);
  ~CXAttribute();
  // Frees an attribute of the heap or gives its room back to its arena.
  void operator delete(CXAttribute* attribute, std::destroying_delete_t);
  // A plain heap allocation; the plain delete frees it when a constructor
  // throws (the delete above serves delete expressions only).
  static void* operator new(size_t size) { return ::operator new(size); }
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory) { ::operator delete(memory); }
  static void operator delete(void*, void*) noexcept {}

  const XString& GetName() const;
  XStringView GetNameView() const;
  void SetName(XStringView name);
  // The value as an XString; the reference stays valid and follows SetValue
  // while the attribute lives.
  const XString& GetValue() const;
  // The value without making an XString of it; valid while the attribute
  // lives unchanged.
  XStringView GetValueView() const;
  void SetValue(XStringView value);
  void SetValue(XString&& value);
  void SetValue(const XChar* value) { SetValue(XStringView(value)); }

  // name="value" (the quote chosen so that the value reads back), or nothing
  // when the options write only "Value" attributes and this is another one.
  XString GetXml(const CXWriteInfo& info) const;
  void AppendXml(XString& out, const CXWriteInfo& info) const;

private:
  friend class CXAttrElement;
  friend class XAttributeMaker;

  static constexpr uintptr_t Owned = 1;  // tag: the bits hold an XString* this attribute owns
  static constexpr uint32_t InArena = 1; // Flags: made in a document's arena

  XString& OwnedValue();
  void FreeTexts();
  // Tells the arena that one more of its attributes' texts is on the heap.
  void NoteOwned() const;

  // XString*: owned when tagged, else the arena's name (null: empty name).
  uintptr_t NameBits = 0;
  // XString* when tagged, else the first of ValueSize characters in the
  // arena (null: empty value).
  mutable std::atomic<uintptr_t> ValueBits{0};
  uint32_t ValueSize = 0;
  uint32_t Flags = 0;
};

// Base of every element of a document.
class CXElement {
public:
  CXElement() = default;
  CXElement(const CXElement&) = delete;
  CXElement& operator=(const CXElement&) = delete;
  virtual ~CXElement() = default;

  // A new empty object of the same class, initialised by Init. Owned by the caller.
  virtual CXElement* CreateNew() const;
  // Appends the element's XML text; Depth is back to its value on return.
  virtual void AppendXml(XString& out, CXWriteInfo& info) const;
  // Appends the element's character content (CDATA and node texts).
  virtual void AppendText(XString& out, const CXWriteInfo& info) const;
  // Resets to a fresh state: clears the parent and the document. Derived
  // classes extend it and run the base's first.
  virtual void Init();
  // Copies the element's own fields (not children) from an element of the same
  // class. Derived classes extend it and run the base's first.
  virtual void CopyFrom(const CXElement& source);

  XString GetXml(CXWriteInfo& info) const;
  XString GetXml() const;
  XString GetText(const CXWriteInfo& info) const;
  XString GetText() const;

  // CreateNew, then CopyFrom: own fields and attributes, no children. Owned by the caller.
  CXElement* Duplicate() const;

  int GetKind() const { return Kind; }
  bool IsNode() const { return Kind == XKIND_NODE; }
  CXNode* AsNode();             // this as a node, or null when it is not one
  const CXNode* AsNode() const;
  CXNode* GetParent() const { return Parent; }
  CXDocument* GetDocument() const { return Document; }

protected:
  explicit CXElement(int kind) : Kind(kind) {}

  CXNode* Parent = nullptr;     // holding node, or null at top level
  int Kind = XKIND_ELEMENT;     // XNodeKind
  CXDocument* Document = nullptr; // set on top-level elements only

  friend class CXNode;
  friend class CXDocument;
};

// An element with an ordered list of owned attributes.
class CXAttrElement : public CXElement {
public:
  ~CXAttrElement() override;

  void AppendXml(XString& out, CXWriteInfo& info) const override;
  void Init() override;
  void CopyFrom(const CXElement& source) override;
  // Deletes every attribute.
  virtual void ClearAttributes();

  // Appends a new attribute (duplicates allowed) and returns it.
  CXAttribute* AddAttribute(XStringView name, XStringView value);
  CXAttribute* AddAttributeCopy(const CXAttribute& source);
  // Appends the attribute and takes ownership.
  CXAttribute* AppendAttribute(CXAttribute* attribute);
  // The first attribute with exactly that name (case-sensitive), or null.
  CXAttribute* FindAttribute(XStringView name) const;
  // Its value, or the empty text when there is none.
  const XString& GetAttribute(XStringView name) const;
  // The same without making an XString of the value; valid while the
  // attribute lives unchanged.
  XStringView GetAttributeView(XStringView name) const;
  // Takes the attribute out of the list; the caller owns it. Null when it is not here.
  std::unique_ptr<CXAttribute> DetachAttribute(CXAttribute* attribute);
  // Takes the attribute out and deletes it; false when it is not here.
  bool DeleteAttribute(CXAttribute* attribute);
  // Takes every attribute out, in order, at once (one DetachAttribute each
  // would cost as the square of their number); the caller owns them.
  std::vector<std::unique_ptr<CXAttribute>> DetachAttributes();
  // Reserves room for n attributes in all.
  void ReserveAttributes(size_t n) { Attributes.reserve(n); }

  const std::vector<CXAttribute*>& GetAttributes() const { return Attributes; }
  size_t GetAttributeCount() const { return Attributes.size(); }

protected:
  explicit CXAttrElement(int kind) : CXElement(kind) {}
  void AppendAttributesXml(XString& out, const CXWriteInfo& info) const;
  // Deletes the attributes (not the list).
  void DeleteAttributes();

  std::vector<CXAttribute*> Attributes; // owned, in document order
  uint32_t ArenaRun = 0; // the first attributes that the parser made in one arena

  friend class XAttributeMaker;
};

// An element with a name, its own text, attributes and children.
class CXNode : public CXAttrElement {
public:
  CXNode() : CXAttrElement(XKIND_NODE) {}
  ~CXNode() override;

  CXElement* CreateNew() const override;
  void AppendXml(XString& out, CXWriteInfo& info) const override;
  void AppendText(XString& out, const CXWriteInfo& info) const override;
  void Init() override;
  void CopyFrom(const CXElement& source) override;
  // CreateNew, then the name and text set. Owned by the caller.
  virtual CXNode* CreateNamed(XStringView name, XStringView text);
  // Deep copy: attributes, text and every child. Owned by the caller.
  virtual CXNode* Clone() const;

  const XString& GetName() const { return Name; }
  void SetName(XStringView name) { Name = name; }
  // The node's own text, without its children's.
  const XString& GetOwnText() const { return Text; }
  void SetText(XStringView text) { Text = text; }
  void SetText(XString&& text) { Text = std::move(text); }
  void SetText(const XChar* text) { Text = text; }

  // Number of child nodes (comments, CDATA, processing instructions not counted).
  int GetChildCount() const { return static_cast<int>(ChildNodes.size()); }
  // The child node at that index in document order, null when out of range.
  CXNode* GetChild(int index) const;
  bool HasChildren() const { return !Children.empty(); }
  // Child nodes only, in document order.
  const std::vector<CXNode*>& GetChildNodes() const { return ChildNodes; }
  // Every child element, in document order.
  const std::vector<CXElement*>& GetChildren() const { return Children; }

  // Appends the element (ownership taken), to the child nodes too when it is a
  // node, and sets its parent. Returns the element.
  CXElement* AddChild(CXElement* element);
  template <class T> T* AddChild(std::unique_ptr<T> element) {
    T* raw = element.release();
    AddChild(static_cast<CXElement*>(raw));
    return raw;
  }
  // AddChild, then the child as a node (null when it is not one).
  CXNode* AddChildNode(CXElement* element);
  // Takes the child out of both lists; the caller owns it. Null when it is not a child.
  std::unique_ptr<CXElement> DetachChild(CXElement* child);
  // Takes the child out and deletes it; false when it is not a child.
  bool DeleteChild(CXElement* child);
  // Deletes every child.
  void DeleteChildren();

  // The first child node with exactly that name, or null.
  CXNode* FindChild(XStringView name) const;
  // Depth-first pre-order search below this node (each child compared, then
  // its subtree searched, before the next child), or null.
  CXNode* FindDescendant(XStringView name) const;

protected:
  XString Name;
  XString Text;
  std::vector<CXNode*> ChildNodes; // the children of kind XKIND_NODE, not owning
  std::vector<CXElement*> Children; // all children, owned
};

// A processing instruction: <?name attributes?>
class CXProcessInfo : public CXAttrElement {
public:
  CXProcessInfo() : CXAttrElement(XKIND_PROCESS_INFO) {}

  CXElement* CreateNew() const override;
  void AppendXml(XString& out, CXWriteInfo& info) const override;
  void Init() override;
  void CopyFrom(const CXElement& source) override;

  const XString& GetName() const { return Name; }
  void SetName(XStringView name) { Name = name; }

protected:
  explicit CXProcessInfo(int kind) : CXAttrElement(kind) {}
  XString Name;
};

// The XML declaration; Init makes it <?xml version="1.0"?>.
class CXProlog : public CXProcessInfo {
public:
  CXProlog() : CXProcessInfo(XKIND_PROLOG) {}
  CXElement* CreateNew() const override;
  void Init() override;
};

// <!--text-->
class CXComment : public CXElement {
public:
  CXComment() : CXElement(XKIND_COMMENT) {}
  CXElement* CreateNew() const override;
  void AppendXml(XString& out, CXWriteInfo& info) const override;
  void Init() override;
  void CopyFrom(const CXElement& source) override;

  const XString& GetOwnText() const { return Text; }
  void SetText(XStringView text) { Text = text; }

protected:
  XString Text;
};

// <![CDATA[text]]>; its text is the element's character content.
class CXCData : public CXElement {
public:
  CXCData() : CXElement(XKIND_CDATA) {}
  CXElement* CreateNew() const override;
  void AppendXml(XString& out, CXWriteInfo& info) const override;
  void AppendText(XString& out, const CXWriteInfo& info) const override;
  void Init() override;
  void CopyFrom(const CXElement& source) override;

  const XString& GetOwnText() const { return Text; }
  void SetText(XStringView text) { Text = text; }

protected:
  XString Text;
};

// Creates every element the parser builds. Derive and override CreateNode to
// have documents built of a class derived from CXNode.
class CXNodeFactory {
public:
  virtual ~CXNodeFactory() = default;
  // Each returns a new initialised element, owned by the caller.
  virtual CXNode* CreateNode();
  virtual CXProcessInfo* CreateProcessInfo();
  virtual CXProlog* CreateProlog();
  virtual CXComment* CreateComment();
  virtual CXCData* CreateCData();

  // Created through the slots above, fields set; owned by the caller.
  CXNode* MakeNode(XStringView name, XStringView text = {});
  CXProcessInfo* MakeProcessInfo(XStringView name);
  CXComment* MakeComment(XStringView text);
  CXCData* MakeCData(XStringView text);

  // The process-wide default factory, created on first use.
  static CXNodeFactory* GetDefault();
};

// A document: the options and the ordered list of owned top-level elements.
class CXDocument {
public:
  CXDocument() = default;
  CXDocument(const CXDocument&) = delete;
  CXDocument& operator=(const CXDocument&) = delete;
  virtual ~CXDocument();

  // A new document holding only an XML declaration from the default factory.
  static std::unique_ptr<CXDocument> CreateEmpty();

  // Parses a UTF-16 text (the whole view) into a new document
  // built by the factory (null: the default one). The first error goes to info
  // (null: the new document's own ParseInfo). Null when the text cannot be parsed.
  static std::unique_ptr<CXDocument> Parse(XStringView text, CXNodeFactory* factory = nullptr,
                                           CXParseInfo* info = nullptr);
  static std::unique_ptr<CXDocument> Parse(const XChar* text, CXNodeFactory* factory = nullptr,
                                           CXParseInfo* info = nullptr);
  // The same without a copy: the document keeps the text, and its attributes
  // read their values from it.
  static std::unique_ptr<CXDocument> Parse(XString&& text, CXNodeFactory* factory = nullptr,
                                           CXParseInfo* info = nullptr);

  // The top-level elements' XML with WriteInfo, separated by one space.
  XString GetXml() const;
  // Appends GetXml() to out without a temporary.
  void AppendXml(XString& out) const;

  // Appends a top-level element (ownership taken) and sets its document.
  CXElement* AddElement(CXElement* element);
  // The first top-level node, or null.
  CXNode* GetRoot() const;
  // Puts the node (ownership taken) in place of the first top-level node and
  // returns the replaced one to the caller; appends it when there is none.
  std::unique_ptr<CXNode> SetRoot(CXNode* node);
  const std::vector<CXElement*>& GetElements() const { return Elements; }

  CXParseInfo ParseInfo;
  CXWriteInfo WriteInfo;

private:
  std::vector<CXElement*> Elements; // owned, in document order
  XArena* Arena = nullptr;           // the parsed text and attributes; one reference

  friend class XArena;
};
