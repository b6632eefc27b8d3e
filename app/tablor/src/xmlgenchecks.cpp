// What the generator refuses: every fault of a description that would give
// C the compiler rejects, or tables that say other than the description,
// is found here before any file is written, and named with what to do.
//
// CheckDescription runs, for every generation:
//   1. CheckCounts: every Count reads as a number of elements;
//   2. CheckArrayEntries: every array holds the elements its Count names;
//   3. CheckGroupTypes: every group has the members of its type;
//   4. CheckEnumCounts: an enumeration's item count fits its parameters' type;
//   5. CheckEnumValues: its items' values fit its own type;
//   6. CheckNames: every name the files declare is a C identifier;
//   7. CheckIfDefs: every IfDef is TRUE, empty or a C identifier;
//   8. CheckSelfTypedParameters: no parameter is named like its own type;
//   9. CheckDeclarations: no two declarations of the generated files, nor
//      one of them and one of the headers they include, share a name in
//      one scope of C;
//  10. CheckConditionalUses: nothing the tables use unconditionally is
//      compiled only under a condition, or written commented out.
// Generate adds, for the families that need them, CheckIndexCounts (an
// array's Count fits its index in a parameter code) and
// CheckParameterNumbering (at most MaxParameters parameters, and every
// CommCode the number the tables give its parameter).
#include <algorithm>
#include <map>
#include <set>

#include "xmlgenerate.h"
#include "xmlgenheadernames.h"

namespace {

// The faults one check finds: the first of them are named, the rest only
// counted, so that a description wrong everywhere gets a message of a few
// lines.
class CFaults {
 public:
  CFaults(std::vector<std::string>& messages, size_t named, std::string rest)
      : Messages(messages), Named(named), Rest(std::move(rest)) {}
  // Counts one; true when it is one of those named.
  bool Count() { return ++Found <= Named; }
  void Add(std::string message) {
    if (Count()) {
      Messages.push_back(std::move(message));
    }
  }
  // The count of the rest, when there are more; true when none was found.
  bool End() {
    if (Found > Named) {
      Messages.push_back(std::to_string(Found - Named) + " more " + Rest + "; no file is written.");
    }
    return Found == 0;
  }

 private:
  std::vector<std::string>& Messages;
  size_t Named;
  std::string Rest;
  size_t Found = 0;
};

bool IsDigit(XChar c) { return c >= u'0' && c <= u'9'; }

// A number as the tools read a CommCode: decimal digits (a leading 0
// included: the tools never read octal) or "0x" and hexadecimal digits.
// Values far past any parameter number read as a bound past them.
bool ReadToolNumber(XStringView text, int64_t& value) {
  const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
  const XStringView digits = hex ? text.substr(2) : text;
  if (digits.empty()) {
    return false;
  }
  constexpr int64_t far = INT64_C(1) << 40;
  int64_t magnitude = 0;
  for (const XChar c : digits) {
    int digit = -1;
    if (IsDigit(c)) {
      digit = c - u'0';
    } else if (hex && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (hex && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    }
    if (digit < 0) {
      return false;
    }
    magnitude = std::min(far, magnitude * (hex ? 16 : 10) + digit);
  }
  value = magnitude;
  return true;
}

// A CommCode as the tools read it: a decimal or "0x" hexadecimal number, or
// the name of a condition whose DValue is one, with the integer suffixes of
// the C source it goes into. False when it is none of these. Not the C
// reading of a constant: the tools read "010" as 10.
bool ReadCommCode(XStringView text, const CXNode* conditions, int64_t& value) {
  const bool number = !text.empty() && IsDigit(text[0]);
  const CXNode* constant = number || conditions == nullptr ? nullptr : conditions->FindDescendant(text);
  if (!number && constant == nullptr) {
    return false;
  }
  XStringView digits = number ? text : XStringView(constant->GetAttribute(u"DValue"));
  if (!number) {
    while (!digits.empty() && (digits.back() == u'U' || digits.back() == u'u' || digits.back() == u'L' ||
                               digits.back() == u'l')) {
      digits.remove_suffix(1);
    }
  }
  return !digits.empty() && IsDigit(digits[0]) && ReadToolNumber(digits, value);
}

}  // namespace

bool CXmlGenerate::CheckDescription() {
  if (CountsCheckedLoad != LoadNumber()) {
    BuildLookups();
    CountMessages.clear();
    const CXNode* parameters = InputRoot()->FindChild(u"Parameters");
    bool sound = CheckCounts(parameters);
    if (const CXNode* definitions = InputRoot()->FindChild(u"Definitions")) {
      sound = CheckCounts(definitions->FindChild(u"Manual")) && sound;
      sound = CheckCounts(definitions->FindChild(u"Automatic")) && sound;
    }
    // Arrays are sized only once every Count reads.
    if (sound) {
      sound = CheckArrayEntries(ParamRoot());
    }
    // A group's type is compared member by member only once its arrays are
    // whole: a minimized array is one fault, not two.
    if (sound) {
      sound = CheckGroupTypes();
    }
    sound = CheckEnumCounts(parameters) && sound;
    sound = CheckEnumValues() && sound;
    // Names are compared, and conditions followed, only once each is a C
    // name: one fault, one message.
    bool named = CheckNames();
    named = CheckIfDefs() && named;
    named = CheckSelfTypedParameters() && named;
    // The names are compared only once the arrays and groups are whole.
    if (named && sound) {
      named = CheckDeclarations();
    }
    if (named && sound) {
      named = CheckConditionalUses();
    }
    CountsSound = sound && named;
    CountsCheckedLoad = LoadNumber();
  }
  for (const std::string& message : CountMessages) {
    Refuse(message);
  }
  return CountsSound;
}

bool CXmlGenerate::CheckCounts(const CXNode* node) {
  if (node == nullptr) {
    return true;
  }
  // Iterative: a description may nest deeper than the stack would like.
  bool sound = true;
  std::vector<const CXNode*> pending(node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
  while (!pending.empty()) {
    const CXNode* element = pending.back();
    pending.pop_back();
    const XString& count = element->GetAttribute(u"Count");
    int32_t value = 0;
    if (!count.empty() && !ReadCount(count, value)) {
      CountMessages.push_back(XToUtf8(DottedNames(element)) + " " + CountRefusal(count) +
                              "; no file is written.");
      sound = false;
    }
    pending.insert(pending.end(), element->GetChildNodes().rbegin(), element->GetChildNodes().rend());
  }
  return sound;
}

bool CXmlGenerate::CheckArrayEntries(const CXNode* node) {
  if (node == nullptr) {
    return true;
  }
  bool sound = true;
  std::vector<const CXNode*> parents{node};
  while (!parents.empty()) {
    const CXNode* parent = parents.back();
    parents.pop_back();
    const std::vector<CXNode*>& children = parent->GetChildNodes();
    parents.insert(parents.end(), children.rbegin(), children.rend());
    // The entries of each array among the children, in document order.
    std::vector<XString> bases;
    std::unordered_map<XString, std::vector<size_t>> entries;
    for (size_t i = 0; i < children.size(); i++) {
      if (!children[i]->GetAttribute(u"Count").empty()) {
        XString base = StripIndexSuffix(children[i]->GetName());
        std::vector<size_t>& positions = entries[base];
        if (positions.empty()) {
          bases.push_back(std::move(base));
        }
        positions.push_back(i);
      }
    }
    for (const XString& base : bases) {
      const std::vector<size_t>& positions = entries[base];
      const XString& count = children[positions.front()]->GetAttribute(u"Count");
      const int32_t value = CountValue(count);
      if (ArrayEntriesMatch(children, positions, base, value)) {
        continue;
      }
      std::string found;
      for (size_t k = 0; k < positions.size(); k++) {
        if (k == MaxNamedEntries && positions.size() > MaxNamedEntries + 1) {
          found += ", ... " + XToUtf8(children[positions.back()]->GetName()) + " (" +
                   std::to_string(positions.size()) + " entries)";
          break;
        }
        found += (k == 0 ? "" : ", ") + XToUtf8(children[positions[k]]->GetName());
      }
      CountMessages.push_back(
          XToUtf8(DottedNames(parent)) + "." + XToUtf8(base) + " has Count \"" + XToUtf8(count) +
          "\", which its entries " + found + " do not match: it needs " +
          XToUtf8(FormatIndexedName(base, 0)) + " to " + XToUtf8(FormatIndexedName(base, value - 1)) +
          " side by side and in order, each with that Count; no file is written." + NormalizeAgain);
      sound = false;
    }
  }
  return sound;
}

bool CXmlGenerate::ArrayEntriesMatch(const std::vector<CXNode*>& children,
                                     const std::vector<size_t>& positions, XStringView base,
                                     int32_t count) const {
  // The initialisers open an array at its element 0 and close it at the
  // element whose index is one below the Count, writing every sibling in
  // between: elements 0 to Count - 1 must stand there, in order and alone.
  if (count < 0 || positions.size() < static_cast<size_t>(count)) {
    return false;
  }
  for (int32_t k = 0; k < count; k++) {
    const CXNode* element = children[positions[k]];
    if (positions[k] != positions.front() + static_cast<size_t>(k) ||
        element->GetName() != FormatIndexedName(base, k) ||
        CountValue(element->GetAttribute(u"Count")) != count) {
      return false;
    }
  }
  // Elements kept past a lowered Count are left out of every table.
  for (size_t k = static_cast<size_t>(count); k < positions.size(); k++) {
    if (!IsElementPastCount(children[positions[k]])) {
      return false;
    }
  }
  return true;
}

bool CXmlGenerate::CheckGroupTypes() {
  CFaults faults(CountMessages, MaxNamedFaults, "groups do not match their types");
  std::vector<const CXNode*> pending;
  if (const CXNode* root = ParamRoot()) {
    pending.push_back(root);
  }
  while (!pending.empty()) {
    const CXNode* group = pending.back();
    pending.pop_back();
    const auto& children = group->GetChildNodes();
    pending.insert(pending.end(), children.rbegin(), children.rend());
    if (IsLeaf(group)) {
      continue;
    }
    const XString& typeName = group->GetAttribute(u"Type");
    const CXNode* type = typeName.find(u'*') == XString::npos ? FindDefinition(typeName) : nullptr;
    if (type == nullptr || FindBaseType(type) != nullptr ||
        (type->GetParent() != DefinitionsAutomatic && type->GetParent() != DefinitionsManual)) {
      continue;  // no structure of ours: the type text reports it
    }
    const std::string fault = GroupTypeFault(group, type);
    if (!fault.empty()) {
      faults.Add(fault);
    }
  }
  return faults.End();
}

std::string CXmlGenerate::GroupTypeFault(const CXNode* group, const CXNode* type) const {
  // The normaliser derives an automatic type from the group, every member
  // from the parameter it stands for; it gives a group of a manual type
  // that type's members.
  const bool automatic = type->GetParent() == DefinitionsAutomatic;
  const std::string remedy = GroupRemedy(automatic);
  const std::string typePath = XToUtf8(DottedNames(type));
  // Elements kept past a lowered Count are in no table, nor declared.
  auto tabled = [&](const CXNode* node) {
    std::vector<const CXNode*> nodes;
    std::copy_if(node->GetChildNodes().begin(), node->GetChildNodes().end(), std::back_inserter(nodes),
                 [&](const CXNode* child) { return !IsElementPastCount(child); });
    return nodes;
  };
  const std::vector<const CXNode*> parameters = tabled(group);
  const std::vector<const CXNode*> members = tabled(type);
  auto has = [](const std::vector<const CXNode*>& nodes, XStringView name) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const CXNode* node) { return node->GetName() == name; });
  };
  for (size_t i = 0; i < std::max(parameters.size(), members.size()); i++) {
    const CXNode* parameter = i < parameters.size() ? parameters[i] : nullptr;
    const CXNode* member = i < members.size() ? members[i] : nullptr;
    if (parameter == nullptr || member == nullptr || parameter->GetName() != member->GetName()) {
      if (parameter != nullptr && !has(members, parameter->GetName())) {
        return XToUtf8(DottedNames(parameter)) + " is no member of " + typePath +
               ", the type of its group, which the types file declares; the other files name it as one, so "
               "they do not compile; no file is written." +
               remedy;
      }
      if (parameter == nullptr || !has(parameters, member->GetName())) {
        return XToUtf8(DottedNames(group)) + " has no " + XToUtf8(member->GetName()) + ", a member of " +
               typePath +
               ", its type, which the types file declares; the tables would fill the members "
               "after it with the values of others; no file is written." +
               remedy;
      }
      return XToUtf8(DottedNames(parameter)) + " stands where " + typePath + ", the type of its group, has " +
             XToUtf8(member->GetName()) +
             "; the tables would fill that member with its values; no file is "
             "written." +
             remedy;
    }
    if (!automatic) {
      continue;  // its members' types are the manual definition's own
    }
    for (const char16_t* attribute : {u"Type", u"Count", u"IfDef"}) {
      const XString& declared = member->GetAttribute(attribute);
      const XString& given = parameter->GetAttribute(attribute);
      if (declared != given) {
        return XToUtf8(DottedNames(parameter)) + " has " + XToUtf8(attribute) + " \"" + XToUtf8(given) +
               "\", but " + XToUtf8(DottedNames(member)) +
               ", the member the types file declares for it, has \"" + XToUtf8(declared) +
               "\"; no file is written." + remedy;
      }
    }
  }
  return {};
}

std::string CXmlGenerate::GroupRemedy(bool automatic) const {
  // The tables number the parameter tree as it stands, which a
  // normalization keeps: when that moved the numbers, the codes follow.
  std::unordered_map<XString, int32_t> numbers;
  int32_t count = 0;
  NumberParameters(ParamRoot(), numbers, count);
  int32_t number = 0;
  if (FindMisnumbered(ParamRoot(), numbers, number) != nullptr) {
    return automatic ? " A normalization with -n -comm brings the definitions up to date with the parameters "
                       "and numbers the codes as the tables do."
                     : " A normalization with -n -comm gives the group the members of its type and numbers "
                       "the codes as the tables do.";
  }
  return automatic ? " A normalization with -n brings the definitions up to date with the parameters."
                   : " A normalization with -n gives the group the members of its type.";
}

bool CXmlGenerate::CheckEnumCounts(const CXNode* node) {
  bool sound = true;
  std::unordered_set<const CXNode*> refused;
  std::vector<const CXNode*> pending;
  if (node != nullptr) {
    pending.assign(node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
  }
  while (!pending.empty()) {
    const CXNode* element = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), element->GetChildNodes().rbegin(), element->GetChildNodes().rend());
    const XString& commType = element->GetAttribute(u"CommType");
    const bool wide = commType == u"VT_DENUM16" || commType == u"VT_ENUM16";
    if (!wide && commType != u"VT_DENUM8" && commType != u"VT_ENUM8") {
      continue;
    }
    const CXNode* enumeration = FindEnumType(element->GetAttribute(u"Type"));
    if (enumeration == nullptr || refused.contains(enumeration)) {
      continue;
    }
    const auto& items = enumeration->GetChildNodes();
    const auto count = std::count_if(items.begin(), items.end(), IsEnumItem);
    const int32_t limit = wide ? MaxEnumItems16 : MaxEnumItems8;
    if (count > limit) {
      refused.insert(enumeration);
      CountMessages.push_back("enumeration " + XToUtf8(enumeration->GetName()) + " has " +
                              std::to_string(count) + " items; " + XToUtf8(DottedNames(element)) +
                              " stores it as " + XToUtf8(commType) +
                              ", whose maximum, the item count, can be at most " + std::to_string(limit) +
                              (wide ? " in enum16_t" : " in enum8_t") + "; no file is written.");
      sound = false;
    }
  }
  return sound;
}

bool CXmlGenerate::CheckEnumValues() {
  if (DefinitionsEnum == nullptr) {
    return true;
  }
  // The values are those of the enumerators the enum types file writes: an
  // item's DValue as C reads it, else one more than the item before (0 for
  // the first).
  bool sound = true;
  for (const CXNode* enumeration : DefinitionsEnum->GetChildNodes()) {
    if (IfDefOf(enumeration).empty()) {
      continue;  // its block is commented out
    }
    const XString& type = enumeration->GetAttribute(u"Type");
    const bool narrow = type.empty() || type == u"enum8_t";
    const bool ours = narrow || type == u"enum16_t";  // else no table of ours: no range to check
    const int64_t lowest = narrow ? INT8_MIN : INT16_MIN;
    const int64_t highest = narrow ? INT8_MAX : INT16_MAX;
    int64_t value = -1;
    for (const CXNode* item : enumeration->GetChildNodes()) {
      if (!IsEnumItem(item)) {
        continue;
      }
      const XString& given = item->GetAttribute(u"DValue");
      CIntegerValue read;
      if (given.empty()) {
        value++;
        read = {value < 0, static_cast<uint64_t>(value < 0 ? -value : value)};
      } else {
        XString resolved;
        CIntegerConstant constant;
        const bool named = ResolveText(given, resolved);
        if (!named || !ReadIntegerConstant(resolved, constant)) {
          CountMessages.push_back(
              XToUtf8(DottedNames(item)) + " has DValue \"" + XToUtf8(given) + "\"," +
              (!named || resolved == given ? std::string()
                                           : " whose condition gives \"" + XToUtf8(resolved) + "\",") +
              " which is no integer constant C reads (decimal, 0x hexadecimal or 0 octal digits, a sign and "
              "the suffixes u, l and ll allowed) nor the name of a condition giving one; no file is "
              "written.");
          sound = false;
          break;
        }
        read = constant.Value;
      }
      if (!ours) {
        continue;
      }
      if (!read.Within(lowest, highest)) {
        const int64_t stored =
            narrow ? static_cast<int8_t>(read.Bits() & 0xFF) : static_cast<int16_t>(read.Bits() & 0xFFFF);
        const bool plain = given.empty() || XToUtf8(given) == read.Text();
        CountMessages.push_back(
            "enumeration " + XToUtf8(enumeration->GetName()) + " is of type " +
            (narrow ? "enum8_t" : "enum16_t") + ", which holds " + std::to_string(lowest) + " to " +
            std::to_string(highest) + "; its item " + XToUtf8(item->GetName()) + " has the value " +
            read.Text() + (plain ? std::string() : " (DValue \"" + XToUtf8(given) + "\")") +
            ", which a device would report as " + std::to_string(stored) + "; no file is written.");
        sound = false;
        break;
      }
      value = read.Negative ? -static_cast<int64_t>(read.Magnitude) : static_cast<int64_t>(read.Magnitude);
    }
  }
  return sound;
}

bool CXmlGenerate::IsCKeyword(XStringView name) {
  static const std::unordered_set<XStringView> keywords = {
      u"auto",           u"break",        u"case",     u"char",     u"const",      u"continue",
      u"default",        u"do",           u"double",   u"else",     u"enum",       u"extern",
      u"float",          u"for",          u"goto",     u"if",       u"inline",     u"int",
      u"long",           u"register",     u"restrict", u"return",   u"short",      u"signed",
      u"sizeof",         u"static",       u"struct",   u"switch",   u"typedef",    u"union",
      u"unsigned",       u"void",         u"volatile", u"while",    u"_Alignas",   u"_Alignof",
      u"_Atomic",        u"_Bool",        u"_Complex", u"_Generic", u"_Imaginary", u"_Noreturn",
      u"_Static_assert", u"_Thread_local"};
  return keywords.contains(name);
}

bool CXmlGenerate::IsCIdentifier(XStringView name) {
  if (name.empty() || IsDigit(name[0])) {
    return false;
  }
  for (const XChar c : name) {
    if (!IsDigit(c) && c != u'_' && !(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z')) {
      return false;
    }
  }
  return !IsCKeyword(name);
}

bool CXmlGenerate::CheckNames() {
  CFaults faults(CountMessages, MaxNamedFaults, "names are no C identifiers");
  auto check = [&](const CXNode* node, XStringView name, bool type) {
    if (IsCIdentifier(name)) {
      return;
    }
    if (!faults.Count()) {
      return;
    }
    const std::string quoted = "\"" + XToUtf8(name) + "\"";
    CountMessages.push_back(XToUtf8(DottedNames(node)) + (type ? ": its Type " : ": its name ") + quoted +
                            (IsCKeyword(name) ? " is a keyword of C"
                                              : " is no C identifier (ASCII letters, digits and '_', not "
                                                "starting with a digit)") +
                            ", and the generated files declare it as a C name; no file is written.");
  };
  // Every element below each section and the parameter root with every
  // element below it, in document order.
  std::vector<const CXNode*> roots;
  for (const CXNode* section : {Conditions, DefinitionsManual, DefinitionsEnum, DefinitionsAutomatic,
                                ParamRoot(), StringsSection()}) {
    if (section == ParamRoot() && section != nullptr) {
      roots.push_back(section);
    } else if (section != nullptr) {
      roots.insert(roots.end(), section->GetChildNodes().begin(), section->GetChildNodes().end());
    }
  }
  for (const CXNode* root : roots) {
    std::vector<const CXNode*> pending{root};
    while (!pending.empty()) {
      const CXNode* node = pending.back();
      pending.pop_back();
      check(node, node->GetName(), false);
      pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
    }
  }
  // A structure definition's Type is its C tag.
  for (const CXNode* section : {DefinitionsManual, DefinitionsAutomatic}) {
    if (section == nullptr) {
      continue;
    }
    for (const CXNode* definition : section->GetChildNodes()) {
      const XString& type = definition->GetAttribute(u"Type");
      if (!type.empty() && type.find(u'*') == XString::npos && FindBaseType(definition) == nullptr) {
        check(definition, type, true);
      }
    }
  }
  return faults.End();
}

bool CXmlGenerate::CheckIfDefs() {
  // Every IfDef becomes "#ifdef" and the text, unless it is TRUE or empty.
  CFaults faults(CountMessages, MaxNamedFaults, "IfDefs are no C identifiers");
  std::vector<const CXNode*> pending;
  for (const CXNode* section : {Conditions, DefinitionsManual, DefinitionsEnum, DefinitionsAutomatic,
                                ParamRoot(), StringsSection()}) {
    if (section != nullptr) {
      pending.push_back(section);
    }
  }
  while (!pending.empty()) {
    const CXNode* node = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
    const XString& ifdef = IfDefOf(node);
    if (!IsConditional(ifdef) || IsCIdentifier(ifdef)) {
      continue;
    }
    if (faults.Count()) {
      CountMessages.push_back(
          XToUtf8(DottedNames(node)) + " has IfDef \"" + XToUtf8(ifdef) +
          "\", which the generated files test as \"#ifdef " + XToUtf8(ifdef) +
          "\"; it must be TRUE or the name of a condition, a C identifier; no file is written.");
    }
  }
  return faults.End();
}

bool CXmlGenerate::CheckSelfTypedParameters() {
  // A Type naming the element itself gives it no base type: the tables
  // would take the parameter for a group of nothing. The root is the
  // parameters' structure, empty or not.
  CFaults faults(CountMessages, MaxNamedFaults, "parameters are named like their own Type");
  std::vector<const CXNode*> pending;
  if (ParamRoot() != nullptr) {
    pending.assign(ParamRoot()->GetChildNodes().begin(), ParamRoot()->GetChildNodes().end());
  }
  while (!pending.empty()) {
    const CXNode* node = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
    XString type = node->GetAttribute(u"Type");
    std::erase(type, u'*');
    if (node->GetChildCount() > 0 || type.empty() || type != StripIndexSuffix(node->GetName())) {
      continue;
    }
    if (faults.Count()) {
      CountMessages.push_back(XToUtf8(DottedNames(node)) + " is named like its own Type \"" + XToUtf8(type) +
                              "\", so that no table would hold it as a parameter; rename it; no file is "
                              "written.");
    }
  }
  return faults.End();
}

namespace {

// The scopes of C where the generated files declare names: macros stand
// for a name everywhere after them, members only within their structure.
enum class EScope { Macro, Ordinary, Tag, Member };

// Who declares a name: the description (an element's name stands in it),
// the tables' own globals from the pattern keys, which the firmware
// library's header declares as well, or a header the files include.
enum class EOrigin { Description, Table, Header };

struct CDeclaration {
  EScope Scope;
  XString Name;
  const CXNode* Node;  // the element; null for a header's or a table's own
  std::string What;    // "the enumeration item", ...
  EOrigin Origin;
  const CXNode* Owner;  // the structure of a member
};

bool Clash(const CDeclaration& a, const CDeclaration& b) {
  if (a.Origin != EOrigin::Description && b.Origin != EOrigin::Description) {
    return false;  // the headers and the tables' own globals agree by design
  }
  return !(a.Node == b.Node && a.What == b.What);
}

// The identifiers of a value or Count text, as C reads it (numbers skipped).
std::vector<XString> Identifiers(XStringView text) {
  std::vector<XString> names;
  auto word = [](XChar c) {
    return c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  };
  for (size_t i = 0; i < text.size();) {
    if (!word(text[i])) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < text.size() && (word(text[end]) || (IsDigit(text[i]) && text[end] == u'.'))) {
      end++;
    }
    if (!IsDigit(text[i])) {
      names.emplace_back(text.substr(i, end - i));
    }
    i = end;
  }
  return names;
}

}  // namespace

bool CXmlGenerate::CheckDeclarations() {
  std::vector<CDeclaration> declarations;
  auto declare = [&](EScope scope, XString name, const CXNode* node, std::string what,
                     EOrigin origin = EOrigin::Description, const CXNode* owner = nullptr) {
    if (!name.empty()) {
      declarations.push_back({scope, std::move(name), node, std::move(what), origin, owner});
    }
  };
  const CHeaderNames& library = LibraryHeaderNames();
  for (const char* name : library.Macros) {
    declare(EScope::Macro, XFromUtf8(name), nullptr, "a macro of <datadef.h>", EOrigin::Header);
  }
  for (const char* name : library.Ordinary) {
    declare(EScope::Ordinary, XFromUtf8(name), nullptr, "a name <datadef.h> declares", EOrigin::Header);
  }
  for (const char* name : library.Tags) {
    declare(EScope::Tag, XFromUtf8(name), nullptr, "a tag <datadef.h> declares", EOrigin::Header);
  }
  // What the device's XmlImplicit.h declares for the generated files: the
  // base types, the constant-table marker, the strings' macros and the
  // types the pattern keys name.
  if (DefinitionsImplicit != nullptr) {
    for (const CXNode* type : DefinitionsImplicit->GetChildNodes()) {
      declare(EScope::Ordinary, type->GetName(), nullptr, "a base type XmlImplicit.h declares",
              EOrigin::Header);
    }
  }
  for (const char16_t* macro : {u"PCONST", u"str_pconst", u"str_pconst_store"}) {
    declare(EScope::Macro, macro, nullptr, "a macro XmlImplicit.h defines", EOrigin::Header);
  }
  declare(EScope::Ordinary, u"pvoidptr_t", nullptr, "a type XmlImplicit.h declares", EOrigin::Header);
  for (const PatternKey key : {PK_IndexType, PK_IDIndexType, PK_ParamOffsetType, PK_CanOffsetType}) {
    declare(EScope::Ordinary, K(key), nullptr,
            "the type the pattern key " + std::string(KeyName(key)) + " names", EOrigin::Header);
  }
  for (const PatternKey key : {PK_DataDescName, PK_IndexDescName, PK_ParamDescName, PK_CanDescName}) {
    declare(EScope::Ordinary, DescTable(K(key)).ItemType, nullptr,
            "a descriptor record XmlImplicit.h declares", EOrigin::Header);
  }
  for (const char16_t* guard : {u"_XML_CONDITIONS_H_",
                                u"_XML_ENUM_TYPES_H_",
                                u"_XML_TYPES_H_",
                                u"_XML_VARIABLES_H_",
                                u"_XML_CONSTANTS_MIN_H_",
                                u"_XML_CONSTANTS_MAX_H_",
                                u"_XML_CONSTANTS_DEFAULT_H_",
                                u"_XML_PARAM_INDEX_H_",
                                u"_XML_STRING_INDEX_H_",
                                u"_XML_INDEX_DESC_H_",
                                u"_XML_DATA_DESC_H_",
                                u"_XML_PARAM_DESC_H_",
                                u"_XML_CAN_INDEX_H_",
                                u"_XML_CAN_PARAM_INDEX_H_",
                                u"_XML_CAN_TYPES_H_",
                                u"_XML_CAN_VARIABLES_H_",
                                u"_XML_CAN_CONSTANTS_MIN_H_",
                                u"_XML_CAN_CONSTANTS_MAX_H_",
                                u"_XML_CAN_CONSTANTS_DEFAULT_H_",
                                u"_XML_CAN_DESC_H_"}) {
    declare(EScope::Macro, guard, nullptr, "a header guard of the generated files", EOrigin::Table);
  }

  // Conditions: a define each, unless written commented out.
  if (Conditions != nullptr) {
    if (const CXNode* versions = Conditions->FindChild(u"Versions")) {
      for (const CXNode* element : versions->GetChildNodes()) {
        if (!IfDefOf(element).empty()) {
          declare(EScope::Macro, element->GetName(), element, "the condition");
        }
      }
      for (const char16_t* name :
           {u"VERINFO_DATA_VERSION", u"VERINFO_NVDATA_VERSION", u"VERINFO_PSTDATA_VERSION"}) {
        declare(EScope::Ordinary, u"const" + XString(name), nullptr, "the version constant", EOrigin::Table);
      }
    }
    std::vector<std::pair<const CXNode*, bool>> pending;  // node, commented out
    for (const char16_t* section : {u"Manual", u"Automatic"}) {
      if (const CXNode* node = Conditions->FindChild(section)) {
        for (const CXNode* child : node->GetChildNodes()) {
          pending.emplace_back(child, IfDefOf(node).empty());
        }
      }
    }
    while (!pending.empty()) {
      const auto [node, inherited] = pending.back();
      pending.pop_back();
      const bool commented = inherited || IfDefOf(node).empty();
      for (const CXNode* child : node->GetChildNodes()) {
        pending.emplace_back(child, commented);
      }
      if (!commented && !IsConditionHeading(node->GetName()) && IfDefOf(node) != node->GetName()) {
        declare(EScope::Macro, node->GetName(), node, "the condition");
      }
    }
  }

  // Enumerations, as the enum types file writes them.
  if (DefinitionsEnum != nullptr) {
    for (const CXNode* type : DefinitionsEnum->GetChildNodes()) {
      const XString& name = type->GetName();
      if (IfDefOf(type).empty()) {
        continue;  // written commented out
      }
      const XString e = K(PK_EnumPName) + name + K(PK_EnumSName);
      declare(EScope::Ordinary, name, type, "the enumeration type");
      declare(EScope::Tag, e, type, "the enumeration tag");
      declare(EScope::Ordinary, K(PK_EnumPMax) + e + K(PK_EnumSMax), type, "the maximum enumerator");
      declare(EScope::Macro, K(PK_EnumPMax) + name + K(PK_EnumSMax), type, "the maximum define");
      declare(EScope::Macro, K(PK_StringIndexPName) + name + K(PK_StringIndexSName), type,
              "the string index define");
      const bool valued = ValuedEnums.contains(name);
      for (const CXNode* item : type->GetChildNodes()) {
        if (IsEnumItem(item)) {
          declare(EScope::Ordinary, item->GetName(), item, "the enumeration item");
          if (valued) {
            declare(EScope::Ordinary, K(PK_DEnumPName) + item->GetName() + K(PK_DEnumSName), item,
                    "the value enumerator");
          }
        }
      }
      if (valued) {
        const XString de = K(PK_DEnumPName) + e + K(PK_DEnumSName);
        const XString dname = K(PK_DEnumPName) + name + K(PK_DEnumSName);
        declare(EScope::Tag, de, type, "the value enumeration tag");
        declare(EScope::Ordinary, K(PK_EnumPMax) + de + K(PK_EnumSMax), type, "the value maximum enumerator");
        declare(EScope::Ordinary, dname, type, "the value enumeration type");
        declare(EScope::Macro, K(PK_EnumPMax) + dname + K(PK_EnumSMax), type, "the value maximum define");
        declare(EScope::Ordinary, K(PK_StructPName) + name + K(PK_StructSName), type, "the value array type");
        declare(EScope::Ordinary, K(PK_ConstPName) + name + K(PK_ConstSName), type, "the value array");
      }
    }
  }

  // The string index and the strings name every item, of every enumeration.
  if (DefinitionsEnum != nullptr) {
    for (const CXNode* type : DefinitionsEnum->GetChildNodes()) {
      for (const CXNode* item : type->GetChildNodes()) {
        declare(EScope::Ordinary, K(PK_StringIndexPName) + item->GetName() + K(PK_StringIndexSName), item,
                "the string index's enumerator");
        for (int letter = 0; letter < MaxLanguages; letter++) {
          if (LanguagePresent(letter)) {
            declare(EScope::Ordinary,
                    K(PK_StringsPName) + item->GetName() + K(PK_StringsSName) + u"_" + XChar(u'A' + letter),
                    item, "the string");
          }
        }
      }
    }
  }

  // Definitions, as the types file writes them; the parameter root's type
  // is the one the firmware library's header names.
  const CXNode* root = ParamRoot();
  const XString rootType = root != nullptr ? root->GetAttribute(u"Type") : XString();
  for (const CXNode* section : {DefinitionsManual, DefinitionsAutomatic}) {
    if (section == nullptr) {
      continue;
    }
    for (const CXNode* definition : section->GetChildNodes()) {
      const XString& type = definition->GetAttribute(u"Type");
      if (IfDefOf(definition).empty() || type.empty()) {
        continue;  // commented out, or the mark of a missing Type
      }
      if (FindBaseType(definition) != nullptr) {
        declare(EScope::Ordinary, StripIndexSuffix(definition->GetName()), definition, "the type");
        continue;
      }
      const bool rooted =
          root != nullptr && (definition->GetName() == rootType || definition->GetName() == root->GetName());
      const EOrigin origin = rooted ? EOrigin::Table : EOrigin::Description;
      const XString tag = K(PK_StructPName) + type + K(PK_StructSName);
      declare(EScope::Ordinary, tag, definition, "the structure type", origin);
      declare(EScope::Tag, u"_" + tag, definition, "the structure tag", origin);
      for (const CXNode* member : definition->GetChildNodes()) {
        if (!IsSkippedElement(member) && !IsElementPastCount(member)) {
          declare(EScope::Member, StripIndexSuffix(member->GetName()), member, "the member",
                  EOrigin::Description, definition);
        }
      }
    }
  }

  // The parameter tree: each group's members, each parameter's
  // identifiers in the index, string and descriptor files.
  if (root != nullptr) {
    const XString r = StripIndexSuffix(root->GetName());
    const XString variable = K(PK_VariablePName) + r + K(PK_VariableSName);
    declare(EScope::Ordinary, variable, nullptr, "the parameter variable", EOrigin::Table);
    declare(EScope::Ordinary, u"ptr" + variable, nullptr, "the parameter variable's pointer", EOrigin::Table);
    declare(EScope::Ordinary, K(PK_CanName) + root->GetName(), nullptr, "the CAN variable", EOrigin::Table);
    for (const auto& [p, s] : {std::pair{PK_MinPName, PK_MinSName},
                               {PK_MaxPName, PK_MaxSName},
                               {PK_DefaultPName, PK_DefaultSName}}) {
      const XString table = K(PK_ConstPName) + K(p) + r + K(s) + K(PK_ConstSName);
      declare(EScope::Ordinary, table, nullptr, "the constant table", EOrigin::Table);
      declare(EScope::Ordinary, u"ptr" + table, nullptr, "the constant table's pointer", EOrigin::Table);
      declare(EScope::Ordinary,
              K(PK_ConstPName) + K(p) + K(PK_CanName) + root->GetName() + K(s) + K(PK_ConstSName), nullptr,
              "the CAN constant table", EOrigin::Table);
    }
    const XString canType = K(PK_StructPName) + K(PK_CanName) + rootType + K(PK_StructSName);
    declare(EScope::Ordinary, canType, nullptr, "the CAN structure type", EOrigin::Table);
    declare(EScope::Tag, u"_" + canType, nullptr, "the CAN structure tag", EOrigin::Table);
    // The index, string and descriptor files' own names.
    struct CIndexNames {
      PatternKey Name, PName, SName;
    };
    for (const CIndexNames& index :
         {CIndexNames{PK_ParamIndexName, PK_ParamIndexPName, PK_ParamIndexSName},
          CIndexNames{PK_StringIndexName, PK_StringIndexPName, PK_StringIndexSName},
          CIndexNames{PK_CanIndexName, PK_CanIndexPName, PK_CanIndexSName}}) {
      declare(EScope::Tag, K(PK_EnumPName) + K(index.Name) + K(PK_EnumSName), nullptr, "the index tag",
              EOrigin::Table);
      declare(EScope::Ordinary, K(index.Name), nullptr, "the index type", EOrigin::Table);
      declare(EScope::Ordinary,
              K(PK_EnumPMax) + K(index.PName) + K(index.Name) + K(index.SName) + K(PK_EnumSMax), nullptr,
              "the index maximum", EOrigin::Table);
      declare(EScope::Macro, K(PK_EnumPMax) + K(index.Name) + K(PK_EnumSMax), nullptr,
              "the index maximum define", EOrigin::Table);
    }
    declare(EScope::Ordinary, u"const" + K(PK_EnumPMax) + K(PK_ParamIndexName) + K(PK_EnumSMax), nullptr,
            "the parameter index constant", EOrigin::Table);
    for (const PatternKey key : {PK_ConfFirstName, PK_ConfLastName, PK_PstFirstName, PK_PstLastName}) {
      declare(EScope::Macro, K(key), nullptr, "the store bound", EOrigin::Table);
    }
    declare(EScope::Ordinary, K(PK_StringIndexPName) + K(PK_LanguageName) + K(PK_StringIndexSName), nullptr,
            "the language name's string index", EOrigin::Table);
    for (const auto& [name, indexPName, indexSName] :
         {std::tuple{PK_IndexDescName, PK_IDIndexPName, PK_IDIndexSName},
          std::tuple{PK_DataDescName, PK_DDIndexPName, PK_DDIndexSName}}) {
      const XString n = K(name);
      declare(EScope::Tag, K(PK_EnumPName) + n + K(PK_EnumSName), nullptr, "the descriptor index tag",
              EOrigin::Table);
      declare(EScope::Ordinary, K(PK_EnumPMax) + K(indexPName) + n + K(indexSName) + K(PK_EnumSMax), nullptr,
              "the descriptor index maximum", EOrigin::Table);
      declare(EScope::Macro, K(PK_EnumPMax) + K(PK_EnumPName) + n + K(PK_EnumSName) + K(PK_EnumSMax), nullptr,
              "the descriptor index maximum define", EOrigin::Table);
    }
    for (const PatternKey key : {PK_DataDescName, PK_IndexDescName, PK_ParamDescName, PK_CanDescName}) {
      const CDescTable table = DescTable(K(key));
      declare(EScope::Ordinary, table.TableType, nullptr, "the descriptor table type", EOrigin::Table);
      declare(EScope::Ordinary, table.TableName, nullptr, "the descriptor table", EOrigin::Table);
      declare(EScope::Ordinary, u"ptr" + table.TableName, nullptr, "the descriptor table's pointer",
              EOrigin::Table);
    }

    std::vector<const CXNode*> pending{root};
    while (!pending.empty()) {
      const CXNode* node = pending.back();
      pending.pop_back();
      if (IsSkippedElement(node) || IsElementPastCount(node)) {
        continue;
      }
      if (node != root) {
        declare(EScope::Member, StripIndexSuffix(node->GetName()), node, "the member", EOrigin::Description,
                node->GetParent());
      }
      if (!IsLeaf(node)) {
        pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
        continue;
      }
      const XString& path = NamePath(node);
      declare(EScope::Ordinary, K(PK_ParamIndexPName) + path + K(PK_ParamIndexSName), node,
              "the parameter index's enumerator");
      declare(EScope::Ordinary, K(PK_StringIndexPName) + path + K(PK_StringIndexSName), node,
              "the string index's description enumerator");
      declare(EScope::Ordinary, K(PK_StringIndexPUnit) + path + K(PK_StringIndexSUnit), node,
              "the string index's unit enumerator");
      declare(EScope::Ordinary, K(PK_IDIndexPName) + path + K(PK_IDIndexSName), node,
              "the index descriptor's name");
      declare(EScope::Ordinary, K(PK_DDIndexPName) + path + K(PK_DDIndexSName), node,
              "the data descriptor's name");
      for (int letter = 0; letter < MaxLanguages; letter++) {
        if (LanguagePresent(letter)) {
          const XString suffix = u"_" + XString(1, XChar(u'A' + letter));
          declare(EScope::Ordinary, K(PK_StringsPName) + path + K(PK_StringsSName) + suffix, node,
                  "the description");
          declare(EScope::Ordinary, K(PK_StringsPUnit) + path + K(PK_StringsSUnit) + suffix, node,
                  "the unit text");
        }
      }
      if (!node->GetAttribute(u"CanCode").empty()) {
        const XString enumerator = K(PK_CanIndexPName) + path + K(PK_CanIndexSName);
        declare(EScope::Ordinary, enumerator, node, "the CAN index's enumerator");
        declare(EScope::Ordinary, K(PK_DEnumPName) + enumerator + K(PK_DEnumSName), node,
                "the CAN index's code enumerator");
      }
      // A coded parameter compiled only under a condition keeps its place.
      bool conditional = false;
      for (const CXNode* n = node; n != nullptr && n != root; n = n->GetParent()) {
        conditional = conditional || IsConditional(IfDefOf(n));
      }
      if (conditional && IsCoded(node)) {
        declare(EScope::Ordinary, K(PK_ParamIndexPName) + path + K(PK_ParamIndexSName) + u"_absent", node,
                "the parameter index's enumerator");
      }
    }
  }
  if (const CXNode* strings = StringsSection()) {
    for (const CXNode* entry : strings->GetChildNodes()) {
      declare(EScope::Ordinary, K(PK_StringIndexPName) + entry->GetName() + K(PK_StringIndexSName), entry,
              "the string index's enumerator");
      for (int letter = 0; letter < MaxLanguages; letter++) {
        if (LanguagePresent(letter)) {
          declare(EScope::Ordinary,
                  K(PK_StringsPName) + entry->GetName() + K(PK_StringsSName) + u"_" + XChar(u'A' + letter),
                  entry, "the string");
        }
      }
    }
  }

  // One declaration per name and scope; a macro stands for its name in
  // every scope after it.
  CFaults faults(CountMessages, MaxNamedFaults, "names are declared twice");
  std::set<std::tuple<const CXNode*, XString, const CXNode*>> named;
  auto refuse = [&](const CDeclaration& later, const CDeclaration& first) {
    const CDeclaration& own = later.Origin == EOrigin::Description ? later : first;
    const CDeclaration& other = &own == &later ? first : later;
    // One message per pair of elements, for the first name they share.
    if (!named.emplace(own.Node, other.Node == nullptr ? other.Name : XString(), other.Node).second ||
        !faults.Count()) {
      return;
    }
    const std::string path = XToUtf8(DottedNames(own.Node));
    std::string otherText = XToUtf8(other.Name) + ", " + other.What;
    if (other.Node != nullptr) {
      const std::string otherPath = XToUtf8(DottedNames(other.Node));
      otherText += (otherPath == path ? " of another element " : " of ") + otherPath;
    }
    CountMessages.push_back(path + ": " + own.What + " " + XToUtf8(own.Name) +
                            " of the generated files clashes with " + otherText +
                            (other.Scope == EScope::Macro || own.Scope == EScope::Macro
                                 ? "; a macro stands for its name wherever it follows"
                                 : "; C declares a name once in a scope") +
                            ", so the files do not compile; rename one; no file is written.");
  };
  std::map<std::tuple<EScope, const CXNode*, XString>, const CDeclaration*> first;
  std::unordered_map<XString, const CDeclaration*> macros;
  for (const CDeclaration& d : declarations) {
    if (d.Scope == EScope::Macro) {
      macros.emplace(d.Name, &d);
    }
  }
  for (const CDeclaration& d : declarations) {
    // A macro of the name first: it breaks every declaration of it.
    if (d.Scope != EScope::Macro) {
      const auto macro = macros.find(d.Name);
      if (macro != macros.end() && Clash(*macro->second, d)) {
        refuse(d, *macro->second);
      }
    }
    const auto [it, fresh] = first.emplace(std::tuple{d.Scope, d.Owner, d.Name}, &d);
    if (!fresh && Clash(*it->second, d)) {
      refuse(d, *it->second);
    }
  }
  return faults.End();
}

bool CXmlGenerate::CheckConditionalUses() {
  // What the tables name and where it is declared: a condition, an
  // enumeration item, an enumeration or a definition is compiled only under
  // its conditions (an ancestor condition's own name among them), or never
  // when written commented out.
  struct CDeclared {
    const CXNode* Node;
    std::set<XString> Conditions;
    bool Never = false;
  };
  std::unordered_map<XString, CDeclared> declared;
  auto conditionsOf = [&](const CXNode* node, const CXNode* stop) {
    std::set<XString> conditions;
    for (const CXNode* n = node; n != nullptr && n != stop; n = n->GetParent()) {
      if (IsConditional(IfDefOf(n))) {
        conditions.insert(IfDefOf(n));
      }
    }
    return conditions;
  };
  if (Conditions != nullptr) {
    struct CPending {
      const CXNode* Node;
      std::set<XString> Conditions;
      bool Never;
    };
    std::vector<CPending> pending;
    for (const CXNode* section : Conditions->GetChildNodes()) {
      const bool versions = section->GetName() == u"Versions";
      for (const CXNode* child : section->GetChildNodes()) {
        pending.push_back({child, {}, !versions && IfDefOf(section).empty()});
      }
    }
    while (!pending.empty()) {
      CPending p = pending.back();
      pending.pop_back();
      const XString& ifdef = IfDefOf(p.Node);
      p.Never = p.Never || ifdef.empty();
      if (IsConditional(ifdef)) {
        p.Conditions.insert(ifdef);
      }
      const bool heading = p.Node->GetParent() != nullptr && p.Node->GetParent()->GetName() != u"Versions" &&
                           IsConditionHeading(p.Node->GetName());
      if (!heading) {
        declared.emplace(p.Node->GetName(), CDeclared{p.Node, p.Conditions, p.Never});
      }
      std::set<XString> inner = p.Conditions;
      if (!heading) {
        inner.insert(p.Node->GetName());  // its children stand inside "#ifdef" of its name
      }
      for (const CXNode* child : p.Node->GetChildNodes()) {
        pending.push_back({child, heading ? p.Conditions : inner, p.Never});
      }
    }
  }
  if (DefinitionsEnum != nullptr) {
    for (const CXNode* type : DefinitionsEnum->GetChildNodes()) {
      const bool never = IfDefOf(type).empty();
      declared.emplace(type->GetName(), CDeclared{type, conditionsOf(type, DefinitionsEnum), never});
      declared.emplace(K(PK_EnumPMax) + type->GetName() + K(PK_EnumSMax),
                       CDeclared{type, conditionsOf(type, DefinitionsEnum), never});
      for (const CXNode* item : type->GetChildNodes()) {
        declared.emplace(item->GetName(),
                         CDeclared{item, conditionsOf(item, DefinitionsEnum), never || !IsEnumItem(item)});
      }
    }
  }
  for (const CXNode* section : {DefinitionsManual, DefinitionsAutomatic}) {
    if (section != nullptr) {
      for (const CXNode* definition : section->GetChildNodes()) {
        declared.emplace(definition->GetName(), CDeclared{definition, conditionsOf(definition, section),
                                                          IfDefOf(definition).empty()});
      }
    }
  }

  // One refusal per element used where it is not compiled: its first user
  // and how many more there are.
  struct CMisuse {
    const CXNode* User;
    XString Name;
    std::string How;
    std::string Missing;
    bool Never;
    size_t More = 0;
  };
  std::vector<const CXNode*> misusedOrder;
  std::unordered_map<const CXNode*, CMisuse> misused;
  // `text` at `user`, compiled under `conditions`, names what it uses.
  auto use = [&](const CXNode* user, const std::set<XString>& conditions, XStringView text,
                 const std::string& how) {
    for (const XString& name : Identifiers(text)) {
      const auto it = declared.find(name);
      if (it == declared.end() || it->second.Node == user) {
        continue;
      }
      const CDeclared& d = it->second;
      std::string missing;
      for (const XString& condition : d.Conditions) {
        if (!conditions.contains(condition)) {
          missing += (missing.empty() ? "\"" : ", \"") + XToUtf8(condition) + "\"";
        }
      }
      if (!d.Never && missing.empty()) {
        continue;
      }
      const auto [entry, fresh] = misused.emplace(d.Node, CMisuse{user, name, how, missing, d.Never});
      if (fresh) {
        misusedOrder.push_back(d.Node);
      } else if (entry->second.User != user) {
        entry->second.More++;
      }
    }
  };
  // The parameter tree: types, values, counts and the descriptors' options.
  if (const CXNode* root = ParamRoot()) {
    std::vector<const CXNode*> pending{root};
    while (!pending.empty()) {
      const CXNode* node = pending.back();
      pending.pop_back();
      if (IsElementPastCount(node)) {
        continue;
      }
      pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
      const std::set<XString> conditions = conditionsOf(node, nullptr);
      XString type = node->GetAttribute(u"Type");
      std::erase(type, u'*');
      use(node, conditions, type, "its Type");
      use(node, conditions, node->GetAttribute(u"Count"), "its Count");
      if (!IsLeaf(node)) {
        continue;
      }
      for (const char16_t* attribute : {u"Min", u"Max", u"Default", u"CanCode"}) {
        use(node, conditions, node->GetAttribute(attribute), "its " + XToUtf8(attribute));
      }
      use(node, conditions, GetParamOption(node), "the option of its descriptor");
      if (const CXNode* enumeration = FindEnumType(type);
          enumeration != nullptr && enumeration->GetChildCount() > 0) {
        use(node, conditions, enumeration->GetChildNodes().front()->GetName(),
            "the first item of its enumeration, which names its unit text");
      }
    }
  }
  // The definitions' members, and the enumeration items' values.
  for (const CXNode* section : {DefinitionsManual, DefinitionsAutomatic}) {
    for (const CXNode* definition : section != nullptr ? section->GetChildNodes() : std::vector<CXNode*>{}) {
      if (IfDefOf(definition).empty()) {
        continue;
      }
      use(definition, conditionsOf(definition, section), definition->GetAttribute(u"Type"), "its Type");
      for (const CXNode* member : definition->GetChildNodes()) {
        if (IsSkippedElement(member) || IsElementPastCount(member)) {
          continue;
        }
        XString type = member->GetAttribute(u"Type");
        std::erase(type, u'*');
        use(member, conditionsOf(member, section), type, "its Type");
        use(member, conditionsOf(member, section), member->GetAttribute(u"Count"), "its Count");
      }
    }
  }
  if (DefinitionsEnum != nullptr) {
    for (const CXNode* type : DefinitionsEnum->GetChildNodes()) {
      for (const CXNode* item : type->GetChildNodes()) {
        if (!IfDefOf(type).empty() && IsEnumItem(item)) {
          use(item, conditionsOf(item, DefinitionsEnum), item->GetAttribute(u"DValue"), "its DValue");
        }
      }
    }
  }
  CFaults faults(CountMessages, MaxNamedFaults, "elements are used where they are not compiled");
  for (const CXNode* node : misusedOrder) {
    if (!faults.Count()) {
      continue;
    }
    const CMisuse& m = misused[node];
    const std::string user = XToUtf8(DottedNames(m.User));
    CountMessages.push_back(
        user + " uses " + XToUtf8(m.Name) + " (" + m.How + ")" +
        (m.More > 0 ? ", as do " + std::to_string(m.More) + " more elements," : ",") + " but " +
        XToUtf8(DottedNames(node)) +
        (m.Never ? " is written commented out (an empty IfDef, its own or an enclosing one's)"
                 : " is compiled only under " + m.Missing + ", which " + user + " is not") +
        ", so the generated files do not compile without the symbol; give the use the same IfDef, or make it "
        "TRUE; no file is written.");
  }
  return faults.End();
}

bool CXmlGenerate::CheckIndexCounts(XString& failure) {
  bool sound = true;
  std::vector<const CXNode*> pending{ParamRoot()};
  while (!pending.empty()) {
    const CXNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr || IsSkippedElement(node)) {
      continue;
    }
    if (!IsLeaf(node)) {
      pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
      continue;
    }
    // The index descriptor takes the innermost array of each index; the
    // parameter code has 3, 6 and 10 bits for the three.
    bool taken[3] = {false, false, false};
    for (const CXNode* a = node; a != nullptr; a = a->GetParent()) {
      const XString& count = a->GetAttribute(u"Count");
      const XString& index = a->GetAttribute(u"Index");
      const int dimension = index == u"0" ? 0 : index == u"1" ? 1 : index == u"2" ? 2 : -1;
      if (count.empty() || dimension < 0 || taken[dimension]) {
        continue;
      }
      taken[dimension] = true;
      if (CountValue(count) > MaxIndexCount[dimension]) {
        Refuse(XToUtf8(NamePath(node)) + ": Count " + XToUtf8(count) + " of index " +
               std::to_string(dimension) + " is more than the " + std::to_string(MaxIndexCount[dimension]) +
               " elements a parameter code can address; no file is written.");
        sound = false;
      }
    }
  }
  if (!sound) {
    failure = u"// Index count out of range\n\n\n";
  }
  return sound;
}

void CXmlGenerate::NumberParameters(const CXNode* node, std::unordered_map<XString, int32_t>& numbers,
                                    int32_t& count) const {
  if (node == nullptr || IsSkippedElement(node)) {
    return;
  }
  if (IsLeaf(node)) {
    numbers.emplace(NamePath(node), count++);
    return;
  }
  for (const CXNode* child : node->GetChildNodes()) {
    NumberParameters(child, numbers, count);
  }
}

const CXNode* CXmlGenerate::FindMisnumbered(const CXNode* node,
                                            const std::unordered_map<XString, int32_t>& numbers,
                                            int32_t& number) const {
  if (node == nullptr || IsElementPastCount(node)) {
    return nullptr;
  }
  if (IsLeaf(node)) {
    // Every element of an array answers by its own CommCode, and the device
    // by the number of the array, which its element 0 gives the name.
    const auto it = numbers.find(NamePath(node));
    int64_t code = -1;
    if (!IsCoded(node) || it == numbers.end() ||
        (ReadCommCode(node->GetAttribute(u"CommCode"), Conditions, code) && code == it->second)) {
      return nullptr;
    }
    number = it->second;
    return node;
  }
  for (const CXNode* child : node->GetChildNodes()) {
    if (const CXNode* found = FindMisnumbered(child, numbers, number)) {
      return found;
    }
  }
  return nullptr;
}

bool CXmlGenerate::CheckParameterNumbering(XString& failure) {
  std::unordered_map<XString, int32_t> numbers;
  int32_t count = 0;
  NumberParameters(ParamRoot(), numbers, count);
  if (count > MaxParameters) {
    Refuse("the description has " + std::to_string(count) + " parameters; a parameter code numbers at most " +
           std::to_string(MaxParameters) + "; no file is written.");
    failure = u"// Too many parameters\n\n\n";
    return false;
  }
  int32_t number = 0;
  if (const CXNode* parameter = FindMisnumbered(ParamRoot(), numbers, number)) {
    Refuse(XToUtf8(DottedNames(parameter)) + " has CommCode \"" +
           XToUtf8(parameter->GetAttribute(u"CommCode")) + "\", but the generated tables number it " +
           std::to_string(number) +
           ", so that a tool reading the description would reach another parameter by that code; no file "
           "is written. A normalization with -n -comm numbers the codes as the tables do.");
    failure = u"// A CommCode that is not the parameter's number\n\n\n";
    return false;
  }
  return true;
}
