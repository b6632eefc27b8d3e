// Normaliser: array expansion, the removal passes and code numbering.
//
// Descriptions with thousands of parameters keep their arrays side by side,
// so every pass looks children up through one name map per node instead of
// searching the child list for each element.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "xmlnormalize.h"

namespace {

std::string DottedPath(const CXNode* node) { return XToUtf8(CXmLib::GetNamePath(node, u".")); }

// First child of each name.
std::unordered_map<XString, CXNode*> FirstChildByName(const CXNode* node)
{
  // A null node gives an empty map, so callers can pass a missing reference and simply find
  // nothing in it.
  std::unordered_map<XString, CXNode*> byName;
  if (node != nullptr) {
    byName.reserve(node->GetChildNodes().size());
    for (CXNode* child : node->GetChildNodes()) {
      // emplace leaves an existing entry alone, so with two children of one name the earlier one
      // stays in the map.
      byName.emplace(child->GetName(), child);
    }
  }
  return byName;
}

CXNode* Lookup(const std::unordered_map<XString, CXNode*>& byName, const XString& name)
{
  auto it = byName.find(name);
  return it != byName.end() ? it->second : nullptr;
}

// Compiled only when a symbol is defined: the node or an ancestor has an
// IfDef other than "TRUE" (letter case ignored) and the empty text.
bool IsConditional(const CXNode* node)
{
  // The walk starts at the node itself and climbs to the root, so a condition on an outer group
  // also covers each parameter below it.
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    XString ifdef = n->GetAttribute(u"IfDef");
    // Only a to z are folded, on a local copy; the attribute in the tree keeps its spelling. So
    // "true" and "True" both count as unconditional.
    for (XChar& c : ifdef) {
      if (c >= u'a' && c <= u'z') {
        c = static_cast<XChar>(c - u'a' + u'A');
      }
    }
    if (!ifdef.empty() && ifdef != u"TRUE") {
      return true;
    }
  }
  return false;
}

} // namespace

// The children of a node being rebuilt, in order, with look-ups by name and
// by base name over those not yet taken. They stay in the node (so names
// paths and type look-ups still work) until Rebuild puts the result in place.
class CPendingChildren {
public:
  // Items also holds elements that are not nodes, such as comments; they get a position and a flag
  // but no name entry. TakenFlags is sized from Items, so Items must stay declared before it.
  explicit CPendingChildren(CXNode* node) : Node(node), Items(node->GetChildren()), TakenFlags(Items.size())
  {
    for (size_t i = 0; i < Items.size(); i++) {
      if (const CXNode* child = Items[i]->AsNode()) {
        // Positions are added in rising order. Find and Rename rely on these lists staying sorted.
        ByName[child->GetName()].push_back(i);
        ByBase[CXmLib::StripIndexSuffix(child->GetName())].push_back(i);
      }
    }
  }

  // The largest size_t, which no position in Items can reach.
  static constexpr size_t None = static_cast<size_t>(-1);

  size_t Size() const { return Items.size(); }
  bool Taken(size_t i) const { return TakenFlags[i]; }
  // Null when the element at that position is not a node, for example a comment.
  CXNode* NodeAt(size_t i) const { return Items[i]->AsNode(); }
  // Only marks the child as handled. It stays in the node and its pointer stays valid until
  // Rebuild, so a taken child can still be read.
  CXElement* Take(size_t i)
  {
    TakenFlags[i] = true;
    return Items[i];
  }

  // Gives the node the new child list: the kept children (already in the
  // node) and new ones (owned by the list); the other children are deleted.
  void Rebuild(const std::vector<CXElement*>& result, const std::vector<bool>& isNew)
  {
    // Detaching hands the ownership of each old child to this map. Whatever is not released into
    // the new list below is destroyed with the map when the function ends. Items still holds the
    // old pointers afterwards, so the object must not be used after this call.
    std::unordered_map<CXElement*, std::unique_ptr<CXElement>> old;
    old.reserve(Items.size());
    for (size_t i = Items.size(); i-- > 0;) {
      old.emplace(Items[i], Node->DetachChild(Items[i]));
    }
    for (size_t i = 0; i < result.size(); i++) {
      // A kept child may appear only once in the result: release empties its map entry, and a
      // second look-up would pass null to AddChild.
      Node->AddChild(isNew[i] ? result[i] : old[result[i]].release());
    }
  }

  // Position of the first remaining child of that name, or None.
  size_t Find(const XString& name) const
  {
    auto it = ByName.find(name);
    if (it != ByName.end()) {
      // The list is sorted, so the first position not yet taken is also the first in document
      // order.
      for (size_t i : it->second) {
        if (!TakenFlags[i]) {
          return i;
        }
      }
    }
    return None;
  }
  CXNode* FindNode(const XString& name) const
  {
    const size_t i = Find(name);
    return i != None ? NodeAt(i) : nullptr;
  }
  // Positions of the children whose base name is that, in order (taken ones included).
  const std::vector<size_t>& WithBase(const XString& base) const
  {
    // A shared empty list, so that the returned reference stays valid when the base name is
    // unknown.
    static const std::vector<size_t> none;
    auto it = ByBase.find(base);
    return it != ByBase.end() ? it->second : none;
  }

  // The position must hold a node. Both indexes change along with the name, so later calls of Find
  // and WithBase see the child under its new name.
  void Rename(size_t i, const XString& name)
  {
    CXNode* child = NodeAt(i);
    auto& from = ByName[child->GetName()];
    from.erase(std::find(from.begin(), from.end(), i));
    auto& to = ByName[name];
    // Inserted at its sorted place: position 5 going into {2, 7} gives {2, 5, 7}. Appending it
    // would make Find return a later child first.
    to.insert(std::lower_bound(to.begin(), to.end(), i), i);
    const XString oldBase = CXmLib::StripIndexSuffix(child->GetName());
    const XString newBase = CXmLib::StripIndexSuffix(name);
    // Going from a bare name to element 0 of the same array leaves the base as it was, and then
    // the second index needs no change.
    if (oldBase != newBase) {
      auto& baseFrom = ByBase[oldBase];
      baseFrom.erase(std::find(baseFrom.begin(), baseFrom.end(), i));
      auto& baseTo = ByBase[newBase];
      baseTo.insert(std::lower_bound(baseTo.begin(), baseTo.end(), i), i);
    }
    // Done last, because the removals above look the child up under its old name.
    child->SetName(name);
  }

private:
  CXNode* Node;
  std::vector<CXElement*> Items;
  std::vector<bool> TakenFlags;
  std::unordered_map<XString, std::vector<size_t>> ByName;
  std::unordered_map<XString, std::vector<size_t>> ByBase;
};

// The new child list of an expanded node: kept children and new copies.
struct CExpansion {
  // Runs parallel to IsNew: entry i of one belongs to entry i of the other. Keep and Add fill
  // both, so they stay equally long.
  std::vector<CXElement*> Elements;
  std::vector<bool> IsNew;
  void Keep(CXElement* element)
  {
    Elements.push_back(element);
    IsNew.push_back(false);
  }
  // For copies that have no owner yet. They get one only when Rebuild adds them to the node, so a
  // list holding such copies must reach Rebuild.
  void Add(CXElement* element)
  {
    Elements.push_back(element);
    IsNew.push_back(true);
  }
};

// ---------------------------------------------------------------- arrays

void CXmlNormalize::CopyValues(CXNode* destination, const CXNode* source)
{
  // A value moves only where both sides already have the attribute. Nothing is created, and an
  // attribute missing in the source leaves the destination's value as it was.
  for (const char16_t* name : {u"Value", u"Default"}) {
    CXAttribute* to = destination->FindAttribute(name);
    const CXAttribute* from = source->FindAttribute(name);
    if (to != nullptr && from != nullptr) {
      to->SetValue(from->GetValue());
    }
  }
  // Leaves the recursion early, before a map is built for nothing.
  if (destination->GetChildCount() == 0 || source->GetChildCount() == 0) {
    return;
  }
  // Children are paired by name, not by position, so a source with fewer or reordered children
  // still fills the right ones. A child without a counterpart keeps its values.
  const auto sourceByName = FirstChildByName(source);
  for (CXNode* child : destination->GetChildNodes()) {
    if (const CXNode* counterpart = Lookup(sourceByName, child->GetName())) {
      CopyValues(child, counterpart);
    }
  }
}

// Works depth first: the children of a child are expanded before the child itself. The reference
// is the node in which element 0 of each array is looked up; inside an array element it is the
// matching element 0, which keeps the naming of nested arrays in step with it.
void CXmlNormalize::ExpandArrays(CXNode* node, CXNode* reference, bool erase)
{
  if (node == nullptr) {
    return;
  }
  CPendingChildren pending(node);
  // A node that is its own reference sees only its children not yet handled.
  const bool selfReference = reference == node;
  // A fixed map would go stale for a self reference, since children are taken and renamed during
  // the loop; pending is asked instead, and it skips those taken.
  const auto referenceByName = selfReference ? std::unordered_map<XString, CXNode*>() : FirstChildByName(reference);
  auto findInReference = [&](const XString& name) {
    return selfReference ? pending.FindNode(name) : Lookup(referenceByName, name);
  };

  CExpansion result;
  result.Elements.reserve(pending.Size());
  bool changed = false;
  for (size_t i = 0; i < pending.Size(); i++) {
    // An earlier array in this loop has already consumed this child as one of its elements.
    if (pending.Taken(i)) {
      continue;
    }
    CXNode* child = pending.NodeAt(i);
    if (child == nullptr) {
      result.Keep(pending.Take(i)); // comments keep their place
      continue;
    }
    const XString count = child->GetAttribute(u"Count");
    // A child without Count is its own reference, so arrays inside it look for their element 0
    // among their own siblings.
    CXNode* counterpart = child;
    XString base;
    if (!count.empty()) {
      base = StripIndexSuffix(child->GetName());
      // Checked before the rename and the recursion, so a refused array keeps its name and its
      // contents. The number read here is dropped; ExpandArray reads the Count of element 0
      // itself.
      if (int32_t n = 0; !ReadCount(count, n)) {
        Message("Failure array " + DottedPath(child) + " " + CountRefusal(count) + "; left unexpanded.");
        result.Keep(pending.Take(i));
        continue;
      }
      const XString name0 = FormatIndexedName(base, 0);
      counterpart = findInReference(name0);
      if (counterpart == nullptr) {
        // No element 0 in the reference: this child becomes it. With the rename ExpandArray finds
        // it under name0 and can copy from it.
        pending.Rename(i, name0);
        counterpart = child;
      }
    }
    if (child->GetChildCount() > 0) {
      // Inner arrays go first: when this child is element 0, ExpandArray clones it with them
      // already expanded, and each copy receives them.
      ExpandArrays(child, counterpart, erase);
    }
    if (count.empty()) {
      result.Keep(pending.Take(i));
      continue;
    }
    // Set even if ExpandArray then refuses the array; Rebuild merely puts the kept children back
    // in that case. Without it the new copies would never be handed to the node.
    changed = true;
    ExpandArray(i, pending, base, erase, result);
  }
  // Without an array among its children the node keeps its child list untouched.
  if (changed) {
    pending.Rebuild(result.Elements, result.IsNew);
  }
}

// Replaces the remaining elements of one array by copies of element 0. With a Count of 3 and
// elements 0 and 2 present, the result is element 0, an element 1 with the values of element 0,
// and an element 2 with its own values.
void CXmlNormalize::ExpandArray(size_t first, CPendingChildren& pending, const XString& base, bool erase,
                                CExpansion& result)
{
  const XString name0 = FormatIndexedName(base, 0);
  const CXNode* element0 = pending.FindNode(name0);
  if (element0 == nullptr) {
    // Element 0 is named differently in this copy of an outer array element.
    Message("Failure array " + DottedPath(pending.NodeAt(first)) + " has no element " + XToUtf8(name0) +
            " to copy from; left unexpanded.");
    result.Keep(pending.Take(first));
    return;
  }
  // The Count of element 0 decides, not that of the child which led here; the two may differ, so
  // it is checked again.
  const XString& countText = element0->GetAttribute(u"Count");
  int32_t count = 0;
  if (!ReadCount(countText, count)) {
    Message("Failure array " + DottedPath(element0) + " " + CountRefusal(countText) + "; left unexpanded.");
    // Only this child is settled. Other elements of the array that carry a Count reach the same
    // test on their own turn.
    result.Keep(pending.Take(first));
    return;
  }
  // ExpandedElements is a running total over the arrays expanded so far, so many moderate arrays
  // can reach the limit together. The test comes before any cloning.
  if (ExpandedElements + count > MaxExpandedElements) {
    Message("Failure array " + DottedPath(element0) + " with Count \"" + XToUtf8(countText) +
            "\" exceeds the element limit; left unexpanded.");
    result.Keep(pending.Take(first));
    return;
  }
  ExpandedElements += count;

  // Keeps the values of element 0 unchanged, while working takes on the values of one element
  // after another.
  const std::unique_ptr<CXNode> pattern(element0->Clone());
  const std::unique_ptr<CXNode> working(element0->Clone());
  for (int32_t index = 0; index < count; index++) {
    const XString name = FormatIndexedName(base, index);
    working->SetName(name);
    // Back to the values of element 0. Without this, a Value of 5 from element 1 would carry over
    // into an element 2 that the description does not contain.
    CopyValues(working.get(), pattern.get());
    if (const size_t existing = pending.Find(name); existing != CPendingChildren::None) {
      // Only Value and Default of an existing element survive, also those of its children; its
      // other attributes come from element 0.
      CopyValues(working.get(), pending.NodeAt(existing));
      pending.Take(existing);
    }
    // A separate clone, because working is changed again in the next round.
    result.Add(working->Clone());
  }
  // Elements beyond the Count: dropped with the erase flag, else kept as
  // copies of element 0 with their own values under their own names, so no
  // two elements end up with one name.
  for (size_t i : pending.WithBase(base)) {
    if (pending.Taken(i)) {
      continue;
    }
    if (!erase) {
      const CXNode* beyond = pending.NodeAt(i);
      CopyValues(working.get(), beyond);
      CXNode* kept = working->Clone();
      kept->SetName(beyond->GetName());
      result.Add(kept);
    }
    // Taken without being kept, so Rebuild deletes the original, whether or not a copy of it went
    // into the result.
    pending.Take(i);
  }
}

// ---------------------------------------------------------------- removal

CXNode* CXmlNormalize::FindTypeDefinition(const CXNode* element) const
{
  // Asterisks are dropped wherever they stand, so a pointer type such as "VT_U8*" finds the
  // definition of "VT_U8".
  XString type;
  for (XChar c : element->GetAttribute(u"Type")) {
    if (c != u'*') {
      type += c;
    }
  }
  if (type.empty()) {
    return nullptr;
  }
  if (CXNode* definition = FindDefinition(type)) {
    return definition;
  }
  // An enum type has no definition of its own here; the one of its storage type counts. An enum
  // whose Type is "VT_U8" leads to the child "VT_U8" of DefinitionsImplicit, or to null if there
  // is none.
  if (const CXNode* enumType = FindEnumType(type)) {
    const XString& storage = enumType->GetAttribute(u"Type");
    return storage.empty() || DefinitionsImplicit == nullptr ? nullptr : DefinitionsImplicit->FindChild(storage);
  }
  return nullptr;
}

void CXmlNormalize::ClearDefaultAttributes(CXNode* element, const CXNode* definition, bool remove)
{
  if (definition == nullptr) {
    return;
  }
  // Loops over a copy of the list, because DeleteAttribute changes the original.
  for (CXAttribute* attribute : std::vector<CXAttribute*>(element->GetAttributes())) {
    const XString& name = attribute->GetName();
    // The type stays, since FindTypeDefinition needs it to find these very defaults again.
    if (name == u"Type") {
      continue;
    }
    const CXAttribute* fallback = definition->FindAttribute(name);
    // Only attributes known to the definition can go, when equal to it or empty. With Min="0" in
    // the definition, Min="0" is cleared and Min="5" stays.
    if (fallback == nullptr || (attribute->GetValue() != fallback->GetValue() && !attribute->GetValue().empty())) {
      continue;
    }
    if ((name == u"Value" || name == u"Default") && !attribute->GetValue().empty()) {
      continue; // a value the user set stays, even when it equals the default
    }
    attribute->SetValue(u"");
    if (remove) {
      element->DeleteAttribute(attribute);
    }
  }
}

// True means that the element itself was deleted, and the caller must not touch it again.
bool CXmlNormalize::ClearDefaultChildren(CXNode* element, const CXNode* definition, bool remove)
{
  if (definition == nullptr) {
    return false;
  }
  const auto definitionByName = FirstChildByName(definition);
  for (CXNode* child : std::vector<CXNode*>(element->GetChildNodes())) {
    const CXNode* fallback = Lookup(definitionByName, child->GetName());
    if (fallback == nullptr || fallback->GetOwnText() != child->GetOwnText()) {
      continue;
    }
    child->SetText(u"");
    // A child that still has attributes or children says something of its own, so it only loses
    // its text.
    if (remove && child->GetAttributeCount() == 0 && child->GetChildCount() == 0) {
      element->DeleteChild(child);
    }
  }
  if (element->GetOwnText() != definition->GetOwnText()) {
    return false;
  }
  element->SetText(u"");
  // The element can be deleted only through its parent, so a root stays even when nothing is left
  // in it.
  if (remove && element->GetAttributeCount() == 0 && element->GetChildCount() == 0 &&
      element->GetParent() != nullptr) {
    element->GetParent()->DeleteChild(element);
    return true;
  }
  return false;
}

void CXmlNormalize::RemoveAttrNodeValues(CXNode* node, bool clearMax, bool deleteAttributes, bool deleteElements)
{
  if (node == nullptr) {
    return;
  }
  // A copy of the list, since ClearDefaultChildren may delete the child from this node.
  for (CXNode* child : std::vector<CXNode*>(node->GetChildNodes())) {
    // Without a base type the child is a group: its contents are handled by the recursion, which
    // also treats the group itself at its end.
    if (FindBaseType(child) == nullptr) {
      RemoveAttrNodeValues(child, clearMax, deleteAttributes, deleteElements);
      continue;
    }
    const CXNode* definition = FindTypeDefinition(child);
    if (definition == nullptr) {
      // No definition for the type: only attributes are compared, with the general pattern.
      ClearDefaultAttributes(child, PatternDefinitions, deleteAttributes);
      continue;
    }
    ClearDefaultAttributes(child, definition, deleteAttributes);
    if (ClearDefaultChildren(child, definition, deleteElements)) {
      continue;
    }
    const XString& type = child->GetAttribute(u"Type");
    CXAttribute* max = child->FindAttribute(u"Max");
    // The last enum item is what the type already implies as Max, so it counts as a default. Type
    // can still be read here because ClearDefaultAttributes passes over it.
    if (!type.empty() && max != nullptr && FindEnumType(type) != nullptr && max->GetValue() == EnumMaxName(type)) {
      if (clearMax) {
        max->SetValue(u"");
      }
      if (deleteElements) {
        child->DeleteAttribute(max);
      }
    }
  }
  // Comes after the children and must be the last step, because it may delete the node itself.
  if (const CXNode* definition = FindTypeDefinition(node)) {
    ClearDefaultAttributes(node, definition, deleteAttributes);
    ClearDefaultChildren(node, definition, deleteElements);
  }
}

// Reverses the expansion: each array element loses what it shares with element 0. If element 0 has
// Min 0 and Value 1, and element 2 has Min 0 and Value 7, element 2 keeps just Value 7, which
// ExpandArray later lays over a copy of element 0.
void CXmlNormalize::RemoveArrays(CXNode* node, CXNode* reference, bool deleteValues)
{
  if (node == nullptr || reference == nullptr) {
    return;
  }
  auto referenceByName = FirstChildByName(reference);
  for (CXNode* child : std::vector<CXNode*>(node->GetChildNodes())) {
    const XString& count = child->GetAttribute(u"Count");
    // An array element is compared with element 0, any other child with the one of its own name.
    // If the node is its own reference, that is normally the child itself.
    const XString key = count.empty() ? child->GetName() : FormatIndexedName(StripIndexSuffix(child->GetName()), 0);
    CXNode* element0 = Lookup(referenceByName, key);
    if (element0 == nullptr) {
      continue;
    }
    // Before the child's own test, since children that vanish here can leave it empty and so
    // removable.
    if (child->GetChildCount() > 0) {
      RemoveArrays(child, element0, deleteValues);
    }
    // Compared with itself, element 0 would lose every attribute but its values, and there would
    // be nothing left to copy from.
    if (child == element0) {
      continue;
    }
    for (CXAttribute* attribute : std::vector<CXAttribute*>(child->GetAttributes())) {
      const CXAttribute* same = element0->FindAttribute(attribute->GetName());
      if (same == nullptr || same->GetValue() != attribute->GetValue()) {
        continue;
      }
      const bool value = attribute->GetName() == u"Value" || attribute->GetName() == u"Default";
      // Without deleteValues a Value or Default equal to that of element 0 stays, and with it the
      // element that holds it.
      if (!value || deleteValues) {
        child->DeleteAttribute(attribute);
      }
    }
    if (child->GetAttributeCount() == 0 && child->GetChildCount() == 0 &&
        child->GetOwnText() == element0->GetOwnText()) {
      // A copy, because the child's own name is gone after DeleteChild.
      const XString name = child->GetName();
      // Asked before the deletion: if the map points to this child, the entry would dangle
      // afterwards, and a later look-up would return a deleted node.
      const bool wasFirst = Lookup(referenceByName, name) == child;
      node->DeleteChild(child);
      if (wasFirst) {
        // The node is its own reference: the next child of that name takes the place.
        referenceByName.erase(name);
        if (CXNode* next = reference->FindChild(name)) {
          referenceByName.emplace(name, next);
        }
      }
    }
  }
}

void CXmlNormalize::RemoveAutomaticTypes(CXNode* node, bool remove)
{
  if (node == nullptr) {
    return;
  }
  // Gathered once for the whole tree; the recursion then only reads AutomaticNames.
  CollectAutomaticNames();
  RemoveAutomaticTypesBelow(node, remove);
}

void CXmlNormalize::RemoveAutomaticTypesBelow(CXNode* node, bool remove)
{
  // No copy of the list is needed, because this pass removes attributes but no children.
  for (CXNode* child : node->GetChildNodes()) {
    RemoveAutomaticTypesBelow(child, remove);
  }
  CXAttribute* type = node->FindAttribute(u"Type");
  if (type != nullptr && !type->GetValue().empty() && AutomaticNames.contains(type->GetValue())) {
    type->SetValue(u"");
    if (remove) {
      node->DeleteAttribute(type);
    }
  }
}

void CXmlNormalize::RemoveStringValues(CXNode* strings, bool remove)
{
  if (strings == nullptr) {
    return;
  }
  for (CXNode* child : strings->GetChildNodes()) {
    // Compares with the pattern for strings. As in the other passes, a non-empty Value or Default
    // stays.
    ClearDefaultAttributes(child, PatternStrings, remove);
  }
}

// ---------------------------------------------------------------- codes

void CXmlNormalize::ClearCodes(CXNode* node, XStringView attribute, bool mark)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : node->GetChildNodes()) {
    if (FindBaseType(child) == nullptr) {
      ClearCodes(child, attribute, mark);
    } else if (CXAttribute* code = child->FindAttribute(attribute)) {
      // Without mark each code is emptied and so will be numbered anew. With mark only codes in
      // use become "_", while an empty one stays empty and gets no number later.
      if (!mark) {
        code->SetValue(u"");
      } else if (!code->GetValue().empty()) {
        code->SetValue(u"_");
      }
    }
  }
}

void CXmlNormalize::ClearCommCodes(CXNode* node) { ClearCodes(node, u"CommCode", false); }
// The marks left here are what NumberCanCodes looks for, so this has to run before it.
void CXmlNormalize::ClearCanCodes(CXNode* node) { ClearCodes(node, u"CanCode", true); }

// Numbers the parameters in document order. The counter is passed by reference, so the numbering
// continues through nested groups and over several calls.
void CXmlNormalize::NumberCodes(CXNode* node, XStringView attribute, bool marked, int32_t& counter)
{
  if (node == nullptr) {
    return;
  }
  std::unordered_map<XString, CXNode*> byName; // built when the first array element needs it
  bool indexed = false;
  for (CXNode* child : node->GetChildNodes()) {
    if (!child->GetAttribute(u"Count").empty() && GetIndexSuffix(child->GetName()) != 0) {
      // Every element of an array shares the codes of its element 0.
      if (!indexed) {
        byName = FirstChildByName(node);
        indexed = true;
      }
      // Copies what element 0 holds at this moment, so element 0 must stand before the others, as
      // ExpandArray arranges them. The counter does not move.
      if (const CXNode* element0 = Lookup(byName, FormatIndexedName(StripIndexSuffix(child->GetName()), 0))) {
        CopyCode(child, element0, attribute);
      }
      continue;
    }
    if (FindBaseType(child) == nullptr) {
      NumberCodes(child, attribute, marked, counter);
      continue;
    }
    CXAttribute* code = child->FindAttribute(attribute);
    // A code that is already set is left alone and uses up no number: with the counter at 5, the
    // codes "", "12", "" become 5, 12, 6. A parameter without the attribute is skipped in the same
    // way.
    if (code != nullptr && (marked ? code->GetValue() == u"_" : code->GetValue().empty())) {
      code->SetValue(XFromUtf8(std::to_string(counter)));
      counter++;
      if (!marked && IsConditional(child)) {
        // Codes count every parameter, while a device built without the
        // symbol keeps only the parameter's place in its tables.
        Message("Warning, " + DottedPath(child) + " has CommCode " + std::to_string(counter - 1) +
                " but is compiled only under a condition; a device built without it answers code " +
                std::to_string(counter - 1) + " as unknown.");
      }
    }
  }
}

// Goes on from where ParamCounter stands; it is not reset here.
void CXmlNormalize::NumberCommCodes(CXNode* node) { NumberCodes(node, u"CommCode", false, ParamCounter); }
void CXmlNormalize::NumberCanCodes(CXNode* node) { NumberCodes(node, u"CanCode", true, CanCounter); }

// Pairs the children by position, unlike CopyValues, so both elements need the same structure. The
// copies made from one element 0 have it.
void CXmlNormalize::CopyCode(CXNode* element, const CXNode* element0, XStringView attribute)
{
  if (FindBaseType(element) != nullptr) {
    CXAttribute* code = element->FindAttribute(attribute);
    const CXAttribute* code0 = element0->FindAttribute(attribute);
    if (code != nullptr && code0 != nullptr) {
      code->SetValue(code0->GetValue());
    }
  }
  const auto& children = element->GetChildNodes();
  const auto& children0 = element0->GetChildNodes();
  // Stops at the shorter list; surplus children keep their codes.
  for (size_t i = 0; i < children.size() && i < children0.size(); i++) {
    CopyCode(children[i], children0[i], attribute);
  }
}

void CXmlNormalize::CopyCommCode(CXNode* element, const CXNode* element0) { CopyCode(element, element0, u"CommCode"); }
void CXmlNormalize::CopyCanCode(CXNode* element, const CXNode* element0) { CopyCode(element, element0, u"CanCode"); }
