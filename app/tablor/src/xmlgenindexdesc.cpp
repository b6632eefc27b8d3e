// Index descriptor file: one table entry per distinct combination of array
// dimensions among the parameters, an enum that numbers the entries and an
// identifier per parameter.
//
// An entry is compiled under the conditions of the parameter that
// introduced it, its enum member likewise, so that a symbol that is off
// removes both and the later members keep their table positions. A
// parameter shares an earlier entry only when that entry is compiled
// whenever the parameter is.
#include "xmlgenerate.h"

namespace {

// Joins the six texts into a lookup key, ending each with the character 1 so that neighbouring
// texts can't run together: "1","23" and "12","3" give different keys.
XString JoinKey(const XString (&texts)[6]) {
  XString key;
  for (const XString& text : texts) {
    key += text;
    key += u'\x01';
  }
  return key;
}

}  // namespace

// Returns the text of the source file on success and the failure text otherwise, so both come back
// through the same type.
XString CXmlGenerate::GenerateIndexDesc() {
  XString failure;
  if (!StartGenerator("Generating index descriptors...", true, true, true, failure)) {
    return failure;
  }
  std::filesystem::path header;
  std::filesystem::path source;
  if (!FilePaths(PK_FileIndexDesc, header, source, failure) || !CheckIndexCounts(failure)) {
    return failure;
  }
  // These three members are filled by CollectIndexDesc and read by the writers below. They are
  // emptied first so that a second run doesn't add to the entries of the previous one.
  IndexDescs.clear();
  IndexDescAliases.clear();
  IndexDescByKey.clear();
  const CXNode* param = ParamRoot();
  CConditions conditions;
  // The walk must come before both files are written: WriteIndexDescAliases and
  // WriteIndexDescItems only print what it has stored.
  const XString members = CollectIndexDesc(param, conditions);
  const XString& name = K(PK_IndexDescName);
  const CDescTable table = DescTable(name);
  Write(header, PK_SubtitleIndexDesc,
        DescEnumHeader(u"_XML_INDEX_DESC_H_", name, PK_IDIndexPName, PK_IDIndexSName, u"//IndexDesc", table,
                       members, WriteIndexDescAliases()));

  XString s = IncludeLine(K(PK_FileIndexDesc)) + u"\n" + IncludeLine(K(PK_FileVariables)) + u"\n\n\n";
  s += DescTableDefinition(table, u"// IndexDesc constants", WriteIndexDescItems());
  Write(source, PK_SubtitleIndexDesc, s);
  return s;
}

// Returns the enum members for the subtree and, as a side effect, stores the table entries and
// aliases. Both grow in the same order, which keeps each member's value equal to its entry's
// position. A skipped element drops its whole subtree.
XString CXmlGenerate::CollectIndexDesc(const CXNode* node, CConditions& conditions) {
  if (node == nullptr || IsSkippedElement(node)) {
    return {};
  }
  const XString& ifdef = IfDefOf(node);
  const bool conditional = IsConditional(ifdef);
  XString text;
  if (conditional) {
    text += u"#ifdef " + ifdef + u"\n";
    // conditions is a stack of the symbols around the current node. It is pushed here and popped
    // at the end of the same call, so siblings never see each other's symbols.
    conditions.push_back(ifdef);
  }
  if (!IsLeaf(node)) {
    for (const CXNode* child : node->GetChildNodes()) {
      text += CollectIndexDesc(child, conditions);
    }
  } else {
    const XString identifier = K(PK_IDIndexPName) + NamePath(node) + K(PK_IDIndexSName);
    const XString comment = CommentOf(node);
    // Three pairs of count and size path, one pair per dimension. A parameter with no array around
    // it keeps six zeros, so such parameters share one entry wherever the conditions allow.
    XString texts[6] = {u"0", u"0", u"0", u"0", u"0", u"0"};
    // Climbs from the parameter to the root, so inner arrays come first, yet the slot is chosen by
    // Index and not by nesting depth. Count "4" with Index "1" on an ancestor fills texts[2] with
    // "4" and texts[3] with that ancestor's path.
    for (const CXNode* a = node; a != nullptr; a = a->GetParent()) {
      const XString& count = a->GetAttribute(u"Count");
      if (count.empty()) {
        continue;
      }
      const XString& index = a->GetAttribute(u"Index");
      const int dimension = index == u"0" ? 0 : index == u"1" ? 1 : index == u"2" ? 2 : -1;
      if (dimension < 0) {
        NoteUnwritable(a,
                       "has Count \"" + XToUtf8(count) + "\" and Index \"" + XToUtf8(index) +
                           "\", which is neither 0, 1 nor 2",
                       false);
        texts[0] = u"??? unknown index ";
        texts[1] = GetFirstElementPath(a);
        // Goes on climbing, so that problems in the outer arrays are noted in the same run.
        continue;
      }
      XString& countText = texts[2 * dimension];
      XString& sizeText = texts[2 * dimension + 1];
      // A size text of "0" means the dimension is still free, because a taken one holds a path.
      if (sizeText == u"0") {
        countText = count;
        sizeText = GetFirstElementPath(a);
      } else {
        NoteUnwritable(a,
                       "is an array along Index " + std::to_string(dimension) +
                           ", as is an array inside it, while a parameter has one array per index",
                       false);
        countText = u"??? invalid index " + Number(dimension) + u" ";
      }
    }
    const XString key = JoinKey(texts);
    std::vector<size_t>& equal = IndexDescByKey[key];
    const CIndexDesc* shared = nullptr;
    // Several entries can have the same key. If the first was stored under symbol A and an
    // unconditional parameter follows with equal dimensions, the parameter gets its own entry; a
    // third parameter under A can then share the first.
    for (size_t entry : equal) {
      if (ConditionsCover(IndexDescs[entry].Conditions, conditions)) {
        shared = &IndexDescs[entry];
        break;
      }
    }
    if (shared != nullptr) {
      // An alias adds nothing to the enum text, so a conditional parameter that shares an entry
      // leaves only an empty #ifdef and #endif pair there.
      IndexDescAliases.push_back({identifier, shared->Name, comment});
    } else {
      // The size before the push is the position the new entry is about to take.
      equal.push_back(IndexDescs.size());
      CIndexDesc entry;
      entry.Name = identifier;
      for (int i = 0; i < 6; i++) {
        entry.Texts[i] = texts[i];
      }
      entry.Comment = comment;
      entry.Conditions = conditions;
      IndexDescs.push_back(std::move(entry));
      text += u"\t" + identifier + u"," + comment + u"\n";
    }
  }
  if (conditional) {
    conditions.pop_back();
    text += u"#endif // " + ifdef + u"\n";
  }
  return text;
}

// Writes the initialisers in stored order, each inside its own copy of the conditions, because the
// walk that nested them is over by now.
XString CXmlGenerate::WriteIndexDescItems() const {
  const XString& byteType = K(PK_ParamByteType);
  const XString& variable = K(PK_VariablePName);
  const XString& sizeType = K(PK_IDIndexType);
  // Gives the distance in bytes between elements 0 and 1, which includes any padding. The last two
  // characters of the path are replaced: "P.A[0]" becomes "P.A[1]" minus "P.A[0]", each behind the
  // variable prefix. An unused dimension stays "0".
  auto sizeText = [&](const XString& count, const XString& size) {
    if (count == u"0" || size == u"0") {
      return size;
    }
    const XString p = size.substr(0, size.size() >= 2 ? size.size() - 2 : 0);
    return u"(" + byteType + u")&" + variable + p + u"1]" + u"- (" + byteType + u")&" + variable + p + u"0]";
  };
  XString text;
  for (size_t k = 0; k < IndexDescs.size(); k++) {
    const CIndexDesc& entry = IndexDescs[k];
    const XString* t = entry.Texts;
    text += OpenConditions(entry.Conditions);
    text += u"\t{/*Count0*/ " + t[0] + u", /*Size0*/ (" + sizeType + u")(" + sizeText(t[0], t[1]) + u"),\n" +
            u"\t\t/*Count1*/ " + t[2] + u", /*Size1*/ (" + sizeType + u")(" + sizeText(t[2], t[3]) + u"),\n" +
            u"\t\t/*Count2*/ " + t[4] + u", /*Size2*/ (" + sizeType + u")(" + sizeText(t[4], t[5]) + u")}" +
            (k + 1 < IndexDescs.size() ? u"," : u"") + entry.Comment + u"\n";
    text += CloseConditions(entry.Conditions);
  }
  return text;
}

// The defines need no conditions of their own, since a macro is expanded only where it is used,
// and a parameter that is compiled in has its target compiled in too.
XString CXmlGenerate::WriteIndexDescAliases() const {
  XString text;
  for (const CAlias& alias : IndexDescAliases) {
    text += u"#define " + alias.Name + u" " + alias.Target + alias.Comment + u"\n";
  }
  return text;
}
