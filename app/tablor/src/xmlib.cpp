// Device-description model: construction, loading and section checks.
#include "xmlib.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Loads a device-description model: the pattern file beside the input file first, then the input
// file, and keeps node pointers into both parsed documents. Load drives the sequence: LoadPattern
// fills the key table, tokens and template pointers, LoadInput completes the input sections, and
// ReadLanguages derives the language list from both. The order matters, because ReadLanguages
// needs a token set by the first step and a section found by the second. Pattern documents and key
// tables are shared between models through mutex-guarded statics, so a repeated load of an
// unchanged pattern skips parsing it.
const char* const gKeyNames[PK_COUNT] = {
#define TABLOR_KEY_NAME(name) #name,
    TABLOR_PATTERN_KEYS(TABLOR_KEY_NAME)
#undef TABLOR_KEY_NAME
};

// Indexed by CToken, so the order must match that enum. Adding a CT_ value without a string here
// still compiles, but leaves a null pointer at the end of the array, which LoadPattern would then
// assign to an XString.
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

// Returns string literals, so the pointer stays valid and the caller frees nothing. A status
// outside the listed ones still gets a text, never null.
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
    case XFILE_NOT_SYNCED:
      return "File replaced, folder not synced";
    default:
      return "Unknwn error";
  }
}

// The range check comes before the array access, so PK_COUNT or a negative value cast to
// PatternKey gives an empty string instead of a read outside the table.
const char* CXmLib::KeyName(PatternKey key) { return key >= 0 && key < PK_COUNT ? gKeyNames[key] : ""; }

CXmLib::CXmLib(std::unique_ptr<CWriter> writer) : MessageWriter(std::move(writer)) {
  // MessageWriter must never be null, because Message and Writer dereference it without a check. A
  // null argument is therefore replaced by a writer that discards.
  if (!MessageWriter) {
    MessageWriter = std::make_unique<CNullWriter>();
  }
  Reset();
}

CXmLib::~CXmLib() = default;

// Clears what a load produced. The message writer, the output and the held-file list are settings
// of the caller and stay as they are. The raw node pointers are set to null together with the
// documents they point into, since they would dangle otherwise.
void CXmLib::Reset() {
  LoadFailedFlag = true;
  // Counts on instead of returning to 0, so a load number remembered from before the reset cannot
  // match a later one.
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
  // One table of empty entries serves all models. Keys thus points to a table even before the
  // first load, which Key and KeyPath rely on, and LoadPattern has something to copy from.
  static const std::shared_ptr<const CKeyTable> noKeys = std::make_shared<const CKeyTable>();
  Keys = noKeys;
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

// The index maps hold raw pointers to list entries, so they must be emptied whenever the lists are
// freed. DefineDoc and DefinedSymbols are not touched here; Reset and Load handle them.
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
  // Set before any work, so that the early return below leaves the model marked as failed even
  // when an earlier load had succeeded.
  LoadFailedFlag = true;
  LoadCount++;
  InputPathName = path;
  FreeWorkLists();

  DefineDoc = std::make_unique<CXDocument>();
  DefineListNode = CXNodeFactory::GetDefault()->MakeNode(u"root");
  DefineDoc->AddElement(DefineListNode);
  // Has to be emptied together with the new define list. A symbol left over from the previous load
  // would make AddDefine refuse it although the new list doesn't hold it.
  DefinedSymbols.clear();

  // POSIX paths: the folder is everything before the last component, kept
  // with its separator so that the folder form of a key is folder + text.
  std::filesystem::path folder = path.parent_path();
  // An input of "dev.xml" has an empty folder, which must stay empty: with a separator the pattern
  // path would become "/Tablor.xml" in the root directory. "/work/dev.xml" gives "/work", extended
  // to "/work/", while "/dev.xml" gives "/", which already ends with one.
  if (!folder.empty() && !folder.native().ends_with('/')) {
    folder += "/";
  }
  // The pattern comes first, and the input file isn't read when it fails.
  if (!LoadPattern(folder) || !LoadInput()) {
    return;
  }
  ReadLanguages();
  ParamCounter = CanCounter = StringCounter = 0;
  LoadFailedFlag = false;
}

namespace {

// The last pattern file read, for the next load of the same unchanged file:
// a run's normaliser and generator, and a fuzzer's every input, parse one
// pattern. A file counts as unchanged while it is the same regular file with
// the same size and change and modification times.
class CPatternCache {
 public:
  // Returns a shared pointer, so the caller's document stays alive when Keep replaces the entry
  // later. Null means the file has to be parsed.
  std::shared_ptr<const CXDocument> Find(const std::filesystem::path& path, const struct stat& stamp) {
    std::lock_guard<std::mutex> guard(Lock);
    return Document && path == Path && Same(stamp, Stamp) ? Document : nullptr;
  }
  // There is a single entry: keeping another pattern file drops the cache's hold on the previous
  // one.
  void Keep(const std::filesystem::path& path, const struct stat& stamp,
            std::shared_ptr<const CXDocument> document) {
    std::lock_guard<std::mutex> guard(Lock);
    Path = path;
    Stamp = stamp;
    Document = std::move(document);
  }

 private:
  // Device and inode reveal a file replaced by another under the same path. The change time
  // reveals a rewrite that kept the size and had its modification time set back.
  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  std::mutex Lock;
  std::filesystem::path Path;
  struct stat Stamp {};
  std::shared_ptr<const CXDocument> Document;
};

CPatternCache gPatternCache;

}  // namespace

bool CXmLib::LoadPattern(const std::filesystem::path& folder) {
  int status = XFILE_OK;
  std::filesystem::path patternPath = folder;
  patternPath += std::filesystem::path(PatternFileName);
  // Taken before the file is read, so that a change while it is read makes
  // the next load read it again.
  struct stat stamp {};
  // When stat fails or the path isn't a regular file, the cache is bypassed both ways, but
  // XLoadFile is still tried so that its status supplies the message.
  const bool regular = ::stat(patternPath.c_str(), &stamp) == 0 && S_ISREG(stamp.st_mode);
  PatternDoc = regular ? gPatternCache.Find(patternPath, stamp) : nullptr;
  if (!PatternDoc) {
    PatternDoc = XLoadFile(patternPath, status);
    if (regular && status == XFILE_OK && PatternDoc) {
      gPatternCache.Keep(patternPath, stamp, PatternDoc);
    }
  }
  PatternRootNode = PatternDoc ? PatternDoc->GetRoot() : nullptr;
  // On a cache hit status still has its initial XFILE_OK, so this check concerns a fresh read.
  if (status != XFILE_OK) {
    Message(XFileStatusText(status));
    return false;
  }
  if (PatternRootNode == nullptr) {
    Message("Failure " + patternPath.string() + " has no root element.");
    return false;
  }
  const CXNode* patterns = PatternRootNode->FindChild(u"Patterns");
  const CXNode* generate = patterns != nullptr ? patterns->FindChild(u"Generate") : nullptr;
  if (generate == nullptr) {
    Message("Failure Pattern.Generate isn't defined.");
    return false;
  }

  // One pass over Generate's children; the first of each name counts.
  static const std::unordered_map<XString, int> keyByName = [] {
    std::unordered_map<XString, int> names;
    for (int key = 0; key < PK_COUNT; key++) {
      names.emplace(XFromUtf8(gKeyNames[key]), key);
    }
    return names;
  }();
  // Value-initialised to null, which marks a key as not yet seen; the loop and the completeness
  // test below both depend on that.
  std::array<const CXNode*, PK_COUNT> found{};
  for (const CXNode* child : generate->GetChildNodes()) {
    auto it = keyByName.find(child->GetName());
    if (it != keyByName.end() && found[it->second] == nullptr) {
      found[it->second] = child;
    }
  }
  // The table of the last complete pattern read, for the next model that
  // reads it from the same folder. Holding the document keeps its address
  // from being taken by another.
  static std::mutex lastLock;
  static std::shared_ptr<const CXDocument> lastDocument;
  static std::filesystem::path lastFolder;
  static std::shared_ptr<const CKeyTable> lastKeys;
  // An incomplete table may contain values from this model's earlier loads, so it must not be
  // shared with other models. Only a complete one depends on nothing but the document and the
  // folder.
  const bool complete = std::find(found.begin(), found.end(), nullptr) == found.end();
  std::shared_ptr<const CKeyTable> shared;
  if (complete) {
    std::lock_guard<std::mutex> guard(lastLock);
    // The folder is compared too, because the Path of each key is built from it. Comparing the
    // document by address is enough, as an unchanged pattern file comes back from the cache as the
    // same object.
    if (lastDocument == PatternDoc && lastFolder == folder) {
      shared = lastKeys;
    }
  }
  if (shared) {
    Keys = std::move(shared);
  } else {
    // A missing key keeps the value an earlier load gave it.
    auto keys = std::make_shared<CKeyTable>(*Keys);
    // A missing key is reported but doesn't fail the load. With the folder "/work/" and the text
    // "types.h", Path becomes "/work/types.h". It is appended with += because /= would drop the
    // folder if the text began with '/'.
    for (int key = 0; key < PK_COUNT; key++) {
      if (found[key] == nullptr) {
        Message(std::string("Failure ") + gKeyNames[key] + " isn't defined.");
        continue;
      }
      (*keys)[key].Text = found[key]->GetOwnText();
      // The library's own conversion: the standard one throws on a lone
      // surrogate, which a pattern file may hold.
      (*keys)[key].Path = folder;
      (*keys)[key].Path += std::filesystem::path(XToUtf8((*keys)[key].Text));
    }
    Keys = keys;
    if (complete) {
      std::lock_guard<std::mutex> guard(lastLock);
      lastDocument = PatternDoc;
      lastFolder = folder;
      lastKeys = Keys;
    }
  }
  for (int token = 0; token < CT_COUNT; token++) {
    Tokens[token] = gTokens[token];
  }

  PatternsNode = patterns;
  // Pairs a section name with the address of the member that receives it, so that one loop can
  // look up, store and check them all.
  struct Template {
    const char16_t* Name;
    const CXNode** Node;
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
    // Unlike a missing key, a missing template ends the load. The loop stops at the first one, so
    // later ones go unreported and their members keep their former values.
    if (*t.Node == nullptr) {
      Message("Failure Patterns." + Utf8(t.Name) + " isn't defined.");
      return false;
    }
  }
  return true;
}

// Adds an empty section to the document in memory when it is absent, so that later code can use
// the returned node without testing for null. The parent must not be null, which is why parents
// are checked before their children.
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
  // The assignment frees the previous input document, so every node pointer into it is invalid
  // from here until it is set again.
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

  // Looked up directly rather than through CheckSection: input without definitions is refused, not
  // completed.
  Definitions = InputRootNode->FindChild(u"Definitions");
  if (Definitions == nullptr) {
    Message("Failure Definitions isn't defined.");
    return false;
  }
  DefinitionsLanguages =
      CheckSection(Definitions, u"Languages", "Failure Definitions.Languages isn't defined.");
  // ReadLanguages relies on Language_A being present, so a default entry is added when the file
  // has none, and the load goes on in spite of the message.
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

// Languages may have gaps. With A named "ENU", no B, and C named "DEU", the names become "ENU
// DEU", and LangPresent is true for 0 and 2 and false for 1.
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
    // A blank goes before each name but A's. The text can't begin with a blank from this, because
    // LoadInput made sure that A exists.
    if (letter > 0) {
      LanguageNamesText += Tokens[CT_Blank];
    }
    LanguageNamesText += language->GetAttribute(u"Name");
    LangDesc[letter] = language->GetAttribute(u"Desc");
  }
}
