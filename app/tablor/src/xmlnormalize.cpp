// Normaliser: the driver with its fixed pass order, the template and type
// passes, and the language passes.
#include "xmlnormalize.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A structure node below Parameters is "root" "Parameters" ... in its name
// path; the automatic type name drops these 14 characters.
constexpr size_t RootParametersLength = 14;

// Parameters may nest this deep below the document root, so that a structure
// type that contains itself cannot grow the tree without end and the file
// stays loadable.
constexpr int MaxParameterDepth = XMaxDepth - 8;

std::string Utf8(XStringView text) { return XToUtf8(text); }

std::string DottedPath(const CXNode* node) { return Utf8(CXmLib::GetNamePath(node, u".")); }

// Sets the attribute's value, appending the attribute when it is missing.
void SetAttribute(CXNode* node, XStringView name, XStringView value)
{
  if (CXAttribute* attribute = node->FindAttribute(name)) {
    attribute->SetValue(value);
  } else {
    node->AddAttribute(name, value);
  }
}

// Sets the value only where the attribute is missing or empty.
void FillAttribute(CXNode* node, XStringView name, XStringView value)
{
  CXAttribute* attribute = node->FindAttribute(name);
  if (attribute == nullptr) {
    node->AddAttribute(name, value);
  } else if (attribute->GetValue().empty()) {
    attribute->SetValue(value);
  }
}

void RenameAttributes(CXNode* node, XStringView from, XStringView to)
{
  for (CXAttribute* attribute : node->GetAttributes()) {
    if (attribute->GetName() == from) {
      attribute->SetName(to);
    }
  }
}

// The list is returned by value, so a pass may add or replace attributes and children while it
// walks. The pointers in it are not copies: a pass that deletes a sibling still ahead in the list
// would leave the loop with a dangling pointer.
std::vector<CXNode*> ChildList(const CXNode* node) { return node->GetChildNodes(); }

} // namespace

CXmlNormalize::CXmlNormalize(std::unique_ptr<CWriter> writer) : CXmLib(std::move(writer)) {}

// Returns null when there is no document or no such section. The template and language passes
// below return at once on a null node, so the driver hands the result on unchecked.
CXNode* CXmlNormalize::Section(XStringView name) const
{
  return InputRoot() != nullptr ? InputRoot()->FindChild(name) : nullptr;
}

// ---------------------------------------------------------------- driver

bool CXmlNormalize::Normalize(const COptions& options)
{
  // Counters and flags belong to one run. Resetting them before the first early return keeps a
  // failed call from reporting the results of an earlier one.
  ParamsWithoutTypeCount = NodesWithoutParamCount = 0;
  ParamCounter = CanCounter = StringCounter = 0;
  ExpandedElements = 0;
  Replaced = false;
  if (LoadFailed() || InputRoot() == nullptr || Definitions == nullptr) {
    Message("Failure no device description is loaded; nothing normalized.");
    return false;
  }

  Message("Backup file creating.");
  std::filesystem::path backup;
  if (int error = 0; !BackupFile(InputPath(), &backup, &error)) {
    // Overwriting without a copy could lose the only good description.
    Message("Failure backup of '" + InputPath().string() + "' to '" + backup.string() +
            "' failed: " + std::strerror(error) + "; the file is left unchanged.");
    return false;
  }

  CXNode* parameters = Section(u"Parameters");
  Message("Conditions normalization...");
  NormalizeConditions(Section(u"Conditions"));
  Message("Definition.Implicit normalization...");
  NormalizeImplicit(DefinitionsImplicit);
  if (options.Comm) {
    ClearCommCodes(parameters);
  }
  if (options.Can) {
    ClearCanCodes(parameters);
  }
  if (options.InputMin) {
    Message("Parameters attr node value removing...");
    RemoveAttrNodeValues(parameters, true, true, true);
    Message("Parameters array removing...");
    RemoveArrays(parameters, parameters, true);
    Message("Definitions.Manual array removing...");
    RemoveArrays(DefinitionsManual, DefinitionsManual, true);
    Message("Strings attr node value removing...");
    RemoveStringValues(Section(u"Strings"), false);
  }
  Message("Parameters automatic type removing...");
  RemoveAutomaticTypes(parameters, true);
  Message("Definition.Automatic deleting...");
  DeleteAutomatic();
  // A fresh, empty section replaces the old one, so the types generated near the end of the run
  // come only from the current tree. MakeAutomaticType does nothing while DefinitionsAutomatic is
  // null.
  DefinitionsAutomatic = Definitions->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(u"Automatic"));
  Message("Definition.Implicit normalization...");
  NormalizeImplicit(DefinitionsImplicit);
  Message("Definitions.Implicit add languages ...");
  // The implicit definitions get their full set of language attributes before any member or
  // parameter is normalized, because ApplyTemplateDeep copies a definition's attribute names to
  // its users. A name missing here would be dropped from every parameter of that type.
  AddLanguageAttributes(DefinitionsImplicit);
  Message("Definitions.Enum language ...");
  RenameEnumLanguage(DefinitionsEnum);
  Message("Definition.Enum normalization...");
  NormalizeEnums(DefinitionsEnum);
  Message("Definitions.Manual array ...");
  ExpandArrays(DefinitionsManual, DefinitionsManual, options.EraseUnused);
  Message("Definitions.Manual language ...");
  // Renaming has to come before the template pass. ApplyTemplate matches by exact name, so an
  // element still carrying "Desc" would lose its text when the definition only offers "Desc_A".
  // The same order holds for the enums above and the parameters below.
  RenameLanguageAttributes(DefinitionsManual);
  Message("Definition.Manual normalization...");
  // Manual definitions are finished before the parameters, since FindDefinition hands them to
  // NormalizeParameter as templates.
  NormalizeManual(DefinitionsManual);
  Message("Parameters language ...");
  RenameLanguageAttributes(parameters);
  Message("Parameters normalization...");
  NormalizeParameters(parameters);
  Message("Parameters array ...");
  ExpandArrays(parameters, parameters, options.EraseUnused);
  CXNode* strings = Section(u"Strings");
  Message("Strings add languages ...");
  AddLanguageDescs(strings);
  Message("Strings normalization...");
  NormalizeStrings(strings);
  Message("Definitions.Automatic generating...");
  // The manual definitions go first: a type name they generate is already taken when the
  // parameters are scanned, so the definition made from the manual node is the one that stays.
  GenerateAutomatic(DefinitionsManual);
  GenerateAutomatic(parameters != nullptr ? parameters->FindChild(u"Param") : nullptr);

  const bool outputMin = options.OutputMin1 || options.OutputMin2;
  if (!outputMin) {
    if (options.Comm) {
      ClearCommCodes(parameters);
      ParamCounter = 0;
      NumberCommCodes(parameters);
    }
    if (options.Can) {
      // The codes are cleared and the counter set back to 0 before numbering, so the numbers do
      // not depend on what earlier passes left in the tree.
      ClearCanCodes(parameters);
      CanCounter = 0;
      NumberCanCodes(parameters);
    }
  } else {
    // OutputMin2 wins when both output options are set: the flag then selects deletion in each
    // removal pass below, and the automatic definitions go as well.
    const bool full = options.OutputMin2;
    if (options.Comm) {
      ClearCommCodes(parameters);
    }
    if (options.Can) {
      ClearCanCodes(parameters);
    }
    Message("Parameters attr node value removing...");
    RemoveAttrNodeValues(parameters, full, full, full);
    Message("Parameters array removing...");
    RemoveArrays(parameters, parameters, full);
    Message("Parameters automatic type removing...");
    RemoveAutomaticTypes(parameters, true);
    Message("Strings attr node value removing...");
    RemoveStringValues(strings, full);
    if (full) {
      Message("Definition.Automatic deleting...");
      DeleteAutomatic();
    }
    Message("Definitions.Manual array removing...");
    RemoveArrays(DefinitionsManual, DefinitionsManual, full);
  }

  if (ParamsWithoutTypeCount > 0) {
    Message("Počet parametrů s nedefinovaným atributem Type je: " + std::to_string(ParamsWithoutTypeCount));
  }
  if (NodesWithoutParamCount > 0) {
    Message("Počet uzlů nezakončených parametrem je: " + std::to_string(NodesWithoutParamCount));
  }

  const int status = XSaveFile(InputPath(), *InputDocument());
  // errno is read right after the save, before building strings or writing messages can overwrite
  // it.
  const int error = errno;
  // A file that was replaced but not synced counts as replaced, yet the function returns false for
  // it. Callers that need to know whether the input changed must ask ReplacedInput, not the return
  // value.
  Replaced = status == XFILE_OK || status == XFILE_NOT_SYNCED;
  if (status == XFILE_OK) {
    Message("New XML file '" + InputPath().string() + "' successfully stored.");
  } else if (status == XFILE_NOT_SYNCED) {
    Message("Failure '" + InputPath().string() +
            "' was replaced by the normalized file, but its folder could not be synced (" +
            std::strerror(error) + "); a power loss may still bring back the old file.");
  } else {
    Message("Failure '" + InputPath().string() + "' could not be written: " + XFileErrorText(error) +
            "; the file is left unchanged.");
  }
  Message("Normalization proces complete.");
  return status == XFILE_OK;
}

void CXmlNormalize::DeleteAutomatic()
{
  // The section is deleted only while it is still a child of Definitions. The pointer and the name
  // set are reset in either case, so neither refers to a section that is gone.
  if (DefinitionsAutomatic != nullptr && DefinitionsAutomatic->GetParent() == Definitions) {
    Definitions->DeleteChild(DefinitionsAutomatic);
  }
  DefinitionsAutomatic = nullptr;
  AutomaticNames.clear();
}

// ---------------------------------------------------------------- templates

namespace {

// The first attribute of each name of a node. An element may carry many
// thousands of attributes, where a search of the list per look-up would make
// a template pass quadratic; the few of a usual element are searched in
// place.
class CAttributeIndex {
public:
 static constexpr size_t None = SIZE_MAX;

 // The map's keys are views of the attribute names and its values are positions in the attribute
 // list. try_emplace keeps the first entry of a repeated name, which matches what the linear
 // search finds.
 explicit CAttributeIndex(const CXNode* node) : Node(node) {
   if (node->GetAttributeCount() > LinearLimit) {
     First.reserve(node->GetAttributeCount());
     const auto& attributes = node->GetAttributes();
     for (size_t i = 0; i < attributes.size(); i++) {
       First.try_emplace(attributes[i]->GetName(), i);
     }
   }
  }
  // The position of the first attribute of that name, or None.
  size_t Find(XStringView name) const {
    // The node's current count is tested again here, so the attribute list must not change between
    // construction and the last Find. After a detach the count would be 0 and each look-up would
    // give None.
    if (Node->GetAttributeCount() <= LinearLimit) {
      const auto& attributes = Node->GetAttributes();
      for (size_t i = 0; i < attributes.size(); i++) {
        if (attributes[i]->GetName() == name) {
          return i;
        }
      }
      return None;
    }
    auto it = First.find(name);
    return it != First.end() ? it->second : None;
  }

private:
  // Up to 32 attributes are searched in place and 33 or more use the map. The constructor and Find
  // must share this limit, or Find could consult a map that was never filled.
  static constexpr size_t LinearLimit = 32;
  const CXNode* Node;
  std::unordered_map<XStringView, size_t> First;
};

} // namespace

// Matches names first, then reports losses, then rebuilds the list. With the template Type="",
// Min="0", Max="9" and the element Max="5", Min="", Foo="x", the result is Type="", Min="0",
// Max="5", with a warning for Foo.
void CXmlNormalize::ApplyTemplate(CXNode* element, const CXNode* templ)
{
  if (element == nullptr || templ == nullptr || element == templ) {
    return;
  }
  // A copy of the pointer list is needed because the attributes are detached further down.
  // Positions in it stay equal to positions in the detached list, which is why one index serves
  // both.
  const std::vector<CXAttribute*> mine = element->GetAttributes();
  const CAttributeIndex mineByName(element);
  // Where each of the template's attributes takes its value from: the
  // element's first attribute of that name when it has a value (None: the
  // template's own value).
  const auto& own = templ->GetAttributes();
  std::vector<size_t> source(own.size(), CAttributeIndex::None);
  std::vector<bool> taken(mine.size(), false);
  for (size_t k = 0; k < own.size(); k++) {
    const size_t at = mineByName.Find(own[k]->GetName());
    if (at != CAttributeIndex::None) {
      // Marked as taken even when the value is empty: the name has a place in the template, and
      // only the value comes from there.
      taken[at] = true;
      if (!mine[at]->GetValue().empty()) {
        source[k] = at;
      }
    }
  }
  // A value the template has no place for is lost; say so rather than drop
  // it silently. The element's path is made once: it reads the element's
  // attributes too. Every attribute the template did not take is either
  // one whose name the template lacks, or a second one of a name whose
  // first one it took, so the template itself is never searched.
  std::string path;
  for (size_t i = 0; i < mine.size(); i++) {
    if (taken[i] || mine[i]->GetValue().empty()) {
      continue;
    }
    // This look-up cannot fail, since the attribute is itself on the element; at worst it finds
    // position i.
    const size_t first = mineByName.Find(mine[i]->GetName());
    const bool known = first != i && taken[first];
    // A repeated attribute with the same value as the first loses nothing and is dropped quietly.
    // With Min="" followed by Min="5" the first one counts, so the template's value is used and
    // "5" is reported.
    if (!known || mine[first]->GetValue() != mine[i]->GetValue()) {
      if (path.empty()) {
        path = DottedPath(element);
      }
      Message("Warning, attribute " + Utf8(mine[i]->GetName()) + "=\"" + Utf8(mine[i]->GetValue()) +
              "\" of " + path + " dropped: " + (known ? "given twice." : "not in its template."));
    }
  }
  // The element's attributes that keep their value move to their new place
  // as they are; only the others are made anew. Those left over go at the end.
  std::vector<std::unique_ptr<CXAttribute>> owned = element->DetachAttributes();
  element->ReserveAttributes(own.size());
  for (size_t k = 0; k < own.size(); k++) {
    const size_t at = source[k];
    // The detached entry is null when the template names the same attribute twice, because the
    // first use has already moved it. The value is then read through mine, whose pointer stays
    // valid as the element now owns that attribute.
    if (at != CAttributeIndex::None && owned[at]) {
      element->AppendAttribute(owned[at].release());
    } else {
      element->AddAttribute(own[k]->GetName(),
                            at != CAttributeIndex::None ? mine[at]->GetValue() : own[k]->GetValue());
    }
  }
}

// Takes the template first, the reverse of ApplyTemplate. An existing child keeps its own
// attributes and only receives text when it has none. With a null template the element stays as it
// is, which callers rely on when a base type is missing.
void CXmlNormalize::ApplyTemplateDeep(const CXNode* templ, CXNode* element)
{
  if (element == nullptr || templ == nullptr || element == templ) {
    return;
  }
  ApplyTemplate(element, templ);
  std::vector<CXNode*> children;
  children.reserve(templ->GetChildNodes().size());
  for (const CXNode* model : templ->GetChildNodes()) {
    CXNode* own = element->FindChild(model->GetName());
    if (own != nullptr && own->GetOwnText().empty()) {
      own->SetText(model->GetOwnText());
    }
    // Everything is cloned before DeleteChildren runs, since the element's own children die there
    // and the template's must stay where they are. The new children then follow the template's
    // order.
    children.push_back(own != nullptr ? own->Clone() : model->Clone());
  }
  element->DeleteChildren();
  for (CXNode* child : children) {
    element->AddChild(child);
  }
}

// ---------------------------------------------------------------- type passes

CXNode* CXmlNormalize::FindDefinition(XStringView type) const
{
  if (type.empty()) {
    return nullptr;
  }
  // Implicit is searched before Manual, so an implicit definition hides a manual one of the same
  // name.
  for (CXNode* section : {DefinitionsImplicit, DefinitionsManual}) {
    if (section != nullptr) {
      if (CXNode* found = section->FindChild(type)) {
        return found;
      }
    }
  }
  return nullptr;
}

CXNode* CXmlNormalize::FindEnumType(XStringView type) const
{
  return DefinitionsEnum != nullptr && !type.empty() ? DefinitionsEnum->FindChild(type) : nullptr;
}

// Only the implicit section is searched for the storage type. An empty or unknown Type falls back
// to enum16_t; if that is missing too, the result is null after a warning.
CXNode* CXmlNormalize::EnumBaseType(const CXNode* enumType)
{
  if (DefinitionsImplicit == nullptr) {
    return nullptr;
  }
  const XString& type = enumType->GetAttribute(u"Type");
  CXNode* base = type.empty() ? nullptr : DefinitionsImplicit->FindChild(type);
  if (base == nullptr) {
    base = DefinitionsImplicit->FindChild(u"enum16_t");
  }
  if (base == nullptr) {
    Message("Warning, Definitions.Implicit.enum16_t isn't defined; enum type " + Utf8(enumType->GetName()) +
            " has no base type.");
  }
  return base;
}

XString CXmlNormalize::EnumMaxName(XStringView type) const
{
  return Key(PK_EnumPMax) + XString(type) + Key(PK_EnumSMax);
}

void CXmlNormalize::NormalizeConditions(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(node)) {
    if (child->GetChildCount() > 0) {
      NormalizeConditions(child);
    }
    ApplyTemplate(child, PatternConditions);
  }
}

void CXmlNormalize::NormalizeImplicit(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(node)) {
    const bool structure = child->GetChildCount() > 0;
    if (structure) {
      NormalizeImplicit(child);
    }
    // The node named "enum" has its own pattern because NormalizeEnums later uses it as the
    // template for the items of each enum type.
    if (child->GetName() == u"enum") {
      ApplyTemplate(child, PatternDefinitionsEnum);
    } else {
      ApplyTemplate(child, structure ? PatternDefinitionsStruct : PatternDefinitions);
    }
  }
}

void CXmlNormalize::NormalizeEnums(CXNode* enumSection)
{
  if (enumSection == nullptr) {
    return;
  }
  const CXNode* itemTemplate = DefinitionsImplicit != nullptr ? DefinitionsImplicit->FindChild(u"enum") : nullptr;
  if (itemTemplate == nullptr && enumSection->GetChildCount() > 0) {
    Message("Warning, Definitions.Implicit.enum isn't defined; enum items keep their attributes.");
  }
  for (CXNode* type : ChildList(enumSection)) {
    ApplyTemplate(type, PatternDefinitionsEnumType);
    // The pattern is applied first so that a Type attribute it defines exists by now; a blank one
    // gets the same default that EnumBaseType falls back to.
    if (CXAttribute* storage = type->FindAttribute(u"Type"); storage != nullptr && storage->GetValue().empty()) {
      storage->SetValue(u"enum16_t");
    }
    for (CXNode* item : ChildList(type)) {
      ApplyTemplateDeep(itemTemplate, item);
      // Overwrites whatever Type the item had, unlike the storage type above, which keeps a value
      // of its own.
      SetAttribute(item, u"Type", u"enum");
    }
  }
}

void CXmlNormalize::NormalizeManual(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(node)) {
    NormalizeMember(child);
    // Tested after NormalizeMember, which may have filled in the Type. Only a member without a
    // base type is treated as a structure and descended into.
    if (FindBaseType(child) == nullptr) {
      NormalizeManual(child);
    }
  }
}

void CXmlNormalize::NormalizeMember(CXNode* member)
{
  // The type is copied, not referenced, because applying a template replaces the attribute
  // objects. The case is thus decided on the value the member came with.
  const XString type = member->GetAttribute(u"Type");
  const CXNode* plainTemplate = member->GetChildCount() > 0 ? PatternDefinitionsStruct : PatternDefinitions;
  if (type.empty()) {
    ApplyTemplate(member, plainTemplate);
    // A member without a type is named after itself: a structure "Motor" gets Type="Motor" unless
    // its template already supplied a value.
    FillAttribute(member, u"Type", member->GetName());
    return;
  }
  if (const CXNode* definition = FindDefinition(type)) {
    if (FindBaseType(definition) != nullptr) {
      // Two templates run in sequence. The pattern's non-empty defaults become the member's own
      // values and so win over those of the definition, and an attribute the pattern lacks is gone
      // before the definition is applied. Swapping the calls would change both results.
      ApplyTemplate(member, PatternDefinitions);
      ApplyTemplateDeep(definition, member);
    } else {
      ApplyTemplate(member, PatternDefinitionsStruct);
    }
    return;
  }
  if (const CXNode* enumType = FindEnumType(type)) {
    // The enum type's attributes are applied first and those of its base type second, so values
    // from the enum win. The member's own Type is not empty and therefore still names the enum.
    ApplyTemplate(member, enumType);
    ApplyTemplateDeep(EnumBaseType(enumType), member);
    if (CXNode* max = member->FindChild(u"Max")) {
      max->SetText(EnumMaxName(type));
    }
    return;
  }
  ApplyTemplate(member, plainTemplate);
}

void CXmlNormalize::NormalizeParameters(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  // Counts the node itself and its ancestors, so a node without a parent has depth 1. A node
  // exactly at the limit is still processed.
  int depth = 0;
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    depth++;
  }
  if (depth > MaxParameterDepth) {
    Message("Failure " + DottedPath(node) + " nests deeper than " + std::to_string(MaxParameterDepth) +
            " levels (a structure type that contains itself?); not normalized further.");
    return;
  }
  for (CXNode* child : ChildList(node)) {
    // Must precede the descent: this call copies the definition's children into the parameter, and
    // the recursive call then normalizes them. That growth at each level is why the depth is
    // checked on entry.
    NormalizeParameter(child);
    if (FindBaseType(child) == nullptr) {
      NormalizeParameters(child);
    }
  }
}

// The cases are tried in order: a definition, an enum type, a pointer, then a plain structure or
// value. A type name containing '*' that is itself defined is therefore handled by its definition.
void CXmlNormalize::NormalizeParameter(CXNode* parameter)
{
  const XString type = parameter->GetAttribute(u"Type");
  if (const CXNode* definition = FindDefinition(type)) {
    ApplyTemplateDeep(definition, parameter);
    return;
  }
  if (const CXNode* enumType = FindEnumType(type)) {
    const CXNode* base = EnumBaseType(enumType);
    ApplyTemplateDeep(base, parameter);
    CXAttribute* max = parameter->FindAttribute(u"Max");
    const CXAttribute* baseMax = base != nullptr ? base->FindAttribute(u"Max") : nullptr;
    // Equal values mean the parameter had no Max of its own, or gave the default. With a base Max
    // of 65535, a blank Max becomes the enum's maximum, while an own Max of 3 stays.
    if (max != nullptr && baseMax != nullptr && max->GetValue() == baseMax->GetValue()) {
      // The last valid item: the define of the enum's maximum is its item count.
      max->SetValue(EnumMaxName(type) + u" - 1");
    }
    return;
  }
  if (type.find(u'*') != XString::npos) {
    const CXNode* pointer = DefinitionsImplicit != nullptr ? DefinitionsImplicit->FindChild(u"pointer_t") : nullptr;
    if (pointer == nullptr) {
      Message("Warning, Definitions.Implicit.pointer_t isn't defined; " + DottedPath(parameter) +
              " keeps its attributes.");
    }
    ApplyTemplateDeep(pointer, parameter);
    return;
  }
  const bool structure = parameter->GetChildCount() > 0;
  ApplyTemplate(parameter, structure ? PatternDefinitionsStruct : PatternDefinitions);
  if (structure) {
    // The path is joined without separators, so "rootParametersParamMotor" gives the type
    // "ParamMotor". A path of 14 characters or fewer is used whole.
    XString name = GetNamePath(parameter, u"");
    FillAttribute(parameter, u"Type",
                  name.size() > RootParametersLength ? XStringView(name).substr(RootParametersLength) : name);
  } else {
    // Makes sure a Type attribute exists even when it is empty. The counters use the type read
    // before the template: an empty one counts as a parameter without type, a name found nowhere
    // as a node not ending in a parameter.
    FillAttribute(parameter, u"Type", u"");
    if (type.empty()) {
      ParamsWithoutTypeCount++;
    } else {
      NodesWithoutParamCount++;
    }
  }
}

void CXmlNormalize::NormalizeStrings(CXNode* strings)
{
  if (strings == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(strings)) {
    ApplyTemplate(child, PatternStrings);
  }
}

// ---------------------------------------------------------------- automatic types

bool CXmlNormalize::IsDefinedTypeName(XStringView type) const
{
  for (const CXNode* section : {DefinitionsImplicit, DefinitionsManual, DefinitionsEnum}) {
    if (section != nullptr && section->FindChild(type) != nullptr) {
      return true;
    }
  }
  // The set stands in for a search of the automatic section, which grows while this is being
  // asked.
  return AutomaticNames.contains(XString(type));
}

void CXmlNormalize::CollectAutomaticNames()
{
  AutomaticNames.clear();
  if (DefinitionsAutomatic != nullptr) {
    for (const CXNode* child : DefinitionsAutomatic->GetChildNodes()) {
      AutomaticNames.insert(child->GetName());
    }
  }
}

void CXmlNormalize::GenerateAutomatic(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  // Read once per tree; afterwards MakeAutomaticType adds each new name itself, which keeps the
  // set equal to the section.
  CollectAutomaticNames();
  GenerateAutomaticBelow(node);
}

// Children come before their parent, so a newly generated nested type stands in the section ahead
// of the type that contains it. Children without members or without a Type attribute are not
// descended into.
void CXmlNormalize::GenerateAutomaticBelow(CXNode* node)
{
  for (CXNode* child : ChildList(node)) {
    if (child->GetChildCount() > 0 && child->FindAttribute(u"Type") != nullptr) {
      GenerateAutomaticBelow(child);
    }
  }
  MakeAutomaticType(node);
}

void CXmlNormalize::MakeAutomaticType(CXNode* node)
{
  const XString type = node->GetAttribute(u"Type");
  if (type.empty()) {
    Message("Node '" + Utf8(GetNamePath(node, u"")) + "' doesn't have atribute Type");
    return;
  }
  // Pointers need no structure, and a name already defined is not made again: the first node of a
  // type decides its members.
  if (type.find(u'*') != XString::npos || IsDefinedTypeName(type) || DefinitionsAutomatic == nullptr) {
    return;
  }
  CXNodeFactory* factory = CXNodeFactory::GetDefault();
  CXNode* definition = DefinitionsAutomatic->AddChildNode(factory->MakeNode(type));
  AutomaticNames.insert(type);
  // The node serves as the template for an empty definition, which copies all its attributes in
  // order. The members below are filled the same way, one level deep, without their own children.
  ApplyTemplate(definition, node);
  for (const CXNode* child : node->GetChildNodes()) {
    if (!child->GetName().empty()) {
      CXNode* member = definition->AddChildNode(factory->MakeNode(child->GetName()));
      ApplyTemplate(member, child);
    }
  }
}

// ---------------------------------------------------------------- languages

void CXmlNormalize::RebuildLanguageGroups(CXNode* element, bool units)
{
  // Each group is gathered where its first attribute stood. With languages A and B defined,
  // Desc="x", Type="t", Desc_B="y" becomes Desc_A="x", Desc_B="y", Type="t".
  std::vector<std::unique_ptr<CXAttribute>> pending = element->DetachAttributes();
  std::vector<std::unique_ptr<CXAttribute>> result;
  result.reserve(pending.size() + 2 * MaxLanguages);
  // The language names Desc_A to Desc_J (group 0) and Unit_A to Unit_J
  // (group 1): where each stands among the pending attributes, in order,
  // with how far the search has come, and whether the result has it. So an
  // element of many attributes is gone through once, not once per group.
  auto slot = [](XStringView name) {
    const bool desc = name.starts_with(u"Desc_");
    // The length test keeps name[5] in range and rules out longer names. "Desc_C" gives 2 and
    // "Unit_C" gives MaxLanguages + 2.
    if (name.size() != 6 || (!desc && !name.starts_with(u"Unit_")) || name[5] < u'A' ||
        name[5] >= u'A' + MaxLanguages) {
      return -1;
    }
    return (desc ? 0 : MaxLanguages) + (name[5] - u'A');
  };
  std::array<std::vector<size_t>, 2 * MaxLanguages> places;
  std::array<size_t, 2 * MaxLanguages> searched{};
  std::array<bool, 2 * MaxLanguages> gathered{};
  for (size_t i = 0; i < pending.size(); i++) {
    if (const int at = slot(pending[i]->GetName()); at >= 0) {
      places[at].push_back(i);
    }
  }
  // Attributes still on the element are pending[next..], with moved-out
  // entries left null.
  for (size_t next = 0; next < pending.size(); next++) {
    std::unique_ptr<CXAttribute> x = std::move(pending[next]);
    if (!x) {
      continue;
    }
    if (x->GetName() == u"Desc") {
      x->SetName(u"Desc_A");
    } else if (units && x->GetName() == u"Unit") {
      x->SetName(u"Unit_A");
    }
    const XString& name = x->GetName();
    XStringView prefix;
    // The prefix points at a literal and not into the attribute's name, because x may be moved
    // away and destroyed inside the loop over the letters.
    if (name.starts_with(u"Desc_")) {
      prefix = u"Desc_";
    } else if (units && name.starts_with(u"Unit_")) {
      prefix = u"Unit_";
    } else {
      result.push_back(std::move(x));
      continue;
    }
    for (int letter = 0; letter < MaxLanguages; letter++) {
      XString wanted(prefix);
      wanted += static_cast<XChar>(u'A' + letter);
      const int at = slot(wanted);
      std::unique_ptr<CXAttribute> found;
      if (x && x->GetName() == wanted) {
        found = std::move(x); // x is the element's first attribute, so the first of its name
      } else {
        // The first one of that name still pending after x.
        const std::vector<size_t>& place = places[at];
        size_t& k = searched[at];
        // Skips places already passed and entries already moved out. Since k refers to the stored
        // position, the next search for this name resumes here.
        while (k < place.size() && (place[k] <= next || !pending[place[k]])) {
          k++;
        }
        if (k < place.size()) {
          found = std::move(pending[place[k]]);
        }
      }
      // Tested after the search on purpose: an attribute of a language that is not defined has
      // been taken out of pending by now and is destroyed with found, so it cannot turn up again
      // later.
      if (!LanguagePresent(letter)) {
        continue;
      }
      if (found) {
        result.push_back(std::move(found));
        gathered[at] = true;
      } else if (!gathered[at]) {
        // A stray name of an already gathered group (such as "Desc_x") must
        // not add the group a second time: an element cannot carry one
        // attribute name twice.
        result.push_back(std::make_unique<CXAttribute>(wanted, u""));
        gathered[at] = true;
      }
    }
    // x still held: it was none of the ten names (a lower-case letter, no
    // letter, more characters) and goes.
  }
  for (auto& attribute : result) {
    element->AppendAttribute(attribute.release());
  }
}

void CXmlNormalize::AddLanguageAttributes(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(node)) {
    if (FindBaseType(child) == nullptr) {
      // Nodes without a base type are treated as structures and only passed through; the
      // attributes are rebuilt on the nodes that have one.
      AddLanguageAttributes(child);
    } else {
      RebuildLanguageGroups(child, true);
    }
  }
}

void CXmlNormalize::AddLanguageDescs(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(node)) {
    // Strings carry only the Desc group, so a Unit attribute is left as it is.
    RebuildLanguageGroups(child, false);
  }
}

void CXmlNormalize::RenameLanguageAttributes(CXNode* node)
{
  if (node == nullptr) {
    return;
  }
  for (CXNode* child : ChildList(node)) {
    if (FindBaseType(child) == nullptr) {
      RenameLanguageAttributes(child);
    } else {
      // Renaming is enough here, since the template pass that follows adds the other languages
      // from the definition and puts them in order.
      RenameAttributes(child, u"Desc", u"Desc_A");
      RenameAttributes(child, u"Unit", u"Unit_A");
    }
  }
}

void CXmlNormalize::RenameEnumLanguage(CXNode* enumSection)
{
  if (enumSection == nullptr) {
    return;
  }
  for (const CXNode* type : enumSection->GetChildNodes()) {
    for (CXNode* item : type->GetChildNodes()) {
      RenameAttributes(item, u"Desc", u"Desc_A");
    }
  }
}
