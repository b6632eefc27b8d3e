// Device-description model: loads a device-description file with the pattern
// file "Tablor.xml" beside it, checks and completes its sections, and offers
// the normaliser and the generators their shared helpers, work lists and the
// generated-file writer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qelxml/qelxml.h"

// The 124 keys of Patterns.Generate, in the order in which they are read.
// clang-format off
#define TABLOR_PATTERN_KEYS(X)                                                                                  \
  X(FileConditions) X(FileEnumTypes) X(FileTypes) X(FileVariables) X(FileConstantsMin) X(FileConstantsMax)      \
  X(FileConstantsDefault) X(FileParamIndex) X(FileStringIndex) X(FileStrings) X(FileStringTable)                \
  X(FileIndexDesc) X(FileDataDesc) X(FileParamDesc) X(FileCanIndex) X(FileCanParamIndex) X(FileCanTypes)        \
  X(FileCanVariables) X(FileCanConstantsMin) X(FileCanConstantsMax) X(FileCanConstantsDefault) X(FileCanDesc)   \
  X(Title) X(Author)                                                                                            \
  X(SubtitleConditions) X(SubtitleEnum) X(SubtitleTypes) X(SubtitleVariables) X(SubtitleConstantsMin)          \
  X(SubtitleConstantsMax) X(SubtitleConstantsDefault) X(SubtitleParamIndex) X(SubtitleStringIndex)             \
  X(SubtitleStrings) X(SubtitleStringTable) X(SubtitleIndexDesc) X(SubtitleDataDesc) X(SubtitleParamDesc)      \
  X(SubtitleCanIndex) X(SubtitleCanParamIndex) X(SubtitleCanTypes) X(SubtitleCanVariables)                     \
  X(SubtitleCanConstantsMin) X(SubtitleCanConstantsMax) X(SubtitleCanConstantsDefault) X(SubtitleCanDesc)      \
  X(EnumPName) X(EnumSName) X(DEnumPName) X(DEnumSName) X(EnumPMax) X(EnumSMax) X(ConfFirstName)              \
  X(ConfLastName) X(PstFirstName) X(PstLastName) X(ConstPName) X(ConstSName) X(MinPName) X(MinSName)           \
  X(MaxPName) X(MaxSName) X(DefaultPName) X(DefaultSName) X(IndexType) X(ParamIndexName) X(ParamIndexPName)    \
  X(ParamIndexSName) X(StringIndexName) X(StringIndexPName) X(StringIndexSName) X(StringIndexPUnit)            \
  X(StringIndexSUnit) X(StringsPName) X(StringsSName) X(StringsPUnit) X(StringsSUnit) X(StringName)            \
  X(StringTablePName) X(StringTableSName) X(String8PValue) X(String8SValue) X(StringPValue) X(StringSValue)     \
  X(Char8PValue) X(Char8SValue) X(CharPValue) X(CharSValue) X(LanguageName) X(StructPName) X(StructSName)      \
  X(IndexDescName) X(IndexDescPName) X(IndexDescSName) X(IndexDescPType) X(IndexDescSType) X(IDIndexType)      \
  X(IDIndexPName) X(IDIndexSName) X(DataDescName) X(ParamDescName) X(ParamOffsetType) X(ParamByteType)         \
  X(VariablePName) X(VariableSName) X(DDIndexPName) X(DDIndexSName) X(ReadOnly) X(Dynamic) X(Local) X(Secret)  \
  X(Valid) X(Access0) X(AccessPName) X(AccessSName) X(CanName) X(CanIndexName) X(CanIndexPName)               \
  X(CanIndexSName) X(CanParamIndexName) X(CanDescName) X(CanDescPType) X(CanDescSType) X(CanOffsetType)
// clang-format on

enum PatternKey : int {
#define TABLOR_KEY_ENUM(name) PK_##name,
  TABLOR_PATTERN_KEYS(TABLOR_KEY_ENUM)
#undef TABLOR_KEY_ENUM
  PK_COUNT
};

// The fixed C tokens every load sets, in this order.
enum CToken : int {
  CT_Blank,           // " ", also the separator of the language names
  CT_Tab,             // "\t"
  CT_TabComment,      // "\t//"
  CT_Comment,         // "//"
  CT_Define,          // "#define"
  CT_Ifdef,           // "#ifdef"
  CT_Ifndef,          // "#ifndef"
  CT_Endif,           // "#endif"
  CT_Struct,          // "struct"
  CT_CloseBrace,      // "}"
  CT_Typedef,         // "typedef"
  CT_Enum,            // "enum"
  CT_StrPConstStore,  // "str_pconst_store"
  CT_StrPConst,       // "str_pconst"
  CT_CharConstPtr,    // "char_t* const"
  CT_Table,           // "Table"
  CT_MaxLanguage,     // "MAX_LANGUAGE"
  CT_Null,            // "NULL"
  CT_COUNT
};

// Text of an XML file status (XLoadFile, XSaveFile).
const char* XFileStatusText(int status);
// Why a file could not be saved: the system's text of the error, or, for 0,
// that the path names something other than a regular file.
std::string XFileErrorText(int error);

class CXmLib {
 public:
  // Message sink of the model, the normaliser and the generators: one finished
  // message (UTF-8, no line end) per call. Messages are never printf formats,
  // so a '%' in a file or element name reaches the output unchanged.
  class CWriter {
   public:
    virtual ~CWriter() = default;
    virtual void Write(std::string_view message) = 0;
  };

  // Where generated files go: the files themselves in a run, memory where a
  // test or fuzzer looks at them. One file at a time: Open, then Store.
  class COutput {
   public:
    virtual ~COutput() = default;
    // Starts the file (which keeps its old content until Store); false with the
    // system's reason when it cannot be.
    virtual bool Open(const std::filesystem::path& path, std::string& reason) = 0;
    // The opened file's whole content; false with the reason when it was not
    // stored whole.
    virtual bool Store(std::string_view content, std::string& reason) = 0;
  };

  // A generated file held back, converted, until the run can write all of them.
  struct CGeneratedFile {
    std::filesystem::path Path;
    std::string Content;
  };

  static constexpr int MaxLanguages = 10;  // languages A to J
  static constexpr const char16_t* PatternFileName = u"Tablor.xml";

  // Takes ownership of the writer (null: messages are dropped).
  explicit CXmLib(std::unique_ptr<CWriter> writer);
  virtual ~CXmLib();
  CXmLib(const CXmLib&) = delete;
  CXmLib& operator=(const CXmLib&) = delete;

  // Back to the initial state: nothing loaded, load failed.
  void Reset();
  // Loads the pattern file from the input file's folder, then the input file,
  // and checks its sections. Messages go to the writer; LoadFailed tells the outcome.
  void Load(const std::filesystem::path& path);
  bool LoadFailed() const { return LoadFailedFlag; }

  // ---- loaded state ----
  CWriter& Writer() { return *MessageWriter; }
  void Message(std::string_view message) { MessageWriter->Write(message); }
  const std::filesystem::path& InputPath() const { return InputPathName; }
  CXNode* InputRoot() const { return InputRootNode; }
  const CXNode* PatternRoot() const { return PatternRootNode; }
  // A key's text, and the input file's folder followed by its text.
  const XString& Key(PatternKey key) const { return (*Keys)[key].Text; }
  const std::filesystem::path& KeyPath(PatternKey key) const { return (*Keys)[key].Path; }
  static const char* KeyName(PatternKey key);
  const XString& Token(CToken token) const { return Tokens[token]; }
  const XString& LanguageNames() const { return LanguageNamesText; }
  bool LanguagePresent(int letter) const {
    return letter >= 0 && letter < MaxLanguages && LangPresent[letter];
  }
  const XString& LanguageDesc(int letter) const { return LangDesc[letter]; }

  // Pattern sections (Patterns and its templates), read only: models that
  // load the same unchanged pattern file share its document. Then the
  // input sections.
  const CXNode* PatternsNode = nullptr;
  const CXNode* PatternConditions = nullptr;
  const CXNode* PatternDefinitions = nullptr;
  const CXNode* PatternDefinitionsStruct = nullptr;
  const CXNode* PatternDefinitionsEnum = nullptr;
  const CXNode* PatternDefinitionsEnumType = nullptr;
  const CXNode* PatternStrings = nullptr;
  const CXNode* PatternGenerate = nullptr;
  CXNode* Conditions = nullptr;
  CXNode* ConditionsVersions = nullptr;
  CXNode* ConditionsManual = nullptr;
  CXNode* ConditionsAutomatic = nullptr;
  CXNode* Definitions = nullptr;
  CXNode* DefinitionsLanguages = nullptr;
  CXNode* DefinitionsImplicit = nullptr;
  CXNode* DefinitionsManual = nullptr;
  CXNode* DefinitionsEnum = nullptr;
  CXNode* DefinitionsAutomatic = nullptr;

  // Running numbers of the numbering passes and generators; 0 after a load.
  int32_t ParamCounter = 0;
  int32_t CanCounter = 0;
  int32_t StringCounter = 0;

  // The input document (null while nothing is loaded).
  CXDocument* InputDocument() const { return InputDoc.get(); }
  // Changes with every load and reset, so that what was derived from one
  // loaded document is never taken for another's.
  uint64_t LoadNumber() const { return LoadCount; }

  // ---- names and paths (absent nodes answer as noted) ----
  // Names of the node and its ancestors, outermost first, joined by the
  // separator; counted components lose their index suffix. Absent: empty.
  static XString GetNamePath(const CXNode* node, XStringView separator);
  // The name; a counted node's name without suffix and "[0]". Absent: "??? node".
  static XString GetFirstElementName(const CXNode* node);
  // C access path of the node's first element, less "root.Parameters.".
  static XString GetFirstElementPath(const CXNode* node);
  static CXNode* FirstLeaf(CXNode* node);
  static CXNode* LastLeaf(CXNode* node);

  // ---- counts ----
  static XString GetCountText(const CXNode* node);     // "??? node" when absent
  static XString GetCountProduct(const CXNode* node);  // "a * b * c"
  static int32_t GetCount(const CXNode* node);         // 0 when empty, -1 when absent
  static int32_t GetTotalCount(const CXNode* node);    // 0 when absent
  // Elements one array may have.
  static constexpr int32_t MaxCount = 65535;
  // The one reading of a Count that the normaliser and the generators share:
  // a decimal number from 1 to MaxCount, a '+' before it allowed, or the name
  // of a condition that resolves to one, with blanks (spaces, tabs) around it
  // allowed; a number C reads otherwise (a leading 0 makes "010" octal 8)
  // is none. False for anything else, the empty text and line ends included;
  // anything else would size a C array that does not compile, or that holds
  // a different number of elements than its initialiser, and a line end
  // would end the line comment the parameter index copies the Count into.
  bool ReadCount(XStringView text, int32_t& value) const;
  // Why ReadCount refused a text, quoting it as written:
  // has Count "text", which is neither ...
  static std::string CountRefusal(XStringView text);

  // ---- element-index suffixes ----
  static int32_t GetIndexSuffix(XStringView name);  // -1 without one
  static XString StripIndexSuffix(XStringView name);
  static XString FormatIndexedName(XStringView name, int32_t index);   // name_index
  static XString FormatArrayElement(XStringView name, int32_t index);  // name[index]

  // ---- integer constants of the C sources ----
  // The value of a signed integer constant as C computes it.
  struct CIntegerValue {
    bool Negative = false;  // never set for 0
    uint64_t Magnitude = 0;
    bool Within(int64_t lowest, int64_t highest) const;
    // Its low bits as a two's complement number, as a narrower type stores it.
    uint64_t Bits() const { return Negative ? 0 - Magnitude : Magnitude; }
    std::string Text() const;  // decimal
  };
  // What C reads from a text that the generated sources put where an integer
  // constant expression stands.
  struct CIntegerConstant {
    CIntegerValue Value;  // the constant in its type, negated when a '-' leads
    uint64_t Digits = 0;  // the constant's own value, before the sign
    int Base = 10;        // 10, 16 after "0x", 8 after a leading 0 (the constant 0 too)
    bool Suffixed = false;
  };
  // The one reading of such a text: blanks (spaces, tabs) around it, at most
  // one '+' or '-', then a decimal, 0x hexadecimal or leading-0 octal integer
  // constant with the suffixes C allows (u, l, ll and their combinations, in
  // either case). The value is the constant's in its C type, with the
  // 32-bit int and 64-bit long of the host (a negated unsigned constant
  // wraps as C wraps it; a value both targets hold is the same on the
  // Cortex-M4). False for any other text, and for a constant no C type
  // holds: C reads it otherwise or not at all.
  static bool ReadIntegerConstant(XStringView text, CIntegerConstant& constant);

  // ---- resolution ----
  // A decimal number, or a condition name resolved through its DValue; -1
  // when a name is unknown or the chain of names comes back on itself.
  int32_t ResolveValue(XStringView text) const;
  // The text a condition's name stands for: the DValue of the condition of
  // that name (pre-order below Conditions), followed as far as the names
  // lead; a text that is no condition's name stands for itself. False when
  // the chain of names comes back on itself.
  bool ResolveText(XStringView text, XString& resolved) const;
  // The Definitions.Implicit element the node's type rests on, or null.
  CXNode* FindBaseType(const CXNode* node) const;
  bool IsEnumValueName(XStringView name) const;

  // ---- work lists ----
  // A generator makes the lists it uses; the new empty list replaces the old one.
  void NewStringList();
  void NewIndexDescLists();
  void NewDataDescLists();
  void NewIfdefPairList();
  CXNode* DefineList() const { return DefineListNode; }
  CXNode* StringList() const { return StringListNode.get(); }
  CXNode* IndexDescList() const { return IndexDescListNode.get(); }
  CXNode* IndexDescAliasList() const { return IndexDescAliasNode.get(); }
  CXNode* DataDescList() const { return DataDescListNode.get(); }
  CXNode* DataDescAliasList() const { return DataDescAliasNode.get(); }
  CXNode* IfdefPairList() const { return IfdefPairListNode.get(); }

  // False (nothing changed) when the symbol is already defined.
  bool AddDefine(XStringView symbol, XStringView ifdef, XStringView value);
  CXNode* FindListEntry(XStringView text) const;
  // The existing entry of that text, or a new one named by the identifier.
  CXNode* AddListEntry(XStringView text, XStringView identifier, XStringView comment);
  CXNode* FindIndexDesc(XStringView count0, XStringView size0, XStringView count1, XStringView size1,
                        XStringView count2, XStringView size2) const;
  // Null after adding a new entry; the equal earlier entry after adding an alias.
  CXNode* AddIndexDesc(XStringView identifier, XStringView count0, XStringView size0, XStringView count1,
                       XStringView size1, XStringView count2, XStringView size2, XStringView comment);
  CXNode* FindDataDesc(XStringView type, XStringView incr, XStringView scale, XStringView precision,
                       XStringView extptr) const;
  CXNode* AddDataDesc(XStringView identifier, XStringView type, XStringView incr, XStringView scale,
                      XStringView precision, XStringView extptr, XStringView comment);
  void AddIfdefPair(XStringView name, XStringView ifdef1, XStringView ifdef2, XStringView comment);

  // ---- files ----
  // Sends the generated files to `output` (not owned; it must outlive its
  // use) instead of the file system; null sends them to the files again.
  void SetOutput(COutput* output) { Output = output; }
  // While `held` is set (not owned), WriteFile adds each converted file to
  // it instead of writing it; null writes them at once again.
  void HoldFiles(std::vector<CGeneratedFile>* held) { Held = held; }
  // Writes the banner, the text and "\n\n" converted to the code page (a
  // Windows number such as "1250" or an iconv name), without byte-order mark.
  // False when the file was not written completely: empty path, unknown code
  // page, file not opened, or a character the code page cannot hold (the file
  // then ends before it, and is not held).
  bool WriteFile(const std::filesystem::path& path, XStringView subtitle, XStringView text,
                 std::string_view codePage);
  // Writes held files: to the output when one is set; otherwise each first to
  // a temporary file beside it, and only once all of them are whole on the
  // disk do they take their files' places, so that a full disk or a
  // file-size limit leaves every file as it was. False with messages that
  // name the file that failed and, when some files were already replaced,
  // which ones.
  bool WriteFiles(const std::vector<CGeneratedFile>& files);
  // Copies the file to its name with the extension replaced by ".bak" (or
  // ".bak1", ".bak2", ... when taken); target, when given, receives the name
  // it copied or tried to copy to. False when the copy failed, with its errno
  // in error when given; a copy cut short (a full disk, a file-size limit) is
  // removed again.
  static bool BackupFile(const std::filesystem::path& path, std::filesystem::path* target = nullptr,
                         int* error = nullptr);
  // The name BackupFile would copy to.
  static std::filesystem::path BackupName(const std::filesystem::path& path);
  // The whole banner of a generated file.
  XString Banner(const std::filesystem::path& path, XStringView subtitle) const;

 protected:
  // Called by WriteFile when the character at `position` of `text`, the
  // whole file, is one the code page cannot hold. True when it reported
  // the failure; otherwise WriteFile writes its own message.
  virtual bool ReportUnconvertible(const std::filesystem::path& path, std::string_view codePage,
                                   XStringView text, size_t position);

  struct KeyValue {
    XString Text;
    std::filesystem::path Path;
  };

  std::unique_ptr<CWriter> MessageWriter;
  COutput* Output = nullptr;  // null: the files themselves
  std::vector<CGeneratedFile>* Held = nullptr;  // null: files are written at once
  std::filesystem::path InputPathName;
  std::shared_ptr<const CXDocument> PatternDoc;
  const CXNode* PatternRootNode = nullptr;
  std::unique_ptr<CXDocument> InputDoc;
  CXNode* InputRootNode = nullptr;
  std::unique_ptr<CXDocument> DefineDoc;
  CXNode* DefineListNode = nullptr;
  std::unique_ptr<CXNode> StringListNode;
  std::unique_ptr<CXNode> IndexDescListNode;
  std::unique_ptr<CXNode> IndexDescAliasNode;
  std::unique_ptr<CXNode> DataDescListNode;
  std::unique_ptr<CXNode> DataDescAliasNode;
  std::unique_ptr<CXNode> IfdefPairListNode;
  XString LanguageNamesText;
  std::array<bool, MaxLanguages> LangPresent{};
  std::array<XString, MaxLanguages> LangDesc;
  using CKeyTable = std::array<KeyValue, PK_COUNT>;
  // Never changed once made: models that read the same pattern file from
  // the same folder share one table.
  std::shared_ptr<const CKeyTable> Keys;
  std::array<XString, CT_COUNT> Tokens;
  bool LoadFailedFlag = true;
  uint64_t LoadCount = 0;

  // The message of a generated file that could not be written.
  void WriteError(const std::filesystem::path& path, std::string reason);

 private:
  bool LoadPattern(const std::filesystem::path& folder);
  bool LoadInput();
  CXNode* CheckSection(CXNode* parent, XStringView name, std::string_view missing);
  void ReadLanguages();
  void FreeWorkLists();

  // Look-ups of the work lists; the lists themselves keep the entries' order.
  std::unordered_set<XString> DefinedSymbols;
  std::unordered_map<XString, CXNode*> StringIndex;
  std::unordered_map<XString, CXNode*> IndexDescIndex;
  std::unordered_map<XString, CXNode*> DataDescIndex;
};
