// Device-description model: construction, loading and section checks.
#include "xmlib.h"

#include <string>

namespace {

const char* const gKeyNames[PK_COUNT] = {
#define TABLOR_KEY_NAME(name) #name,
    TABLOR_PATTERN_KEYS(TABLOR_KEY_NAME)
#undef TABLOR_KEY_NAME
};

const char16_t* const gTokens[CT_COUNT] = {u" ",
                                           u"\t",
                                           u"\t//",
                                           u"//",
                                           u"#define",
                                           u"#ifdef",
                                           u"#ifndef",
                                           u"#endif",
                                           u"struct",
                                           u"}",
                                           u"typedef",
                                           u"enum",
                                           u"str_pconst_store",
                                           u"str_pconst",
                                           u"char_t* const",
                                           u"Table",
                                           u"MAX_LANGUAGE",
                                           u"NULL"};

// Drops messages when no writer was given.
class CNullWriter : public CXmLib::CWriter {
 public:
  void Write(std::string_view) override {}
};

std::string Utf8(XStringView text) { return XToUtf8(text); }

}  // namespace

const char* XFileStatusText(int status) {
  switch (status) {
    case XFILE_OK:
      return "OK";
    case XFILE_NO_UNICODE:
      return "No Unicode";
    case XFILE_OPEN_ERROR:
      return "Open file error";
    case XFILE_FORMAT_ERROR:
      return "XML format error";
    default:
      return "Unknwn error";
  }
}

const char* CXmLib::KeyName(PatternKey key) { return key >= 0 && key < PK_COUNT ? gKeyNames[key] : ""; }

CXmLib::CXmLib(std::unique_ptr<CWriter> writer) : MessageWriter(std::move(writer)) {
  if (!MessageWriter) {
    MessageWriter = std::make_unique<CNullWriter>();
  }
  Reset();
}

CXmLib::~CXmLib() = default;

void CXmLib::Reset() {
  LoadFailedFlag = true;
  LoadCount++;
  InputPathName.clear();
  PatternDoc.reset();
  PatternRootNode = nullptr;
  InputDoc.reset();
  InputRootNode = nullptr;
  DefineDoc.reset();
  DefineListNode = nullptr;
  DefinedSymbols.clear();
  FreeWorkLists();
  LanguageNamesText.clear();
  LangPresent.fill(false);
  for (auto& desc : LangDesc) {
    desc.clear();
  }
  for (auto& key : Keys) {
    key = KeyValue{};
  }
  for (auto& token : Tokens) {
    token.clear();
  }
  PatternsNode = PatternConditions = PatternDefinitions = PatternDefinitionsStruct = nullptr;
  PatternDefinitionsEnum = PatternDefinitionsEnumType = PatternStrings = PatternGenerate = nullptr;
  Conditions = ConditionsVersions = ConditionsManual = ConditionsAutomatic = nullptr;
  Definitions = DefinitionsLanguages = DefinitionsImplicit = nullptr;
  DefinitionsManual = DefinitionsEnum = DefinitionsAutomatic = nullptr;
  ParamCounter = CanCounter = StringCounter = 0;
}

void CXmLib::FreeWorkLists() {
  StringListNode.reset();
  IndexDescListNode.reset();
  IndexDescAliasNode.reset();
  DataDescListNode.reset();
  DataDescAliasNode.reset();
  IfdefPairListNode.reset();
  StringIndex.clear();
  IndexDescIndex.clear();
  DataDescIndex.clear();
}

void CXmLib::Load(const std::filesystem::path& path) {
  LoadFailedFlag = true;
  LoadCount++;
  InputPathName = path;
  FreeWorkLists();

  DefineDoc = std::make_unique<CXDocument>();
  DefineListNode = CXNodeFactory::GetDefault()->MakeNode(u"root");
  DefineDoc->AddElement(DefineListNode);
  DefinedSymbols.clear();

  // POSIX paths: the folder is everything before the last component, kept
  // with its separator so that the folder form of a key is folder + text.
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && !folder.native().ends_with('/')) {
    folder += "/";
  }
  if (!LoadPattern(folder) || !LoadInput()) {
    return;
  }
  ReadLanguages();
  ParamCounter = CanCounter = StringCounter = 0;
  LoadFailedFlag = false;
}

bool CXmLib::LoadPattern(const std::filesystem::path& folder) {
  int status = XFILE_OK;
  std::filesystem::path patternPath = folder;
  patternPath += std::filesystem::path(PatternFileName);
  PatternDoc = XLoadFile(patternPath, status);
  PatternRootNode = PatternDoc ? PatternDoc->GetRoot() : nullptr;
  if (status != XFILE_OK) {
    Message(XFileStatusText(status));
    return false;
  }
  if (PatternRootNode == nullptr) {
    Message("Failure " + patternPath.string() + " has no root element.");
    return false;
  }
  CXNode* patterns = PatternRootNode->FindChild(u"Patterns");
  CXNode* generate = patterns != nullptr ? patterns->FindChild(u"Generate") : nullptr;
  if (generate == nullptr) {
    Message("Failure Pattern.Generate isn't defined.");
    return false;
  }

  // One pass over Generate's children; the first of each name counts.
  std::unordered_map<XString, const CXNode*> byName;
  byName.reserve(generate->GetChildNodes().size());
  for (const CXNode* child : generate->GetChildNodes()) {
    byName.emplace(child->GetName(), child);
  }
  for (int key = 0; key < PK_COUNT; key++) {
    auto it = byName.find(XFromUtf8(gKeyNames[key]));
    if (it == byName.end()) {
      Message(std::string("Failure ") + gKeyNames[key] + " isn't defined.");
      continue;
    }
    Keys[key].Text = it->second->GetOwnText();
    Keys[key].Path = folder;
    Keys[key].Path += std::filesystem::path(Keys[key].Text);
  }
  for (int token = 0; token < CT_COUNT; token++) {
    Tokens[token] = gTokens[token];
  }

  PatternsNode = patterns;
  struct Template {
    const char16_t* Name;
    CXNode** Node;
  };
  const Template templates[] = {{u"Conditions", &PatternConditions},
                                {u"Definitions", &PatternDefinitions},
                                {u"DefinitionsStruct", &PatternDefinitionsStruct},
                                {u"DefinitionsEnum", &PatternDefinitionsEnum},
                                {u"DefinitionsEnumType", &PatternDefinitionsEnumType},
                                {u"Strings", &PatternStrings},
                                {u"Generate", &PatternGenerate}};
  for (const Template& t : templates) {
    *t.Node = patterns->FindChild(t.Name);
    if (*t.Node == nullptr) {
      Message("Failure Patterns." + Utf8(t.Name) + " isn't defined.");
      return false;
    }
  }
  return true;
}

CXNode* CXmLib::CheckSection(CXNode* parent, XStringView name, std::string_view missing) {
  CXNode* section = parent->FindChild(name);
  if (section == nullptr) {
    Message(missing);
    section = parent->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(name));
  }
  return section;
}

bool CXmLib::LoadInput() {
  int status = XFILE_OK;
  InputDoc = XLoadFile(InputPathName, status);
  InputRootNode = InputDoc ? InputDoc->GetRoot() : nullptr;
  if (status != XFILE_OK) {
    Message(XFileStatusText(status));
    return false;
  }
  if (InputRootNode == nullptr) {
    Message("Failure " + InputPathName.string() + " has no root element.");
    return false;
  }

  Conditions = CheckSection(InputRootNode, u"Conditions", "Warning, Conditions isn't defined.");
  ConditionsVersions = CheckSection(Conditions, u"Versions", "Warning, Conditions.Versions isn't defined.");
  ConditionsManual = CheckSection(Conditions, u"Manual", "Warning, Conditions.Manual isn't defined.");
  ConditionsAutomatic =
      CheckSection(Conditions, u"Automatic", "Warning, Conditions.Automatic isn't defined.");

  Definitions = InputRootNode->FindChild(u"Definitions");
  if (Definitions == nullptr) {
    Message("Failure Definitions isn't defined.");
    return false;
  }
  DefinitionsLanguages =
      CheckSection(Definitions, u"Languages", "Failure Definitions.Languages isn't defined.");
  if (DefinitionsLanguages->FindChild(u"Language_A") == nullptr) {
    Message("Failure Definitions.Languages.Language_A isn't defined.");
    CXNode* english =
        DefinitionsLanguages->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(u"Language_A", u"English"));
    english->AddAttribute(u"Comment", u"");
    english->AddAttribute(u"Name", u"ENU");
    english->AddAttribute(u"CodePage", u"1250");
    english->AddAttribute(u"CharSet", u"EASTEUROPE");
    english->AddAttribute(u"IfDef", u"TRUE");
  }
  DefinitionsImplicit = CheckSection(Definitions, u"Implicit", "Failure Definitions.Implicit isn't defined.");
  DefinitionsManual = CheckSection(Definitions, u"Manual", "Warning, Definitions.Manual isn't defined.");
  DefinitionsEnum = CheckSection(Definitions, u"Enum", "Warning, Definitions.Enum isn't defined.");
  DefinitionsAutomatic =
      CheckSection(Definitions, u"Automatic", "Warning, Definitions.Automatic isn't defined.");
  return true;
}

void CXmLib::ReadLanguages() {
  LanguageNamesText.clear();
  for (int letter = 0; letter < MaxLanguages; letter++) {
    XString name = u"Language_";
    name += static_cast<XChar>(u'A' + letter);
    const CXNode* language = DefinitionsLanguages->FindChild(name);
    LangPresent[letter] = language != nullptr;
    LangDesc[letter].clear();
    if (language == nullptr) {
      continue;
    }
    if (letter > 0) {
      LanguageNamesText += Tokens[CT_Blank];
    }
    LanguageNamesText += language->GetAttribute(u"Name");
    LangDesc[letter] = language->GetAttribute(u"Desc");
  }
}
