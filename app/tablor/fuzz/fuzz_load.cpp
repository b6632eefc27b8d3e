// Fuzz target: a device description loaded and checked by the model, then
// every helper run over every node of it; nothing may crash or loop.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "patternfolder.h"
#include "xmlib.h"

namespace {

// Writes each input to a file, loads it into a model and, if the load gives a root, walks the tree
// depth first, running the lookup, path and count helpers on each child before going down into it.
// The paths and counts gather in one string shared by the whole walk, which afterwards feeds the
// string list and the banner.
void Visit(CXmLib& model, CXNode* node, XString& names) {
  for (CXNode* child : node->GetChildNodes()) {
    (void)model.FindBaseType(child);
    names += CXmLib::GetNamePath(child, u"");
    names += CXmLib::GetFirstElementPath(child);
    names += CXmLib::GetCountProduct(child);
    (void)CXmLib::GetTotalCount(child);
    (void)CXmLib::StripIndexSuffix(child->GetName());
    (void)model.ResolveValue(child->GetAttribute(u"Count"));
    (void)model.IsEnumValueName(child->GetAttribute(u"Type"));
    (void)CXmLib::FirstLeaf(child);
    (void)CXmLib::LastLeaf(child);
    Visit(model, child, names);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The literal %s in the name travels with the path into Load and Banner.
  const auto path = tablorfuzz::PatternFolder() / "fuzz%s.xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CXmLib model(nullptr);
  model.Load(path);
  if (model.InputRoot() != nullptr && !model.LoadFailed()) {
    XString names;
    Visit(model, model.InputRoot(), names);
    model.NewStringList();
    model.AddListEntry(names, u"id", u"");
    (void)model.Banner(path, names.substr(0, 64));
  }
  return 0;
}
