// Directory walk on a scratch folder tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../qel/test/qel_test_support.h"
#include "filewalk.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder under /tmp holding four files on three levels and one empty
// folder, and loses it again in TearDown. The tests hand ForEachFile the Collect callback together
// with a Walk, which travels through the untyped user pointer and gathers the reported paths. They
// then compare the sorted paths, or their number, and the walk's return value with what the tree
// should give.
class ForEachFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/qel_filewalk_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mRoot = tmpl;
    Touch("a");
    Touch("b");
    fs::create_directory(mRoot / "s");
    Touch("s/c");
    fs::create_directory(mRoot / "s" / "deeper");
    Touch("s/deeper/\xC3\xA4-utf8");
    fs::create_directory(mRoot / "empty");
  }
  void TearDown() override { fs::remove_all(mRoot); }

  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // The parent folder must already exist.
  void Touch(const std::string &_rel) { std::ofstream(mRoot / _rel) << "x"; }

  struct Walk {
    std::vector<std::string> Paths;
    size_t StopAfter = 0;  // 0: never stop
  };
  static bool_t Collect(const char_t *_path, void *_user) {
    Walk *walk = static_cast<Walk *>(_user);
    walk->Paths.push_back(_path);
    // The path just added is counted: with StopAfter 2 the first call returns TRUE and the second
    // FALSE, leaving two paths.
    return (walk->StopAfter == 0 || walk->Paths.size() < walk->StopAfter) ? TRUE : FALSE;
  }
  // A folder's entries come in no fixed order, so paths are compared sorted.
  std::vector<std::string> Sorted(std::vector<std::string> _paths) {
    std::sort(_paths.begin(), _paths.end());
    return _paths;
  }
  std::string P(const std::string &_rel) { return (mRoot / _rel).string(); }

  fs::path mRoot;
};

TEST_F(ForEachFileTest, RecursiveWalkVisitsEveryFileWithItsFullPath) {
  Walk walk;
  EXPECT_TRUE(ForEachFile(mRoot.c_str(), TRUE, Collect, &walk));
  EXPECT_EQ(Sorted(walk.Paths),
            (std::vector<std::string>{P("a"), P("b"), P("s/c"), P("s/deeper/\xC3\xA4-utf8")}));
}

TEST_F(ForEachFileTest, FlatWalkStaysInTheFolder) {
  Walk walk;
  std::string withSlash = mRoot.string() + "/";  // no doubled separator
  EXPECT_TRUE(ForEachFile(withSlash.c_str(), FALSE, Collect, &walk));
  EXPECT_EQ(Sorted(walk.Paths), (std::vector<std::string>{P("a"), P("b")}));
}

TEST_F(ForEachFileTest, CallbackFalseStopsTheWholeWalk) {
  // The tree has four files, so the last round refuses the very last one, and even then the walk
  // must return FALSE.
  for (size_t stop = 1; stop <= 4; stop++) {
    SCOPED_TRACE(stop);
    Walk walk;
    walk.StopAfter = stop;
    EXPECT_FALSE(ForEachFile(mRoot.c_str(), TRUE, Collect, &walk));
    EXPECT_EQ(walk.Paths.size(), stop);
  }
}

TEST_F(ForEachFileTest, EmptyOrMissingFolderGivesTrue) {
  Walk walk;
  EXPECT_TRUE(ForEachFile(P("empty").c_str(), TRUE, Collect, &walk));
  EXPECT_TRUE(ForEachFile(P("missing").c_str(), TRUE, Collect, &walk));
  EXPECT_TRUE(walk.Paths.empty());
}

TEST_F(ForEachFileTest, LinksToFilesCountButLinkedFoldersAreNotWalked) {
  fs::create_symlink(mRoot / "a", mRoot / "s" / "link-to-a");
  // This link leads back to the root; following it would report a and b again below s/loop.
  fs::create_directory_symlink(mRoot, mRoot / "s" / "loop");
  Walk walk;
  EXPECT_TRUE(ForEachFile(P("s").c_str(), TRUE, Collect, &walk));
  EXPECT_EQ(Sorted(walk.Paths),
            (std::vector<std::string>{P("s/c"), P("s/deeper/\xC3\xA4-utf8"), P("s/link-to-a")}));
}

TEST_F(ForEachFileTest, PathTooLongIsReportedAndStopsTheWalk) {
  // Nest folders until the full path no longer fits the walk's buffer; the
  // kernel takes no such path whole, so the chain is built and removed
  // relative to open folder handles.
  const std::string name(200, 'd');
  std::vector<int> fds{open(mRoot.c_str(), O_RDONLY | O_DIRECTORY)};
  // Each level adds 201 characters, the name and its separator.
  for (size_t len = mRoot.string().size(); len < FILEWALK_PATH_SIZE + 100; len += name.size() + 1) {
    ASSERT_EQ(mkdirat(fds.back(), name.c_str(), 0700), 0);
    fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  {
    qeltest::DebugCapture debug;
    Walk walk;
    EXPECT_FALSE(ForEachFile(mRoot.c_str(), TRUE, Collect, &walk));
    EXPECT_NE(debug.Text().find("path too long"), std::string::npos);
    Walk whole;
    // These characters alone fill the size, leaving no room for the terminating NUL.
    std::string tooLong(FILEWALK_PATH_SIZE, 'p');
    EXPECT_FALSE(ForEachFile(tooLong.c_str(), TRUE, Collect, &whole));
  }
  // Only empty folders can be removed, so the chain goes innermost first, each through its
  // parent's handle.
  close(fds.back());
  fds.pop_back();
  while (!fds.empty()) {
    EXPECT_EQ(unlinkat(fds.back(), name.c_str(), AT_REMOVEDIR), 0);
    close(fds.back());
    fds.pop_back();
  }
}

TEST_F(ForEachFileTest, NullArgumentsAreAsserted) {
  qeltest::AssertRecorder asserts;
  Walk walk;
  EXPECT_FALSE(ForEachFile(nullptr, TRUE, Collect, &walk));
  EXPECT_FALSE(ForEachFile(mRoot.c_str(), TRUE, nullptr, &walk));
  EXPECT_EQ(asserts.Count(), 2u);
}

}  // namespace
