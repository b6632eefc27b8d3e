// The simulated sensor's tables as Tablor_cmd generates them from the example
// description agree with the hand-written tables the sensor is built with:
// the same C tokens, whatever the banner, comments, spacing and include
// folders. The texts agree only once decoded: the strings sources are written
// in the languages' code page (1250 in the example), the hand-written ones
// and the firmware's char_t texts are UTF-8.
#include <sstream>

#include "normalize_test.h"
#include "tablorcmd.h"

using namespace tablortest;

namespace {

// The C tokens of a source text, blank separated: comments dropped, white
// space collapsed, an include's folder dropped.
std::string Tokens(const std::string& text)
{
  std::string out;
  auto emit = [&](std::string_view token) {
    if (!out.empty()) {
      out += ' ';
    }
    out += token;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      i++;
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? std::string::npos : end + 2;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) {
        j += text[j] == '\\' ? 2 : 1;
      }
      std::string literal = text.substr(i, j + 1 - i);
      if (out.ends_with("#include") && literal.find('/') != std::string::npos) {
        literal = "\"" + literal.substr(literal.rfind('/') + 1);
      }
      emit(literal);
      i = j + 1;
    } else {
      size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' && text[j] != '\n' &&
             text[j] != '"' && text[j] != '\'' && text.compare(j, 2, "//") != 0 && text.compare(j, 2, "/*") != 0) {
        j++;
      }
      emit(std::string_view(text).substr(i, j - i));
      i = j;
    }
    if (i == std::string::npos) {
      break;
    }
  }
  return out;
}

TEST(SensorTables, GeneratedFromTheExampleAgreeWithTheHandWrittenOnes)
{
  CTempFolder folder;
  for (const char* name : {"Lumetra.xml", "Tablor.xml"}) {
    std::filesystem::copy_file(ExampleFolder() / name, folder.Path / name);
  }
  const std::string description = (folder.Path / "Lumetra.xml").string();
  const char* argv[] = {"Tablor_cmd", "-gall", description.c_str()};
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(TablorCmdMain(3, argv, out, err), 0) << out.str() << err.str();

  const auto handWritten = std::filesystem::path(TABLOR_DATA_DIR) / ".." / "app" / "lumetra" / "test" / "tables";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(handWritten)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto generated = folder.Path / name;
    ASSERT_TRUE(std::filesystem::exists(generated));
    // Generated files are in code page 1250, the hand-written ones in UTF-8.
    EXPECT_EQ(Tokens(XToUtf8(XFromCp1250(ReadBytes(generated)))), Tokens(ReadBytes(entry.path())));
    compared++;
  }
  EXPECT_GT(compared, 30);
}

} // namespace
