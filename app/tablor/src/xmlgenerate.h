// C table generator: one operation per family of generated files, each
// walking the loaded device description and writing its header and source
// through the model's generated-file writer.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xmlib.h"

class CXmlGenerate : public CXmLib {
 public:
  // The generator families that a run selects, in the order they run.
  struct CSelection {
    bool Conditions = false;
    bool EnumTypes = false;
    bool Types = false;
    bool Variables = false;
    bool Constants = false;
    bool ParamIndex = false;
    bool StringIndex = false;
    bool Strings = false;
    bool StringTable = false;
    bool IndexDesc = false;
    bool DataDesc = false;
    bool ParamDesc = false;
    bool Can = false;  // the six CAN families
    static CSelection All();
    bool Any() const;
  };

  // Limits of the parameter code's fields.
  static constexpr int32_t MaxParameters = 4096;
  static constexpr int32_t MaxIndexCount[3] = {8, 64, 1024};

  explicit CXmlGenerate(std::unique_ptr<CWriter> writer);

  // Runs the selected generators in their fixed order, each once, and
  // writes their files together, only when none of them refused the
  // description and every file could be made: a refused run leaves every
  // generated file as it was. What the description alone decides (its
  // Counts and arrays, its ordinal enumerations, and for the selected
  // families its index counts and its number of parameters) is checked
  // before any generator runs. False when the run was refused or a file
  // could not be written.
  bool Generate(const CSelection& selection);

  // The largest item count of an enumeration that its parameters' type
  // holds, enum8_t for VT_ENUM8 and VT_DENUM8, enum16_t for VT_ENUM16 and
  // VT_DENUM16: the count is the maximum of such a parameter.
  static constexpr int32_t MaxEnumItems8 = 127;
  static constexpr int32_t MaxEnumItems16 = 32767;

  // ---- generator operations (each returns the text written last, or the
  // comment of the failure that stopped it) ----
  XString GenerateConditions();
  XString GenerateEnumTypes();
  XString GenerateTypes();
  XString GenerateVariables();
  XString GenerateConstants();
  XString GenerateParamIndex();
  XString GenerateStringIndex();
  XString GenerateStrings();
  XString GenerateStringTable();
  XString GenerateIndexDesc();
  XString GenerateDataDesc();
  XString GenerateParamDesc();
  XString GenerateCanIndex();
  XString GenerateCanParamIndex();
  XString GenerateCanTypes();
  XString GenerateCanVariables();
  XString GenerateCanConstants();
  XString GenerateCanDesc();

  // ---- shared text helpers ----
  // C type name of a Type attribute text, and of a definition element. A
  // name that no section defines gives the mark "??? node " and notes `of`,
  // the element whose type it is, as a place the generators cannot write.
  XString GetTypeText(XStringView typeName, XStringView prefix, XStringView suffix,
                      const CXNode* of = nullptr) const;
  XString GetDefinitionTypeText(const CXNode* definition, XStringView prefix, XStringView suffix,
                                XStringView typeName = {}, const CXNode* of = nullptr) const;
  // The definition a type name names: the first of Definitions.Implicit,
  // Manual, Enum and Automatic with that name, or null.
  const CXNode* FindDefinition(XStringView typeName) const;
  // The C literal of a value text for a parameter resting on that base type.
  // An empty value has none unless the type is a string: it notes `of`'s
  // `attribute` as a place the generators cannot write (an integer's empty
  // value gives the mark "??? empty value ").
  XString FormatValue(XStringView value, XStringView baseType, const CXNode* of = nullptr,
                      XStringView attribute = {}) const;
  // Comment text safe after "//": a line end would let the rest of the
  // comment escape into the code, and a final backslash would splice the
  // next line into the comment.
  static XString EscapeComment(XStringView text);
  // Text safe inside a C string literal.
  static XString EscapeString(XStringView text);
  // Not empty and not "TRUE" in any letter case.
  static bool IsConditional(XStringView ifdef);
  // ASCII letters, digits and '_', not starting with a digit, and no keyword of C.
  static bool IsCIdentifier(XStringView name);
  static bool IsCKeyword(XStringView name);
  // "TRUE" in any letter case.
  static bool IsTrue(XStringView text);
  // The names of the element and its ancestors, outermost first, joined by ".".
  static XString DottedNames(const CXNode* node);

 protected:
  // The stack of conditions (IfDef symbols) that encloses a generated item.
  using CConditions = std::vector<XString>;

  // Progress message, loaded-document check and the checks of Parameters,
  // Parameters.Param and (when asked) Definitions, Definitions.Enum and
  // Strings. False with the failure comment in `failure` when a required
  // section is missing.
  bool StartGenerator(std::string_view progress, bool needsParameters, bool needsDefinitions,
                      bool reportsEnumAndStrings, XString& failure);
  CXNode* ParamRoot() const;
  CXNode* StringsSection() const;

  const XString& K(PatternKey key) const { return Key(key); }
  static XString IncludeLine(XStringView name);
  // "\t//" and the node's Comment made safe for a line comment; empty
  // without a Comment (remembered per loaded document).
  const XString& CommentOf(const CXNode* node) const;
  // The node's IfDef (remembered per loaded document).
  const XString& IfDefOf(const CXNode* node) const;
  // The node's description ("Desc_" and the letter) or unit text ("Unit_")
  // in language `letter` (0 for A); its attributes are read once for all
  // languages.
  const XString& LanguageText(const CXNode* node, bool units, int letter) const;
  // The name path less "root" and "Parameters", remembered per loaded document.
  const XString& NamePath(const CXNode* node) const;
  // The folder form of a File key; warns when the key leads out of the input's folder.
  std::filesystem::path HeaderPath(PatternKey key);
  // The source beside a header: only a trailing ".h" becomes ".c". False
  // (with a message) when the key has no trailing ".h", so that a source
  // never takes its header's place.
  bool SourcePath(PatternKey key, const std::filesystem::path& header, std::filesystem::path& source);
  // One language's header and source beside a checked header path: the
  // language suffix ("_A") before the extensions.
  static void LanguagePaths(const std::filesystem::path& header, XStringView suffix,
                            std::filesystem::path& languageHeader, std::filesystem::path& languageSource);
  // The key's text with a trailing ".h" removed (an empty text when it has none).
  XString KeyStem(PatternKey key) const;
  bool CheckHeaderKey(PatternKey key);
  // The comment a generator returns when a file key is no header name.
  static XString HeaderKeyFailure(PatternKey key);
  // The header and source paths of a file key (see HeaderPath and
  // SourcePath); false with the failure comment when the key is no header.
  bool FilePaths(PatternKey key, std::filesystem::path& header, std::filesystem::path& source,
                 XString& failure);
  void Write(const std::filesystem::path& path, PatternKey subtitle, XStringView text,
             std::string_view codePage = "CP1250");

  // The C names of a descriptor table (data, index, parameter or CAN
  // descriptors) from its name key's text.
  struct CDescTable {
    XString ItemType;   // the record type of one entry
    XString TableType;  // the array type
    XString TableName;  // the constant table
  };
  CDescTable DescTable(XStringView name) const;
  // The header of the data or index descriptors: the enum of the entries
  // (`members`, each named by the index keys), its maximum, the table type,
  // the alias defines and the table's declaration, under the root's
  // condition. Comments begin with `comment` ("// DataDesc").
  XString DescEnumHeader(XStringView guard, XStringView name, PatternKey indexPName, PatternKey indexSName,
                         XStringView comment, const CDescTable& table, XStringView members,
                         XStringView aliases) const;
  // The header of the parameter or CAN descriptors: a table sized by the
  // maximum of the index that `indexFile` declares (its name from
  // `indexName`), and the table's declaration.
  XString DescIndexedHeader(XStringView guard, PatternKey indexFile, PatternKey indexName, XStringView comment,
                            const CDescTable& table) const;
  // The table's definition with its entries, and the pointer to it.
  static XString DescTableDefinition(const CDescTable& table, XStringView comment, XStringView items);

  // A parameter: its type rests on an implicit base type (remembered per loaded document).
  bool IsLeaf(const CXNode* node) const;
  // An array element other than element 0: its array is written once, from
  // element 0 (remembered per loaded document).
  bool IsSkippedElement(const CXNode* node) const;
  // An array element whose index is not below its resolved Count (one kept
  // after the Count was lowered).
  bool IsElementPastCount(const CXNode* node) const;
  const CXNode* FindEnumType(XStringView name) const;
  // A Count text's value (ReadCount); -1 when it is no number of elements.
  int32_t CountValue(XStringView count) const;
  // The product of the resolved Count values of the node and its ancestors
  // (0 when none has a Count, -1 when one cannot be resolved).
  int32_t ResolvedTotalCount(const CXNode* node) const;
  // The walk of the parameter tables: array elements past element 0 are
  // skipped, each conditional node is enclosed in its #ifdef, structures are
  // descended into and each parameter gives the text of `leaf`. With
  // `absent`, a conditional node below the root gets an #else branch with
  // the text of `absent` for each coded parameter it holds (its inner
  // conditions left aside), so that those keep their places when the symbol
  // is not defined.
  XString WalkParameters(const CXNode* node, const std::function<XString(const CXNode*)>& leaf,
                         const std::function<XString(const CXNode*)>& absent = nullptr) const;
  // A parameter the tools address by number: it has a CommCode.
  static bool IsCoded(const CXNode* parameter);
  // The coded parameters of a subtree, in walk order, conditions left aside.
  void CollectCodedParameters(const CXNode* node, std::vector<const CXNode*>& coded) const;
  // Writes "Failure " and the message, and notes that the run is refused.
  void Refuse(const std::string& message);
  // Notes a place of the description that the running operation cannot
  // write C for: the node (none: the place is unknown) and what it lacks
  // ("has no Type"); `derived` when that is what a normalization derives
  // (a type, a value), which a minimized description leaves out. While one
  // is noted the operation writes no file, and refuses the run naming the
  // first place, so that the mark standing in its text never reaches a file.
  void NoteUnwritable(const CXNode* node, const std::string& what, bool derived = true) const;
  // A character of the description that a file's code page cannot hold
  // refuses the run naming the element, the attribute (or its name or text)
  // and the character, once per place.
  bool ReportUnconvertible(const std::filesystem::path& path, std::string_view codePage, XStringView text,
                           size_t position) override;
  // The text of the description that the character at `position` of the
  // file's text comes from; no node when none holds it (the banner's).
  struct CTextPlace {
    const CXNode* Node = nullptr;
    XString Attribute;  // empty: the node's name or own text
    XStringView Value;
    size_t Offset = 0;  // of the character in Value
    bool IsName = false;
  };
  CTextPlace FindTextPlace(XStringView text, size_t position) const;
  // An enum item that the enum types file writes as an enumerator.
  static bool IsEnumItem(const CXNode* item);
  // "Constant", "Hardware" or "Software" in any letter case: a heading of
  // the conditions, no condition itself.
  static bool IsConditionHeading(XStringView name);
  // What a refusal of something a minimized description leaves out adds.
  static const char* const NormalizeAgain;

  // ---- what the generator refuses (xmlgenchecks.cpp) ----
  // What every generator needs of the description, checked before any of
  // them runs (the list is at the top of xmlgenchecks.cpp). False with a
  // message per fault. The document is walked once per load; later calls
  // repeat the answer and its messages.
  bool CheckDescription();
  // At most MaxParameters parameters, so that every number fits a
  // parameter code, and every CommCode the number the tables give its
  // parameter, so that a tool addresses by it the parameter the device
  // answers for. False with a message.
  bool CheckParameterNumbering(XString& failure);
  // Every array's Count fits the bits its Index has in a parameter code
  // (MaxIndexCount). False with a message per parameter that exceeds one.
  bool CheckIndexCounts(XString& failure);

  static XString Number(int64_t value);
  static XString CounterText(int32_t value);  // "<n> "
  static XString OpenConditions(const CConditions& conditions);
  static XString CloseConditions(const CConditions& conditions);
  // True when every condition of `inner`'s first entries equals `outer`'s:
  // an item under `outer` is compiled whenever one under `inner` is.
  static bool ConditionsCover(const CConditions& outer, const CConditions& inner);

 private:
  void BuildLookups();
  void RunGenerators(const CSelection& selection);

  // The checks of CheckDescription, in the order it runs them.
  bool CheckCounts(const CXNode* node);
  bool CheckArrayEntries(const CXNode* node);
  bool ArrayEntriesMatch(const std::vector<CXNode*>& children, const std::vector<size_t>& positions,
                         XStringView base, int32_t count) const;
  bool CheckGroupTypes();
  std::string GroupTypeFault(const CXNode* group, const CXNode* type) const;
  bool CheckEnumCounts(const CXNode* node);
  bool CheckEnumValues();
  bool CheckNames();
  bool CheckIfDefs();
  bool CheckSelfTypedParameters();
  bool CheckDeclarations();
  bool CheckConditionalUses();
  // The parameter index's numbers of a subtree's parameters by name path,
  // in the order it numbers them from `count` on; `count` ends past the last.
  void NumberParameters(const CXNode* node, std::unordered_map<XString, int32_t>& numbers,
                        int32_t& count) const;
  // The first parameter, in document order, whose CommCode is not the
  // number `numbers` gives it (then in `number`); null when there is none.
  const CXNode* FindMisnumbered(const CXNode* node, const std::unordered_map<XString, int32_t>& numbers,
                                int32_t& number) const;
  // The command that brings a description whose group no longer matches
  // its type up to date: -n, or -n -comm when the parameters' numbers
  // changed with it.
  std::string GroupRemedy(bool automatic) const;
  // The entries a refused array's message lists before it skips to the last.
  static constexpr size_t MaxNamedEntries = 8;
  // The messages of one kind of fault before only their number is given.
  static constexpr size_t MaxNamedFaults = 20;
  XString WalkParameters(const CXNode* node, const CXNode* root, const std::function<XString(const CXNode*)>& leaf,
                         const std::function<XString(const CXNode*)>& absent) const;

  // Types
  XString TypesSection(CXNode* section, std::string_view name, bool forward);
  XString GetForwardTypesText(const CXNode* node, bool top) const;
  XString GetTypesText(const CXNode* node, bool top) const;
  XString GetCanTypesText(const CXNode* node) const;
  // Constants
  // A constants header: guard, includes (the type headers last), the
  // declaration of the table.
  XString ConstantsHeader(XStringView guard, XStringView typeIncludes, XStringView declaration) const;
  XString GetInitializerText(const CXNode* node, bool top, int level, int kind, bool& endsWithBrace) const;
  XString GetCanRowsText(const CXNode* node, int kind) const;
  // Conditions
  XString ConditionsVersionsBlock();
  XString VersionConstant(std::string_view name);
  XString ConditionsTreeBlock(CXNode* section, std::string_view name);
  XString DefineTree(const CXNode* node, bool top, int level, XStringView inheritedPrefix);
  // Parameter index
  XString WriteParamIndexItems(const CXNode* node);
  // CAN index
  XString WriteCanIndexItems(const CXNode* node, bool codeMode);
  void CollectCanParamIndex(const CXNode* node);
  XString WriteIfdefPairItems() const;
  // Descriptors
  XString WriteParamDescItems(const CXNode* node, const CXNode* root) const;
  XString GetParamOption(const CXNode* node) const;
  XString WriteCanDescItems(const CXNode* node, const CXNode* root) const;
  // String index, strings, string tables
  XString GatherParamStringIds(const CXNode* node, bool units);
  XString CollectEnumStringIds(const CXNode* enumSection);
  XString CollectStringIds(const CXNode* strings);
  XString StringIdLine(XStringView member, const CXNode* element);
  // The declarations of a subtree's description or unit texts in language
  // `letter` (`suffix` "_A" for 0), appended to `out`.
  void WriteParamStrings(const CXNode* node, bool units, int letter, XStringView suffix,
                         CConditions& conditions, XString& out);
  XString WriteEnumStrings(const CXNode* enumSection, XStringView suffix, CConditions& conditions);
  XString WriteSectionStrings(const CXNode* strings, XStringView suffix, CConditions& conditions);
  // Appends the declaration of a text, or its alias of an equal one.
  void DeclareString(XString& out, XStringView identifier, XStringView text, XStringView comment,
                     const CConditions& conditions);
  XString WriteStringDefinitions() const;
  // The string table's entries of a subtree, appended to `out`.
  void WriteParamStringRefs(const CXNode* node, bool units, XStringView suffix, XString& out) const;
  XString WriteEnumStringRefs(const CXNode* enumSection, XStringView suffix) const;
  XString WriteSectionStringRefs(const CXNode* strings, XStringView suffix) const;
  // Index and data descriptors
  XString CollectIndexDesc(const CXNode* node, CConditions& conditions);
  XString WriteIndexDescItems() const;
  XString WriteIndexDescAliases() const;
  XString CollectDataDesc(const CXNode* node);
  XString WriteDataDescItems() const;
  XString WriteDataDescAliases() const;

  // Look-ups of the loaded document, built by the first operation after a
  // load (generators never change the document): definitions by name.
  uint64_t LookupLoad = 0;
  std::unordered_map<XString, const CXNode*> EnumTypes;
  // The first definition of each name, in the order types are looked up
  // (Implicit, Manual, Enum, Automatic); built for the loaded document.
  std::unordered_map<XString, const CXNode*> DefinitionsByName;
  const CXDocument* LookupDocument = nullptr;
  // Memo of the walks' repeated questions: a description of thousands of
  // parameters is walked several times per language, by every operation.
  struct CNodeFacts {
    int8_t Leaf = -1;     // IsLeaf; -1 until asked
    int8_t Skipped = -1;  // IsSkippedElement; -1 until asked
    bool HasPath = false;
    bool HasComment = false;
    XString Path;                    // NamePath
    XString Comment;                 // CommentOf
    const XString* IfDef = nullptr;  // IfDefOf; null until asked
    // LanguageText: descriptions A to J, then units A to J (null: none).
    bool HasTexts = false;
    std::array<const XString*, 2 * MaxLanguages> Texts{};
  };
  CNodeFacts& Facts(const CXNode* node) const;
  mutable uint64_t FactsLoad = 0;
  mutable std::unordered_map<const CXNode*, CNodeFacts> NodeFacts;
  // The node asked last: a walk asks several questions of each node in turn.
  mutable const CXNode* LastNode = nullptr;
  mutable CNodeFacts* LastFacts = nullptr;
  // The outcome of CheckDescription for the load it was made for, with its messages.
  uint64_t CountsCheckedLoad = 0;
  bool CountsSound = true;
  std::vector<std::string> CountMessages;
  // A generator refused the description, or a file could not be made.
  bool Failed = false;
  // The places the running operation cannot write (NoteUnwritable), each
  // as the refusal that names it.
  mutable std::vector<std::string> Unwritable;
  // The refusals of such places already written for the load they name, so
  // that the operations meeting one place name it once.
  uint64_t UnwritableLoad = 0;
  std::unordered_set<std::string> UnwritableRefused;
  // The same for the description's characters a file's code page cannot hold.
  std::unordered_set<std::string> UnconvertibleRefused;
  // Names of enum types of which some element has an item with a DValue.
  std::unordered_set<XString> ValuedEnums;

  // Strings of one language: the definitions in declaration order, and for
  // each text the definitions that declare it with their conditions. Texts
  // and comments are views of the loaded document and the model's memos,
  // which outlive a language's pass.
  struct CStringDefinition {
    XString Identifier;
    XStringView Text;
    XStringView Comment;
  };
  std::vector<CStringDefinition> StringDefinitions;
  struct CDeclaredString {
    size_t Definition;  // in StringDefinitions
    CConditions Conditions;
  };
  std::unordered_map<XStringView, std::vector<CDeclaredString>> DeclaredStrings;

  // Index descriptors: the distinct entries with the conditions they are
  // compiled under, the aliases, and the entries of each dimension key.
  struct CIndexDesc {
    XString Name;
    XString Texts[6];  // count0, size0, count1, size1, count2, size2
    XString Comment;
    CConditions Conditions;
  };
  struct CAlias {
    XString Name;
    XString Target;
    XString Comment;
  };
  std::vector<CIndexDesc> IndexDescs;
  std::vector<CAlias> IndexDescAliases;
  std::unordered_map<XString, std::vector<size_t>> IndexDescByKey;
};
