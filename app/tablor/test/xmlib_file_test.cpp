// The generated-file writer (banner, code page, failures) and backups.
#include <sys/stat.h>

#include "codepage.h"
#include "tablortest.h"

using namespace tablortest;

namespace {

// Each test gets a temporary folder of its own with copies of the two example descriptions, and a
// model loaded from there. The model reports through a recording writer, so a test reads in Lines
// what would otherwise be printed.
class CXmLibFile : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a model that did not load. Lines is
  // emptied last, so that tests count only the messages of their own calls.
  void SetUp() override {
    std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Temp.Path / "Tablor.xml");
    std::filesystem::copy_file(ExampleFolder() / "Lumetra.xml", Temp.Path / "Lumetra.xml");
    Model.Load(Temp.Path / "Lumetra.xml");
    ASSERT_FALSE(Model.LoadFailed());
    Lines.clear();
  }

  // Spells out the expected banner apart from the model's own, with the title of the loaded
  // description and empty version and date fields.
  std::string Banner(const std::filesystem::path& path, const std::string& subtitle) const {
    const std::string rule = "//" + std::string(52, '-');
    return rule + "\n/**\tLumetra - simulated lambda-probe sensor\n\n\t\\file\t" + path.string() +
           "\n\n\t\\brief\t" + subtitle + "\n\t\t\t<<< ALL >>>\n\n\t\\author\tTablor_cmd\n\n\t\\version\t\n" +
           "\t\\date\t\n*/\n" + rule + "\n\n\n";
  }

  // Members are built in this order and destroyed in reverse: Lines must exist before the writer
  // inside Model is bound to it, and must outlive it.
  CTempFolder Temp;
  std::vector<std::string> Lines;
  CXmLib Model{std::make_unique<CRecordingWriter>(Lines)};
};

TEST_F(CXmLibFile, WritesBannerTextAndCp1250Bytes) {
  const auto path = Temp.Path / "XmlStrings_B.c";
  ASSERT_TRUE(Model.WriteFile(path, u"Strings", u"str_pconst_store(strX, _T(\"Čeština řeč\"));", "1250"));
  EXPECT_TRUE(Lines.empty());
  // The literal is split after \xC8 and \xF8 because a hex escape takes in all hex digits that
  // follow, and the next letter, e, is one. The two closing newlines come from the writer, not
  // from the text passed in.
  const std::string expected = Banner(path, "Strings") +
                               "str_pconst_store(strX, _T(\"\xC8"
                               "e\x9Atina \xF8"
                               "e\xE8\"));" +
                               "\n\n";
  EXPECT_EQ(ReadBytes(path), expected);  // one byte per character, no byte-order mark
  EXPECT_EQ(XToUtf8(Model.Banner(path, u"Strings")), Banner(path, "Strings"));
}

TEST_F(CXmLibFile, UnrepresentableCharacterStopsTheFileAndIsReported) {
  // The percent sign in the name shows that the path reaches the message as plain text and is not
  // read as a format.
  const auto path = Temp.Path / "odd%s.h";
  const XString text = u"int a; // Ж(x) and more";
  EXPECT_FALSE(Model.WriteFile(path, u"sub", text, "CP1250"));
  const std::string banner = Banner(path, "sub");
  // The source position counts UTF-16 units from the start of the banner. "int a; // " has 10
  // characters, so the Cyrillic letter stands at banner length + 10. The total adds the whole text
  // and the two closing newlines; dest counts the bytes already produced.
  const size_t position = XFromUtf8(banner).size() + 10;
  const size_t total = XFromUtf8(banner).size() + text.size() + 2;
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], "CodePage convert error, file = " + path.string() +
                          ", page UTF-16LE->CP1250, error = \"Ж\", src " + std::to_string(position) + " of " +
                          std::to_string(total) + ", dest " + std::to_string(banner.size() + 10));
  // What was converted before the bad character stays in the file; the rest and the closing
  // newlines do not follow.
  EXPECT_EQ(ReadBytes(path), banner + "int a; // ");
}

TEST_F(CXmLibFile, ExcerptRunsToTheNextDelimiter) {
  struct Case {
    const char16_t* Text;
    const char* Excerpt;
  };
  const XString noDelimiter = u"Ж" + XString(120, u'a');
  // The excerpt starts at the first character the page lacks, not at the start of the text, and
  // stops before a delimiter such as ; or a quote. In the second case the writer's own newline
  // ends it. With 120 letters and no delimiter between them it is left empty, not cut short.
  const Case cases[] = {{u"x ЖЖa;b", "ЖЖa"}, {u"x Ж", "Ж"}, {u"\"Жa\"", "Жa"}, {noDelimiter.c_str(), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Excerpt);
    Lines.clear();
    EXPECT_FALSE(Model.WriteFile(Temp.Path / "e.h", u"", c.Text, "1250"));
    ASSERT_EQ(Lines.size(), 1u);
    // Searching with the closing quote and comma makes the match exact, so a longer excerpt or a
    // non-empty one cannot pass.
    EXPECT_NE(Lines[0].find(std::string("error = \"") + c.Excerpt + "\","), std::string::npos) << Lines[0];
  }
}

TEST_F(CXmLibFile, EveryCodePageGivesTheConvertersBytes) {
  // ASCII runs skip the converter where a code page holds them as they are;
  // every page must still give what the converter alone gives.
  XString text;
  // Three non-ASCII characters after each ASCII one break up the runs, so every character from 1
  // to 127 borders on converted text.
  for (XChar c = 1; c < 0x80; c++) {
    text += c;
    text += u"€Čé";
  }
  for (const char* codePage : {"1250", "CP1251", "1252", "874", "ISO-8859-2", "UTF-8", "UTF-16"}) {
    SCOPED_TRACE(codePage);
    Lines.clear();
    const auto path = Temp.Path / "page.h";
    const bool whole = Model.WriteFile(path, u"p", text, codePage);
    // The reference converts the same banner, text and newlines in a single call. Some pages lack
    // one of the three characters (ISO-8859-2 has no euro sign), so stopping partway is compared
    // too.
    const XString all = XFromUtf8(Banner(path, "p")) + text + u"\n\n";
    CODEPAGEDESC converter;
    ASSERT_TRUE(CodePageInitializeEx(&converter, codePage, "UTF-16LE"));
    std::string expected(all.size() * 4 + 16, '\0');
    const size_t written =
        CodePageConvert(&converter, expected.data(), expected.size(), all.data(), all.size() * 2);
    const bool converted = converter.error == 0;
    // After an error the length comes from outProduced, the bytes made before the bad character.
    // It is read before the converter is finalized.
    expected.resize(converted ? written : converter.outProduced);
    CodePageFinalize(&converter);
    EXPECT_EQ(whole, converted);
    EXPECT_EQ(Lines.empty(), converted);
    EXPECT_EQ(ReadBytes(path), expected);
  }
}

TEST_F(CXmLibFile, MultiByteCodePageIsConvertedWhole) {
  // Far more text than one conversion slice, two bytes per character in UTF-8.
  XString text;
  for (int i = 0; i < 20000; i++) {
    text += u"ř";
  }
  const auto path = Temp.Path / "big.c";
  ASSERT_TRUE(Model.WriteFile(path, u"big", text, "UTF-8"));
  EXPECT_TRUE(Lines.empty());
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), Banner(path, "big").size() + 2 * 20000 + 2);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\xC5\x99\n\n");
}

TEST_F(CXmLibFile, FilesThatCannotBeWritten) {
  // An empty path fails without a message, unlike the cases below.
  EXPECT_FALSE(Model.WriteFile("", u"x", u"text", "1250"));
  EXPECT_TRUE(Lines.empty());

  const auto missingFolder = Temp.Path / "no" / "such" / "x%n.h";
  EXPECT_FALSE(Model.WriteFile(missingFolder, u"x", u"text", "1250"));
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], "Error No such file or directory, file=" + missingFolder.string());

  // An unknown code page leaves an existing file untouched.
  Lines.clear();
  WriteBytes(Temp.Path / "keep.h", "old");
  EXPECT_FALSE(Model.WriteFile(Temp.Path / "keep.h", u"x", u"text", "NO-SUCH-PAGE"));
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], "CodePage open error, file = " + (Temp.Path / "keep.h").string() +
                          ", page UTF-16LE->NO-SUCH-PAGE");
  EXPECT_EQ(ReadBytes(Temp.Path / "keep.h"), "old");
}

TEST_F(CXmLibFile, BackupNamesUseTheFileNamesOwnExtension) {
  struct Case {
    const char* Path;
    const char* Backup;
  };
  // Only the last dot of the file name itself counts: the dot in the folder a.b is left alone, and
  // two.dots.xml loses just .xml. The folders need not exist for a name to be formed.
  const Case cases[] = {{"dev.xml", "dev.bak"},
                        {"a.b/dev.xml", "a.b/dev.bak"},
                        {"a.b/dev", "a.b/dev.bak"},
                        {"dev", "dev.bak"},
                        {"two.dots.xml", "two.dots.bak"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(CXmLib::BackupName(Temp.Path / c.Path), Temp.Path / c.Backup);
  }
}

TEST_F(CXmLibFile, BackupTakesTheFirstFreeNumber) {
  const auto source = Temp.Path / "dev.xml";
  WriteBytes(source, "content");
  WriteBytes(Temp.Path / "dev.bak", "");
  std::filesystem::create_directory(Temp.Path / "dev.bak1");  // a folder counts as taken
  EXPECT_EQ(CXmLib::BackupName(source), Temp.Path / "dev.bak2");
  std::filesystem::path target;
  ASSERT_TRUE(CXmLib::BackupFile(source, &target));
  EXPECT_EQ(target, Temp.Path / "dev.bak2");
  EXPECT_EQ(ReadBytes(Temp.Path / "dev.bak2"), "content");
  EXPECT_EQ(CXmLib::BackupName(source), Temp.Path / "dev.bak3");
  // A failed backup still hands back the name it tried, and leaves no empty file under it.
  EXPECT_FALSE(CXmLib::BackupFile(Temp.Path / "missing.xml", &target));
  EXPECT_EQ(target, Temp.Path / "missing.bak");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
