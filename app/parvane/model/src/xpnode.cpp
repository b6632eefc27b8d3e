// Parameter node: fields, getters, wire decode and encode, description texts.
#include "parvane/xpnode.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "parvane/xplock.h"
#include "parvane/xptree.h"
#include "timeconv.h"
#include "xpnumeric.h"

// ---------------------------------------------------------------- XpValue

XpValue XpValue::FromU64(uint64_t v) {
  XpValue value;
  value.Bits = v;
  return value;
}

XpValue XpValue::FromS64(int64_t v) { return FromU64(static_cast<uint64_t>(v)); }

// The bit pattern is stored, not a converted number, so 1.0 does not read back as 1 through the
// integer accessors. AsDouble is the exact reverse.
XpValue XpValue::FromDouble(double v) { return FromU64(std::bit_cast<uint64_t>(v)); }

XpValue XpValue::FromText(XStringView text) {
  XpValue value;
  value.Text = text;
  return value;
}

double XpValue::AsDouble() const { return std::bit_cast<double>(Bits); }

// ---------------------------------------------------------------- CXpNode

CXElement* CXpNode::CreateNew() const {
  auto* node = new CXpNode;
  node->Init();
  return node;
}

void CXpNode::Init() {
  CXNode::Init();
  CXpLock lock;
  ParamIndex = -1;
  Tree = nullptr;
  Leaf = false;
  NoCode = false;
  Path.clear();
  BaseCode = 0;
  CommCode = 0;
  IndexLevel = 0;
  // The defaults below belong together: a signed 32-bit value of 4 bytes, limited to -1000 to
  // 1000.
  CommType = XPC_S32;
  Size = 4;
  ValueType = XPT_SIGNED;
  Value = XpValue();
  Default = XpValue();
  Min = XpValue::FromS64(-1000);
  Max = XpValue::FromS64(1000);
  Scale = 1.0;
  Increment = 1.0;
  Precision = 1;
  Width = 10;
  Flags = 0x47;
}

void CXpNode::CopyFrom(const CXElement& source) {
  CXNode::CopyFrom(source);
  // An element of another class has only the base part to give, and copying a node to itself must
  // not reach the memcpy below, whose ranges may not overlap.
  const auto* node = dynamic_cast<const CXpNode*>(&source);
  if (node == nullptr || node == this) {
    return;
  }
  CXpLock lock;
  ParamIndex = node->ParamIndex;
  Tree = node->Tree;
  Leaf = node->Leaf;
  NoCode = node->NoCode;
  std::memcpy(RawData, node->RawData, sizeof RawData);
  // RawUsed has to travel with the bytes, because SetRawData relies on everything behind it being
  // zero.
  RawUsed = node->RawUsed;
  Path = node->Path;
  BaseCode = node->BaseCode;
  CommCode = node->CommCode;
  IndexLevel = node->IndexLevel;
  CommType = node->CommType;
  Size = node->Size;
  ValueType = node->ValueType;
  Value = node->Value;
  Default = node->Default;
  Min = node->Min;
  Max = node->Max;
  Scale = node->Scale;
  Increment = node->Increment;
  Precision = node->Precision;
  Width = node->Width;
  Flags = node->Flags;
}

// The expression is evaluated into the returned object while the lock is still held, so a string
// or value cannot change halfway through the copy.
#define XP_LOCKED_GET(type, name, expr) \
  type CXpNode::name() const {          \
    CXpLock lock;                       \
    return expr;                        \
  }

// The typed getters answer 0 or false when the node has another value type, so the stored bits are
// never read in the wrong form. GetEnum also accepts a bool node.
XP_LOCKED_GET(int, GetParamIndex, ParamIndex)
XP_LOCKED_GET(CXpTree*, GetTree, Tree)
XP_LOCKED_GET(bool, IsLeaf, Leaf)
XP_LOCKED_GET(XString, GetPath, Path)
XP_LOCKED_GET(uint64_t, GetCommCode, CommCode)
XP_LOCKED_GET(bool, HasCommCode, Leaf && !NoCode)
XP_LOCKED_GET(uint64_t, GetBaseCode, BaseCode)
XP_LOCKED_GET(int64_t, GetIndexLevel, IndexLevel)
XP_LOCKED_GET(uint8_t, GetCommType, static_cast<uint8_t>(CommType))
XP_LOCKED_GET(size_t, GetSize, static_cast<size_t>(Size))
XP_LOCKED_GET(uint8_t, GetFlags, static_cast<uint8_t>(Flags))
XP_LOCKED_GET(bool, IsReadOnly, (Flags & XPF_READONLY) != 0)
XP_LOCKED_GET(int, GetType, ValueType)
XP_LOCKED_GET(XpValue, GetValue, Value)
XP_LOCKED_GET(uint64_t, GetU64, ValueType == XPT_UNSIGNED ? Value.AsU64() : 0)
XP_LOCKED_GET(int64_t, GetS64, ValueType == XPT_SIGNED ? Value.AsS64() : 0)
XP_LOCKED_GET(bool, GetBool, ValueType == XPT_BOOL && Value.AsBool())
XP_LOCKED_GET(int64_t, GetEnum, ValueType == XPT_ENUM || ValueType == XPT_BOOL ? Value.AsS64() : 0)
XP_LOCKED_GET(int64_t, GetDEnum, ValueType == XPT_DENUM ? Value.AsS64() : 0)
XP_LOCKED_GET(double, GetDouble, ValueType == XPT_REAL ? Value.AsDouble() : 0.0)
XP_LOCKED_GET(int64_t, GetDateTime, ValueType == XPT_DATETIME ? Value.AsS64() : 0)
XP_LOCKED_GET(int64_t, GetTime, ValueType == XPT_TIME ? Value.AsS64() : 0)
XP_LOCKED_GET(XpValue, GetDefault, Default)
XP_LOCKED_GET(XpValue, GetMin, Min)
XP_LOCKED_GET(XpValue, GetMax, Max)
XP_LOCKED_GET(uint64_t, GetU64Min, ValueType == XPT_UNSIGNED ? Min.AsU64() : 0)
XP_LOCKED_GET(uint64_t, GetU64Max, ValueType == XPT_UNSIGNED ? Max.AsU64() : 0)
XP_LOCKED_GET(int64_t, GetS64Min, ValueType == XPT_SIGNED ? Min.AsS64() : 0)
XP_LOCKED_GET(int64_t, GetS64Max, ValueType == XPT_SIGNED ? Max.AsS64() : 0)
XP_LOCKED_GET(double, GetDoubleMin, ValueType == XPT_REAL ? Min.AsDouble() : 0.0)
XP_LOCKED_GET(double, GetDoubleMax, ValueType == XPT_REAL ? Max.AsDouble() : 0.0)
XP_LOCKED_GET(int64_t, GetEnumMax, ValueType == XPT_ENUM ? Max.AsS64() : 0)
XP_LOCKED_GET(double, GetScale, Scale)
XP_LOCKED_GET(double, GetIncrement, Increment)
XP_LOCKED_GET(int64_t, GetPrecision, Precision)
XP_LOCKED_GET(int64_t, GetDecimal, Width)

#undef XP_LOCKED_GET

double CXpNode::GetValueAsDouble() const {
  CXpLock lock;
  switch (ValueType) {
    case XPT_UNSIGNED:
      return static_cast<double>(Value.AsU64());
    case XPT_SIGNED:
    case XPT_ENUM:
    case XPT_DENUM:
    case XPT_DATETIME:
    case XPT_TIME:
      return static_cast<double>(Value.AsS64());
    case XPT_BOOL:
      return Value.AsBool() ? 1.0 : 0.0;
    case XPT_REAL:
      return Value.AsDouble();
    default:
      // Types without a number, such as text, give a quiet NaN. It compares unequal even to
      // itself, so callers have to test for it with isnan.
      return std::bit_cast<double>(uint64_t{0x7FF8000000000000});
  }
}

// ---------------------------------------------------------------- wire form

namespace {

// The lowest byte comes first: the bytes 34 12 (hex) with n = 2 give 0x1234. n may be at most 8.
uint64_t ReadLe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    v |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  return v;
}

// Keeps only the low n bytes of the value and drops the rest without notice; limits have to be
// checked before.
void WriteLe(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Bytes of an unsigned, signed or real wire form (0 = not such a form).
size_t UnsignedWidth(uint64_t type) {
  switch (type) {
    case XPC_U8:
      return 1;
    case XPC_U16:
      return 2;
    case XPC_U32:
      return 4;
    case XPC_U64:
      return 8;
    default:
      return 0;
  }
}

// Enumerations, dates and times travel as signed numbers, so they share the signed path of
// decoding and encoding.
size_t SignedWidth(uint64_t type) {
  switch (type) {
    case XPC_S8:
    case XPC_ENUM8:
    case XPC_DENUM8:
      return 1;
    case XPC_S16:
    case XPC_ENUM16:
    case XPC_DENUM16:
      return 2;
    case XPC_S32:
    case XPC_DATETIME32:
    case XPC_TIME32:
      return 4;
    case XPC_S64:
      return 8;
    default:
      return 0;
  }
}

// Moves the sign bit to the top and shifts back arithmetically: 0xFE in one byte is shifted by 56
// and comes back as -2. The width must be 1 to 8, since 0 would ask for a shift by 64, which is
// undefined.
int64_t SignExtend(uint64_t v, size_t bytes) {
  const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
  return static_cast<int64_t>(v << shift) >> shift;
}

bool IsTextType(uint64_t type) { return type == XPC_LSTRING || (type >= XPC_SSTRING && type <= 0xDF); }

}  // namespace

void CXpNode::SetRawData(const uint8_t* data, size_t size) {
  CXpLock lock;
  const size_t n = size < XpRawSize ? size : XpRawSize;
  if (n > 0) {
    std::memcpy(RawData, data, n);
  }
  // Past RawUsed the bytes are zero already: a value of the same size
  // touches only its own.
  if (RawUsed > n) {
    std::memset(RawData + n, 0, RawUsed - n);
  }
  RawUsed = n;
}

// The buffer must have room for XpRawSize bytes, whatever the size of the value.
void CXpNode::GetRawData(uint8_t* out) const {
  CXpLock lock;
  std::memcpy(out, RawData, XpRawSize);
}

// Turns the raw bytes into Value and tells whether it changed. Numbers are brought into Min to
// Max: with limits 10 and 100, a 3 is stored as 10 and a 150 as 100. The change test looks at the
// number as received, before that step. A type that none of the branches knows reports a change
// and leaves Value alone.
bool CXpNode::DecodeRaw() {
  CXpLock lock;
  if (const size_t n = UnsignedWidth(CommType)) {
    const uint64_t v = ReadLe(RawData, n);
    const bool changed = v != Value.Bits;
    Value.Bits = v < Min.AsU64() ? Min.AsU64() : v >= Max.AsU64() ? Max.AsU64() : v;
    return changed;
  }
  if (const size_t n = SignedWidth(CommType)) {
    int64_t v = SignExtend(ReadLe(RawData, n), n);
    // The conversion comes before the comparison because Value holds the converted calendar form,
    // not the wire's number.
    if (CommType == XPC_DATETIME32) {
      int64_t calendar = 0;
      TimeToTime64Gmt(&calendar, static_cast<int32_t>(v));
      v = calendar;
    }
    const bool changed = v != Value.AsS64();
    if (!changed && (CommType == XPC_DATETIME32 || CommType == XPC_TIME32)) {
      return false;
    }
    const int64_t lo = Min.AsS64();
    const int64_t hi = Max.AsS64();
    Value.Bits = static_cast<uint64_t>(v < lo ? lo : v >= hi ? hi : v);
    return changed;
  }
  if (CommType == XPC_FLT32 || CommType == XPC_DBL64) {
    const double v =
        CommType == XPC_FLT32
            ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(ReadLe(RawData, 4))))
            : std::bit_cast<double>(ReadLe(RawData, 8));
    // A NaN equals nothing, so it counts as a change each time.
    const bool changed = !(v == Value.AsDouble());
    const double lo = Min.AsDouble();
    const double hi = Max.AsDouble();
    // NaN needs its own test: it would fail both limit comparisons and be stored as it is. It
    // becomes the minimum instead.
    Value.Bits = std::bit_cast<uint64_t>(std::isnan(v) ? lo : v < lo ? lo : v >= hi ? hi : v);
    return changed;
  }
  if (IsTextType(CommType)) {
    // The text ends at its NUL or at the end of its field, whichever comes first.
    const size_t field = Size < XpRawSize ? static_cast<size_t>(Size) : XpRawSize;
    XString text;
    for (size_t i = 0; i < field && RawData[i] != 0; ++i) {
      text.push_back(static_cast<char16_t>(RawData[i]));
    }
    // The comparison has to be made before the move below, which leaves the local string without
    // its content.
    const bool changed = text != Value.Text;
    Value.Text = std::move(text);
    return changed;
  }
  return true;
}

// Writes a given value, not the node's own, in the node's wire form and without applying Min and
// Max. The buffer must hold the full width of the type, or the field size for text.
void CXpNode::EncodeValue(const XpValue& value, uint8_t* out) const {
  CXpLock lock;
  if (const size_t n = UnsignedWidth(CommType)) {
    WriteLe(out, value.Bits, n);
    return;
  }
  // Dates must be handled before the signed branch, since SignedWidth knows this type too and
  // would write the calendar form unconverted.
  if (CommType == XPC_DATETIME32) {
    int32_t t = -1;
    Time64ToTime(&t, value.AsS64());
    WriteLe(out, static_cast<uint32_t>(t), 4);
    return;
  }
  if (const size_t n = SignedWidth(CommType)) {
    WriteLe(out, value.Bits, n);
    return;
  }
  if (CommType == XPC_FLT32) {
    WriteLe(out, std::bit_cast<uint32_t>(static_cast<float>(value.AsDouble())), 4);
    return;
  }
  if (CommType == XPC_DBL64) {
    WriteLe(out, value.Bits, 8);
    return;
  }
  const size_t field = Size < XpRawSize ? static_cast<size_t>(Size) : XpRawSize;
  // Clearing the whole field ends the text with a NUL and leaves no old bytes behind it. A field
  // of 8 therefore holds at most 7 characters, and longer text is cut.
  std::memset(out, 0, field);
  if (IsTextType(CommType) && field > 0) {
    // One byte per character; the wire has no code for characters above 255.
    const size_t n = value.Text.size() < field - 1 ? value.Text.size() : field - 1;
    for (size_t i = 0; i < n; ++i) {
      const char16_t c = value.Text[i];
      out[i] = c <= 0xFF ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?');
    }
  }
}

// ---------------------------------------------------------------- texts

XString CXpNode::LanguageSuffix() const {
  // A node outside a tree has no language setting and falls back to the fixed suffix.
  return Tree != nullptr ? Tree->GetLanguageSuffix() : XString(u"_A");
}

// The attribute name is the prefix plus the language suffix, for example "Unit_A", so a change of
// language in the tree takes effect on the next call.
XString CXpNode::TextAttribute(const char16_t* prefix) const {
  return GetAttribute(XString(prefix) + LanguageSuffix());
}

XString CXpNode::GetDesc() const {
  CXpLock lock;
  return xpnum::DescOf(this, LanguageSuffix());
}

XString CXpNode::GetUnit() const {
  CXpLock lock;
  return TextAttribute(u"Unit");
}

XString CXpNode::GetHelp() const {
  CXpLock lock;
  return TextAttribute(u"Help");
}

void CXpNode::SetDesc(XStringView text) {
  CXpLock lock;
  // Only an attribute that exists for the current language is changed. If there is none the text
  // is dropped, and other languages keep theirs.
  if (CXAttribute* attribute = FindAttribute(u"Desc" + LanguageSuffix())) {
    attribute->SetValue(text);
  }
}

void CXpNode::SetUnit(XStringView text) {
  CXpLock lock;
  if (CXAttribute* attribute = FindAttribute(u"Unit" + LanguageSuffix())) {
    attribute->SetValue(text);
  }
}

// The node's "Type" attribute names a child of the tree's enumeration section. Null comes back
// without a tree or section, and also if the child is missing or of another class.
CXpNode* CXpNode::GetEnumDef() const {
  CXpLock lock;
  if (Tree == nullptr || Tree->GetEnumSection() == nullptr) {
    return nullptr;
  }
  return dynamic_cast<CXpNode*>(Tree->GetEnumSection()->FindChild(GetAttribute(u"Type")));
}

const std::vector<CXNode*>* CXpNode::EnumItems(const CXpNode* definition) {
  return definition != nullptr ? &definition->GetChildNodes() : nullptr;
}

int64_t CXpNode::ItemNumber(const CXNode* item) const {
  const XString& text = item->GetAttribute(u"DValue");
  int64_t number = 0;
  // Plain numbers are tried first, then the text without its suffix: "12UL" gives 12. Text that is
  // still unreadable counts as 0 and cannot be told from an item that is really numbered 0.
  if (ParseSigned(text, number)) {
    return number;
  }
  // The item's number is written into the generated C enumeration and may
  // carry an integer suffix there, as a constant's "DValue" may.
  if (ParseSigned(xpnum::StripSuffixes(text, {u"ULL", u"LL", u"UL", u"L", u"U"}), number)) {
    return number;
  }
  return 0;
}

CXpNode* CXpNode::FindConstantNode(XStringView name) const {
  if (Tree == nullptr || Tree->GetConditions() == nullptr) {
    return nullptr;
  }
  return dynamic_cast<CXpNode*>(Tree->GetConditions()->FindDescendant(name));
}

// With a "Mark", the string entry of that name is the false text and the entry right after it the
// true text, so their order in the section matters. Without one, the tree's implicit FALSE and
// TRUE entries are used.
bool CXpNode::FindBoolElements(const CXNode*& falseNode, const CXNode*& trueNode, bool forText) const {
  falseNode = nullptr;
  trueNode = nullptr;
  if (Tree == nullptr) {
    return false;
  }
  const XString& mark = GetAttribute(u"Mark");
  if (!mark.empty()) {
    const CXNode* strings = Tree->GetStrings();
    if (strings != nullptr) {
      const std::vector<CXNode*>& children = strings->GetChildNodes();
      for (size_t i = 0; i < children.size(); ++i) {
        if (children[i]->GetName() == mark) {
          falseNode = children[i];
          trueNode = i + 1 < children.size() ? children[i + 1] : nullptr;
          break;
        }
      }
    }
    // For display, a mark on the last entry serves both states; other callers get false instead.
    if (forText && trueNode == nullptr) {
      trueNode = falseNode;
    }
  } else if (const CXNode* implicit = Tree->GetImplicit()) {
    falseNode = implicit->FindChild(u"FALSE");
    trueNode = implicit->FindChild(u"TRUE");
  }
  return falseNode != nullptr && trueNode != nullptr;
}

XString CXpNode::GetBoolText(bool value) const {
  CXpLock lock;
  if (ValueType != XPT_BOOL) {
    return u"Node isn't Bool type";
  }
  const CXNode* falseNode = nullptr;
  const CXNode* trueNode = nullptr;
  // The result is not needed, because each text is checked for null below: one missing entry does
  // not spoil the other.
  FindBoolElements(falseNode, trueNode, true);
  const XString suffix = LanguageSuffix();
  if (value) {
    return trueNode != nullptr ? xpnum::DescOf(trueNode, suffix) : XString(u"Undefined TRUE");
  }
  return falseNode != nullptr ? xpnum::DescOf(falseNode, suffix) : XString(u"Undefined FALSE");
}

XString CXpNode::GetEnumText(int64_t position) const {
  CXpLock lock;
  if (ValueType != XPT_ENUM && ValueType != XPT_DENUM) {
    return u"Node isn't Enum type";
  }
  const CXpNode* definition = GetEnumDef();
  if (definition == nullptr) {
    return u"Unknown Enum Type";
  }
  // This check must pass before the position is used as a subscript, since the subscript itself is
  // not checked.
  if (!IsEnumIndex(position)) {
    return u"Enum out of range";
  }
  return xpnum::DescOf(definition->GetChildNodes()[static_cast<size_t>(position)], LanguageSuffix());
}

XString CXpNode::GetDEnumText(int64_t number) const {
  CXpLock lock;
  if (ValueType != XPT_DENUM) {
    return u"No DEnum type";
  }
  const CXpNode* definition = GetEnumDef();
  if (definition == nullptr) {
    return u"Unknown DEnum Type";
  }
  // The argument is an item's number, not its place in the list. With items numbered 0, 10 and 20,
  // the number 10 gives the text of the second item. If a number occurs twice, the first item
  // wins.
  for (const CXNode* item : definition->GetChildNodes()) {
    if (ItemNumber(item) == number) {
      return xpnum::DescOf(item, LanguageSuffix());
    }
  }
  return u"DEnum out of range";
}

// Here the caller supplies the definition, so the node's own type is not checked and only the
// language comes from the node. A null definition gives the out-of-range text.
XString CXpNode::GetEnumItemText(const CXpNode* definition, int64_t n) const {
  CXpLock lock;
  const std::vector<CXNode*>* items = EnumItems(definition);
  if (items == nullptr || n < 0 || static_cast<uint64_t>(n) >= items->size()) {
    return u"Enum out of range";
  }
  return xpnum::DescOf((*items)[static_cast<size_t>(n)], LanguageSuffix());
}

bool CXpNode::IsEnumIndex(int64_t position) const {
  CXpLock lock;
  if (ValueType != XPT_ENUM) {
    return false;
  }
  const std::vector<CXNode*>* items = EnumItems(GetEnumDef());
  // The sign is tested first, because a negative position cast to unsigned would become a huge
  // number. Four items allow 0 to 3.
  return items != nullptr && position >= 0 && static_cast<uint64_t>(position) < items->size();
}

// Translates an item's number into its place in the definition. position is written only when true
// is returned.
bool CXpNode::FindDEnumItem(int64_t number, int64_t& position) const {
  CXpLock lock;
  if (ValueType != XPT_DENUM) {
    return false;
  }
  const std::vector<CXNode*>* items = EnumItems(GetEnumDef());
  if (items == nullptr) {
    return false;
  }
  for (size_t i = 0; i < items->size(); ++i) {
    if (ItemNumber((*items)[i]) == number) {
      position = static_cast<int64_t>(i);
      return true;
    }
  }
  return false;
}

bool CXpNode::IsDEnumValue(int64_t number) const {
  int64_t position = 0;
  return FindDEnumItem(number, position);
}
