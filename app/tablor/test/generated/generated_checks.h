// Checks of generated tables against the device description they came
// from, shared by the end-to-end tests of the example device and of the
// fixture device. The description is read with the model, independently of
// the generator's walks.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datadef.h"
#include "xmlib.h"

namespace gencheck {

class CDescription {
 public:
  // Loads the description; the symbols are those the build defines.
  explicit CDescription(const char* path);

  // True when the node and its ancestors are compiled in (every IfDef that
  // is a condition names a symbol the conditions header defines).
  bool Compiled(const CXNode* node) const;
  // The parameters the tables number, in parameter-number order (array
  // elements _0 standing for their arrays).
  const std::vector<const CXNode*>& Parameters() const { return ParameterList; }
  // The element node that a code addresses.
  const CXNode* Element(paramcode_t code) const;
  // Number of codes of a parameter (product of its element counts).
  uint32_t CodeCount(const CXNode* parameter) const;
  // The texts of a language's string table, in string-index order (UTF-8).
  std::vector<std::string> Texts(int letter) const;
  std::string CodePage(int letter) const;
  // The CAN-coded parameters, in CAN-index order.
  std::vector<const CXNode*> CanParameters() const;
  // The value a value text stands for in the parameter's data type: numbers,
  // TRUE and FALSE, enumerator names (ordinal enums present their DValue).
  double Value(const CXNode* parameter, XStringView text, datatype_t type) const;
  int32_t Resolve(XStringView count) const { return Model.ResolveValue(count); }

  CXmLib Model{nullptr};

 private:
  void Collect(const CXNode* node);
  std::set<XString> Symbols;
  std::vector<const CXNode*> ParameterList;
};

// A datavalue_t read as a number of its type.
double Number(const datavalue_t& value, datatype_t type);
// A number stored into a datavalue_t of that type; false when the type
// cannot hold it.
bool Store(double number, datatype_t type, datavalue_t& value);
// Decodes 8-bit text of a Windows code page ("1250") to UTF-8.
std::string Decode(const char* bytes, const std::string& codePage);

// Every code from the first on by dtaNextCode: each loads the element's
// default after the default area was copied into the value area, and the
// walk meets exactly the codes the description has.
void CheckDefaultsByWalk(DATADEF_CTX* ctx, const CDescription& description);
// Saving a parameter's minimum and maximum passes; one step past either
// fails with the matching range error. Ordinal enums are left out (their
// saves check membership).
void CheckLimits(DATADEF_CTX* ctx, const CDescription& description);
// Every language's table gives back, index by index, the description's text.
void CheckStringTables(const CDescription& description, const void* const* languageTable, size_t stringCount);

}  // namespace gencheck
