// Shared fixtures of the device-description model tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xmlib.h"

namespace tablortest {

// Collects every message of a model.
class CRecordingWriter : public CXmLib::CWriter {
 public:
  explicit CRecordingWriter(std::vector<std::string>& lines) : Lines(lines) {}
  void Write(std::string_view message) override { Lines.emplace_back(message); }

 private:
  std::vector<std::string>& Lines;
};

inline std::filesystem::path ExampleFolder() { return std::filesystem::path(TABLOR_DATA_DIR) / "lumetra"; }

// Writes the example's pattern file into _folder with one key's text changed.
inline void WritePatternWithKey(const std::filesystem::path& folder, XStringView key, XStringView text) {
  int status = 0;
  auto pattern = XLoadFile(ExampleFolder() / "Tablor.xml", status);
  ASSERT_EQ(status, XFILE_OK);
  pattern->GetRoot()->FindChild(u"Patterns")->FindChild(u"Generate")->FindChild(key)->SetText(text);
  ASSERT_EQ(XSaveFile(folder / "Tablor.xml", *pattern), XFILE_OK);
}

// A fresh folder below the system's temporary folder, removed afterwards.
class CTempFolder {
 public:
  CTempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Path = std::filesystem::temp_directory_path() / ("tablor_" + std::string(info->test_suite_name()) + "_" +
                                                     info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~CTempFolder() {
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
  std::filesystem::path Path;
};

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses a literal document (UTF-8 source text).
inline std::unique_ptr<CXDocument> ParseXml(std::string_view text) {
  auto document = CXDocument::Parse(XFromUtf8(text));
  EXPECT_NE(document, nullptr) << text;
  return document;
}

inline std::string U8(XStringView text) { return XToUtf8(text); }

// The definition a normalization generates for a group of the parameter
// tree (its XML text): one member per child, with the child's Type, Count
// and IfDef. The types file declares the group by it.
inline std::string AutomaticTypeOf(std::string_view group) {
  const auto document = ParseXml(group);
  const CXNode* node = document != nullptr ? document->GetRoot() : nullptr;
  if (node == nullptr) {
    return {};
  }
  auto attributes = [](const CXNode* of) {
    std::string text;
    for (const char16_t* name : {u"Type", u"Count", u"IfDef"}) {
      if (const CXAttribute* attribute = of->FindAttribute(name)) {
        text += " " + U8(name) + "=\"" + U8(attribute->GetValue()) + "\"";
      }
    }
    return text;
  };
  const std::string type = U8(node->GetAttribute(u"Type"));
  // A normalization gives a group without IfDef the template's TRUE.
  std::string text = "<" + type + attributes(node) + (node->FindAttribute(u"IfDef") ? "" : " IfDef=\"TRUE\"") + ">";
  for (const CXNode* child : node->GetChildNodes()) {
    text += "<" + U8(child->GetName()) + attributes(child) + "/>";
  }
  return text + "</" + type + ">";
}

}  // namespace tablortest
