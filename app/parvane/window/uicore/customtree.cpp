/*
 * Turns a custom tree file into nested headings whose containers own duplicates of parameters
 * found in the loaded parameter tree. LoadCustomTree parses the file and checks the root name,
 * then addNodes walks the elements recursively. The parameter tree serves for path lookups, the
 * language suffix and the creation of containers. The first fault ends the walk at every level,
 * and its text reaches the result through the shared error string.
 */
#include "customtree.h"

#include <filesystem>

#include "qelxml/qelxml.h"

namespace {

// Folds only the letters A to Z; any other character has to match exactly.
bool equalsNoCase(XStringView a, XStringView b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); i++) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The search resumes behind the inserted text, so "%%%%" becomes "%%" and not "%". An empty search
// text would never let the loop end.
void replaceAll(XString &text, XStringView what, XStringView with) {
  size_t at = 0;
  while ((at = text.find(what, at)) != XString::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

std::unique_ptr<CXpNode> newContainer(CXpTree &tree) {
  CXpNodeFactory factory(&tree);
  return std::unique_ptr<CXpNode>(static_cast<CXpNode *>(factory.CreateNode()));
}

// The leaf's own description on its copy of the parameter.
void setLeafDesc(CXpNode &copy, XString desc, const XString &suffix) {
  // The order matters: with the description "Speed", "%%desc" becomes "%Speed". Any "%%" inside
  // the inserted description is reduced as well.
  replaceAll(desc, u"%desc", copy.GetDesc());
  replaceAll(desc, u"%%", u"%");
  const XString name = u"Desc" + suffix;
  if (copy.FindAttribute(name) == nullptr) {
    copy.AddAttribute(name, desc);
  } else {
    copy.SetDesc(desc);
  }
}

// Fills node from element; false with the error text at the first fault.
bool addNodes(CustomTreeNode &node, const CXNode &element, CXpTree &tree, std::string &error) {
  // Leaves and sub-headings go into separate lists, so their order relative to each other is not
  // kept.
  for (const CXNode *child : element.GetChildNodes()) {
    if (equalsNoCase(child->GetName(), u"node")) {
      const CXAttribute *desc = child->FindAttribute(u"Desc");
      if (desc == nullptr) {
        error = "Wrong file format - missing node description";
        return false;
      }
      auto sub = std::make_unique<CustomTreeNode>();
      sub->Text = desc->GetValue();
      sub->Container = newContainer(tree);
      // Attached before it is filled, so that a fault further down still leaves the headings read
      // so far in the result.
      CustomTreeNode &added = *node.Children.emplace_back(std::move(sub));
      if (!addNodes(added, *child, tree, error)) {
        return false;
      }
    } else if (equalsNoCase(child->GetName(), u"leaf")) {
      const CXAttribute *param = child->FindAttribute(u"Param");
      if (param == nullptr) {
        error = "Wrong file format - leaf doesn't have Param";
        return false;
      }
      const CXpNode *original = tree.FindNode(param->GetValue());
      if (original == nullptr) {
        error = "Wrong file format - leaf has invalid path";
        return false;
      }
      // The container takes a duplicate, so the original stays in its place in the parameter tree.
      std::unique_ptr<CXpNode> copy(static_cast<CXpNode *>(original->Duplicate()));
      if (const CXAttribute *desc = child->FindAttribute(u"Desc")) {
        setLeafDesc(*copy, desc->GetValue(), tree.GetLanguageSuffix());
      }
      node.Container->AddChild(std::move(copy));
    } else {
      error = "Wrong file format - invalid xml node";
      return false;
    }
  }
  return true;
}

}  // namespace

CustomTreeResult LoadCustomTree(const std::string &path, CXpTree &tree) {
  CustomTreeResult result;
  // The root needs its container before the walk, because leaves directly below it are added
  // there.
  result.root.Container = newContainer(tree);
  int status = 0;
  CXParseInfo info;
  const std::unique_ptr<CXDocument> doc = XLoadFile(std::filesystem::path(path), status, &info);
  if (doc == nullptr || status != XFILE_OK) {
    if (status == XFILE_FORMAT_ERROR) {
      result.error = "The custom tree file " + path + " is not well-formed XML";
      if (!info.ErrorText.empty()) {
        result.error += ": " + XToUtf8(info.ErrorText);
      }
    } else {
      result.error = "The custom tree file " + path + " cannot be read";
    }
    return result;
  }
  const CXNode *root = doc->GetRoot();
  if (root == nullptr || !equalsNoCase(root->GetName(), u"CustomTree")) {
    result.error = "Wrong file format";
    return result;
  }
  result.ok = addNodes(result.root, *root, tree, result.error);
  return result;
}
