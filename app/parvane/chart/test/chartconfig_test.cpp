// The chart configuration file: round trip, the colour conversion and every
// format rule that refuses a file.
#include "chartconfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Gives each test a fresh temporary folder and one file in it named after the running test, and
// removes the folder with its contents afterwards.
class ChartConfig : public testing::Test {
 protected:
  // Each test has a folder of its own, so that test runs side by side (of
  // two builds, or two clones) never write each other's files.
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string.
    std::string tmpl = (std::filesystem::path(testing::TempDir()) / "qelchartXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  std::filesystem::path Path() const {
    return dir_ / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".xml");
  }
  // Truncates, so a test can write one file after another to the same path; the stream closes on
  // return, which flushes the text before it is loaded.
  void Write(const std::string& text) {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// The second path holds quotes, which an attribute must escape, and letters outside ASCII; the
// third is empty and must survive as an empty path.
TEST_F(ChartConfig, ReadsBackWhatItWrote) {
  const std::vector<ChartConfigSerie> written = {
      {u"Param.Temp", 255, 0}, {u"Param.\u017Dlut\u00FD \"k\u016F\u0148\"", 0xFF8000, 1}, {u"", 0, 0}};
  ASSERT_TRUE(SaveChartConfig(Path(), written));
  std::ifstream in(Path(), std::ios::binary);
  char mark[2];
  in.read(mark, 2);
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_EQ(std::string(mark, 2), "\xFF\xFE");
  std::vector<ChartConfigSerie> read;
  ASSERT_TRUE(LoadChartConfig(Path(), read));
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].Path, written[i].Path);
    EXPECT_EQ(read[i].Color, written[i].Color);
    EXPECT_EQ(read[i].Side, written[i].Side);
  }
  // A list without series still makes a valid file. The vector holds three series from the load
  // above, so finding it empty shows that loading replaces the contents instead of appending.
  ASSERT_TRUE(SaveChartConfig(Path(), {}));
  EXPECT_TRUE(LoadChartConfig(Path(), read));
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(SaveChartConfig(dir_ / "no-such-dir" / "c.xml", written));
}

// The rules are those of a decimal strtoul with 32 bits: leading blanks and a sign are taken, and
// -1 wraps to 4294967295. The whole text must be used up, so a trailing blank or the x of 0x10
// refuses it. Empty text counts as 0, but a lone blank is refused.
TEST(ChartConfigColor, ReadsAsA32BitUnsignedLong) {
  struct Case {
    const char16_t* text;
    bool ok;
    uint32_t color;
  } cases[] = {
      {u"", true, 0},
      {u"255", true, 255},
      {u"  \t16711680", true, 16711680},
      {u"+7", true, 7},
      {u"-1", true, 4294967295u},
      {u"4294967295", true, 4294967295u},
      {u"4294967296", true, 4294967295u},  // too large: the conversion saturates
      {u"99999999999999999999999", true, 4294967295u},
      {u"255a", false, 0},
      {u"255 ", false, 0},
      {u" ", false, 0},
      {u"-", false, 0},
      {u"0x10", false, 0},
      {u"1.5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // No case expects 12345, so a successful parse that left the colour unset would show up.
    uint32_t color = 12345;
    EXPECT_EQ(ParseChartColor(c.text, color), c.ok);
    if (c.ok) {
      EXPECT_EQ(color, c.color);
    }
  }
}

TEST_F(ChartConfig, AcceptsWhatTheFormatAllows) {
  // Element names match in any case, while attributes may come in any order and unknown ones are
  // skipped, as is text inside an element. The file is plain 8-bit text without a byte order mark,
  // unlike what saving writes.
  Write(
      "<?xml version=\"1.0\"?><chartconfig>\n"
      "<!-- a comment is not looked at -->\n"
      "<SERIE Axis=\"1\" Color=\"\" Param=\"A.B\" Extra=\"x\" Color=\"7\">text</SERIE>\n"
      "<Serie Param=\"C\" Color=\"12\" Axis=\"0\"/>\n"
      "</chartconfig>");
  std::vector<ChartConfigSerie> read;
  ASSERT_TRUE(LoadChartConfig(Path(), read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Path, u"A.B");
  EXPECT_EQ(read[0].Color, 0u);  // the first "Color" counts
  EXPECT_EQ(read[0].Side, 1);
  EXPECT_EQ(read[1].Path, u"C");
  EXPECT_EQ(read[1].Color, 12u);
  EXPECT_EQ(read[1].Side, 0);
}

// In the files with a ChartConfig root a valid series comes before the broken one, so an empty
// result shows that nothing read before the error is kept. Color may be empty but not absent, Axis
// must be 0 or 1, and attribute names, unlike element names, are case-sensitive.
TEST_F(ChartConfig, RefusesABrokenFileWhole) {
  const char* good = "<Serie Param=\"A\" Color=\"1\" Axis=\"0\"/>";
  const std::string files[] = {
      "",
      "<Other/>",
      std::string("<ChartConfig>") + good + "<Series Param=\"A\" Color=\"1\" Axis=\"0\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Color=\"1\" Axis=\"0\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Param=\"A\" Axis=\"0\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Param=\"A\" Color=\"1x\" Axis=\"0\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Param=\"A\" Color=\"1\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Param=\"A\" Color=\"1\" Axis=\"2\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Param=\"A\" Color=\"1\" Axis=\"\"/></ChartConfig>",
      std::string("<ChartConfig>") + good + "<Serie Param=\"A\" Color=\"1\" axis=\"0\"/></ChartConfig>",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Write(file);
    // Starts with an entry, so that the check below proves a failed load clears the caller's list.
    std::vector<ChartConfigSerie> read = {{u"left", 1, 0}};
    std::string error;
    EXPECT_FALSE(LoadChartConfig(Path(), read, &error));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(error.empty());
  }
  std::vector<ChartConfigSerie> read;
  // The error text is optional; a file that can't be opened fails the same way without it.
  EXPECT_FALSE(LoadChartConfig(dir_ / "missing.xml", read));
}

}  // namespace
