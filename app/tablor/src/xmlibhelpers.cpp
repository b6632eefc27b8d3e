// Device-description model: names, counts, resolution and the work lists.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "xmlib.h"

namespace {

// Stands in for the result when GetFirstElementName or GetCountText gets a null node, so the gap
// shows up in the text instead of passing as an empty name or Count.
const XString gNoNode = u"??? node";

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
// TrimBlanks further down is narrower: it drops only spaces and tabs.
bool IsSpace(XChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Reads a decimal number the way the C library's strtol does: leading blanks
// and a sign accepted, reading stops at the first other character. The value
// saturates at the 32-bit limits. Returns the number of characters used
// (0 when no digit was found).
size_t ReadDecimal(XStringView text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) {
    i++;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    i++;
  }
  const size_t digits = i;
  int64_t magnitude = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    // Once the magnitude has passed 2^32 no more digits are added, so it cannot overflow 64 bits,
    // while i still moves on and counts them. "99999999999" stops growing at 9999999999, uses 11
    // characters and saturates to the 32-bit maximum.
    if (magnitude <= INT64_C(1) << 32) {
      magnitude = magnitude * 10 + (text[i] - u'0');
    }
    i++;
  }
  if (i == digits) {
    value = 0;
    return 0;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<int32_t>::max()) {
    value = std::numeric_limits<int32_t>::max();
  } else if (signedValue < std::numeric_limits<int32_t>::min()) {
    value = std::numeric_limits<int32_t>::min();
  } else {
    value = static_cast<int32_t>(signedValue);
  }
  return i;
}

// The whole text as a decimal number; the empty text reads as 0.
bool ReadWholeDecimal(XStringView text, int32_t& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  // Leading blanks are accepted but anything after the digits is not: " 12" is true, "12 " and
  // "12a" are false. The value is set even then, to 12 here, so callers must look at the result
  // first.
  return ReadDecimal(text, value) == text.size();
}

// The node must not be null; the public methods test for that before they come here.
// GetCountProduct keeps the address of the returned text while it walks the tree.
const XString& CountText(const CXNode* node) { return node->GetAttribute(u"Count"); }

XString JoinKey(std::initializer_list<XStringView> parts) {
  // A separator that cannot occur in XML text keeps the joined keys unique.
  XString key;
  for (XStringView part : parts) {
    key += part;
    // It follows each part, empty ones included, so the position of a part counts too: "a", "bc"
    // and "ab", "c" give different keys.
    key += u'\x01';
  }
  return key;
}

// The caller takes ownership of the new root; the work lists below put it straight into their
// smart pointers.
CXNode* NewList() { return CXNodeFactory::GetDefault()->MakeNode(u"root"); }

CXNode* AddEntry(CXNode* list, XStringView name, XStringView text = {}) {
  return list->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(name, text));
}

void AddComment(CXNode* entry, XStringView comment) { AddEntry(entry, u"comment", comment); }

// Pre-order search below the node for an element of that name.
const CXNode* FindDeep(const CXNode* node, XStringView name) {
  // A null node finds nothing, so a lookup in a section that was not set needs no test of its own.
  return node != nullptr ? node->FindDescendant(name) : nullptr;
}

}  // namespace

// ---- names and paths ----

XString CXmLib::GetNamePath(const CXNode* node, XStringView separator) {
  // The parents are collected from the node upwards and then read backwards, which puts the root
  // first. A null node leaves the chain empty and gives an empty path.
  std::vector<const CXNode*> chain;
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    chain.push_back(n);
  }
  XString path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) {
      path += separator;
    }
    const CXNode* n = *it;
    // A node with a Count is an array, so the element index is dropped from its name: "Axis_3"
    // with a Count appears as "Axis", without one as "Axis_3".
    path += CountText(n).empty() ? n->GetName() : StripIndexSuffix(n->GetName());
  }
  return path;
}

// A node with a Count is named as its array's element 0: "Axis_3" becomes "Axis[0]". Without a
// Count the name stays whole, number included.
XString CXmLib::GetFirstElementName(const CXNode* node) {
  if (node == nullptr) {
    return gNoNode;
  }
  if (CountText(node).empty()) {
    return node->GetName();
  }
  return StripIndexSuffix(node->GetName()) + u"[0]";
}

// The prefix is cut by its length and not compared, so the two top nodes must give exactly
// "root.Parameters.", with no Count on either. "root.Parameters.Axis[0].Speed" then yields
// "Axis[0].Speed"; a path of 16 characters or fewer yields the empty text.
XString CXmLib::GetFirstElementPath(const CXNode* node) {
  constexpr size_t rootPrefix = 16;  // "root.Parameters."
  std::vector<const CXNode*> chain;
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    chain.push_back(n);
  }
  XString path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    XString name = GetFirstElementName(*it);
    // A nameless node is left out together with its dot, so the path never holds two dots in a row
    // on its account.
    if (name.empty()) {
      continue;
    }
    if (!path.empty()) {
      path += u'.';
    }
    path += name;
  }
  return path.size() > rootPrefix ? path.substr(rootPrefix) : XString();
}

// Follows the first child at each level. A node without children is its own leaf, and null comes
// back as null.
CXNode* CXmLib::FirstLeaf(CXNode* node) {
  while (node != nullptr && node->GetChildCount() > 0) {
    node = node->GetChildNodes().front();
  }
  return node;
}

CXNode* CXmLib::LastLeaf(CXNode* node) {
  while (node != nullptr && node->GetChildCount() > 0) {
    node = node->GetChildNodes().back();
  }
  return node;
}

// ---- counts ----

XString CXmLib::GetCountText(const CXNode* node) { return node != nullptr ? CountText(node) : gNoNode; }

// Joins the Counts as written, outermost first, without working them out: "AXES" above "4" gives
// "AXES * 4". Nodes without a Count add nothing, and the text is empty when there is none on the
// way to the root.
XString CXmLib::GetCountProduct(const CXNode* node) {
  std::vector<const XString*> counts;
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    if (!CountText(n).empty()) {
      counts.push_back(&CountText(n));
    }
  }
  XString product;
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    if (!product.empty()) {
      product += u" * ";
    }
    product += **it;
  }
  return product;
}

// Reads only the number the Count starts with: "4x" gives 4, while a missing Count or a
// condition's name gives 0. Names are resolved by ReadCount, not here; -1 is the answer for a null
// node.
int32_t CXmLib::GetCount(const CXNode* node) {
  if (node == nullptr) {
    return -1;
  }
  int32_t value = 0;
  ReadDecimal(CountText(node), value);
  return value;
}

int32_t CXmLib::GetTotalCount(const CXNode* node) {
  if (node == nullptr) {
    return 0;
  }
  int64_t total = GetCount(node);
  for (const CXNode* n = node->GetParent(); n != nullptr; n = n->GetParent()) {
    const int32_t count = GetCount(n);
    if (count > 0) {
      // A total of 0 means no count so far, so the first positive one replaces it instead of being
      // multiplied away. A node without a Count below Counts of 3 and 2 gives 3, then 6; ancestors
      // with no positive number are skipped.
      total = total == 0 ? count : total * count;
      // Clamping at each step, not just at the end, keeps the next product of two 32-bit values
      // within 64 bits.
      if (total > std::numeric_limits<int32_t>::max() || total < std::numeric_limits<int32_t>::min()) {
        total = total > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
      }
    }
  }
  return static_cast<int32_t>(total);
}

namespace {

// A Count written as a number: a decimal number from 1 to MaxCount, a '+'
// before it allowed, that C reads as the same number.
bool ReadCountNumber(XStringView count, int32_t& value) {
  // The text must not be empty; ReadCount tests that before both of its calls.
  const XChar lead = count.front();
  // A sign may lead the digits, as C reads "[+2]"; a negative number is read
  // and then refused as no count.
  const bool sign = lead == u'+' || lead == u'-';
  int32_t number = 0;
  for (XChar c : count.substr(sign ? 1 : 0)) {
    if (c < u'0' || c > u'9') {
      return false;
    }
    number = number * 10 + (c - u'0');
    // Leaving at the first excess keeps a long row of digits from overflowing the number. This
    // relies on MaxCount * 10 + 9 fitting in 32 bits.
    if (number > CXmLib::MaxCount) {
      return false;
    }
  }
  // A sign with no digits after it leaves the number at 0 and is refused here along with "0".
  if (lead == u'-' || number < 1) {
    return false;
  }
  // The Count goes into the C sources as written, where a leading 0 makes
  // it octal: "010" sizes an array of 8.
  CXmLib::CIntegerConstant constant;
  // Both readings must agree. "010" is 10 above but 8 here and is refused, "08" is no C constant
  // at all, and "007" passes because it is 7 either way.
  if (!CXmLib::ReadIntegerConstant(count, constant) || constant.Digits != static_cast<uint64_t>(number)) {
    return false;
  }
  value = number;
  return true;
}

// The result is a view into the caller's text, which must outlive it.
XStringView TrimBlanks(XStringView text) {
  auto isBlank = [](XChar c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsDigitOf(XChar c, int base) {
  if (c >= u'0' && c <= u'9') {
    return c - u'0' < base;
  }
  return base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
}

// Only for characters IsDigitOf has accepted. Small letters come after the capitals in the
// character set, so one comparison tells them apart: 'F' is 5 + 10 = 15.
int DigitValue(XChar c) {
  if (c >= u'0' && c <= u'9') {
    return c - u'0';
  }
  return (c >= u'a' ? c - u'a' : c - u'A') + 10;
}

}  // namespace

// The value is set to 0 first and changed only on success, so a refused Count leaves 0 behind.
bool CXmLib::ReadCount(XStringView text, int32_t& value) const {
  value = 0;
  const XStringView count = TrimBlanks(text);
  if (count.empty()) {
    return false;
  }
  const XChar lead = count.front();
  // Text that starts like a number is judged as one and never looked up as a condition.
  if (lead == u'+' || lead == u'-' || (lead >= u'0' && lead <= u'9')) {
    return ReadCountNumber(count, value);
  }
  // A condition's name stands for its value, which must be a count too.
  const bool named = lead == u'_' || (lead >= u'A' && lead <= u'Z') || (lead >= u'a' && lead <= u'z');
  XString resolved;
  // ResolveText succeeds for an unknown name too and hands the name back; the test for a leading
  // digit or '+' below is what refuses it. A condition whose DValue is " 4 " gives 4 after
  // trimming.
  if (!named || !ResolveText(count, resolved)) {
    return false;
  }
  const XStringView number = TrimBlanks(resolved);
  return !number.empty() && (number.front() == u'+' || (number.front() >= u'0' && number.front() <= u'9')) &&
         ReadCountNumber(number, value);
}

// Words the refusal only; it does not test the Count again. The octal hint needs a digit after the
// 0, so "010" and "+010" get it, but "0" and "0x10" do not.
std::string CXmLib::CountRefusal(XStringView text) {
  XStringView number = TrimBlanks(text);
  if (!number.empty() && number.front() == u'+') {
    number.remove_prefix(1);
  }
  const bool octal = number.size() > 1 && number[0] == u'0' && number[1] >= u'0' && number[1] <= u'9';
  return "has Count \"" + XToUtf8(text) + "\", which is neither a decimal number from 1 to " +
         std::to_string(MaxCount) + " nor the name of a condition giving one" +
         (octal ? " (C reads a number with a leading 0 as octal)" : "");
}

// ---- element-index suffixes ----

// The element index after the last underscore (not the first character);
// an empty suffix reads as 0. False when there is no such number.
static bool ParseIndexSuffix(XStringView name, int32_t& value) {
  const size_t underscore = name.rfind(u'_');
  if (underscore == XStringView::npos || underscore == 0) {
    return false;
  }
  const XStringView suffix = name.substr(underscore + 1);
  value = 0;
  if (suffix.empty()) {
    return true;
  }
  const size_t used = ReadDecimal(suffix, value);
  // The number must fill the whole suffix: "Axis_12" gives 12, while "Axis_3b" and "Max_Speed"
  // have no index.
  return used != 0 && used == suffix.size();
}

int32_t CXmLib::GetIndexSuffix(XStringView name) {
  int32_t value = 0;
  return ParseIndexSuffix(name, value) ? value : -1;
}

// Takes off the last suffix only: "Axis_1_2" becomes "Axis_1" and "Axis_" becomes "Axis". A name
// without an index comes back unchanged.
XString CXmLib::StripIndexSuffix(XStringView name) {
  int32_t value = 0;
  if (!ParseIndexSuffix(name, value)) {
    return XString(name);
  }
  return XString(name.substr(0, name.rfind(u'_')));
}

// Builds the form that GetIndexSuffix and StripIndexSuffix take apart again: "Axis" and 3 give
// "Axis_3".
XString CXmLib::FormatIndexedName(XStringView name, int32_t index) {
  return XString(name) + u"_" + XFromUtf8(std::to_string(index));
}

XString CXmLib::FormatArrayElement(XStringView name, int32_t index) {
  return XString(name) + u"[" + XFromUtf8(std::to_string(index)) + u"]";
}

// ---- resolution ----

int32_t CXmLib::ResolveValue(XStringView text) const {
  // -1 covers both a circle of conditions and a text that is not wholly a number. A text that
  // resolves to nothing gives 0.
  XString resolved;
  int32_t value = 0;
  return ResolveText(text, resolved) && ReadWholeDecimal(resolved, value) ? value : -1;
}

bool CXmLib::ResolveText(XStringView text, XString& resolved) const {
  std::vector<XString> chain;
  XString current(text);
  for (;;) {
    // Only a text that can be an element's name names a condition: a number
    // is never looked for.
    const bool name = !current.empty() && (current[0] == u'_' || current[0] == u':' || current[0] >= 0x80 ||
                                           (current[0] >= u'A' && current[0] <= u'Z') ||
                                           (current[0] >= u'a' && current[0] <= u'z'));
    const CXNode* condition = name ? FindDeep(Conditions, current) : nullptr;
    if (condition == nullptr) {
      resolved = std::move(current);
      return true;
    }
    // A name met before means the conditions go round in a circle, such as A to B to A; without
    // this test the loop would not end. The output is left untouched then.
    if (std::find(chain.begin(), chain.end(), current) != chain.end()) {
      return false;
    }
    // The condition has to be looked up before this move, which empties the current text until the
    // next line refills it. With SIZE standing for AXES and AXES for 4, the loop goes round twice
    // and then returns "4".
    chain.push_back(std::move(current));
    current = condition->GetAttribute(u"DValue");
  }
}

// ---- integer constants of the C sources ----

bool CXmLib::CIntegerValue::Within(int64_t lowest, int64_t highest) const {
  if (Negative) {
    // -Magnitude from lowest to highest, without negating INT64_MIN.
    if (lowest >= 0 || Magnitude > static_cast<uint64_t>(-(lowest + 1)) + 1) {
      return false;
    }
    return highest >= 0 || Magnitude >= static_cast<uint64_t>(-(highest + 1)) + 1;
  }
  // The sign of the limit is tested before the cast, since a negative limit would turn into a huge
  // unsigned number and let everything through.
  if (highest < 0 || Magnitude > static_cast<uint64_t>(highest)) {
    return false;
  }
  return lowest <= 0 || Magnitude >= static_cast<uint64_t>(lowest);
}

std::string CXmLib::CIntegerValue::Text() const { return (Negative ? "-" : "") + std::to_string(Magnitude); }

// One index moves over sign, prefix, digits and suffix, and whatever is left at the end makes the
// text no constant. The result is reset first and filled in last, so a refusal leaves it at its
// defaults.
bool CXmLib::ReadIntegerConstant(XStringView text, CIntegerConstant& constant) {
  constant = {};
  const XStringView whole = TrimBlanks(text);
  size_t i = 0;
  const bool negative = !whole.empty() && whole[0] == u'-';
  if (!whole.empty() && (whole[0] == u'-' || whole[0] == u'+')) {
    i++;
    while (i < whole.size() && (whole[i] == u' ' || whole[i] == u'\t')) {
      i++;
    }
  }
  if (i == whole.size() || whole[i] < u'0' || whole[i] > u'9') {
    return false;
  }
  int base = 10;
  // A single "0" counts as octal as well, so its Base is 8.
  if (whole[i] == u'0') {
    base = 8;
    if (i + 1 < whole.size() && (whole[i + 1] == u'x' || whole[i + 1] == u'X')) {
      base = 16;
      i += 2;
      if (i == whole.size() || !IsDigitOf(whole[i], 16)) {
        return false;
      }
    }
  }
  uint64_t digits = 0;
  for (; i < whole.size(); i++) {
    const XChar c = whole[i];
    if (base == 16 ? !IsDigitOf(c, 16) : (c < u'0' || c > u'9')) {
      break;
    }
    if (!IsDigitOf(c, base)) {
      return false;  // 8 or 9 in an octal constant
    }
    const auto digit = static_cast<uint64_t>(DigitValue(c));
    // Tested before multiplying, as unsigned overflow would wrap unnoticed. In base 10,
    // 1844674407370955161 can still take a final 5, giving the 64-bit maximum, but not a 6.
    if (digits > (UINT64_MAX - digit) / static_cast<uint64_t>(base)) {
      return false;  // no C type holds it
    }
    digits = digits * static_cast<uint64_t>(base) + digit;
  }
  // The suffix: u and l or ll, in either order; ll in one case.
  bool isUnsigned = false;
  int longs = 0;
  auto takeU = [&]() {
    if (i < whole.size() && (whole[i] == u'u' || whole[i] == u'U')) {
      isUnsigned = true;
      i++;
      return true;
    }
    return false;
  };
  auto takeL = [&]() {
    if (i < whole.size() && (whole[i] == u'l' || whole[i] == u'L')) {
      const XChar first = whole[i++];
      longs = 1;
      // The second letter must equal the first, so "5ll" and "5LL" pass; in "5lL" the L is left
      // over and the length test below refuses it.
      if (i < whole.size() && whole[i] == first) {
        i++;
        longs = 2;
      }
      return true;
    }
    return false;
  };
  const size_t suffix = i;
  if (takeU()) {
    takeL();
  } else if (takeL()) {
    takeU();
  }
  if (i != whole.size()) {
    return false;
  }
  // The constant's type: the first of the list its form gives that holds
  // it. A decimal constant without u is never unsigned.
  const bool decimal = base == 10;
  bool typeUnsigned = isUnsigned;
  int width = 64;
  // long and long long both count as 64 bits wide. Form matters as well as size: 4294967295
  // becomes a signed 64-bit constant, 0xFFFFFFFF an unsigned 32-bit one.
  if (!isUnsigned && longs == 0 && digits <= INT32_MAX) {
    width = 32;
  } else if (!isUnsigned && longs == 0 && !decimal && digits <= UINT32_MAX) {
    width = 32;
    typeUnsigned = true;
  } else if (isUnsigned && longs == 0 && digits <= UINT32_MAX) {
    width = 32;
  } else if (!isUnsigned && digits > INT64_MAX) {
    if (decimal) {
      return false;  // beyond every signed type
    }
    typeUnsigned = true;
  }
  constant.Digits = digits;
  constant.Base = base;
  constant.Suffixed = i != suffix;
  // Zero is never stored as negative; "-0" would otherwise fail Within for a range that starts at
  // 0 and print with a sign.
  if (!negative || digits == 0) {
    constant.Value = {false, digits};
  } else if (!typeUnsigned) {
    // The sign is applied according to the type found above: -4294967295 stays negative, but
    // -0xFFFFFFFF wraps to 2^32 - 4294967295 = 1 and -1u to 4294967295.
    constant.Value = {true, digits};
  } else {
    // An unsigned negation wraps around the type's width.
    constant.Value = {false, (width == 32 ? (UINT64_C(1) << 32) : 0) - digits};
  }
  return true;
}

// Follows Type from definition to definition until it reaches an entry with an empty Type directly
// under "Implicit", which is the base type. A node with children that leads no further has none
// and gives null; a childless one falls back to the "unknown" entry.
CXNode* CXmLib::FindBaseType(const CXNode* node) const {
  auto unknown = [this]() {
    return DefinitionsImplicit != nullptr ? DefinitionsImplicit->FindChild(u"unknown") : nullptr;
  };
  std::vector<const CXNode*> chain;
  while (node != nullptr) {
    // Comparing with each node already visited ends a circle of references, which would otherwise
    // keep the loop running.
    for (const CXNode* seen : chain) {
      if (seen == node) {
        return nullptr;  // the Type references come back on themselves
      }
    }
    chain.push_back(node);
    const bool hasChildren = node->GetChildCount() > 0;
    const CXAttribute* type = node->FindAttribute(u"Type");
    if (type == nullptr) {
      return hasChildren ? nullptr : unknown();
    }
    if (type->GetValue().empty()) {
      if (hasChildren) {
        return nullptr;
      }
      const CXNode* parent = node->GetParent();
      if (parent != nullptr && parent->GetName() == u"Implicit") {
        return const_cast<CXNode*>(node);
      }
      return unknown();
    }
    XString name;
    // Stars are dropped wherever they stand, so a pointer leads to the same definition as the type
    // it points to.
    for (XChar c : type->GetValue()) {
      if (c != u'*') {
        name += c;
      }
    }
    // A type named like the node itself, index aside, leads nowhere: "Axis_2" with Type "Axis"
    // gives null.
    if (name == StripIndexSuffix(node->GetName())) {
      return nullptr;
    }
    const CXNode* next = nullptr;
    // The order decides when a name is defined more than once: the first section that has it wins.
    for (const CXNode* section :
         {DefinitionsImplicit, DefinitionsManual, DefinitionsEnum, DefinitionsAutomatic}) {
      if (section != nullptr && (next = section->FindChild(name)) != nullptr) {
        break;
      }
    }
    if (next == nullptr) {
      return hasChildren ? nullptr : unknown();
    }
    node = next;
  }
  // Reached only when the argument was null, because the loop goes on only with a definition it
  // has found.
  return nullptr;
}

// One item with a DValue is enough. The name is looked for only among the direct children of the
// enum section.
bool CXmLib::IsEnumValueName(XStringView name) const {
  const CXNode* type = DefinitionsEnum != nullptr ? DefinitionsEnum->FindChild(name) : nullptr;
  if (type == nullptr) {
    return false;
  }
  for (const CXNode* item : type->GetChildNodes()) {
    if (!item->GetAttribute(u"DValue").empty()) {
      return true;
    }
  }
  return false;
}

// ---- work lists ----

void CXmLib::NewStringList() {
  // List and index must be renewed together: the index holds plain pointers to the list's entries,
  // which would dangle once the old list is gone.
  StringListNode.reset(NewList());
  StringIndex.clear();
}

void CXmLib::NewIndexDescLists() {
  IndexDescListNode.reset(NewList());
  IndexDescAliasNode.reset(NewList());
  IndexDescIndex.clear();
}

void CXmLib::NewDataDescLists() {
  DataDescListNode.reset(NewList());
  DataDescAliasNode.reset(NewList());
  DataDescIndex.clear();
}

void CXmLib::NewIfdefPairList() { IfdefPairListNode.reset(NewList()); }

bool CXmLib::AddDefine(XStringView symbol, XStringView ifdef, XStringView value) {
  // The list is tested first, so a call without one does not record the symbol and a later call
  // can still add it. For a repeated symbol the first Ifdef and Value stay.
  if (DefineListNode == nullptr || !DefinedSymbols.emplace(symbol).second) {
    return false;
  }
  CXNode* entry = AddEntry(DefineListNode, symbol);
  entry->AddAttribute(u"Ifdef", ifdef);
  entry->AddAttribute(u"Value", value);
  return true;
}

CXNode* CXmLib::FindListEntry(XStringView text) const {
  auto it = StringIndex.find(XString(text));
  return it != StringIndex.end() ? it->second : nullptr;
}

// The text is the key. If it is already listed, the earlier entry comes back under its own
// identifier, and the new identifier and comment are dropped.
CXNode* CXmLib::AddListEntry(XStringView text, XStringView identifier, XStringView comment) {
  if (CXNode* existing = FindListEntry(text)) {
    return existing;
  }
  if (!StringListNode) {
    return nullptr;
  }
  CXNode* entry = AddEntry(StringListNode.get(), identifier, text);
  AddComment(entry, comment);
  StringIndex.emplace(XString(text), entry);
  return entry;
}

CXNode* CXmLib::FindIndexDesc(XStringView count0, XStringView size0, XStringView count1, XStringView size1,
                              XStringView count2, XStringView size2) const {
  auto it = IndexDescIndex.find(JoinKey({count0, size0, count1, size1, count2, size2}));
  return it != IndexDescIndex.end() ? it->second : nullptr;
}

// Null means that a new entry was made, or that there are no lists; an entry is returned only when
// an equal one existed. AddListEntry, by contrast, returns its new entry.
CXNode* CXmLib::AddIndexDesc(XStringView identifier, XStringView count0, XStringView size0,
                             XStringView count1, XStringView size1, XStringView count2, XStringView size2,
                             XStringView comment) {
  if (!IndexDescListNode || !IndexDescAliasNode) {
    return nullptr;
  }
  if (CXNode* equal = FindIndexDesc(count0, size0, count1, size1, count2, size2)) {
    // The identifier is not lost: the alias list records it with the name of the equal entry as
    // its text.
    AddComment(AddEntry(IndexDescAliasNode.get(), identifier, equal->GetName()), comment);
    return equal;
  }
  CXNode* entry = AddEntry(IndexDescListNode.get(), identifier);
  entry->AddAttribute(u"count0", count0);
  entry->AddAttribute(u"size0", size0);
  entry->AddAttribute(u"count1", count1);
  entry->AddAttribute(u"size1", size1);
  entry->AddAttribute(u"count2", count2);
  entry->AddAttribute(u"size2", size2);
  AddComment(entry, comment);
  // The parts must stand in the same order as in FindIndexDesc, or equal descriptions would no
  // longer be found.
  IndexDescIndex.emplace(JoinKey({count0, size0, count1, size1, count2, size2}), entry);
  return nullptr;
}

CXNode* CXmLib::FindDataDesc(XStringView type, XStringView incr, XStringView scale, XStringView precision,
                             XStringView extptr) const {
  auto it = DataDescIndex.find(JoinKey({type, incr, scale, precision, extptr}));
  return it != DataDescIndex.end() ? it->second : nullptr;
}

// Works as AddIndexDesc does, with the same meaning of the result. The comment is not part of the
// key, so descriptions differing only there are merged.
CXNode* CXmLib::AddDataDesc(XStringView identifier, XStringView type, XStringView incr, XStringView scale,
                            XStringView precision, XStringView extptr, XStringView comment) {
  if (!DataDescListNode || !DataDescAliasNode) {
    return nullptr;
  }
  if (CXNode* equal = FindDataDesc(type, incr, scale, precision, extptr)) {
    AddComment(AddEntry(DataDescAliasNode.get(), identifier, equal->GetName()), comment);
    return equal;
  }
  CXNode* entry = AddEntry(DataDescListNode.get(), identifier);
  entry->AddAttribute(u"type", type);
  entry->AddAttribute(u"incr", incr);
  entry->AddAttribute(u"scale", scale);
  entry->AddAttribute(u"precision", precision);
  entry->AddAttribute(u"extptr", extptr);
  AddComment(entry, comment);
  DataDescIndex.emplace(JoinKey({type, incr, scale, precision, extptr}), entry);
  return nullptr;
}

// There is no index for this list, so equal pairs are added again each time. Without a list the
// call does nothing.
void CXmLib::AddIfdefPair(XStringView name, XStringView ifdef1, XStringView ifdef2, XStringView comment) {
  if (!IfdefPairListNode) {
    return;
  }
  CXNode* entry = AddEntry(IfdefPairListNode.get(), name);
  entry->AddAttribute(u"ifdef1", ifdef1);
  entry->AddAttribute(u"ifdef2", ifdef2);
  AddComment(entry, comment);
}
