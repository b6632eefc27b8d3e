// The configuration file's reader and the search for its path, in a scratch
// folder that is the current directory while each test runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "parvaneconfig.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own and runs it inside, so relative names such as "config.xml"
// resolve there. The current directory belongs to the whole process, so these tests cannot share a
// process with threads that depend on it.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/parvane-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the folder before deleting it, so that the process does not stay in a directory that
    // is gone.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens the file.
  static void write(const std::string &name, const std::string &text) { std::ofstream(name) << text; }

  fs::path dir_;
  fs::path old_;
};

using ConfigRead = ScratchDir;

TEST_F(ConfigRead, FilesAndTheirOutcome) {
  // The "full" case needs this file to exist; "none.xml" is never created.
  write("tree.xml", "<CustomTree/>");
  struct Case {
    const char *name;
    const char *text;
    const char *error;  // empty: reads
    // Left as {} in the failing cases: a failed read must leave all four fields empty.
    ParvaneConfig want;
  };
  const Case cases[] = {
      {"full",
       R"(<Configuration><ParamFileName Value="dev.xml"/><CommPort Value="Lumetra"/>)"
       R"(<Caption Value="Žluťoučký"/><CustomTreeFile Value="tree.xml"/></Configuration>)",
       "",
       {"dev.xml", "Lumetra", "Žluťoučký", "tree.xml"}},
      {"only the description",
       R"(<Configuration><ParamFileName Value="d.xml"/></Configuration>)",
       "",
       {"d.xml", "", "", ""}},
      {"root in lower case, first of each name counts, others ignored",
       R"(<configuration><Other/><ParamFileName Value="a"/><ParamFileName Value="b"/></configuration>)",
       "",
       {"a", "", "", ""}},
      {"not XML",
       "<Configuration><ParamFileName Value=\"d\"/></Other>",
       "Error opening configuration file",
       {}},
      {"wrong root", R"(<Config><ParamFileName Value="d.xml"/></Config>)", "Wrong file format", {}},
      {"no description",
       R"(<Configuration><CommPort Value="3"/></Configuration>)",
       "Parameter file name not found in config file",
       {}},
      {"description without Value",
       R"(<Configuration><ParamFileName/></Configuration>)",
       "Value attribute not found at ParamFileName element",
       {}},
      {"CommPort without Value",
       R"(<Configuration><ParamFileName Value="d"/><CommPort/></Configuration>)",
       "Value attribute not found at CommPort element",
       {}},
      {"Caption without Value",
       R"(<Configuration><ParamFileName Value="d"/><Caption V="x"/></Configuration>)",
       "Value attribute not found at Caption element",
       {}},
      {"CustomTreeFile without Value",
       R"(<Configuration><ParamFileName Value="d"/><CustomTreeFile/></Configuration>)",
       "Value attribute not found at CustomTreeFile element",
       {}},
      {"custom tree file missing",
       R"(<Configuration><ParamFileName Value="d"/><CustomTreeFile Value="none.xml"/></Configuration>)",
       "Custom tree file not found",
       {}},
      {"custom tree file empty",
       R"(<Configuration><ParamFileName Value="d"/><CustomTreeFile Value=""/></Configuration>)",
       "Custom tree file not found",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write("config.xml", c.text);
    // Prefilled so that leftovers show: a failed read must clear the struct, and a successful one
    // must clear the error.
    ParvaneConfig config{"stale", "stale", "stale", "stale"};
    std::string error = "stale";
    const bool ok = ReadParvaneConfig("config.xml", config, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(config.paramFileName, c.want.paramFileName);
    EXPECT_EQ(config.commPort, c.want.commPort);
    EXPECT_EQ(config.caption, c.want.caption);
    EXPECT_EQ(config.customTreeFile, c.want.customTreeFile);
  }
  ParvaneConfig config;
  std::string error;
  // A missing file gives the same text as one that is not well-formed.
  EXPECT_FALSE(ReadParvaneConfig("no-such-file.xml", config, error));
  EXPECT_EQ(error, "Error opening configuration file");
}

TEST_F(ConfigRead, Utf16FileWithMarkReads) {
  const std::u16string text = u"<Configuration><ParamFileName Value=\"w.xml\"/></Configuration>";
  // FF FE is the UTF-16LE byte order mark. The loop then adds each unit low byte first, so '<'
  // becomes 3C 00.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  write("u.xml", bytes);
  ParvaneConfig config;
  std::string error;
  ASSERT_TRUE(ReadParvaneConfig("u.xml", config, error)) << error;
  EXPECT_EQ(config.paramFileName, "w.xml");
}

using ConfigPath = ScratchDir;

TEST_F(ConfigPath, OwnFileFirstThenFirstArgument) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *want;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"two names: the first", {"a.xml", "b.xml"}, "a.xml"},
      {"a switch loses its dash", {"-cfg.xml", "b.xml"}, "cfg.xml"},
      {"an absolute path is a file name", {"/etc/parvane.xml"}, "/etc/parvane.xml"},
      {"a lone dash is a name", {"-"}, "-"},
  };
  // "Parvane.xml" does not exist yet, so these cases fall through to the arguments.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindParvaneConfigPath("/usr/local/bin/Parvane", c.args), c.want);
  }
  // From here the program's own file wins over the argument. The search asks only whether the file
  // exists: ReadParvaneConfig would refuse this content for its missing ParamFileName.
  write("Parvane.xml", "<Configuration/>");
  EXPECT_EQ(FindParvaneConfigPath("/usr/local/bin/Parvane", {"a.xml"}), "Parvane.xml");
  // This name looks for "other.xml", which is not there, so the argument is taken again.
  EXPECT_EQ(FindParvaneConfigPath("./other", {"a.xml"}), "a.xml");
}

TEST(OpenStatus, EveryStatusHasItsOwnText) {
  EXPECT_EQ(OpenStatusText(0), "");
  EXPECT_EQ(OpenStatusText(2), "the device description is 8-bit text; save it as UTF-16LE");
  std::set<std::string> seen;
  // insert reports false in second when a text is already in the set, so two statuses sharing a
  // text would fail. 99 has no text of its own and covers the numbered fallback.
  for (int s : {2, 3, 4, 6, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 99}) {
    EXPECT_TRUE(seen.insert(OpenStatusText(s)).second) << s;
  }
}

}  // namespace
