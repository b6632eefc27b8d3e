// Device-description model: names, counts, resolution and the work lists.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "xmlib.h"

namespace {

const XString gNoNode = u"??? node";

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
  return ReadDecimal(text, value) == text.size();
}

const XString& CountText(const CXNode* node) { return node->GetAttribute(u"Count"); }

XString JoinKey(std::initializer_list<XStringView> parts) {
  // A separator that cannot occur in XML text keeps the joined keys unique.
  XString key;
  for (XStringView part : parts) {
    key += part;
    key += u'\x01';
  }
  return key;
}

CXNode* NewList() { return CXNodeFactory::GetDefault()->MakeNode(u"root"); }

CXNode* AddEntry(CXNode* list, XStringView name, XStringView text = {}) {
  return list->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(name, text));
}

void AddComment(CXNode* entry, XStringView comment) { AddEntry(entry, u"comment", comment); }

// Pre-order search below the node for an element of that name.
const CXNode* FindDeep(const CXNode* node, XStringView name) {
  return node != nullptr ? node->FindDescendant(name) : nullptr;
}

}  // namespace

// ---- names and paths ----

XString CXmLib::GetNamePath(const CXNode* node, XStringView separator) {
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
    path += CountText(n).empty() ? n->GetName() : StripIndexSuffix(n->GetName());
  }
  return path;
}

XString CXmLib::GetFirstElementName(const CXNode* node) {
  if (node == nullptr) {
    return gNoNode;
  }
  if (CountText(node).empty()) {
    return node->GetName();
  }
  return StripIndexSuffix(node->GetName()) + u"[0]";
}

XString CXmLib::GetFirstElementPath(const CXNode* node) {
  constexpr size_t rootPrefix = 16;  // "root.Parameters."
  std::vector<const CXNode*> chain;
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    chain.push_back(n);
  }
  XString path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    XString name = GetFirstElementName(*it);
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
      total = total == 0 ? count : total * count;
      if (total > std::numeric_limits<int32_t>::max() || total < std::numeric_limits<int32_t>::min()) {
        total = total > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
      }
    }
  }
  return static_cast<int32_t>(total);
}

bool CXmLib::ReadCount(XStringView text, int32_t& value) const {
  value = 0;
  auto isBlank = [](XChar c) { return c == u' ' || c == u'\t'; };
  size_t first = 0;
  size_t end = text.size();
  while (first < end && isBlank(text[first])) {
    first++;
  }
  while (end > first && isBlank(text[end - 1])) {
    end--;
  }
  const XStringView count = text.substr(first, end - first);
  if (count.empty()) {
    return false;
  }
  const XChar lead = count.front();
  // A sign may lead the digits, as C reads "[+2]"; a negative number is read
  // and then refused as no count.
  const bool sign = lead == u'+' || lead == u'-';
  if (sign || (lead >= u'0' && lead <= u'9')) {
    int32_t number = 0;
    for (XChar c : count.substr(sign ? 1 : 0)) {
      if (c < u'0' || c > u'9') {
        return false;
      }
      number = number * 10 + (c - u'0');
      if (number > MaxCount) {
        return false;
      }
    }
    if (lead == u'-' || number < 1) {
      return false;
    }
    value = number;
    return true;
  }
  // A condition's name stands for its value, which must be a count too.
  const bool named = lead == u'_' || (lead >= u'A' && lead <= u'Z') || (lead >= u'a' && lead <= u'z');
  const int32_t resolved = named ? ResolveValue(count) : -1;
  if (resolved < 1 || resolved > MaxCount) {
    return false;
  }
  value = resolved;
  return true;
}

std::string CXmLib::CountRefusal(XStringView text) {
  return "has Count \"" + XToUtf8(text) + "\", which is neither a decimal number from 1 to " +
         std::to_string(MaxCount) + " nor the name of a condition giving one";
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
  return used != 0 && used == suffix.size();
}

int32_t CXmLib::GetIndexSuffix(XStringView name) {
  int32_t value = 0;
  return ParseIndexSuffix(name, value) ? value : -1;
}

XString CXmLib::StripIndexSuffix(XStringView name) {
  int32_t value = 0;
  if (!ParseIndexSuffix(name, value)) {
    return XString(name);
  }
  return XString(name.substr(0, name.rfind(u'_')));
}

XString CXmLib::FormatIndexedName(XStringView name, int32_t index) {
  return XString(name) + u"_" + XFromUtf8(std::to_string(index));
}

XString CXmLib::FormatArrayElement(XStringView name, int32_t index) {
  return XString(name) + u"[" + XFromUtf8(std::to_string(index)) + u"]";
}

// ---- resolution ----

int32_t CXmLib::ResolveValue(XStringView text) const {
  std::vector<XString> chain;
  XString current(text);
  for (;;) {
    int32_t value = 0;
    if (ReadWholeDecimal(current, value)) {
      return value;
    }
    for (const XString& seen : chain) {
      if (seen == current) {
        return -1;
      }
    }
    const CXNode* condition = FindDeep(Conditions, current);
    if (condition == nullptr) {
      return -1;
    }
    chain.push_back(current);
    current = condition->GetAttribute(u"DValue");
  }
}

CXNode* CXmLib::FindBaseType(const CXNode* node) const {
  auto unknown = [this]() {
    return DefinitionsImplicit != nullptr ? DefinitionsImplicit->FindChild(u"unknown") : nullptr;
  };
  std::vector<const CXNode*> chain;
  while (node != nullptr) {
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
    for (XChar c : type->GetValue()) {
      if (c != u'*') {
        name += c;
      }
    }
    if (name == StripIndexSuffix(node->GetName())) {
      return nullptr;
    }
    const CXNode* next = nullptr;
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
  return nullptr;
}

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

CXNode* CXmLib::AddIndexDesc(XStringView identifier, XStringView count0, XStringView size0,
                             XStringView count1, XStringView size1, XStringView count2, XStringView size2,
                             XStringView comment) {
  if (!IndexDescListNode || !IndexDescAliasNode) {
    return nullptr;
  }
  if (CXNode* equal = FindIndexDesc(count0, size0, count1, size1, count2, size2)) {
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
  IndexDescIndex.emplace(JoinKey({count0, size0, count1, size1, count2, size2}), entry);
  return nullptr;
}

CXNode* CXmLib::FindDataDesc(XStringView type, XStringView incr, XStringView scale, XStringView precision,
                             XStringView extptr) const {
  auto it = DataDescIndex.find(JoinKey({type, incr, scale, precision, extptr}));
  return it != DataDescIndex.end() ? it->second : nullptr;
}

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

void CXmLib::AddIfdefPair(XStringView name, XStringView ifdef1, XStringView ifdef2, XStringView comment) {
  if (!IfdefPairListNode) {
    return;
  }
  CXNode* entry = AddEntry(IfdefPairListNode.get(), name);
  entry->AddAttribute(u"ifdef1", ifdef1);
  entry->AddAttribute(u"ifdef2", ifdef2);
  AddComment(entry, comment);
}
