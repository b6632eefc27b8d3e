// Parameter tree: loading a device description, numbering, path lookups.
#include "parvane/xptree.h"

#include <string>
#include <utility>

#include <qelxml/xfile.h>

#include "parvane/xplock.h"

namespace {

// Successful lookups kept at most; a caller that keeps looking up new
// texts (the string fallback accepts any first component) cannot grow the
// cache without end.
constexpr size_t kPathCacheMax = 65536;

}  // namespace

// ---------------------------------------------------------------- CXpIndex

CXpIndex::~CXpIndex() {
  // Takes the number back from the node, which must therefore still exist: indexes have to be
  // destroyed before the document that owns their nodes.
  CXpLock lock;
  if (Node != nullptr) {
    Node->ParamIndex = -1;
  }
}

CXpNode* CXpIndex::GetNode() const {
  CXpLock lock;
  return Node;
}

CXpRComm* CXpIndex::GetComm() const {
  CXpLock lock;
  return Comm;
}

void CXpIndex::SetComm(CXpRComm* comm) {
  CXpLock lock;
  Comm = comm;
}

// ---------------------------------------------------------------- CXpNodeFactory

CXNode* CXpNodeFactory::CreateNode() {
  auto* node = new CXpNode;
  node->Init();
  // Set after Init, so Init runs before the node knows its tree.
  node->Tree = Tree;
  return node;
}

// ---------------------------------------------------------------- CXpTree

CXpTree::CXpTree() { Reset(); }

// The qualified name states which Unload runs; a destructor does not dispatch to an override in a
// derived class.
CXpTree::~CXpTree() { CXpTree::Unload(); }

void CXpTree::Reset() {
  CXpLock lock;
  ReadPending = false;
  WritePending = false;
  ClearSections();
  LanguageSuffix = u"_A";
  Status = 0;
}

// The sections are plain pointers into Document and own nothing. They must be cleared whenever the
// document is replaced, and lookups take a null Parameters or Conditions to mean that nothing is
// loaded.
void CXpTree::ClearSections() {
  Root = nullptr;
  Conditions = nullptr;
  Definitions = nullptr;
  Implicit = nullptr;
  Manual = nullptr;
  Enumerations = nullptr;
  Automatic = nullptr;
  Parameters = nullptr;
  FirstParam = nullptr;
  Language = nullptr;
  Strings = nullptr;
}

// Cached nodes and numbers belong to one document and are meaningless in the next, so both maps
// are emptied together.
void CXpTree::ClearPathCache() {
  NodeCache.clear();
  IndexCache.clear();
}

int CXpTree::GetStatus() const {
  CXpLock lock;
  return Status;
}

// Visits children before their parent and leaves out the element itself. Numbering depends on this
// order. A child that is not a CXpNode is skipped, but its descendants are still visited.
void CXpTree::ForEachNode(CXNode* element, const std::function<void(CXpNode*)>& callback) {
  if (element == nullptr) {
    return;
  }
  for (CXNode* child : element->GetChildNodes()) {
    ForEachNode(child, callback);
    if (auto* node = dynamic_cast<CXpNode*>(child)) {
      callback(node);
    }
  }
}

bool CXpTree::FindSections() {
  struct Step {
    CXpNode** Section;
    CXpNode** Parent;
    const char16_t* Name;
    int Failure;
  };
  // Rows hold addresses of the fields, not their values, because a parent such as Definitions is
  // filled by an earlier row. A row must stay below the one that finds its parent, and Root must
  // be set beforehand.
  const Step steps[] = {
      {&Conditions, &Root, u"Conditions", XPL_NO_CONDITIONS},
      {&Definitions, &Root, u"Definitions", XPL_NO_DEFINITIONS},
      {&Implicit, &Definitions, u"Implicit", XPL_NO_IMPLICIT},
      {&Manual, &Definitions, u"Manual", XPL_NO_MANUAL},
      {&Enumerations, &Definitions, u"Enum", XPL_NO_ENUM},
      {&Automatic, &Definitions, u"Automatic", XPL_NO_AUTOMATIC},
      {&Parameters, &Root, u"Parameters", XPL_NO_PARAMETERS},
      {&FirstParam, &Parameters, u"Param", XPL_NO_PARAM},
      {&Language, &FirstParam, u"Language", XPL_NO_LANGUAGE},
      {&Strings, &Root, u"Strings", XPL_NO_STRINGS},
  };
  for (const Step& step : steps) {
    // Language may lie at any depth below the first Param; the other sections must be direct
    // children of their parent.
    CXNode* found = step.Section == &Language ? (*step.Parent)->FindDescendant(step.Name)
                                              : (*step.Parent)->FindChild(step.Name);
    *step.Section = dynamic_cast<CXpNode*>(found);
    if (*step.Section == nullptr) {
      // The first missing section decides the status. Sections found before it stay set and later
      // ones stay null.
      Status = step.Failure;
      return false;
    }
  }
  return true;
}

int CXpTree::Load(const std::filesystem::path& path) {
  CXpLock lock;
  XString text;
  bool unicode = false;
  // Reading comes before any change, so a file that cannot be opened leaves the loaded document in
  // place.
  if (!XReadFileText(path, text, unicode)) {
    return XPL_OPEN_ERROR;
  }
  Status = unicode ? XPL_OK : XPL_8BIT;

  // Subscriptions, queued writes and paths of an earlier document name its
  // numbering: they go with it.
  ReleaseAll();
  CXpNodeFactory factory(this);
  CXParseInfo info;
  // The assignment destroys the previous document, which is why ReleaseAll has to come first. The
  // factory makes the elements CXpNode objects, as the casts below expect.
  Document = CXDocument::Parse(std::move(text), &factory, &info);
  if (Document == nullptr) {
    ClearSections();
    Status = XPL_NOT_XML;
    return Status;
  }
  ClearSections();
  Root = dynamic_cast<CXpNode*>(Document->GetRoot());
  if (Root == nullptr) {
    Status = XPL_NO_ROOT;
    return Status;
  }
  if (!FindSections()) {
    return Status;
  }

  // The number is the table size before the push, so ParamIndex equals the position that
  // GetNode(int) reads. Strings continue after the parameters in the same sequence.
  auto number = [this](CXpNode* node) {
    node->ParamIndex = static_cast<int>(IndexTable.size());
    IndexTable.push_back(std::make_unique<CXpIndex>(node));
  };
  ForEachNode(Parameters, number);
  ForEachNode(Strings, number);
  // Separate passes, because children are visited before parents: when a pass starts, the previous
  // one has finished for the whole section, ancestors included.
  ForEachNode(Parameters, [](CXpNode* node) { node->Leaf = node->GetChildCount() == 0; });
  ForEachNode(Parameters, [](CXpNode* node) { node->ReadAttributes(node->Leaf); });
  ForEachNode(Parameters, [](CXpNode* node) {
    node->BuildPath();
    node->ComposeCommCode();
  });
  return Status;
}

// Consumes path as it goes. If "A.X.Y" fails at X, missing is "X" and path is left as "Y", which
// FindIndex uses for its second attempt. An empty path returns from itself.
CXpNode* CXpTree::WalkPath(CXpNode* from, XStringView& path, XStringView& missing) const {
  CXpNode* node = from;
  while (!path.empty()) {
    const size_t dot = path.find(u'.');
    const XStringView component = path.substr(0, dot);
    // Without the npos test, dot + 1 would wrap to 0 and the last component would be read again.
    path = dot == XStringView::npos ? XStringView() : path.substr(dot + 1);
    CXpNode* child = node != nullptr ? dynamic_cast<CXpNode*>(node->FindChild(component)) : nullptr;
    if (child == nullptr) {
      missing = component;
      return nullptr;
    }
    node = child;
  }
  return node;
}

CXpNode* CXpTree::FindNode(XStringView path) {
  CXpLock lock;
  LastError.clear();
  const XString key(path);
  // Failures are not cached, so a hit is a valid node and LastError rightly stays empty.
  if (const auto hit = NodeCache.find(key); hit != NodeCache.end()) {
    return hit->second;
  }
  if (Parameters == nullptr) {
    LastError = path;
    return nullptr;
  }
  XStringView rest = path;
  XStringView missing;
  CXpNode* node = WalkPath(Parameters, rest, missing);
  if (node == nullptr) {
    LastError = XString(missing) + u'.' + XString(rest);
    return nullptr;
  }
  // A full cache is dropped whole; later lookups simply walk the tree again.
  if (NodeCache.size() >= kPathCacheMax) {
    NodeCache.clear();
  }
  NodeCache.emplace(key, node);
  return node;
}

int CXpTree::FindIndex(XStringView path) {
  CXpLock lock;
  LastError.clear();
  const XString key(path);
  if (const auto hit = IndexCache.find(key); hit != IndexCache.end()) {
    // The text is stored with the number because a path found through Strings also leaves the
    // message of the failed Parameters walk, and a hit must report the same.
    LastError = hit->second.second;
    return hit->second.first;
  }
  if (Parameters == nullptr) {
    LastError = path;
    return -1;
  }
  XStringView rest = path;
  XStringView missing;
  CXpNode* node = WalkPath(Parameters, rest, missing);
  if (node == nullptr) {
    LastError = XString(missing) + XString(rest);
    XStringView missingAgain;
    // rest begins after the component that failed. For "X.Hello" with no X among the parameters,
    // "Hello" is looked up in Strings. If nothing is left, the walk returns Strings itself, which
    // Load does not number.
    node = WalkPath(Strings, rest, missingAgain);
    if (node == nullptr) {
      LastError = XString(missingAgain) + XString(rest);
      return -1;
    }
  }
  const int index = node->ParamIndex;
  if (index != -1) {
    if (IndexCache.size() >= kPathCacheMax) {
      IndexCache.clear();
    }
    IndexCache.emplace(key, std::make_pair(index, LastError));
  }
  return index;
}

CXpNode* CXpTree::GetNode(int index) const {
  CXpLock lock;
  if (index < 0 || static_cast<size_t>(index) >= IndexTable.size()) {
    return nullptr;
  }
  // The index takes the lock again while this method holds it, so CXpLock must be re-entrant
  // within a thread.
  return IndexTable[static_cast<size_t>(index)]->GetNode();
}

int CXpTree::GetNodeCount() const {
  CXpLock lock;
  return static_cast<int>(IndexTable.size());
}

XString CXpTree::GetLanguageSuffix() const {
  CXpLock lock;
  return LanguageSuffix;
}

XString CXpTree::GetLastError() const {
  CXpLock lock;
  return LastError;
}

XString CXpTree::GetConstantValueText(XStringView name) const {
  CXpLock lock;
  if (Conditions == nullptr) {
    return {};
  }
  // Searches at any depth; an unknown name gives empty text, the same as having no Conditions.
  const CXNode* constant = Conditions->FindDescendant(name);
  return constant != nullptr ? constant->GetAttribute(u"DValue") : XString();
}

// The lock covers just the read of the field. The returned pointer is borrowed and dies with the
// document, so callers must not keep it across another Load.
#define XP_SECTION_GET(name, field) \
  CXpNode* CXpTree::name() const {  \
    CXpLock lock;                   \
    return field;                   \
  }

XP_SECTION_GET(GetRoot, Root)
XP_SECTION_GET(GetConditions, Conditions)
XP_SECTION_GET(GetDefinitions, Definitions)
XP_SECTION_GET(GetImplicit, Implicit)
XP_SECTION_GET(GetManual, Manual)
XP_SECTION_GET(GetEnumSection, Enumerations)
XP_SECTION_GET(GetAutomatic, Automatic)
XP_SECTION_GET(GetParameters, Parameters)
XP_SECTION_GET(GetFirstParam, FirstParam)
XP_SECTION_GET(GetLanguage, Language)
XP_SECTION_GET(GetStrings, Strings)

#undef XP_SECTION_GET

CXDocument* CXpTree::GetDocument() const {
  CXpLock lock;
  return Document.get();
}
