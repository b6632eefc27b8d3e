// Shared fixture of the normaliser tests: a description written beside a copy
// of the example pattern file, loaded into a normaliser.
#pragma once

#include <algorithm>

#include "tablortest.h"
#include "xmlnormalize.h"

namespace tablortest {

// The definitions most fixtures share: languages A and C, a few base types.
inline std::string DescriptionWith(std::string_view body, std::string_view manual = "",
                                   std::string_view enums = "", std::string_view languages = "",
                                   std::string_view automatic = "")
{
  // N4 is a condition with the value 4, there for descriptions that refer to a value by name.
  std::string text = R"(<?xml version="1.0"?><root><Conditions><Versions/><Manual IfDef="TRUE"><N4 DValue="4" IfDef="TRUE"/></Manual><Automatic/></Conditions>
<Definitions><Languages>)";
  // A non-empty argument replaces both default languages instead of adding to them. B is left out
  // of the defaults, which lets a test use it as an undefined language.
  text += languages.empty() ? R"(<Language_A Name="ENU">English</Language_A><Language_C Name="RUS">Russian</Language_C>)"
                            : std::string(languages);
  // Each type's attribute list is the pattern for parameters of that type: after a run a float
  // parameter has the same names in the same order as float here. Adding or moving an attribute
  // changes what the tests expect.
  text += R"(</Languages><Implicit>
<unknown Type="" Desc="" Unit="" CommCode="" Min="" Max="" Default=""/>
<uint8_t Type="" Desc="" Unit="" CommType="VT_U8" CommCode="" Min="0" Max="255" Default="0" Count="" Value="" CanCode=""/>
<float Type="" Desc="" Unit="" CommType="VT_FLT32" CommCode="" Min="-1e36" Max="1e36" Default="0.0" Count="" Value="" CanCode=""/>
<enum8_t Type="" Desc="" Unit="" CommType="VT_ENUM8" CommCode="" Min="0" Max="127" Default="0" Count="" Value=""/>
<enum16_t Type="" Desc="" Unit="" CommType="VT_ENUM16" CommCode="" Min="0" Max="32767" Default="0" Count="" Value=""/>
<pointer_t Type="" Desc="" Unit="" CommType="VT_U32" CommCode="" Min="0" Max="4294967295" Default="0"/>
<enum Type="" DValue="" Desc=""/>
</Implicit><Manual>)";
  // The arguments are inserted as they are, without escaping, so each has to be well-formed XML.
  text += manual;
  text += "</Manual><Enum>";
  text += enums;
  text += "</Enum><Automatic>";
  text += automatic;
  text += "</Automatic></Definitions><Parameters>";
  text += body;
  // Some tests find and replace "<Strings/>" by its exact text; written differently, find would
  // return npos and replace would throw.
  text += "</Parameters><Strings/></root>";
  return text;
}

class CNormalizeFixture : public ::testing::Test {
protected:
  // Writes the description as "Device.xml" and loads it.
  void Load(const std::string& xml, const std::string& fileName = "Device.xml")
  {
    Path = Folder.Path / fileName;
    // A test may call Load several times in one folder; without overwrite_existing the second copy
    // would fail because the file exists.
    std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml",
                               std::filesystem::copy_options::overwrite_existing);
    WriteBytes(Path, xml);
    // Messages start afresh with each call, so Said and Joined cover the latest description.
    // Calling Model->Load directly keeps the earlier lines.
    Lines.clear();
    Model = std::make_unique<CXmlNormalize>(std::make_unique<CRecordingWriter>(Lines));
    Model->Load(Path);
    ASSERT_FALSE(Model->LoadFailed()) << Joined();
  }

  // Follows names separated by dots from below the root, so "Parameters.Param" starts at root's
  // child Parameters. Returns null as soon as a step is not found.
  CXNode* Node(std::string_view dottedPath) const
  {
    CXNode* node = Model->InputRoot();
    size_t start = 0;
    while (node != nullptr) {
      const size_t dot = dottedPath.find('.', start);
      // For "A.B" the first round takes one character from 0, the second everything from 2, and
      // the missing dot then ends the loop.
      node = node->FindChild(XFromUtf8(dottedPath.substr(start, dot == std::string_view::npos ? dot : dot - start)));
      if (dot == std::string_view::npos) {
        break;
      }
      start = dot + 1;
    }
    return node;
  }
  std::string Attr(std::string_view dottedPath, std::string_view name) const
  {
    const CXNode* node = Node(dottedPath);
    EXPECT_NE(node, nullptr) << dottedPath;
    // A missing node fails the test but returns a text no attribute check expects, so the
    // remaining checks still run.
    return node != nullptr ? U8(node->GetAttribute(XFromUtf8(name))) : "<no node>";
  }
  // Keeps the order of the attributes, so comparing the result checks order too. The node must not
  // be null.
  static std::string AttrNames(const CXNode* node)
  {
    std::string names;
    for (const CXAttribute* attribute : node->GetAttributes()) {
      names += (names.empty() ? "" : " ") + U8(attribute->GetName());
    }
    return names;
  }
  static std::string ChildNames(const CXNode* node)
  {
    std::string names;
    for (const CXNode* child : node->GetChildNodes()) {
      names += (names.empty() ? "" : " ") + U8(child->GetName());
    }
    return names;
  }
  std::string Joined() const
  {
    std::string all;
    for (const auto& line : Lines) {
      all += line + "\n";
    }
    return all;
  }
  // Looks for the fragment within single lines; a text spread over two messages is not found.
  bool Said(std::string_view fragment) const
  {
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
  }

  CTempFolder Folder;
  std::filesystem::path Path;
  // Declared before Model, whose writer fills it: members are destroyed in reverse order, so the
  // list outlives the writer.
  std::vector<std::string> Lines;
  std::unique_ptr<CXmlNormalize> Model;
};

} // namespace tablortest
