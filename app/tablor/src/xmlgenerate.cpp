// C table generator: construction, the run of the selected families, the
// start-up checks and the text conventions every generator shares.
#include "xmlgenerate.h"

#include <algorithm>
#include <string>

namespace {

// Folds only the ASCII letters a to z, so the answer does not depend on a locale and any other
// character has to match exactly. The length test comes first because the loop indexes b by a's
// size.
bool EqualsNoCase(XStringView a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); i++) {
    XChar x = a[i];
    XChar y = b[i];
    if (x >= u'a' && x <= u'z') {
      x = static_cast<XChar>(x - u'a' + u'A');
    }
    if (y >= u'a' && y <= u'z') {
      y = static_cast<XChar>(y - u'a' + u'A');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

bool Contains(XStringView text, XStringView word) { return text.find(word) != XStringView::npos; }

// The search is case-sensitive and finds a word anywhere in the text, so a type name with
// something before or after the word still counts. A spelling other than the three given, such as
// fLOAT, is not recognised.
bool ContainsTypeWord(XStringView text, XStringView lower, XStringView capital, XStringView upper) {
  return Contains(text, lower) || Contains(text, capital) || Contains(text, upper);
}

bool IsDigit(XChar c) { return c >= u'0' && c <= u'9'; }

// A decimal floating-point number as C writes one (sign, digits with an
// optional point, optional exponent), read without the C library so that no
// locale changes the answer.
bool IsDecimalFloat(XStringView text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    i++;
  }
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    i++;
    digits++;
  }
  if (i < text.size() && text[i] == u'.') {
    i++;
    while (i < text.size() && IsDigit(text[i])) {
      i++;
      digits++;
    }
  }
  // Digits before and after the point are counted together: "5." and ".5" pass, while ".", "-" and
  // an empty text fail here.
  if (digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    i++;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
      i++;
    }
    size_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      i++;
      exponent++;
    }
    // An exponent mark needs at least one digit after its optional sign, so "1e" and "1e+" are no
    // numbers.
    if (exponent == 0) {
      return false;
    }
  }
  return i == text.size();
}

// The character at `position`: one UTF-16 unit, or two of a surrogate pair.
XStringView CharacterAt(XStringView text, size_t position) {
  // The caller must give a position inside the text, since that unit is read without a test. A
  // high surrogate without a low one after it counts as a single unit.
  const bool pair = text[position] >= 0xD800 && text[position] < 0xDC00 && position + 1 < text.size() &&
                    text[position + 1] >= 0xDC00 && text[position + 1] < 0xE000;
  return text.substr(position, pair ? 2 : 1);
}


}  // namespace

// What a refusal of something a minimized description leaves out says: its
// normalization derives it again (and so for a hand-written description
// that was never normalized).
const char* const CXmlGenerate::NormalizeAgain =
    " A description stored minimized by -omin1 or -omin2 generates after a normalization without them.";

XString CXmlGenerate::DottedNames(const CXNode* node) {
  XString path;
  // Walks from the node up to the root and puts each name in front, so c inside b inside a gives
  // "a.b.c". A null node gives an empty text.
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    path = path.empty() ? n->GetName() : n->GetName() + u"." + path;
  }
  return path;
}

CXmlGenerate::CSelection CXmlGenerate::CSelection::All() {
  CSelection all;
  // The flags are listed by hand here, in Any and in RunGenerators; a new family has to be added
  // to all three, or it is left out of a full run, taken for an empty selection, or never run.
  all.Conditions = all.EnumTypes = all.Types = all.Variables = all.Constants = true;
  all.ParamIndex = all.StringIndex = all.Strings = all.StringTable = true;
  all.IndexDesc = all.DataDesc = all.ParamDesc = all.Can = true;
  return all;
}

CXmlGenerate::CXmlGenerate(std::unique_ptr<CWriter> writer) : CXmLib(std::move(writer)) {}

namespace {

// Lets WriteFile write at once again however the run of the generators ends.
class CHoldScope {
 public:
  // The scope keeps no copy of the list, so `held` must outlive it. Copying is deleted because the
  // destructor of a copy would end the holding while the first scope still stands.
  CHoldScope(CXmLib& model, std::vector<CXmLib::CGeneratedFile>& held) : Model(model) {
    Model.HoldFiles(&held);
  }
  ~CHoldScope() { Model.HoldFiles(nullptr); }
  CHoldScope(const CHoldScope&) = delete;
  CHoldScope& operator=(const CHoldScope&) = delete;

 private:
  CXmLib& Model;
};

}  // namespace

bool CXmlGenerate::CSelection::Any() const {
  return Conditions || EnumTypes || Types || Variables || Constants || ParamIndex || StringIndex || Strings ||
         StringTable || IndexDesc || DataDesc || ParamDesc || Can;
}

bool CXmlGenerate::Generate(const CSelection& selection) {
  // The generators and Write only ever set this flag, so it is cleared here; otherwise one refused
  // run would make each later run on the same object fail.
  Failed = false;
  if (!selection.Any()) {
    return true;
  }
  // Without a loaded description the checks are skipped but the generators still run, and
  // StartGenerator tells its callers that nothing is loaded. The run as a whole then returns false
  // through the last operand of the final return.
  const bool loaded = InputRoot() != nullptr && !LoadFailed();
  if (loaded) {
    // A description that the selected families would refuse is refused
    // before any of them runs. The index counts and the numbers are read
    // from arrays only once those hold their elements: a minimized array is
    // one fault, not three.
    XString failure;
    if (!CheckDescription()) {
      return false;
    }
    bool sound = true;
    if (selection.IndexDesc) {
      // The check stands to the left of `&& sound` so that it is called whatever came before. With
      // the operands swapped, a fault in the index counts would keep the parameter numbering from
      // being checked and its messages from appearing in the same run.
      sound = CheckIndexCounts(failure) && sound;
    }
    if (selection.ParamIndex || selection.ParamDesc) {
      sound = CheckParameterNumbering(failure) && sound;
    }
    if (!sound) {
      return false;
    }
  }
  // The files are held until every generator has run, so that one that
  // refuses, or a file that cannot be made, leaves the others' old files too:
  // a build must not go on with new tables beside old ones.
  std::vector<CGeneratedFile> held;
  {
    // The inner block ends the holding before the list is used. If a generator refused, the list
    // is dropped with its contents when this function returns; otherwise WriteFiles gets all of it
    // at once.
    const CHoldScope hold(*this, held);
    RunGenerators(selection);
  }
  if (Failed) {
    Message("No generated file is written; each stays as it was.");
    return false;
  }
  return WriteFiles(held) && loaded;
}

// The texts that the generators return are ignored here; a refusal reaches Generate through Failed
// alone. A generator that refuses does not stop those after it, so one run can report the faults
// of several families.
void CXmlGenerate::RunGenerators(const CSelection& selection) {
  if (selection.Conditions) {
    GenerateConditions();
  }
  if (selection.EnumTypes) {
    GenerateEnumTypes();
  }
  if (selection.Types) {
    GenerateTypes();
  }
  if (selection.Variables) {
    GenerateVariables();
  }
  if (selection.Constants) {
    GenerateConstants();
  }
  if (selection.ParamIndex) {
    GenerateParamIndex();
  }
  if (selection.StringIndex) {
    GenerateStringIndex();
  }
  if (selection.Strings) {
    GenerateStrings();
  }
  if (selection.StringTable) {
    GenerateStringTable();
  }
  if (selection.IndexDesc) {
    GenerateIndexDesc();
  }
  if (selection.DataDesc) {
    GenerateDataDesc();
  }
  if (selection.ParamDesc) {
    GenerateParamDesc();
  }
  if (selection.Can) {
    GenerateCanIndex();
    GenerateCanParamIndex();
    GenerateCanTypes();
    GenerateCanVariables();
    GenerateCanConstants();
    GenerateCanDesc();
  }
}

// Records the refusal but does not leave the calling function: the caller has to return by itself,
// or carry on knowing that Generate will write no files.
void CXmlGenerate::Refuse(const std::string& message) {
  Message("Failure " + message);
  Failed = true;
}

bool CXmlGenerate::ReportUnconvertible(const std::filesystem::path& path, std::string_view codePage,
                                       XStringView text, size_t position) {
  const CTextPlace place = FindTextPlace(text, position);
  if (place.Node == nullptr) {
    return false;  // not the description's: the file writer names the file
  }
  const XStringView character = CharacterAt(text, position);
  // Joins a surrogate pair into one code point. For D83D DE00 the high part is 3D shifted left by
  // ten bits, F400, and the low part is 200; with 10000 added that gives 1F600. The longest
  // result, "U+10FFFF", fits the buffer below.
  const char32_t code = character.size() == 2
                            ? 0x10000 + ((character[0] - 0xD800) << 10) + (character[1] - 0xDC00)
                            : character[0];
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
  // The value, or the part of it around the character when it is long.
  constexpr size_t around = 30;
  XStringView value = place.Value;
  // The comparison keeps the unsigned subtraction from wrapping when the character stands near the
  // start. With Offset 50 in a value of 200 units, `from` is 20 and the excerpt is 90 units long:
  // 30 before the character and 60 from it on, with dots at both ends. With Offset 10 it starts at
  // 0 and has no leading dots.
  const size_t from = place.Offset > around ? place.Offset - around : 0;
  const std::string shown = (from > 0 ? "..." : "") +
                            XToUtf8(value.substr(from, place.Offset - from + 2 * around)) +
                            (place.Offset + 2 * around < value.size() ? "..." : "");
  const std::string where = XToUtf8(DottedNames(place.Node)) + " has " +
                            (place.Attribute.empty() ? std::string(place.IsName ? "the name" : "the text")
                                                     : XToUtf8(place.Attribute)) +
                            " \"" + shown + "\"";
  // One refusal per place: its text may stand in many files.
  if (UnconvertibleRefused.insert(where + XToUtf8(character)).second) {
    Refuse(where + ", whose character \"" + XToUtf8(character) + "\" (" + number + ") code page " +
           std::string(codePage) + " of " + path.string() + " cannot hold; no file is written.");
  }
  return true;
}

CXmlGenerate::CTextPlace CXmlGenerate::FindTextPlace(XStringView text, size_t position) const {
  // Of the description's texts holding the character, the one that runs on
  // furthest around it as in the file: the same character may stand in
  // several texts (a letter in the texts of two languages), and escapes
  // may change a text's other characters.
  const XStringView needle = CharacterAt(text, position);
  const size_t length = needle.size();
  CTextPlace best;
  size_t bestScore = 0;
  // Scores each occurrence by one plus the neighbouring units that match without a break on both
  // sides. For the character b in the file text "abcd", the value "abc" scores 3 and "xbc" scores
  // 2, so the first one is chosen.
  auto consider = [&](const CXNode* node, XStringView value, XStringView attribute, bool isName) {
    for (size_t at = value.find(needle); at != XStringView::npos; at = value.find(needle, at + 1)) {
      size_t score = 1;
      // The score doubles as the distance walked backwards, which is why it starts at 1. The two
      // bounds stop the walk at the start of the value and of the file text, before an unsigned
      // index could wrap.
      while (score <= at && score <= position && value[at - score] == text[position - score]) {
        score++;
      }
      for (size_t after = length; at + after < value.size() && position + after < text.size() &&
                                  value[at + after] == text[position + after];
           after++) {
        score++;
      }
      // Strictly greater, so that on equal scores the text visited first stays; the order in which
      // nodes are visited below therefore decides ties.
      if (score > bestScore) {
        bestScore = score;
        best = {node, XString(attribute), value, at, isName};
      }
    }
  };
  // The parameters first: on a tie their texts are the ones to mend, the
  // automatic definitions' copies follow them.
  std::vector<const CXNode*> pending;
  if (const CXNode* root = InputRoot()) {
    for (const CXNode* section : root->GetChildNodes()) {
      if (section->GetName() != u"Parameters") {
        pending.push_back(section);
      }
    }
    // The vector is used as a stack, taken from its end. Reversing the other sections makes them
    // come out in document order, and Parameters, pushed after them, comes out first.
    std::reverse(pending.begin(), pending.end());
    if (const CXNode* parameters = root->FindChild(u"Parameters")) {
      pending.push_back(parameters);
    }
  }
  while (!pending.empty()) {
    const CXNode* node = pending.back();
    pending.pop_back();
    consider(node, node->GetName(), {}, true);
    for (const CXAttribute* attribute : node->GetAttributes()) {
      consider(node, attribute->GetValueView(), attribute->GetNameView(), false);
    }
    consider(node, node->GetOwnText(), {}, false);
    // The children go onto the stack in reverse, so the first child is taken next and the walk
    // goes through a subtree in document order.
    pending.insert(pending.end(), node->GetChildNodes().rbegin(), node->GetChildNodes().rend());
  }
  return best;
}

// Const, with a mutable list, so that the const functions that build type and value texts can note
// a place and go on. Nothing is reported here; Write turns the first noted place into a refusal.
void CXmlGenerate::NoteUnwritable(const CXNode* node, const std::string& what, bool derived) const {
  Unwritable.push_back((node != nullptr ? XToUtf8(DottedNames(node)) : std::string("a node")) + " " + what +
                       "; no file is written." + (derived ? NormalizeAgain : ""));
}

// ---- start-up checks ----

bool CXmlGenerate::StartGenerator(std::string_view progress, bool needsParameters, bool needsDefinitions,
                                  bool reportsEnumAndStrings, XString& failure) {
  Message(progress);
  // Noted places belong to one generator: left in the list, they would make Write refuse the files
  // of the next one too. The sets of refusals already reported last for a whole load instead, so
  // they are emptied only when the load number changes.
  Unwritable.clear();
  if (UnwritableLoad != LoadNumber()) {
    UnwritableRefused.clear();
    UnconvertibleRefused.clear();
    UnwritableLoad = LoadNumber();
  }
  if (InputRoot() == nullptr || LoadFailed()) {
    Message("Xml file isn't unloaded.");
    failure = u"// Xml file isn't unloaded\n\n\n";
    return false;
  }
  BuildLookups();
  if (needsParameters) {
    const CXNode* parameters = InputRoot()->FindChild(u"Parameters");
    if (parameters == nullptr) {
      Message("Section Parameters isn't defined.");
      failure = u"// Section Parameters isn't defined \n\n\n";
      return false;
    }
    if (parameters->FindChild(u"Param") == nullptr) {
      Message("Section Parameters.Param isn't defined.");
      failure = u"// Section Parameters.Param isn't defined \n\n\n";
      return false;
    }
  }
  if (needsDefinitions) {
    const CXNode* definitions = InputRoot()->FindChild(u"Definitions");
    if (definitions == nullptr) {
      Message("Section Definitions isn't defined.");
      failure = u"// Section Definitions isn't defined \n\n\n";
      return false;
    }
    // A missing Enum or Strings section gives a message and the generator goes on, unlike a
    // missing Definitions section, which stops it.
    if (reportsEnumAndStrings && definitions->FindChild(u"Enum") == nullptr) {
      Message("Section Definitions.Enum isn't defined.");
    }
  }
  if (reportsEnumAndStrings && StringsSection() == nullptr) {
    Message("Section Strings isn't defined.");
  }
  // The generators are public and can be called without Generate, so the description is checked
  // here as well.
  if (!CheckDescription()) {
    failure = u"// The description is refused\n\n\n";
    return false;
  }
  return true;
}

bool CXmlGenerate::IsEnumItem(const CXNode* item) {
  return EqualsNoCase(item->GetAttribute(u"Type"), u"ENUM");
}

CXNode* CXmlGenerate::ParamRoot() const {
  const CXNode* parameters = InputRoot() != nullptr ? InputRoot()->FindChild(u"Parameters") : nullptr;
  return parameters != nullptr ? parameters->FindChild(u"Param") : nullptr;
}

CXNode* CXmlGenerate::StringsSection() const {
  return InputRoot() != nullptr ? InputRoot()->FindChild(u"Strings") : nullptr;
}

void CXmlGenerate::BuildLookups() {
  if (LookupLoad == LoadNumber()) {
    return;
  }
  LookupLoad = LoadNumber();
  EnumTypes.clear();
  ValuedEnums.clear();
  DefinitionsByName.clear();
  // The sections are visited in the order of precedence, and emplace leaves an existing entry
  // alone. A name defined in both Manual and Automatic therefore resolves to the Manual one;
  // assigning through operator[] would turn the precedence round.
  for (const CXNode* section :
       {DefinitionsImplicit, DefinitionsManual, DefinitionsEnum, DefinitionsAutomatic}) {
    if (section != nullptr) {
      for (const CXNode* definition : section->GetChildNodes()) {
        DefinitionsByName.emplace(definition->GetName(), definition);
      }
    }
  }
  // Remembers which document the map describes, so that FindDefinition can tell whether it may use
  // the map.
  LookupDocument = InputDocument();
  if (DefinitionsEnum != nullptr) {
    EnumTypes.reserve(DefinitionsEnum->GetChildNodes().size());
    for (const CXNode* type : DefinitionsEnum->GetChildNodes()) {
      EnumTypes.emplace(type->GetName(), type);
      // If two enum types share a name, EnumTypes keeps the first, but this loop looks at the
      // items of both, and one item with a DValue in either is enough to put the name into
      // ValuedEnums. The break leaves the loop over the items only.
      for (const CXNode* item : type->GetChildNodes()) {
        if (!item->GetAttribute(u"DValue").empty()) {
          ValuedEnums.insert(type->GetName());
          break;
        }
      }
    }
  }
}

const CXNode* CXmlGenerate::FindEnumType(XStringView name) const {
  auto it = EnumTypes.find(XString(name));
  return it != EnumTypes.end() ? it->second : nullptr;
}

// ---- text conventions ----

bool CXmlGenerate::IsTrue(XStringView text) { return EqualsNoCase(text, u"TRUE"); }

bool CXmlGenerate::IsConditional(XStringView ifdef) {
  return !ifdef.empty() && !EqualsNoCase(ifdef, u"TRUE");
}

XString CXmlGenerate::EscapeComment(XStringView text) {
  XString out;
  out.reserve(text.size());
  for (XChar c : text) {
    if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else {
      out += c;
    }
  }
  // A backslash (or its trigraph) before the line end would continue the
  // comment on the next line of code.
  if (out.ends_with(u'\\') || out.ends_with(u"\?\?/")) {
    out += u'.';
  }
  return out;
}

XString CXmlGenerate::EscapeString(XStringView text) {
  XString out;
  out.reserve(text.size() + 8);
  // Holds the previous character of the source text, not of the output. Three question marks in a
  // row thus become ?\?\? because the second and the third each follow a question mark in the
  // source.
  XChar previous = 0;
  for (XChar c : text) {
    switch (c) {
      case u'\\':
        out += u"\\\\";
        break;
      case u'"':
        out += u"\\\"";
        break;
      case u'\'':
        out += u"\\'";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'?':
        // "??" would start a trigraph in strict C.
        out += previous == u'?' ? u"\\?" : u"?";
        break;
      default:
        out += c;
        break;
    }
    previous = c;
  }
  return out;
}

XString CXmlGenerate::IncludeLine(XStringView name) { return u"#include \"" + XString(name) + u"\""; }

const XString& CXmlGenerate::CommentOf(const CXNode* node) const {
  CNodeFacts& facts = Facts(node);
  // A flag of its own marks the answer as known, since an empty text is a valid answer too;
  // testing the text would read the attribute again for each node without a Comment. The returned
  // reference points into the memo and lasts until Facts clears it for another load.
  if (!facts.HasComment) {
    const XString& comment = node->GetAttribute(u"Comment");
    if (!comment.empty()) {
      facts.Comment = u"\t//" + EscapeComment(comment);
    }
    facts.HasComment = true;
  }
  return facts.Comment;
}

const XString& CXmlGenerate::LanguageText(const CXNode* node, bool units, int letter) const {
  static const XString none;
  CNodeFacts& facts = Facts(node);
  if (!facts.HasTexts) {
    // The first attribute of each name counts, as GetAttribute reads it.
    for (const CXAttribute* attribute : node->GetAttributes()) {
      const XString& name = attribute->GetName();
      // The length is tested first, which makes name[5] readable. A name has to be five characters
      // and one language letter: "Unit_C" goes to slot MaxLanguages + 2 and "Desc_A" to slot 0,
      // while other names of six characters are dropped by the prefix test that follows.
      if (name.size() != 6 || name[5] < u'A' || name[5] >= u'A' + MaxLanguages) {
        continue;
      }
      const int unit = name.starts_with(u"Unit_") ? 1 : name.starts_with(u"Desc_") ? 0 : -1;
      if (unit >= 0) {
        const XString*& text = facts.Texts[unit * MaxLanguages + (name[5] - u'A')];
        if (text == nullptr) {
          text = &attribute->GetValue();
        }
      }
    }
    facts.HasTexts = true;
  }
  // `letter` is used as an index without a test, so the caller has to keep it from 0 to
  // MaxLanguages - 1.
  const XString* text = facts.Texts[(units ? MaxLanguages : 0) + letter];
  return text != nullptr ? *text : none;
}

const XString& CXmlGenerate::IfDefOf(const CXNode* node) const {
  CNodeFacts& facts = Facts(node);
  if (facts.IfDef == nullptr) {
    // Keeps the address of the attribute's text instead of a copy. That holds because the document
    // is not changed while generators run and the memo is cleared when another one is loaded.
    facts.IfDef = &node->GetAttribute(u"IfDef");
  }
  return *facts.IfDef;
}

CXmlGenerate::CNodeFacts& CXmlGenerate::Facts(const CXNode* node) const {
  // The memo is keyed by node address, and a new document may reuse the addresses of the old one,
  // so it is cleared on a new load number. LastNode must be reset with it, or LastFacts would go
  // on pointing to an erased element.
  if (FactsLoad != LoadNumber()) {
    NodeFacts.clear();
    LastNode = nullptr;
    FactsLoad = LoadNumber();
  }
  if (node != LastNode) {
    // The map's elements stay where they are as it grows.
    LastFacts = &NodeFacts[node];
    LastNode = node;
  }
  return *LastFacts;
}

const XString& CXmlGenerate::NamePath(const CXNode* node) const {
  CNodeFacts& facts = Facts(node);
  if (!facts.HasPath) {
    constexpr size_t rootAndParameters = 14;  // "root" "Parameters"
    const XString path = GetNamePath(node, u"");
    // The 14 characters are the 4 of "root" and the 10 of "Parameters". They are cut by length
    // without being compared, so the result has meaning only for nodes below that section; a path
    // no longer than the prefix gives an empty text.
    if (path.size() > rootAndParameters) {
      facts.Path = path.substr(rootAndParameters);
    }
    facts.HasPath = true;
  }
  return facts.Path;
}

bool CXmlGenerate::IsLeaf(const CXNode* node) const {
  CNodeFacts& facts = Facts(node);
  // Below zero means not asked yet, so a negative answer is remembered as 0 and the base type is
  // looked up once per node and load.
  if (facts.Leaf < 0) {
    facts.Leaf = FindBaseType(node) != nullptr ? 1 : 0;
  }
  return facts.Leaf == 1;
}

XString CXmlGenerate::Number(int64_t value) { return XFromUtf8(std::to_string(value)); }

XString CXmlGenerate::CounterText(int32_t value) { return u"<" + Number(value) + u"> "; }

XString CXmlGenerate::OpenConditions(const CConditions& conditions) {
  XString text;
  for (const XString& symbol : conditions) {
    text += u"#ifdef " + symbol + u"\n";
  }
  return text;
}

XString CXmlGenerate::CloseConditions(const CConditions& conditions) {
  XString text;
  // Closes in reverse order, since #endif ends the innermost block: after the conditions A and B
  // were opened, the comments name B first and then A.
  for (auto it = conditions.rbegin(); it != conditions.rend(); ++it) {
    text += u"#endif // " + *it + u"\n";
  }
  return text;
}

bool CXmlGenerate::ConditionsCover(const CConditions& outer, const CConditions& inner) {
  if (outer.size() > inner.size()) {
    return false;
  }
  // Compares from the outermost condition inwards, so order counts: A covers A with B inside it,
  // but B alone does not. An empty `outer` covers everything.
  for (size_t i = 0; i < outer.size(); i++) {
    if (outer[i] != inner[i]) {
      return false;
    }
  }
  return true;
}

bool CXmlGenerate::IsSkippedElement(const CXNode* node) const {
  CNodeFacts& facts = Facts(node);
  if (facts.Skipped < 0) {
    // Both parts are needed: an element whose name merely ends in a number, without a Count, is no
    // array element to skip.
    facts.Skipped = !node->GetAttribute(u"Count").empty() && GetIndexSuffix(node->GetName()) != 0 ? 1 : 0;
  }
  return facts.Skipped == 1;
}

bool CXmlGenerate::IsElementPastCount(const CXNode* node) const {
  const XString& count = node->GetAttribute(u"Count");
  if (count.empty()) {
    return false;
  }
  const int32_t value = CountValue(count);
  // With a resolved Count of 3, the elements with suffix 3 and above are past it. A Count that
  // cannot be resolved comes back as -1 and gives false here, so such elements are not taken for
  // leftovers.
  return value >= 0 && GetIndexSuffix(node->GetName()) >= value;
}

int32_t CXmlGenerate::CountValue(XStringView count) const {
  int32_t value = 0;
  return ReadCount(count, value) ? value : -1;
}

int32_t CXmlGenerate::ResolvedTotalCount(const CXNode* node) const {
  int64_t total = 0;
  for (const CXNode* n = node; n != nullptr; n = n->GetParent()) {
    const XString& count = n->GetAttribute(u"Count");
    if (count.empty()) {
      continue;
    }
    const int32_t value = CountValue(count);
    if (value < 0) {
      return -1;
    }
    // Zero marks that no Count was met yet, so the first one is taken as it stands: a Count of 3
    // inside a Count of 4 gives 3, then 12. The total is 64 bits wide and tested after each step,
    // so a product of two 32-bit values cannot overflow before it is rejected.
    total = total == 0 ? value : total * value;
    if (total > INT32_MAX) {
      return -1;
    }
  }
  return static_cast<int32_t>(total);
}

XString CXmlGenerate::WalkParameters(const CXNode* node, const std::function<XString(const CXNode*)>& leaf,
                                     const std::function<XString(const CXNode*)>& absent) const {
  return WalkParameters(node, ParamRoot(), leaf, absent);
}

XString CXmlGenerate::WalkParameters(const CXNode* node, const CXNode* root,
                                     const std::function<XString(const CXNode*)>& leaf,
                                     const std::function<XString(const CXNode*)>& absent) const {
  // A skipped element gives no text at all, not even its own #ifdef lines.
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  XString text;
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
  }
  if (IsLeaf(node)) {
    text += leaf(node);
  } else {
    for (const CXNode* child : node->GetChildNodes()) {
      text += WalkParameters(child, root, leaf, absent);
    }
  }
  if (conditional) {
    // Without the symbol every coded parameter below keeps its place, so
    // the numbers after it stay those of their CommCodes. The root has no
    // numbers after it.
    if (absent && node != root) {
      std::vector<const CXNode*> coded;
      CollectCodedParameters(node, coded);
      if (!coded.empty()) {
        text += u"#else\n";
        for (const CXNode* parameter : coded) {
          text += absent(parameter);
        }
      }
    }
    text += u"#endif // " + ifdef + u"\n";
  }
  return text;
}

// Must pass over the same elements and stop at the same leaves as WalkParameters. If the two
// differed, the #else branch would hold another number of coded entries than the #ifdef branch,
// and the entries after it would shift.
void CXmlGenerate::CollectCodedParameters(const CXNode* node, std::vector<const CXNode*>& coded) const {
  if (node == nullptr || IsSkippedElement(node)) {
    return;
  }
  if (IsLeaf(node)) {
    if (IsCoded(node)) {
      coded.push_back(node);
    }
    return;
  }
  for (const CXNode* child : node->GetChildNodes()) {
    CollectCodedParameters(child, coded);
  }
}

bool CXmlGenerate::IsCoded(const CXNode* parameter) { return !parameter->GetAttribute(u"CommCode").empty(); }

// ---- files ----

std::filesystem::path CXmlGenerate::HeaderPath(PatternKey key) {
  const std::filesystem::path relative(XToUtf8(Key(key)));
  // Normalizing first judges where the path really ends up: "sub/../x.h" becomes "x.h" and gives
  // no warning, while "a/../../x.h" becomes "../x.h" and does. The path is returned in either
  // case; a warning does not refuse the run.
  const std::filesystem::path normal = relative.lexically_normal();
  if (relative.is_absolute() || (!normal.empty() && *normal.begin() == "..")) {
    Message("Warning, " + std::string(KeyName(key)) + " \"" + XToUtf8(Key(key)) +
            "\" leads out of the folder of the description file.");
  }
  return KeyPath(key);
}

XString CXmlGenerate::KeyStem(PatternKey key) const {
  const XString& text = Key(key);
  return text.ends_with(u".h") ? text.substr(0, text.size() - 2) : XString();
}

bool CXmlGenerate::CheckHeaderKey(PatternKey key) {
  const XString& text = Key(key);
  // The length test rejects a bare ".h", which would leave no name for the files. The comparison
  // is case-sensitive, so a key ending in ".H" is refused as well.
  if (text.size() > 2 && text.ends_with(u".h")) {
    return true;
  }
  Refuse(std::string(KeyName(key)) + " \"" + XToUtf8(text) +
         "\" isn't a header name ending in \".h\"; its files aren't written.");
  return false;
}

XString CXmlGenerate::HeaderKeyFailure(PatternKey key) {
  return u"// " + XFromUtf8(KeyName(key)) + u" isn't a header name\n\n\n";
}

bool CXmlGenerate::FilePaths(PatternKey key, std::filesystem::path& header, std::filesystem::path& source,
                             XString& failure) {
  header = HeaderPath(key);
  if (!SourcePath(key, header, source)) {
    // This text is just what the generator returns to its caller; the refusal was already recorded
    // by CheckHeaderKey.
    failure = HeaderKeyFailure(key);
    return false;
  }
  return true;
}

void CXmlGenerate::LanguagePaths(const std::filesystem::path& header, XStringView suffix,
                                 std::filesystem::path& languageHeader,
                                 std::filesystem::path& languageSource) {
  // Cuts the last two characters without looking at them, so the header must have passed
  // CheckHeaderKey before. For "text.h" and the suffix "_A" the results are "text_A.h" and
  // "text_A.c".
  const std::string stem = header.string().substr(0, header.string().size() - 2) + XToUtf8(suffix);
  languageHeader = stem + ".h";
  languageSource = stem + ".c";
}

bool CXmlGenerate::SourcePath(PatternKey key, const std::filesystem::path& header,
                              std::filesystem::path& source) {
  // The check has to come before the replacement below, which overwrites the last two characters
  // whatever they are. Only the end changes: "a.h.h" gives "a.h.c".
  if (!CheckHeaderKey(key)) {
    return false;
  }
  std::string text = header.string();
  text.replace(text.size() - 2, 2, ".c");
  source = text;
  return true;
}

void CXmlGenerate::Write(const std::filesystem::path& path, PatternKey subtitle, XStringView text,
                         std::string_view codePage) {
  if (!Unwritable.empty()) {
    if (UnwritableRefused.insert(Unwritable.front()).second) {
      Refuse(Unwritable.front());
    }
    // Set outside the inner test on purpose: a place that an earlier generator or run has already
    // named gives no second message, but it must still fail this run, because Generate cleared the
    // flag at its start.
    Failed = true;
    return;
  }
  if (!WriteFile(path, Key(subtitle), text, codePage)) {
    Failed = true;
  }
}

// ---- descriptor tables ----

CXmlGenerate::CDescTable CXmlGenerate::DescTable(XStringView name) const {
  const XString text(name);
  // The values must stay in the order of the fields of CDescTable, as they are assigned by
  // position. Header and source both take their names from here, which keeps declaration and
  // definition in agreement.
  return {K(PK_StructPName) + text + u"Item" + K(PK_StructSName),
          K(PK_StructPName) + text + u"Table" + K(PK_StructSName),
          K(PK_ConstPName) + text + u"Table" + K(PK_ConstSName)};
}

XString CXmlGenerate::DescTableDefinition(const CDescTable& table, XStringView comment, XStringView items) {
  // The entries are put in unchanged, so `items` has to bring its own separators and line ends.
  // The pointer written after the table points to its first entry.
  return u"const " + table.TableType + u" " + table.TableName + u" PCONST = {\t" + XString(comment) + u"\n" +
         XString(items) + u"};\n\nconst " + table.ItemType + u" *ptr" + table.TableName + u" = " +
         table.TableName + u";\n\n";
}

XString CXmlGenerate::DescIndexedHeader(XStringView guard, PatternKey indexFile, PatternKey indexName,
                                        XStringView comment, const CDescTable& table) const {
  const XString g(guard);
  const XString c(comment);
  XString h = u"#ifndef " + g + u"\n#define " + g + u"\n\n#include <datadef.h>\n#include \"XmlImplicit.h\"\n" +
              IncludeLine(K(PK_FileConditions)) + u"\n" + IncludeLine(K(indexFile)) + u"\n\n\n";
  // The array size is a name that the included index header has to declare, so that include must
  // come before this typedef.
  h += u"typedef " + table.ItemType + u" " + table.TableType + u"[" + K(PK_EnumPMax) + K(indexName) +
       K(PK_EnumSMax) + u"];\t" + c + u" type\n\n";
  h += u"extern const " + table.TableType + u" " + table.TableName + u" PCONST;\t" + c + u" constants\n\n";
  h += u"#endif // " + g + u"\n\n";
  return h;
}

XString CXmlGenerate::DescEnumHeader(XStringView guard, XStringView name, PatternKey indexPName,
                                     PatternKey indexSName, XStringView comment, const CDescTable& table,
                                     XStringView members, XStringView aliases) const {
  const XString g(guard);
  const XString n(name);
  const XString c(comment);
  // Reads the root parameter without a null test, so the generator must have called StartGenerator
  // with needsParameters set.
  const XString& ifdef = ParamRoot()->GetAttribute(u"IfDef");
  const bool conditional = IsConditional(ifdef);
  const XString enumMax = K(PK_EnumPMax) + K(PK_EnumPName) + n + K(PK_EnumSName) + K(PK_EnumSMax);
  const XString indexMax = K(PK_EnumPMax) + K(indexPName) + n + K(indexSName) + K(PK_EnumSMax);

  XString h = u"#ifndef " + g + u"\n#define " + g + u"\n\n#include <datadef.h>\n" +
              IncludeLine(u"XmlImplicit.h") + u"\n" + IncludeLine(K(PK_FileConditions)) + u"\n\n\n";
  // Opened after the includes, so that the conditions header is read before the symbol is tested,
  // and closed before the #endif of the include guard.
  if (conditional) {
    h += u"#ifdef " + ifdef + u"\n";
  }
  h += u"// Section Parameters.Param\n\nenum " + K(PK_EnumPName) + n + K(PK_EnumSName) + u"{\t" + c +
       u" enum\n";
  h += XString(members);
  // The maximum closes the enum as its last enumerator, so its value is one more than that of the
  // member before it. Each line in `members` must therefore end with its own comma.
  h += u"\t" + indexMax + u"\n};\n\n";
  h += u"#define " + enumMax + u" " + indexMax + u"\t//Enum type maximum\n\n";
  h += u"typedef " + table.ItemType + u" " + table.TableType + u"[" + enumMax + u"];\t" + c + u" type\n\n";
  h += XString(aliases) + u"\n\n";
  h += u"extern const " + table.TableType + u" " + table.TableName + u" PCONST;\t" + c + u" constants\n\n";
  if (conditional) {
    h += u"#endif // " + ifdef + u"\n";
  }
  h += u"#endif // " + g + u"\n\n";
  return h;
}

// ---- type texts and values ----

XString CXmlGenerate::GetTypeText(XStringView typeName, XStringView prefix, XStringView suffix,
                                  const CXNode* of) const {
  // A type text with an asterisk is C already and is passed on unchanged, without a lookup and
  // without being noted as undefined.
  if (typeName.find(u'*') != XStringView::npos) {
    return XString(typeName);
  }
  return GetDefinitionTypeText(FindDefinition(typeName), prefix, suffix, typeName, of);
}

const CXNode* CXmlGenerate::FindDefinition(XStringView typeName) const {
  // The map is used only if it was built from the present document. Before the first generator has
  // started, or after another document was loaded, the sections are searched directly, in the same
  // order, so both ways find the same definition.
  if (LookupDocument != nullptr && LookupDocument == InputDocument()) {
    auto it = DefinitionsByName.find(XString(typeName));
    return it != DefinitionsByName.end() ? it->second : nullptr;
  }
  for (const CXNode* section :
       {DefinitionsImplicit, DefinitionsManual, DefinitionsEnum, DefinitionsAutomatic}) {
    if (const CXNode* definition = section != nullptr ? section->FindChild(typeName) : nullptr) {
      return definition;
    }
  }
  return nullptr;
}

XString CXmlGenerate::GetDefinitionTypeText(const CXNode* definition, XStringView prefix, XStringView suffix,
                                            XStringView typeName, const CXNode* of) const {
  if (definition == nullptr) {
    NoteUnwritable(of, typeName.empty()
                           ? std::string("has no Type")
                           : "has Type \"" + XToUtf8(typeName) + "\", which names no definition");
    return u"??? node ";
  }
  // A definition that rests on a base type is named by its own name; any other is taken as a
  // structure, whose C name is built from its Type attribute and the naming keys.
  if (FindBaseType(definition) != nullptr) {
    return definition->GetName();
  }
  return K(PK_StructPName) + XString(prefix) + definition->GetAttribute(u"Type") + XString(suffix) +
         K(PK_StructSName);
}

XString CXmlGenerate::FormatValue(XStringView value, XStringView baseType, const CXNode* of,
                                  XStringView attribute) const {
  // Only a string's empty value is a literal; any other leaves a gap in
  // the initialiser.
  if (value.empty() && !ContainsTypeWord(baseType, u"string8_t", u"String8_t", u"STRING8_T") &&
      !ContainsTypeWord(baseType, u"string_t", u"String_t", u"STRING_T")) {
    // Does not return: the text is still built, with a gap or a mark in it, and Write later
    // refuses the file because a place was noted.
    NoteUnwritable(of, "has no " + (attribute.empty() ? std::string() : XToUtf8(attribute) + " ") + "value");
  }
  if (EqualsNoCase(value, u"true")) {
    return u"TRUE";
  }
  if (EqualsNoCase(value, u"false")) {
    return u"FALSE";
  }
  if (ContainsTypeWord(baseType, u"float", u"Float", u"FLOAT")) {
    // The f is added only to a decimal number with a point or an exponent: "1.5" becomes "1.5f",
    // but "10" stays, as 10f is not valid C, and "1.5f" is not marked twice. A symbol such as
    // SPEED_MAX passes the first test through its E and is kept unchanged because it is no decimal
    // number.
    const bool marked = value.find_first_of(u".eE") != XStringView::npos;
    const bool suffixed = value.find_first_of(u"fF") != XStringView::npos;
    if (marked && !suffixed && IsDecimalFloat(value)) {
      return XString(value) + u"f";
    }
    return XString(value);
  }
  if (ContainsTypeWord(baseType, u"date", u"Date", u"DATE") ||
      ContainsTypeWord(baseType, u"time", u"Time", u"TIME")) {
    return XString(value);
  }
  if (ContainsTypeWord(baseType, u"string8_t", u"String8_t", u"STRING8_T")) {
    return K(PK_String8PValue) + XString(value) + K(PK_String8SValue);
  }
  if (ContainsTypeWord(baseType, u"string_t", u"String_t", u"STRING_T")) {
    return K(PK_StringPValue) + XString(value) + K(PK_StringSValue);
  }
  if (ContainsTypeWord(baseType, u"char8_t", u"Char8_t", u"CHAR8_T")) {
    return K(PK_Char8PValue) + XString(value) + K(PK_Char8SValue);
  }
  if (ContainsTypeWord(baseType, u"char_t", u"Char_t", u"CHAR_T")) {
    return K(PK_CharPValue) + XString(value) + K(PK_CharSValue);
  }
  return value.empty() ? XString(u"??? empty value ") : XString(value);
}
