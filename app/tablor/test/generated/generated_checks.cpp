/*
 * Derives from a device description what its generated tables must hold, and compares that with
 * the tables and with what the dta functions load and save. CDescription gathers the defined
 * symbols, then a flat list of the compiled-in parameters; a place in that list is the parameter
 * number used by codes and tables. Expected values go from text through Value to a double and
 * through Store into a datavalue_t, and Number turns them back for comparison. CheckLimits leaves
 * its saved values behind, so the default walk needs a value area freshly filled with the
 * defaults.
 */
#include "generated_checks.h"

#include <iconv.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace gencheck {

namespace {

bool IsTrueText(XStringView text) { return text == u"TRUE" || text == u"true" || text == u"True"; }

bool IsFalseText(XStringView text) { return text == u"FALSE" || text == u"false" || text == u"False"; }

// An empty IfDef and the spellings of TRUE mean unconditional. Any other text is a symbol name,
// FALSE included, which therefore compiles a node out unless a symbol of that name is defined.
bool IsCondition(XStringView ifdef) {
  return !ifdef.empty() && ifdef != u"TRUE" && ifdef != u"true" && ifdef != u"True";
}

// A node defines its name only if its own IfDef is true. Children are visited either way, so
// symbols below a section element without an IfDef are found too.
void CollectSymbols(const CXNode* node, std::set<XString>& symbols) {
  for (const CXNode* child : node->GetChildNodes()) {
    if (IsTrueText(child->GetAttribute(u"IfDef"))) {
      symbols.insert(child->GetName());
    }
    CollectSymbols(child, symbols);
  }
}

// These types carry an item's DValue instead of its ordinal.
bool IsOrdinalEnum(datatype_t type) { return type == VT_DENUM8 || type == VT_DENUM16; }

}  // namespace

CDescription::CDescription(const char* path) {
  Model.Load(path);
  EXPECT_FALSE(Model.LoadFailed()) << path;
  // EXPECT_FALSE records the failure but does not stop, and a constructor cannot use the ASSERT
  // macros, so the return is separate. The parameter list then stays empty.
  if (Model.LoadFailed()) {
    return;
  }
  // The symbols must be complete before Collect runs, since Compiled looks them up and would drop
  // every conditional parameter.
  CollectSymbols(Model.Conditions, Symbols);
  Collect(Model.InputRoot()->FindChild(u"Parameters")->FindChild(u"Param"));
}

// One undefined condition anywhere on the way to the root is enough to compile the node out.
bool CDescription::Compiled(const CXNode* node) const {
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    const XString& ifdef = n->GetAttribute(u"IfDef");
    if (IsCondition(ifdef) && Symbols.count(ifdef) == 0) {
      return false;
    }
  }
  return true;
}

// Walks depth first in document order, which gives the parameter numbers. Of an array's elements
// only _0 is followed, so a whole subtree such as that of Blk_1 adds nothing. A node with a base
// type is a parameter and ends the descent.
void CDescription::Collect(const CXNode* node) {
  if (!node->GetAttribute(u"Count").empty() && CXmLib::GetIndexSuffix(node->GetName()) != 0) {
    return;
  }
  if (!Compiled(node)) {
    return;
  }
  if (Model.FindBaseType(node) != nullptr) {
    ParameterList.push_back(node);
    return;
  }
  for (const CXNode* child : node->GetChildNodes()) {
    Collect(child);
  }
}

// Climbs from the parameter to Param, then descends the same path with each array level renamed to
// the index in the code. With index 1 equal to 2, a level Blk_0 whose Index is 1 becomes Blk_2.
// Returns null for a number past the list or an element the description lacks.
const CXNode* CDescription::Element(paramcode_t code) const {
  const param_t number = dtaGetParam(code);
  if (number >= ParameterList.size()) {
    return nullptr;
  }
  const uint32_t indexes[3] = {dtaGetIndex0(code), dtaGetIndex1(code), dtaGetIndex2(code)};
  std::vector<const CXNode*> chain;
  const CXNode* param = Model.InputRoot()->FindChild(u"Parameters")->FindChild(u"Param");
  for (const CXNode* n = ParameterList[number]; n != param; n = n->GetParent()) {
    chain.push_back(n);
  }
  const CXNode* current = param;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CXNode* n = *it;
    XString name = n->GetName();
    if (!n->GetAttribute(u"Count").empty()) {
      const XString& index = n->GetAttribute(u"Index");
      // Any Index other than 0 or 1 selects the third dimension.
      const int dimension = index == u"0" ? 0 : index == u"1" ? 1 : 2;
      name =
          CXmLib::FormatIndexedName(CXmLib::StripIndexSuffix(name), static_cast<int32_t>(indexes[dimension]));
    }
    current = current->FindChild(name);
    if (current == nullptr) {
      return nullptr;
    }
  }
  return current;
}

// Arrays around the parameter multiply: 4 elements inside 3 rows give 12 codes, and a scalar gives
// 1. A Count may be a name, so it is resolved first.
uint32_t CDescription::CodeCount(const CXNode* parameter) const {
  uint32_t count = 1;
  for (const CXNode* n = parameter; n != nullptr; n = n->GetParent()) {
    if (!n->GetAttribute(u"Count").empty()) {
      count *= static_cast<uint32_t>(Model.ResolveValue(n->GetAttribute(u"Count")));
    }
  }
  return count;
}

// The order of the blocks is the string index, so it must match the generated one. With seven
// parameters, entry 0 is the language, 1 to 7 are units, 8 to 14 descriptions, and enum items
// start at 15. Empty texts are kept, or all later entries would shift.
std::vector<std::string> CDescription::Texts(int letter) const {
  const XString suffix = XString(u"_") + static_cast<XChar>(u'A' + letter);
  std::vector<std::string> texts;
  texts.push_back(XToUtf8(Model.LanguageDesc(letter)));
  for (const CXNode* parameter : ParameterList) {
    texts.push_back(XToUtf8(parameter->GetAttribute(u"Unit" + suffix)));
  }
  for (const CXNode* parameter : ParameterList) {
    texts.push_back(XToUtf8(parameter->GetAttribute(u"Desc" + suffix)));
  }
  for (const CXNode* type : Model.DefinitionsEnum->GetChildNodes()) {
    for (const CXNode* item : type->GetChildNodes()) {
      if (Compiled(item)) {
        texts.push_back(XToUtf8(item->GetAttribute(u"Desc" + suffix)));
      }
    }
  }
  if (const CXNode* strings = Model.InputRoot()->FindChild(u"Strings")) {
    for (const CXNode* entry : strings->GetChildNodes()) {
      if (Compiled(entry)) {
        texts.push_back(XToUtf8(entry->GetAttribute(u"Desc" + suffix)));
      }
    }
  }
  return texts;
}

// The language must be present in the description, because the node found is used without a null
// check.
std::string CDescription::CodePage(int letter) const {
  const XString name = XString(u"Language_") + static_cast<XChar>(u'A' + letter);
  return XToUtf8(Model.DefinitionsLanguages->FindChild(name)->GetAttribute(u"CodePage"));
}

// Any text in CanCode counts, "0" included.
std::vector<const CXNode*> CDescription::CanParameters() const {
  std::vector<const CXNode*> can;
  for (const CXNode* parameter : ParameterList) {
    if (!parameter->GetAttribute(u"CanCode").empty()) {
      can.push_back(parameter);
    }
  }
  return can;
}

// TRUE and FALSE are tried first, then the items of an enum type, and last a plain number.
double CDescription::Value(const CXNode* parameter, XStringView text, datatype_t type) const {
  if (IsTrueText(text)) {
    return 1;
  }
  if (IsFalseText(text)) {
    return 0;
  }
  const CXNode* enumType = Model.DefinitionsEnum->FindChild(parameter->GetAttribute(u"Type"));
  if (enumType != nullptr) {
    int ordinal = -1;
    const auto& items = enumType->GetChildNodes();
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i]->GetName() == text) {
        ordinal = static_cast<int>(i);
      }
    }
    if (ordinal < 0) {
      // A text that names no item is read as the ordinal itself.
      ordinal = std::atoi(XToUtf8(text).c_str());
    }
    if (!IsOrdinalEnum(type)) {
      return ordinal;
    }
    // Items without DValue continue the numbering of the one before.
    long value = -1;
    // DValues 10, 20 and none give 10, 20 and 21 for ordinals 0 to 2. Starting at -1 makes a first
    // item without DValue 0.
    for (int i = 0; i <= ordinal && i < static_cast<int>(items.size()); i++) {
      const XString& dvalue = items[static_cast<size_t>(i)]->GetAttribute(u"DValue");
      value = dvalue.empty() ? value + 1 : std::strtol(XToUtf8(dvalue).c_str(), nullptr, 0);
    }
    return static_cast<double>(value);
  }
  const std::string utf8 = XToUtf8(text);
  // Parsing directly as float rounds once; going through double could round twice and miss the
  // nearest float.
  if (type == VT_FLT32) {
    return std::strtof(utf8.c_str(), nullptr);
  }
  return std::strtod(utf8.c_str(), nullptr);
}

// A double holds every value of the listed types exactly, so results can be compared with
// EXPECT_EQ. An unlisted type fails the test and gives 0.
double Number(const datavalue_t& value, datatype_t type) {
  switch (type) {
    case VT_U8:
      return value.u8;
    case VT_U16:
      return value.u16;
    case VT_U32:
      return value.u32;
    case VT_S8:
    case VT_ENUM8:
    case VT_DENUM8:
      return value.s8;
    case VT_S16:
    case VT_ENUM16:
    case VT_DENUM16:
      return value.s16;
    case VT_S32:
    case VT_DATETIME32:
    case VT_TIME32:
      return value.s32;
    case VT_FLT32:
      return value.flt32;
    default:
      ADD_FAILURE() << "type " << int(type);
      return 0;
  }
}

// The value is cleared first, so it is all zero when the number is refused. Enums are stored
// signed: 200 does not fit an 8-bit one.
bool Store(double number, datatype_t type, datavalue_t& value) {
  std::memset(&value, 0, sizeof value);
  // The range is checked before the conversion, which is undefined outside it.
  auto fits = [number](double low, double high) { return number >= low && number <= high; };
  switch (type) {
    case VT_U8:
      // The assignment runs only if the range check passes. The comma discards its result, so
      // storing 0 still returns true.
      return fits(0, UINT8_MAX) && (value.u8 = static_cast<uint8_t>(number), true);
    case VT_U16:
      return fits(0, UINT16_MAX) && (value.u16 = static_cast<uint16_t>(number), true);
    case VT_U32:
      return fits(0, UINT32_MAX) && (value.u32 = static_cast<uint32_t>(number), true);
    case VT_S8:
    case VT_ENUM8:
    case VT_DENUM8:
      return fits(INT8_MIN, INT8_MAX) && (value.s8 = static_cast<int8_t>(number), true);
    case VT_S16:
    case VT_ENUM16:
    case VT_DENUM16:
      return fits(INT16_MIN, INT16_MAX) && (value.s16 = static_cast<int16_t>(number), true);
    case VT_S32:
    case VT_DATETIME32:
    case VT_TIME32:
      return fits(INT32_MIN, INT32_MAX) && (value.s32 = static_cast<int32_t>(number), true);
    case VT_FLT32:
      return fits(-FLT_MAX, FLT_MAX) && (value.flt32 = static_cast<float>(number), true);
    default:
      return false;
  }
}

std::string Decode(const char* bytes, const std::string& codePage) {
  // A bare number gets the prefix iconv expects, "1250" becoming "CP1250"; other names pass
  // unchanged.
  const std::string from =
      (!codePage.empty() && codePage[0] >= '0' && codePage[0] <= '9') ? "CP" + codePage : codePage;
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no converter for " << from;
    return {};
  }
  std::string input(bytes);
  // A UTF-8 character takes at most four bytes, and the extra four keep the buffer from being
  // empty for an empty input.
  std::string output(input.size() * 4 + 4, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  EXPECT_NE(result, static_cast<size_t>(-1)) << input;
  // iconv has lowered outLeft by the bytes it wrote, so this cuts the buffer to the converted
  // text.
  output.resize(output.size() - outLeft);
  return output;
}

void CheckDefaultsByWalk(DATADEF_CTX* ctx, const CDescription& description) {
  uint32_t expectedCodes = 0;
  for (const CXNode* parameter : description.Parameters()) {
    expectedCodes += description.CodeCount(parameter);
  }
  uint32_t visited = 0;
  paramcode_t code = 0;
  for (;;) {
    SCOPED_TRACE("code " + std::to_string(code));
    const param_t number = dtaGetParam(code);
    // Guards the table lookup below, which has no bounds check of its own.
    ASSERT_LT(number, description.Parameters().size());
    const datatype_t type = ctx->ptrcDataDescTable[ctx->ptrcParamDescTable[number].IData].Type;
    const CXNode* element = description.Element(code);
    ASSERT_NE(element, nullptr);
    datavalue_t loaded{};
    uint16_t size = 0;
    ASSERT_EQ(dtaLoadParam(ctx, code, &loaded, &size), PERR_NONE);
    EXPECT_EQ(size, dtaGetTypeSize(type));
    datavalue_t expected{};
    Store(description.Value(element, element->GetAttribute(u"Default"), type), type, expected);
    EXPECT_EQ(Number(loaded, type), Number(expected, type)) << XToUtf8(CXmLib::GetNamePath(element, u"."));
    visited++;
    const paramcode_t next = dtaNextCode(ctx, code, 1);
    // An unchanged code marks the end of the walk. If that comes too early, the count after the
    // loop shows it.
    if (next == code) {
      break;
    }
    code = next;
  }
  EXPECT_EQ(visited, expectedCodes);
}

void CheckLimits(DATADEF_CTX* ctx, const CDescription& description) {
  const auto& parameters = description.Parameters();
  for (size_t number = 0; number < parameters.size(); number++) {
    const CXNode* parameter = parameters[number];
    SCOPED_TRACE(XToUtf8(CXmLib::GetNamePath(parameter, u".")));
    const datatype_t type = ctx->ptrcDataDescTable[ctx->ptrcParamDescTable[number].IData].Type;
    if (IsOrdinalEnum(type)) {
      continue;
    }
    // The bare number serves as the code with all indexes 0, so an array is probed through its
    // first element.
    const paramcode_t code = static_cast<paramcode_t>(number);
    const double low = description.Value(parameter, parameter->GetAttribute(u"Min"), type);
    const double high = description.Value(parameter, parameter->GetAttribute(u"Max"), type);
    datavalue_t value{};
    ASSERT_TRUE(Store(low, type, value));
    EXPECT_EQ(dtaSaveParam(ctx, code, &value, nullptr, nullptr), PERR_NONE);
    ASSERT_TRUE(Store(high, type, value));
    EXPECT_EQ(dtaSaveParam(ctx, code, &value, nullptr, nullptr), PERR_NONE);
    if (type == VT_FLT32) {
      // Floats step to the neighbouring value, since adding 1 can vanish in rounding: 1e9f + 1 is
      // 1e9f again.
      const float above = std::nextafter(static_cast<float>(high), std::numeric_limits<float>::infinity());
      const float below = std::nextafter(static_cast<float>(low), -std::numeric_limits<float>::infinity());
      if (Store(above, type, value)) {
        EXPECT_EQ(dtaSaveParam(ctx, code, &value, nullptr, nullptr), PERR_VALUE_OVERRANGE);
      }
      if (Store(below, type, value)) {
        EXPECT_EQ(dtaSaveParam(ctx, code, &value, nullptr, nullptr), PERR_VALUE_UNDERRANGE);
      }
      continue;
    }
    // The probe is made only if the type can hold it. A uint8_t maximum of 100 is tested with 101,
    // but for 255 there is no 256 to save.
    if (Store(high + 1, type, value)) {
      EXPECT_EQ(dtaSaveParam(ctx, code, &value, nullptr, nullptr), PERR_VALUE_OVERRANGE);
    }
    if (Store(low - 1, type, value)) {
      EXPECT_EQ(dtaSaveParam(ctx, code, &value, nullptr, nullptr), PERR_VALUE_UNDERRANGE);
    }
  }
}

void CheckStringTables(const CDescription& description, const void* const* languageTable,
                       size_t stringCount) {
  for (int letter = 0; letter < CXmLib::MaxLanguages; letter++) {
    SCOPED_TRACE(std::string("language ") + static_cast<char>('A' + letter));
    // A language missing from the description must have a null entry, not an empty table.
    if (!description.Model.LanguagePresent(letter)) {
      EXPECT_EQ(languageTable[letter], nullptr);
      continue;
    }
    const auto* table = static_cast<const char_t* const*>(languageTable[letter]);
    ASSERT_NE(table, nullptr);
    const std::vector<std::string> texts = description.Texts(letter);
    // The table carries no length, so the counts must agree before it is indexed.
    ASSERT_EQ(texts.size(), stringCount);
    const std::string codePage = description.CodePage(letter);
    for (size_t k = 0; k < stringCount; k++) {
      EXPECT_EQ(Decode(table[k], codePage), texts[k]) << "entry " << k;
    }
  }
}

}  // namespace gencheck
