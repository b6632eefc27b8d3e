// Parameter node: one element of a loaded device description, extended by the
// data of one device parameter (wire form, typed value and limits, display
// settings) and the conversions between wire bytes, value and texts.
//
// Every operation takes the program-wide lock (CXpLock) around the node
// fields it touches, so the GUI thread and the tick thread may both call it.
// Numbers are parsed and printed in the C locale whatever the user's locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qelxml/xdom.h>

class CXpTree;

// Value type of a parameter (CXpNode::GetType).
enum XpValueType : int {
  XPT_UNSIGNED = 0,  // unsigned 64-bit integer
  XPT_SIGNED = 1,    // signed 64-bit integer
  XPT_BOOL = 2,      // 0 or 1
  XPT_ENUM = 3,      // position of the item in its enumeration, from 0
  XPT_DENUM = 4,     // number ("DValue") of the chosen item
  XPT_REAL = 5,      // double
  XPT_DATETIME = 6,  // seconds since 1970-01-01 00:00:00 UTC
  XPT_TIME = 7,      // duration in seconds
  XPT_TEXT = 8,      // text
};

// Communication type bytes ("CommType" attribute); the wire form of a value.
enum XpCommType : uint8_t {
  XPC_U8 = 0x01,
  XPC_U16 = 0x02,
  XPC_U32 = 0x04,
  XPC_U64 = 0x08,
  XPC_S8 = 0x11,
  XPC_S16 = 0x12,
  XPC_S32 = 0x14,
  XPC_S64 = 0x18,
  XPC_FLT32 = 0x54,
  XPC_DBL64 = 0x58,
  XPC_ENUM8 = 0x61,  // also VT_BOOL
  XPC_ENUM16 = 0x62,
  XPC_DENUM8 = 0x71,
  XPC_DENUM16 = 0x72,
  XPC_DATETIME32 = 0x84,
  XPC_TIME32 = 0x94,
  XPC_LSTRING = 0xA0,  // 256-byte text field, up to 255 characters
  XPC_SSTRING = 0xC0,  // 32-byte text field, up to 31 characters
};

// Size of a node's raw-data buffer: the longest value on the wire.
inline constexpr size_t XpRawSize = 256;

// Flag bits of CXpNode::GetFlags.
enum : uint8_t {
  XPF_READONLY = 0x80,
  XPF_DYNAMIC = 0x40,
  XPF_LOCAL = 0x20,
  XPF_SECRET = 0x10,
  XPF_VALID = 0x08,
  XPF_ALWAYS = 0x07,  // always set
};

// One value slot (value, default, minimum, maximum, a written value): the
// 64 bits hold the integer, the bool (low byte) or the double of the value
// type; a text parameter (type 8) uses Text instead.
struct XpValue {
  uint64_t Bits = 0;
  XString Text;

  static XpValue FromU64(uint64_t v);
  static XpValue FromS64(int64_t v);
  static XpValue FromDouble(double v);
  static XpValue FromText(XStringView text);

  uint64_t AsU64() const { return Bits; }
  int64_t AsS64() const { return static_cast<int64_t>(Bits); }
  double AsDouble() const;
  bool AsBool() const { return (Bits & 0xFF) != 0; }

  bool operator==(const XpValue& other) const = default;
};

// Texts of the conversions that have no value to show.
inline constexpr char16_t XpTextUnknownTimeFormat[] = u"Neznamy format  (pozn.: Chybny parametr)";

// The standard conversion of a text to double (leading white space, optional
// sign, digits with an optional decimal point, optional exponent), always with
// a decimal point. Stores the number converted from the beginning of the text;
// true when nothing is left over (an empty text gives 0.0).
bool ParseDouble(XStringView text, double& out);

// "dd/mm/yyyy HH:MM:SS" (UTC) or a plain decimal number of seconds (unsigned
// 32-bit) to seconds since 1970. False on any other text, a field that is not
// a whole decimal number, or a time before 1970; may leave a partial result.
bool ParseDateTime(XStringView text, int64_t& out);

// "S", "M:SS", "H:MM:SS" or "D:HH:MM:SS" to seconds; every part after a ':'
// has two digits and stays below its limit. False otherwise (also on overflow);
// may leave a partial result.
bool ParseTime(XStringView text, int64_t& out);

// The UTC calendar time "%d/%m/%Y %H:%M:%S"; empty when the year does not
// have four digits.
XString FormatDateTime(int64_t seconds);

class CXpNode : public CXNode {
 public:
  CXpNode() = default;
  ~CXpNode() override = default;

  // A new node run through Init, without tree. Owned by the caller.
  CXElement* CreateNew() const override;
  // The node's defaults after CXNode's own Init (index -1, VT_S32 form,
  // limits -1000..1000, scale 1, precision 1, width 10, flags 0x47).
  void Init() override;
  // Every field of a CXpNode source (attributes, name and text through
  // CXNode); a source of another class copies the CXNode part only.
  void CopyFrom(const CXElement& source) override;

  // ---- identity and wire form
  int GetParamIndex() const;
  CXpTree* GetTree() const;
  bool IsLeaf() const;
  XString GetPath() const;
  // The parameter code sent on the wire (0 for groups and when none could be
  // composed; see HasCommCode).
  uint64_t GetCommCode() const;
  // False for a leaf whose code could not be composed (two array numbers for
  // one field or an unknown "Index" level): it must not go on the wire.
  bool HasCommCode() const;
  uint64_t GetBaseCode() const;
  int64_t GetIndexLevel() const;
  uint8_t GetCommType() const;
  // Number of value bytes on the wire.
  size_t GetSize() const;
  uint8_t GetFlags() const;
  bool IsReadOnly() const;

  // ---- typed value; each getter answers 0 unless the node has its type
  int GetType() const;
  XpValue GetValue() const;
  uint64_t GetU64() const;      // type 0
  int64_t GetS64() const;       // type 1
  bool GetBool() const;         // type 2
  int64_t GetEnum() const;      // type 3 or 2
  int64_t GetDEnum() const;     // type 4
  double GetDouble() const;     // type 5, else 0.0
  int64_t GetDateTime() const;  // type 6
  int64_t GetTime() const;      // type 7
  // Types 0, 1, 3, 4, 6, 7 the integer, 2 0.0 or 1.0, 5 the value, 8 a quiet
  // NaN. Scale is not applied.
  double GetValueAsDouble() const;

  XpValue GetDefault() const;
  XpValue GetMin() const;
  XpValue GetMax() const;
  uint64_t GetU64Min() const;  // type 0
  uint64_t GetU64Max() const;
  int64_t GetS64Min() const;  // type 1
  int64_t GetS64Max() const;
  double GetDoubleMin() const;  // type 5
  double GetDoubleMax() const;
  int64_t GetEnumMax() const;  // type 3
  double GetScale() const;
  double GetIncrement() const;
  int64_t GetPrecision() const;
  // The width of a shown number ("Decimal"); for durations the text form.
  int64_t GetDecimal() const;

  // ---- wire bytes
  // Copies a response's value bytes (at most XpRawSize) into the raw data;
  // the rest of the buffer is cleared. The core calls it before DecodeRaw.
  void SetRawData(const uint8_t* data, size_t size);
  // Copies the raw data out (XpRawSize bytes).
  void GetRawData(uint8_t* out) const;
  // Raw data -> value, clamped to minimum..maximum (texts unclamped, read up
  // to their NUL or the end of their field). True when the received value
  // differs from the one stored before; true for an unknown wire type, which
  // stores nothing.
  bool DecodeRaw();
  // Value -> the node's GetSize() wire bytes into out (room for at least
  // GetSize() bytes). A text character above 255 goes out as '?'.
  void EncodeValue(const XpValue& value, uint8_t* out) const;

  // ---- texts shown and typed
  // The value as text by the node's type and settings. A caller's format that
  // is not empty replaces the default printf format of a number; it must take
  // the same arguments, else the default is used. Widths and precisions above
  // 64 are taken as 64. Empty for a type outside 0..8.
  XString FormatValue(const XpValue& value, XStringView format = {}) const;
  XString GetValueText(XStringView format = {}) const;
  // Keeps the text as the node's "Value" attribute (the last value shown in
  // the in-memory description), adding the attribute when it is missing.
  void SetValueAttribute(XStringView text);
  XString GetMinText(XStringView format = {}) const;
  XString GetMaxText(XStringView format = {}) const;
  // A text typed by the user -> value, tested against the limits where the
  // type has them. A scaled integer (scale other than 0 and 1) is read as a
  // decimal number and rounded to the nearest stored integer.
  bool ParseValueText(XStringView text, XpValue& out) const;
  // The duration as "%u", "M:SS", "H:MM:SS" or "D:HH:MM:SS" by the width
  // setting 0..3; XpTextUnknownTimeFormat for any other width.
  XString FormatTime(int64_t seconds) const;

  // "Desc"/"Unit"/"Help" + the tree's language suffix ("_A" without tree);
  // the description falls back to the element name.
  XString GetDesc() const;
  XString GetUnit() const;
  XString GetHelp() const;
  // Replace the value of the existing attribute; nothing when it is absent.
  void SetDesc(XStringView text);
  void SetUnit(XStringView text);
  XString GetBoolText(bool value) const;
  XString GetEnumText(int64_t position) const;
  XString GetDEnumText(int64_t number) const;
  // The "Enum" section's child named by this node's "Type", or null.
  CXpNode* GetEnumDef() const;
  // Description of item n (from 0) of a definition, or "Enum out of range".
  XString GetEnumItemText(const CXpNode* definition, int64_t n) const;

  // ---- text parsers (loader and ParseValueText); true on success
  // Decimal, a named constant's "DValue", or "<Enum>_max - 1". Stores the
  // number converted from the beginning of the text even on failure.
  bool ParseSigned(XStringView text, int64_t& out) const;
  // Decimal or "0x" hexadecimal, or a named constant's "DValue" (integer
  // suffixes U, L, UL, LL, ULL dropped). Stores the number converted from the
  // beginning of the text even on failure; an unknown name fails.
  bool ParseUnsigned(XStringView text, uint64_t& out) const;
  // The rest leave out unchanged on failure.
  bool ParseBoolText(XStringView text, int64_t& out) const;
  bool ParseEnumName(XStringView text, int64_t& out) const;
  bool ParseEnumText(XStringView text, int64_t& out) const;
  bool ParseDEnumName(XStringView text, int64_t& out) const;
  bool ParseDEnumText(XStringView text, int64_t& out) const;
  bool IsEnumIndex(int64_t position) const;
  bool IsDEnumValue(int64_t number) const;
  bool FindDEnumItem(int64_t number, int64_t& position) const;

  // ---- loading (run by CXpTree::Load, under the lock)
  // Fills the parameter fields from the element's attributes; a group
  // (leaf false) only gets its index level and code 0.
  void ReadAttributes(bool leaf);
  // The dotted path from the "Param" element below "Parameters" down to this
  // node.
  void BuildPath();
  // Composes the parameter code of a leaf from its base code and the array
  // numbers at the end of its own and its ancestors' names.
  void ComposeCommCode();
  // The number of an enumeration item: its "DValue" read as a signed number,
  // also with the integer suffix a C constant may carry ("5U"); 0 when it
  // does not read.
  int64_t ItemNumber(const CXNode* item) const;

 private:
  friend class CXpTree;
  friend class CXpNodeFactory;
  friend class CXpIndex;

  // Enumeration items of the definition, in document order.
  static const std::vector<CXNode*>* EnumItems(const CXpNode* definition);
  bool FindBoolElements(const CXNode*& falseNode, const CXNode*& trueNode, bool forText) const;
  XString LanguageSuffix() const;
  XString TextAttribute(const char16_t* prefix) const;
  CXpNode* FindConstantNode(XStringView name) const;
  bool ParseSignedDepth(XStringView text, int64_t& out, int depth) const;
  XString FormatValueLocked(const XpValue& value, XStringView format) const;

  int ParamIndex = -1;              // position in the tree's index table; -1 = not numbered
  CXpTree* Tree = nullptr;          // the tree the node belongs to (not owned)
  bool Leaf = false;                // no child elements (set while loading)
  bool NoCode = false;              // a leaf whose code could not be composed
  uint8_t RawData[XpRawSize] = {};  // value bytes of the last response
  size_t RawUsed = 0;               // bytes of RawData past which all are zero
  XString Path;                     // dotted path below "Parameters"
  uint64_t BaseCode = 0;            // "CommCode"; its low 12 bits enter the code
  uint64_t CommCode = 0;            // the code on the wire
  // Where SetValueAttribute found the "Value" attribute among the
  // attributes; checked before use, as attributes may come and go.
  size_t ValueSlot = SIZE_MAX;
  int64_t IndexLevel = 0;           // "Index": the code field this name's number fills
  uint64_t CommType = XPC_S32;      // wire type byte
  uint64_t Size = 4;                // value bytes on the wire
  int ValueType = XPT_SIGNED;       // XpValueType
  XpValue Value;                    // current value
  XpValue Default;                  // "Default"
  XpValue Min;                      // "Min"
  XpValue Max;                      // "Max"
  double Scale = 1.0;               // shown value = Scale x stored value
  double Increment = 1.0;           // "Incr" (kept, unused)
  int64_t Precision = 1;            // digits after the decimal point; 0 = integer
  int64_t Width = 10;               // "Decimal": minimum field width, duration form
  uint64_t Flags = 0x47;            // XPF_* bits
};
