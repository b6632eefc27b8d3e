// Normaliser: rewrites a loaded device description into the canonical form the
// generators expect (templates applied, arrays expanded, one text attribute
// per defined language, a Type on every structure node, codes numbered) and
// saves it back over the input file after a backup.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "xmlib.h"

class CPendingChildren;
struct CExpansion;

class CXmlNormalize : public CXmLib {
public:
  // The options of one run, in the order Tablor_cmd passes them.
  struct COptions {
    bool InputMin = false;   // imin: reduce the input to its minimal form first
    bool Comm = false;       // comm: number the CommCode values afresh
    bool Can = false;        // can: number the marked CanCode values afresh
    bool OutputMin1 = false; // omin1: empty the values that equal the defaults
    bool OutputMin2 = false; // omin2: delete them, compress arrays, drop Definitions.Automatic
    bool EraseUnused = false; // eunused: drop array elements beyond the Count
  };

  // Elements all array expansions of one run may create together; with the
  // bound of one array's Count (MaxCount) it keeps mistyped Counts from
  // allocating without bound.
  static constexpr int64_t MaxExpandedElements = 4'000'000;

  // Takes ownership of the writer (null: messages are dropped).
  explicit CXmlNormalize(std::unique_ptr<CWriter> writer);

  // Runs every pass in its fixed order on the loaded model and saves the file
  // over the input path. True when the file was written. Nothing is written
  // when the model is not loaded or when the backup copy fails, so the input
  // is never overwritten without a backup.
  bool Normalize(const COptions& options);
  // The last Normalize put the normalised document in the input file's place
  // (also when its folder could not be synced afterwards).
  bool ReplacedInput() const { return Replaced; }

  int32_t ParamsWithoutType() const { return ParamsWithoutTypeCount; }
  int32_t NodesWithoutParam() const { return NodesWithoutParamCount; }

  // ---- template passes ----
  // The element gets exactly the template's attributes in the template's
  // order, keeping its own non-empty values. A dropped attribute with a value
  // is reported as a warning.
  void ApplyTemplate(CXNode* element, const CXNode* templ);
  // ApplyTemplate, then the template's children in its order: the element's
  // own child of each name (its empty text filled in) or a copy of the template's.
  void ApplyTemplateDeep(const CXNode* templ, CXNode* element);

  void NormalizeConditions(CXNode* node);
  void NormalizeImplicit(CXNode* node);
  void NormalizeEnums(CXNode* enumSection);
  void NormalizeManual(CXNode* node);
  void NormalizeMember(CXNode* member);
  void NormalizeParameters(CXNode* node);
  void NormalizeParameter(CXNode* parameter);
  void NormalizeStrings(CXNode* strings);
  void GenerateAutomatic(CXNode* node);
  void MakeAutomaticType(CXNode* node);

  // ---- language passes ----
  void AddLanguageAttributes(CXNode* node);
  void AddLanguageDescs(CXNode* node);
  void RenameLanguageAttributes(CXNode* node);
  void RenameEnumLanguage(CXNode* enumSection);

  // ---- arrays ----
  void ExpandArrays(CXNode* node, CXNode* reference, bool erase);
  static void CopyValues(CXNode* destination, const CXNode* source);

  // ---- removal passes ----
  void RemoveAttrNodeValues(CXNode* node, bool clearMax, bool deleteAttributes, bool deleteElements);
  void RemoveArrays(CXNode* node, CXNode* reference, bool deleteValues);
  void RemoveAutomaticTypes(CXNode* node, bool remove);
  void RemoveStringValues(CXNode* strings, bool remove);
  CXNode* FindTypeDefinition(const CXNode* element) const;
  static void ClearDefaultAttributes(CXNode* element, const CXNode* definition, bool remove);
  // True when it removed (and deleted) the element itself.
  static bool ClearDefaultChildren(CXNode* element, const CXNode* definition, bool remove);

  // ---- code numbering ----
  void ClearCommCodes(CXNode* node);
  void ClearCanCodes(CXNode* node);
  void NumberCommCodes(CXNode* node);
  void NumberCanCodes(CXNode* node);
  void CopyCommCode(CXNode* element, const CXNode* element0);
  void CopyCanCode(CXNode* element, const CXNode* element0);

  // The section Parameters, Strings or Conditions: the root's first child of that name.
  CXNode* Section(XStringView name) const;

private:
  void ClearCodes(CXNode* node, XStringView attribute, bool mark);
  void NumberCodes(CXNode* node, XStringView attribute, bool marked, int32_t& counter);
  void CopyCode(CXNode* element, const CXNode* element0, XStringView attribute);
  CXNode* FindDefinition(XStringView type) const; // Implicit, else Manual
  CXNode* FindEnumType(XStringView type) const;
  CXNode* EnumBaseType(const CXNode* enumType);
  XString EnumMaxName(XStringView type) const;
  bool IsDefinedTypeName(XStringView type) const;
  void CollectAutomaticNames();
  void GenerateAutomaticBelow(CXNode* node);
  void RebuildLanguageGroups(CXNode* element, bool units);
  void RemoveAutomaticTypesBelow(CXNode* node, bool remove);
  void ExpandArray(size_t first, CPendingChildren& pending, const XString& base, bool erase,
                   CExpansion& result);
  void DeleteAutomatic();

  int32_t ParamsWithoutTypeCount = 0;
  int32_t NodesWithoutParamCount = 0;
  int64_t ExpandedElements = 0;
  bool Replaced = false;  // see ReplacedInput
  // Names of Definitions.Automatic's children, kept while it is being generated.
  std::unordered_set<XString> AutomaticNames;
};
